// Feeds arbitrary bytes as the source record of one step of the settings
// history, up or down: every stored record comes from outside, so every input
// must convert without reading or writing outside the two records.
#include <cstdint>
#include <cstring>
#include <vector>

#include "settings/versions/history.h"

namespace {

std::vector<settings::HistoryStep> AllSteps() {
  std::vector<settings::HistoryStep> all;
  for (settings::History h : {settings::EarlyHistory(), settings::LateHistory()}) {
    all.insert(all.end(), h.steps, h.steps + h.count);
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<settings::HistoryStep> steps = AllSteps();
  if (size < 2 || steps.empty()) return 0;
  const settings::HistoryStep& step = steps[data[0] % steps.size()];
  const bool up = (data[1] & 1) != 0;
  data += 2;
  size -= 2;

  const uint32_t source_size = up ? step.older_size : step.newer_size;
  const uint32_t destination_size = up ? step.newer_size : step.older_size;
  // Exact-size heap areas, so that AddressSanitizer sees any overrun.
  std::vector<uint8_t> source(source_size, 0);
  std::memcpy(source.data(), data, size < source_size ? size : source_size);
  std::vector<uint8_t> destination(destination_size, 0);
  settings::RunConversion(up ? &step.up : &step.down, destination.data(), source.data());
  return 0;
}
