// The CRC-32 entry points as another library of the process reaches them:
// by name, with C linkage, through zlib's signature.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "core/crc.h"

namespace {

const std::string kUpdater = UPDATER_BINARY_DIR "/src/updater";
const unsigned char kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// crc32 as zlib.h declares it, so as a library built against zlib calls it.
using ZlibCrc32 = unsigned long (*)(unsigned long crc, const unsigned char* buf, unsigned int len);
using CalcCrc32Function = uint32_t (*)(uint32_t previous, const uint32_t* words, uint32_t count);

TEST(Crc32Export, FoundByNameAndCorrectThroughZlibsSignature) {
  void* crc32_symbol = dlsym(RTLD_DEFAULT, "crc32");
  ASSERT_NE(crc32_symbol, nullptr) << dlerror();
  void* calc_symbol = dlsym(RTLD_DEFAULT, "CalcCrc32");
  ASSERT_NE(calc_symbol, nullptr) << dlerror();
  EXPECT_EQ(crc32_symbol, reinterpret_cast<void*>(&crc32)) << "the program's own, not another library's";
  EXPECT_EQ(calc_symbol, reinterpret_cast<void*>(&CalcCrc32));

  const auto by_name = reinterpret_cast<ZlibCrc32>(crc32_symbol);
  EXPECT_EQ(by_name(0, kCheck, 9), 0xCBF43926ul);
  // A caller's value may carry bits above the 32 that count; the answer has
  // none there, whatever the caller passed.
  const unsigned long high_bits = sizeof(unsigned long) > 4 ? static_cast<unsigned long>(0xFFFFFFFF00000000ull) : 0;
  EXPECT_EQ(by_name(high_bits, kCheck, 9), 0xCBF43926ul);
  EXPECT_EQ(by_name(by_name(0, kCheck, 4) | high_bits, kCheck + 4, 5), 0xCBF43926ul);
  EXPECT_EQ(by_name(0x12345678ul | high_bits, kCheck, 0), 0x12345678ul);
  EXPECT_EQ(by_name(0x12345678ul, nullptr, 5), 0ul) << "zlib's answer to a null buffer";

  uint32_t words[2];
  std::memcpy(words, kCheck, sizeof words);
  const auto calc = reinterpret_cast<CalcCrc32Function>(calc_symbol);
  EXPECT_EQ(calc(0, words, 2), by_name(0, kCheck, 8));
}

// Reads the names of the functions that a program defines in its dynamic
// symbol table, the table through which libraries bind to it. False when
// the table could not be read.
bool ReadExportedFunctions(const std::string& program, std::set<std::string>* names) {
  const std::string command = "nm -D --defined-only '" + program + "'";
  FILE* listing = popen(command.c_str(), "r");
  if (listing == nullptr) return false;
  char line[512];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name && type == "T") names->insert(name);
  }
  return pclose(listing) == 0;
}

TEST(Crc32Export, TheUpdaterExportsBoth) {
  std::set<std::string> names;
  ASSERT_TRUE(ReadExportedFunctions(kUpdater, &names)) << "nm -D could not read " << kUpdater;
  EXPECT_EQ(names.count("crc32"), 1u);
  EXPECT_EQ(names.count("CalcCrc32"), 1u);
}

}  // namespace
