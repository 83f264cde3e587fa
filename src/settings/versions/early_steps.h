#pragma once
// The groups of steps from v0000417C to v0000419D, one per source file, each
// in chain order. EarlyHistory() joins them.

#include "settings/versions/history.h"

namespace settings {

History StepsV4167ToV417c();  // entry 2
History StepsV417cToV4185();  // entries 3..11
History StepsV4185ToV418f();  // entries 12..21
History StepsV418fToV4195();  // entries 22..27
History StepsV4195ToV419d();  // entries 28..35

}  // namespace settings
