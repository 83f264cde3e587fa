// Index of the steps v0000417C..v0000419D (entries 2..35), in chain order.
#include <vector>

#include "settings/versions/early_steps.h"

namespace settings {

History EarlyHistory() {
  // Built on first use, so that it never depends on the order in which the
  // group files are initialised.
  static const std::vector<HistoryStep> steps = [] {
    std::vector<HistoryStep> all;
    for (History group : {StepsV4167ToV417c(), StepsV417cToV4185(), StepsV4185ToV418f(),
                          StepsV418fToV4195(), StepsV4195ToV419d()}) {
      all.insert(all.end(), group.steps, group.steps + group.count);
    }
    return all;
  }();
  return History{steps.data(), steps.size()};
}

}  // namespace settings
