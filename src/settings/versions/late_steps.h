#pragma once
// The groups of steps from v0000419E to v10241122, one per source file, each
// in chain order. LateHistory() joins them.

#include "settings/versions/history.h"

namespace settings {

History StepsV419dToV41a6();              // entries 36..44
History StepsV41a6ToV10240503();          // entries 45..62
History StepsV10240503ToV10240514();      // entry 63
History StepsV10240514ToV10240717();      // entries 64, 65
History StepsV10240717ToV10241122();      // entries 66..70

}  // namespace settings
