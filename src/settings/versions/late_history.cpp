// Index of the steps v0000419E..v10241122 (placeholder: none built yet).
#include "settings/versions/history.h"

namespace settings {
History LateHistory() { return History{nullptr, 0}; }
}  // namespace settings
