// Feeds arbitrary bytes as the source record of one step of the settings
// history, up or down: every stored record comes from outside, so every input
// must convert without reading or writing outside the two records.
//
// Input: the step (first byte, modulo the number of steps), the direction
// (second byte, bit 0: up), then the source record; it is cut or zero-filled
// to the step's size. The largest record is 19096 bytes, so inputs of up to
// 19098 bytes reach every byte of every record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "settings/versions/history.h"

namespace settings_conversion_fuzz {

std::vector<settings::HistoryStep> AllSteps() {
  std::vector<settings::HistoryStep> all;
  for (settings::History h : {settings::EarlyHistory(), settings::LateHistory()}) {
    all.insert(all.end(), h.steps, h.steps + h.count);
  }
  return all;
}

}  // namespace settings_conversion_fuzz

FUZZ_TARGET(settings_conversion_fuzz) {
  static const std::vector<settings::HistoryStep> steps = settings_conversion_fuzz::AllSteps();
  if (size < 2 || steps.empty()) return 0;
  const settings::HistoryStep& step = steps[data[0] % steps.size()];
  const bool up = (data[1] & 1) != 0;
  data += 2;
  size -= 2;

  const uint32_t source_size = up ? step.older_size : step.newer_size;
  const uint32_t destination_size = up ? step.newer_size : step.older_size;
  // Exact-size heap areas, so that AddressSanitizer sees any overrun.
  std::vector<uint8_t> source(source_size, 0);
  if (size > 0) std::memcpy(source.data(), data, size < source_size ? size : source_size);
  std::vector<uint8_t> destination(destination_size, 0);
  settings::RunConversion(up ? &step.up : &step.down, destination.data(), source.data());
  return 0;
}
