// docs/protocol.md is what a sender is written from: its known releases,
// this build's record versions, the CRC-64 check value and the bytes of its
// worked example must be the ones the code has.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc.h"
#include "support/file_contents.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "update/firmware_release.h"

namespace {

// Gives the document line by line without line ends. A file that can't be opened gives an empty
// list rather than an error here; the tests then fail because no release, version or example byte
// was found.
std::vector<std::string> DocLines() {
  std::ifstream in(std::string(UPDATER_SOURCE_DIR) + "/docs/protocol.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Base 0 lets the prefix choose the radix, as the tables mix both forms: "0x1F" and "31" both give
// 31. A leading zero means octal, so "010" would give 8.
uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

bool IsNumber(const std::string& text) {
  // Hex digits must be upper case and at least one must follow the prefix. A row with "0xab"
  // therefore doesn't count as a row of numbers and shows up as missing.
  if (text.rfind("0x", 0) == 0) return text.size() > 2 && text.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos;
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The cells of a table row "| a | b |", trimmed; empty for any other line.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return cells;
  // The outer bars go first, so that the split yields no empty cell at the front: "| a | b |"
  // becomes " a | b ", then "a" and "b".
  std::istringstream in(line.substr(1, line.size() - 2));
  for (std::string cell; std::getline(in, cell, '|');) {
    const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
    // A blank cell stays in the list as an empty string, so the cells after it keep their column.
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

TEST(ProtocolDoc, KnownReleasesAndThisBuildsVersionsAreTheCodes) {
  std::vector<bool> seen(kKnownReleaseCount, false);
  std::map<std::string, uint64_t> build;
  for (const std::string& line : DocLines()) {
    const std::vector<std::string> c = Cells(line);
    bool numbers = !c.empty();
    // The first cell is left out because it tells the two tables apart: a row number for a known
    // release, a name for a version of this build.
    for (size_t i = 1; i < c.size(); ++i) numbers = numbers && IsNumber(c[i]);
    if (c.size() == 6 && numbers && IsNumber(c[0])) {
      const size_t row = std::stoul(c[0]);
      // Must end the test, since the row indexes the table on the next line.
      ASSERT_LT(row, kKnownReleaseCount) << line;
      const FirmwareRelease& r = FirmwareCompatibilityTable[row];
      EXPECT_EQ(Number(c[1]), r.image_checksum_a) << line;
      EXPECT_EQ(Number(c[2]), r.image_checksum_b) << line;
      EXPECT_EQ(Number(c[3]), r.settings) << line;
      EXPECT_EQ(Number(c[4]), r.periph_board_settings) << line;
      EXPECT_EQ(Number(c[5]), r.ukd_settings) << line;
      seen[row] = true;
    } else if (c.size() == 2 && numbers && c[0].find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
                                                std::string::npos) {
      build[c[0]] = Number(c[1]);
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
  // Map equality works both ways: a missing name fails, and so does an extra row of one word and
  // one number elsewhere in the document.
  EXPECT_EQ(build, expected);
}

TEST(ProtocolDoc, CheckValueAndWorkedExampleAreWhatTheCodeMakes) {
  std::string doc;
  for (const std::string& line : DocLines()) doc += line + "\n";
  // Single characters rather than a string literal, whose terminating zero would go into the CRC
  // as a tenth byte.
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  char check[32];
  std::snprintf(check, sizeof check, "0x%016llX",
                static_cast<unsigned long long>(Crc64Final(Crc64Update(digits, sizeof digits, 0))));
  EXPECT_NE(doc.find(std::string("| ") + check + " |"), std::string::npos) << check;

  // The example's header bytes, as the document shows them: lines
  // "    OFF: hh hh ...  note".
  std::vector<uint8_t> shown;
  for (const std::string& line : DocLines()) {
    // Takes four spaces, three hex digits, a colon and a space. The first character from column 4
    // that is no hex digit must be the colon at column 7. The length test comes first because
    // compare() throws beyond the end of the line.
    if (line.size() < 9 || line.compare(0, 4, "    ") != 0 || line.compare(7, 2, ": ") != 0 ||
        line.find_first_not_of("0123456789abcdef", 4) != 7)
      continue;
    // The printed offset must equal the number of bytes collected so far, so a lost or doubled
    // byte is reported at the next line.
    EXPECT_EQ(std::stoul(line.substr(4, 3), nullptr, 16), shown.size()) << line;
    std::istringstream bytes(line.substr(9));
    // Reading stops at the first word that isn't two lower-case hex digits, which is where the
    // note begins. A note starting with a word such as "be" would be taken for a byte.
    for (std::string byte; bytes >> byte && byte.size() == 2 && byte.find_first_not_of("0123456789abcdef") ==
                                                                    std::string::npos;)
      shown.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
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
  // The answer covers the first block alone and is written low byte first: 0x12345678 would appear
  // as "78 56 34 12".
  const uint32_t answer = static_cast<uint32_t>(crc32(0, image.data(), 65536));
  char answer_bytes[32];
  std::snprintf(answer_bytes, sizeof answer_bytes, "`%02x %02x %02x %02x`", answer & 0xFF, (answer >> 8) & 0xFF,
                (answer >> 16) & 0xFF, answer >> 24);
  // The searched text contains a line break, so rewrapping this sentence in the document fails the
  // test.
  EXPECT_NE(doc.find(std::string("Its answer is the 4\nbytes ") + answer_bytes), std::string::npos) << answer_bytes;
}

}  // namespace
