#pragma once
// Whole files of the tests: what a test prepares, damages or inspects. A
// file that cannot be read reads as empty; a write that fails fails the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_io.h"

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  (void)ReadWholeFile(path, &bytes, &error);
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (!WriteWholeFile(path, bytes, &error)) ADD_FAILURE() << "cannot write " << path << ": " << error;
}

inline std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}
