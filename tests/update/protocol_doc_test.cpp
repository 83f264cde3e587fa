// docs/protocol.md is what a sender is written from: its known releases,
// this build's record versions, the CRC-64 check value and the bytes of its
// worked example must be the ones the code has.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc.h"
#include "support/file_contents.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "update/firmware_release.h"

namespace {

std::vector<std::string> DocLines() {
  std::ifstream in(std::string(UPDATER_SOURCE_DIR) + "/docs/protocol.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

TEST(ProtocolDoc, KnownReleasesAndThisBuildsVersionsAreTheCodes) {
  const std::regex release(
      R"(^\| (\d+) \| (0x[0-9A-F]{16}) \| (0x[0-9A-F]{16}) \| (0x[0-9A-F]+) \| (0x[0-9A-F]+|\d+) \| (0x[0-9A-F]+|\d+) \|$)");
  const std::regex version(R"(^\| (\w+) \| (0x[0-9A-F]+|\d+) \|$)");
  std::vector<bool> seen(kKnownReleaseCount, false);
  std::map<std::string, uint64_t> build;
  std::smatch m;
  for (const std::string& line : DocLines()) {
    if (std::regex_match(line, m, release)) {
      const size_t row = std::stoul(m[1]);
      ASSERT_LT(row, kKnownReleaseCount) << line;
      const FirmwareRelease& r = FirmwareCompatibilityTable[row];
      EXPECT_EQ(Number(m[2]), r.image_checksum_a) << line;
      EXPECT_EQ(Number(m[3]), r.image_checksum_b) << line;
      EXPECT_EQ(Number(m[4]), r.settings) << line;
      EXPECT_EQ(Number(m[5]), r.periph_board_settings) << line;
      EXPECT_EQ(Number(m[6]), r.ukd_settings) << line;
      seen[row] = true;
    } else if (std::regex_match(line, m, version)) {
      build[m[1]] = Number(m[2]);
    }
  }
  EXPECT_EQ(std::vector<bool>(kKnownReleaseCount, true), seen) << "every known release listed";
  const FirmwareRelease& b = kThisBuildRelease;
  const std::map<std::string, uint64_t> expected = {
      {"settings", b.settings}, {"networkSettings", b.network_settings}, {"timeSettings", b.time_settings},
      {"callerAlias", b.caller_alias}, {"apartmentRange", b.apartment_range}, {"route", b.route},
      {"vLan", b.vlan}, {"periphBoardSettings", b.periph_board_settings}, {"nfcSettings", b.nfc_settings},
      {"keypadSettings", b.keypad_settings}, {"ukdSettings", b.ukd_settings},
      {"callerAliasSettings", b.caller_alias_settings}};
  EXPECT_EQ(build, expected);
}

TEST(ProtocolDoc, CheckValueAndWorkedExampleAreWhatTheCodeMakes) {
  std::string doc;
  for (const std::string& line : DocLines()) doc += line + "\n";
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  char check[32];
  std::snprintf(check, sizeof check, "0x%016llX",
                static_cast<unsigned long long>(Crc64Final(Crc64Update(digits, sizeof digits, 0))));
  EXPECT_NE(doc.find(std::string("| ") + check + " |"), std::string::npos) << check;

  // The example's header bytes, as the document shows them.
  const std::regex dump(R"(^    ([0-9a-f]{3}): ((?:[0-9a-f]{2} {1,2})*[0-9a-f]{2})( |$))");
  std::vector<uint8_t> shown;
  std::smatch m;
  for (const std::string& line : DocLines()) {
    if (!std::regex_search(line, m, dump)) continue;
    EXPECT_EQ(std::stoul(m[1], nullptr, 16), shown.size()) << line;
    std::istringstream bytes(m[2]);
    for (std::string byte; bytes >> byte;) shown.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  ASSERT_EQ(shown.size(), 116u);

  TempDir dir;
  ChildProcess fwimage;
  ASSERT_TRUE(fwimage.Start(std::string(UPDATER_BINARY_DIR) + "/tools/fwimage",
                            {"build", "--payload-size", "65536", "--version", "1.01.0", "--out", dir.File("two.img")}));
  ASSERT_TRUE(fwimage.WaitForExit(std::chrono::seconds(30)));
  ASSERT_EQ(fwimage.ExitCode(), 0);
  const std::vector<uint8_t> image = ReadBytes(dir.File("two.img"));
  ASSERT_EQ(image.size(), 131072u);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 116), shown);
  const uint32_t answer = static_cast<uint32_t>(crc32(0, image.data(), 65536));
  char answer_bytes[32];
  std::snprintf(answer_bytes, sizeof answer_bytes, "`%02x %02x %02x %02x`", answer & 0xFF, (answer >> 8) & 0xFF,
                (answer >> 16) & 0xFF, answer >> 24);
  EXPECT_NE(doc.find(std::string("Its answer is the 4\nbytes ") + answer_bytes), std::string::npos) << answer_bytes;
}

}  // namespace
