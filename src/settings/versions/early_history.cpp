// Index of the steps v0000417C..v0000419D (placeholder: none built yet).
#include "settings/versions/history.h"

namespace settings {
History EarlyHistory() { return History{nullptr, 0}; }
}  // namespace settings
