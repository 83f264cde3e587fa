#pragma once
// Running single steps of the settings history on byte records, and reading
// and writing their fields in tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "settings/versions/history.h"

namespace record_test {

using Record = std::vector<uint8_t>;

inline const settings::HistoryStep* FindStep(uint32_t version) {
  for (settings::History history : {settings::EarlyHistory(), settings::LateHistory()}) {
    for (size_t i = 0; i < history.count; ++i) {
      if (history.steps[i].version == version) return &history.steps[i];
    }
  }
  return nullptr;
}

// The record of `version` built from `older`, a record of the version before.
inline Record Up(uint32_t version, const Record& older) {
  const settings::HistoryStep* step = FindStep(version);
  if (step == nullptr || older.size() != step->older_size) {
    ADD_FAILURE() << "no step to " << std::hex << version << " for " << std::dec << older.size() << " bytes";
    return {};
  }
  Record newer(step->newer_size, 0);
  settings::RunConversion(&step->up, newer.data(), older.data());
  return newer;
}

// The record of the version before `version`, built from `newer`.
inline Record Down(uint32_t version, const Record& newer) {
  const settings::HistoryStep* step = FindStep(version);
  if (step == nullptr || newer.size() != step->newer_size) {
    ADD_FAILURE() << "no step from " << std::hex << version << " for " << std::dec << newer.size() << " bytes";
    return {};
  }
  Record older(step->older_size, 0);
  settings::RunConversion(&step->down, older.data(), newer.data());
  return older;
}

inline uint32_t OlderSize(uint32_t version) { return FindStep(version)->older_size; }
inline uint32_t NewerSize(uint32_t version) { return FindStep(version)->newer_size; }

inline void PutU16(Record& r, size_t at, uint16_t v) {
  r.at(at) = static_cast<uint8_t>(v);
  r.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(Record& r, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) r.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI32(Record& r, size_t at, int32_t v) { PutU32(r, at, static_cast<uint32_t>(v)); }
inline void PutText(Record& r, size_t at, const std::string& text) {
  std::memcpy(&r.at(at), text.data(), text.size());
  r.at(at + text.size()) = 0;
}
inline uint16_t GetU16(const Record& r, size_t at) {
  return static_cast<uint16_t>(r.at(at) | (r.at(at + 1) << 8));
}
inline uint32_t GetU32(const Record& r, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{r.at(at + i)} << (8 * i);
  return v;
}
inline int32_t GetI32(const Record& r, size_t at) { return static_cast<int32_t>(GetU32(r, at)); }
// The zero-terminated text at `at`, read at most `width` bytes.
inline std::string GetText(const Record& r, size_t at, size_t width) {
  std::string text;
  for (size_t i = 0; i < width && r.at(at + i) != 0; ++i) text.push_back(static_cast<char>(r.at(at + i)));
  return text;
}
inline bool AllZero(const Record& r, size_t at, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (r.at(at + i) != 0) return false;
  }
  return true;
}

}  // namespace record_test
