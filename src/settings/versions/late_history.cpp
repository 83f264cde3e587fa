// Index of the steps v0000419E..v10241122 (entries 36..70), in chain order.
#include <vector>

#include "settings/versions/late_steps.h"

namespace settings {

History LateHistory() {
  // Built on first use, so that no other file's static data is read before it exists.
  static const std::vector<HistoryStep> steps = [] {
    std::vector<HistoryStep> all;
    for (History group : {StepsV419dToV41a6(), StepsV41a6ToV10240503(), StepsV10240503ToV10240514(),
                          StepsV10240514ToV10240717(), StepsV10240717ToV10241122()}) {
      all.insert(all.end(), group.steps, group.steps + group.count);
    }
    return all;
  }();
  return History{steps.data(), steps.size()};
}

}  // namespace settings
