// The early steps as a whole: they follow the version chain, every operation
// stays inside its records without overlapping another, any bytes at all
// convert without a fault (the sanitizer builds check that), every field
// lands where the layout of its version puts it, and a fresh record walks up
// and down.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "early_test_util.h"
#include "settings/settings_migrations.h"

namespace {

using namespace early_test;
using settings::HistoryStep;

struct ChainRow {
  uint32_t version;
  uint32_t size;
};
// Entries 1 to 35 of the settings version chain.
constexpr ChainRow kChain[] = {
    {0x4167, 16372}, {0x417C, 14536}, {0x417D, 14540}, {0x417E, 14540}, {0x417F, 14540},
    {0x4180, 14548}, {0x4181, 14620}, {0x4182, 14624}, {0x4183, 14624}, {0x4184, 14632},
    {0x4185, 14640}, {0x4186, 16176}, {0x4187, 16180}, {0x4188, 16192}, {0x4189, 16196},
    {0x418A, 16228}, {0x418B, 16228}, {0x418C, 16232}, {0x418D, 16228}, {0x418E, 16232},
    {0x418F, 16240}, {0x4190, 16240}, {0x4191, 16308}, {0x4192, 16320}, {0x4193, 16308},
    {0x4194, 16296}, {0x4195, 16352}, {0x4196, 16096}, {0x4197, 16096}, {0x4198, 16096},
    {0x4199, 16100}, {0x419A, 16100}, {0x419B, 16100}, {0x419C, 16100}, {0x419D, 16088},
};

TEST(EarlyHistory, FollowsTheVersionChain) {
  settings::History history = settings::EarlyHistory();
  ASSERT_EQ(history.count, std::size(kChain) - 1);
  for (size_t i = 0; i < history.count; ++i) {
    const HistoryStep& step = history.steps[i];
    SCOPED_TRACE(testing::Message() << "entry " << 2 + i);
    EXPECT_EQ(step.version, kChain[i + 1].version);
    EXPECT_EQ(step.older_size, kChain[i].size);
    EXPECT_EQ(step.newer_size, kChain[i + 1].size);
    // The chain takes the step as the entry's conversions.
    const settings::MigrationEntry* entry = settings::FindSettingsEntry(step.version);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->up, &step.up);
    EXPECT_EQ(entry->down, &step.down);
  }
}

TEST(EarlyHistory, OperationsFitTheirRecordsAndNeverOverlap) {
  settings::History history = settings::EarlyHistory();
  for (size_t i = 0; i < history.count; ++i) {
    const HistoryStep& step = history.steps[i];
    SCOPED_TRACE(testing::Message() << "entry " << 2 + i);
    EXPECT_GT(step.up.count, 0u);
    EXPECT_GT(step.down.count, 0u);
    EXPECT_EQ(settings::FirstMisfit(step.up, step.older_size, step.newer_size), -1);
    EXPECT_EQ(settings::FirstMisfit(step.down, step.newer_size, step.older_size), -1);
  }
}

// Random bytes, and bytes that are mostly 0x00 and 0xFF (empty texts, -1
// values, extreme integers), as the source of every up and every down.
TEST(EarlyHistory, AnyBytesConvertBothWays) {
  std::mt19937 random(4167);
  settings::History history = settings::EarlyHistory();
  for (int round = 0; round < 60; ++round) {
    for (size_t i = 0; i < history.count; ++i) {
      const HistoryStep& step = history.steps[i];
      for (bool up : {true, false}) {
        Record source(up ? step.older_size : step.newer_size);
        for (uint8_t& byte : source) {
          uint32_t r = static_cast<uint32_t>(random());  // mt19937 yields 32 bits
          byte = round % 2 == 0 ? static_cast<uint8_t>(r) : (r % 3 == 0 ? 0xFF : r % 3 == 1 ? 0x80 : 0);
        }
        Record result = up ? Up(step.version, source) : Down(step.version, source);
        ASSERT_EQ(result.size(), up ? step.newer_size : step.older_size);
        Record again = up ? Up(step.version, source) : Down(step.version, source);
        ASSERT_EQ(result, again) << "entry " << 2 + i;
      }
    }
  }
}

// Second reading of the operation lists, from the record layouts: each
// byte of a converted record is traced to where it came from, a byte of the
// v00004167 record or a byte that step k wrote itself, and the places the
// layouts name are checked against the trace.
using Origin = uint32_t;  // entry << 16 | offset; entry 1 is the v00004167 record, 0 nothing
constexpr Origin Old(uint32_t offset) { return 1u << 16 | offset; }
constexpr Origin New(uint32_t entry, uint32_t offset) { return entry << 16 | offset; }
constexpr Origin kUnwritten = 0;

// formulas_read: a computed byte comes from the field its formula reads;
// otherwise it counts as written by the step itself.
std::vector<Origin> TraceStep(uint32_t entry, const settings::Conversion& conversion,
                              const std::vector<Origin>& source, uint32_t destination_size,
                              bool formulas_read = true) {
  std::vector<Origin> out(destination_size, kUnwritten);
  for (size_t i = 0; i < conversion.count; ++i) {
    const settings::Op& op = conversion.ops[i];
    for (uint32_t j = 0; j < op.length; ++j) {
      uint32_t at = op.destination + j;
      switch (op.kind) {
        case settings::OpKind::kCopy:
          out.at(at) = source.at(op.source + j);
          break;
        case settings::OpKind::kText:
          // Behind the part of the source it may read, a text copy writes zeros.
          out.at(at) = j < op.read_length ? source.at(op.source + j) : New(entry, at);
          break;
        case settings::OpKind::kCompute:
          out.at(at) = op.read_length == 0 || !formulas_read
                           ? New(entry, at)
                           : source.at(op.read_from + std::min(j, op.read_length - 1));
          break;
        default:
          out.at(at) = New(entry, at);
      }
    }
  }
  return out;
}

std::map<uint32_t, std::vector<Origin>> TraceAllVersions() {
  std::map<uint32_t, std::vector<Origin>> traces;
  std::vector<Origin> trace(16372);
  for (uint32_t i = 0; i < trace.size(); ++i) trace[i] = Old(i);
  traces[0x4167] = trace;
  settings::History history = settings::EarlyHistory();
  for (size_t i = 0; i < history.count; ++i) {
    const HistoryStep& step = history.steps[i];
    trace = TraceStep(static_cast<uint32_t>(2 + i), step.up, trace, step.newer_size);
    traces[step.version] = trace;
  }
  return traces;
}

struct Placement {
  uint32_t version;
  uint32_t offset;
  Origin origin;
  const char* what;
};
const Placement kPlacements[] = {
    {0x417C, 2160, Old(1360), "input A script"},
    {0x417C, 6768, Old(5968), "sound script"},
    {0x417C, 8454, Old(7654), "duration, now in seconds"},
    {0x417C, 2114, Old(1348), "value record 4 in the first 16-byte record"},
    {0x417C, 2146, Old(1324), "value record 2 in the third 16-byte record"},
    {0x417C, 10760, Old(9636), "syslog server"},
    {0x417C, 11016, Old(9732), "syslog protocol"},
    {0x417C, 12768, Old(10312), "maker name"},
    {0x417C, 13348, Old(10872), "128-byte block"},
    {0x417C, 13488, Old(11012), "audio profile 2"},
    {0x417D, 2109, New(3, 2109), "four new bytes"},
    {0x417D, 2113, New(2, 2109), "byte 70"},
    {0x417E, 8735, New(4, 8735), "byte of entry 4"},
    {0x417F, 1040, Old(264), "profile 1 value 2"},
    {0x417F, 13496, Old(11016), "profile 2 value 2"},
    {0x4180, 2096, New(6, 2096), "group of entry 6"},
    {0x4180, 2104, Old(1310), "group from 1310"},
    {0x4181, 14550, New(7, 14550), "model name"},
    {0x4181, 14616, New(7, 14616), "uint32 of entry 7"},
    {0x4182, 9164, New(8, 9164), "byte of entry 8"},
    {0x4182, 9168, Old(8220), "value 5000"},
    {0x4183, 8324, Old(7512), "first rescaled value"},
    {0x4183, 8328, Old(7516), "second rescaled value"},
    {0x4184, 2077, New(10, 2077), "bytes behind profile 1"},
    {0x4184, 14549, New(10, 14549), "bytes behind profile 2"},
    {0x4184, 14548, Old(12052), "last byte of profile 2's text"},
    {0x4185, 14632, New(11, 14632), "uint32 1"},
    {0x4186, 8320, New(12, 8320), "print script"},
    {0x4186, 8319, Old(7503), "last byte of the sound script"},
    {0x4186, 9856, Old(7504), "value 15 behind the print script"},
    {0x4187, 2126, New(13, 2126), "pair {100, 0}"},
    {0x4187, 2130, New(2, 2110), "first 16-byte record"},
    {0x4187, 9868, Old(7512), "first rescaled value"},
    {0x4188, 9868, New(14, 9868), "four bytes {0, 6, 3, 3}"},
    {0x4188, 10292, New(14, 10292), "first time of day"},
    {0x4188, 10291, New(4, 8735), "byte of entry 4"},
    {0x4189, 2178, New(15, 2178), "pair {3, 0}"},
    {0x4189, 10720, Old(8216), "value 26"},
    {0x4189, 10724, New(8, 9164), "byte of entry 8"},
    {0x418A, 10296, New(14, 10292), "first time of day"},
    {0x418A, 16201, New(16, 16201), "1082"},
    {0x418C, 16227, New(18, 16227), "bytes of entry 18"},
    {0x418D, 10720, Old(8216), "narrowed value"},
    {0x418D, 10721, New(8, 9164), "byte of entry 8"},
    {0x418D, 10722, New(19, 10722), "byte of entry 19"},
    {0x418D, 10724, Old(8220), "value 5000"},
    {0x418E, 2126, New(20, 2126), "pair {1, 0}"},
    {0x418E, 2130, New(13, 2126), "pair {100, 0}"},
    // The fields of version 0x418F that the steps to 0x4195 touch.
    {0x418F, 2088, New(2, 2084), "500"},
    {0x418F, 2096, New(2, 2092), "60"},
    {0x418F, 2100, New(6, 2096), "group of entry 6"},
    {0x418F, 2108, Old(1310), "group from 1310"},
    {0x418F, 2116, Old(1311), "byte from 1311"},
    {0x418F, 2121, New(3, 2109), "four bytes 0"},
    {0x418F, 2125, New(2, 2109), "byte 70"},
    {0x418F, 2126, New(20, 2126), "pair {1, 0}"},
    {0x418F, 2130, New(21, 2130), "group {0, 0, 30}"},
    {0x418F, 2138, New(13, 2126), "pair {100, 0}"},
    {0x418F, 2142, New(2, 2110), "first 16-byte record"},
    {0x418F, 2190, New(15, 2178), "pair {3, 0}"},
    // The duration lies at 10030 here; 10042 is its place from 0x4192 on.
    {0x418F, 10030, Old(7654), "duration in seconds"},
    {0x418F, 10307, New(4, 8735), "byte of entry 4"},
    {0x418F, 10308, New(14, 10292), "times of day"},
    {0x418F, 16205, New(16, 16197), "uint16 0"},
    {0x418F, 16207, New(16, 16199), "uint16 99"},
    {0x418F, 16235, New(18, 16227), "bytes of entry 18"},
    {0x4191, 10307, New(14, 10292), "times of day"},
    {0x4191, 16236, New(18, 16227), "bytes of entry 18"},
    {0x4191, 16240, New(4, 8735), "byte of entry 4"},
    {0x4192, 2202, New(15, 2178), "pair {3, 0}"},
    {0x4192, 2162, New(2, 2126), "second record"},
    {0x4192, 10042, Old(7654), "duration"},
    {0x4192, 10732, Old(8204), "value 100"},
    {0x4192, 10740, Old(8212), "value 50"},
    {0x4193, 10042, Old(7654), "duration"},
    {0x4193, 10319, New(14, 10292), "first time of day"},
    {0x4193, 10323, New(14, 10296), "second time of day"},
    {0x4193, 10732, Old(8216), "narrowed value"},
    {0x4193, 10733, New(8, 9164), "byte of entry 8"},
    {0x4193, 10734, New(19, 10722), "byte of entry 19"},
    {0x4194, 10042, Old(7658), "1024 behind the removed duration"},
    {0x4195, 2144, New(2, 2084), "second instance of the block"},
    {0x4195, 2156, New(6, 2096), "its group of entry 6"},
    {0x4195, 2164, Old(1310), "its group from 1310"},
    {0x4195, 2200, New(2, 2110), "first 20-byte record"},
    {0x4195, 2240, New(2, 2142), "third 20-byte record, the pair {3, 0} of 0x417C"},
    {0x4195, 10371, kUnwritten, "padding byte"},
    {0x4195, 10372, Old(7928), "twelve bytes from 7928"},
    {0x4195, 13884, Old(10184), "text from 10184"},
    {0x4195, 14140, Old(10248), "text from 10248"},
    {0x4195, 14396, Old(10312), "maker name"},
    {0x4195, 14652, Old(10568), "text from 10568"},
    {0x4195, 15084, Old(10980), "four digits in the 128-byte block"},
    {0x4196, 14396, Old(10568), "text from 10568"},
    {0x4196, 15914, New(7, 14550), "model name"},
    {0x4196, 15980, New(7, 14616), "uint32 of entry 7"},
    {0x4197, 2240, New(29, 2240), "value 3"},
    {0x4198, 10371, New(30, 10371), "byte 1"},
    {0x4199, 16001, New(16, 16201), "1082"},
    {0x4199, 16007, New(16, 16207), "1664"},
    {0x419A, 16001, New(32, 16001), "1022"},
    {0x419B, 2088, New(2, 2084), "first uint32 of the block"},
    {0x419B, 2096, New(2, 2092), "third uint32 of the block"},
    {0x419B, 2104, New(6, 2097), "the bytes behind the flag"},
    {0x419B, 2152, New(2, 2092), "third uint32 of the second instance"},
    {0x419B, 2160, New(6, 2097), "the bytes behind its flag"},
    {0x419C, 10383, Old(7939), "last of the twelve bytes"},
    {0x419D, 10372, Old(7940), "byte behind the twelve"},
    {0x419D, 15902, New(7, 14550), "model name"},
    {0x419D, 14816, Old(10980), "four digits in the 128-byte block"},
    // The tail block of 72 bytes behind the model name's fields.
    {0x4192, 16248, New(18, 16227), "bytes of entry 18"},
    {0x4193, 16236, New(18, 16227), "bytes of entry 18"},
    {0x4194, 16224, New(18, 16227), "bytes of entry 18"},
    {0x4195, 16280, New(18, 16227), "bytes of entry 18"},
    {0x4195, 16284, New(4, 8735), "byte of entry 4"},
    {0x4196, 16024, New(18, 16227), "bytes of entry 18"},
    {0x4199, 16028, New(18, 16227), "bytes of entry 18"},
    {0x419D, 16016, New(18, 16227), "bytes of entry 18"},
    {0x419D, 16020, New(4, 8735), "byte of entry 4"},
    {0x419D, 16021, New(23, 16241), "byte of entry 23"},
};

// The up and the down list of one step read against each other: every byte
// of the older record that up carries somewhere comes back to its own place
// by down, or down writes it itself. The exceptions are what the steps drop on purpose.
TEST(EarlyHistory, DownBringsBackWhatUpCarried) {
  struct Dropped {
    uint32_t version;
    std::set<uint32_t> offsets;  // in the older layout
  };
  const Dropped dropped[] = {
      // The last byte of each text field that entry 2 widens: its terminator
      // place, which down's shorter copy leaves zero.
      {0x417C, {256, 7941 + 127, 8228 + 63, 9636 + 95, 9736 + 63, 10184 + 63, 10248 + 63}},
      // Entry 24 down carries back neither the pair of entry 13 nor that of entry 15.
      {0x4192, {2138, 2139, 2140, 2141, 2190, 2191, 2192, 2193}},
  };
  settings::History history = settings::EarlyHistory();
  for (size_t k = 0; k < history.count; ++k) {
    const HistoryStep& step = history.steps[k];
    uint32_t entry = static_cast<uint32_t>(2 + k);
    SCOPED_TRACE(testing::Message() << "entry " << entry);
    std::vector<Origin> older(step.older_size);
    for (uint32_t i = 0; i < older.size(); ++i) older[i] = Old(i);
    std::vector<Origin> newer = TraceStep(entry, step.up, older, step.newer_size, false);
    std::vector<Origin> back = TraceStep(entry, step.down, newer, step.older_size, false);
    std::set<uint32_t> carried;
    for (Origin o : newer) {
      if (o >> 16 == 1) carried.insert(o & 0xFFFF);
    }
    std::set<uint32_t> lost;
    for (uint32_t i = 0; i < back.size(); ++i) {
      Origin o = back[i];
      if (o == Old(i) || o >> 16 == entry) continue;  // back in place, or written by the step
      if (o == kUnwritten && carried.count(i) == 0) continue;  // dropped both ways
      lost.insert(i);
      EXPECT_NE(o >> 16, 1u) << "older byte " << i << " comes back from older byte " << (o & 0xFFFF);
    }
    std::set<uint32_t> expected;
    for (const Dropped& d : dropped) {
      if (d.version == step.version) expected = d.offsets;
    }
    EXPECT_EQ(lost, expected);
  }
}

TEST(EarlyHistory, FieldsLandWhereTheLayoutTablesPutThem) {
  std::map<uint32_t, std::vector<Origin>> traces = TraceAllVersions();
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(testing::Message() << "v" << std::hex << p.version << std::dec << " at "
                                    << p.offset << ": " << p.what);
    EXPECT_EQ(traces.at(p.version).at(p.offset), p.origin);
  }
}

// A fresh record carried up: the values that the layouts name.
struct FreshValue {
  uint32_t version;
  uint32_t offset;
  uint32_t width;  // 1, 2 or 4
  uint32_t value;
};
const FreshValue kFreshUp[] = {
    {0x417C, 8454, 4, 10800}, {0x417C, 2084, 4, 500},   {0x417C, 2088, 4, 85},
    {0x417C, 2092, 4, 60},    {0x417C, 1026, 2, 5},     {0x417C, 2097, 1, 194},
    {0x417C, 14532, 4, 10},   {0x417F, 1040, 4, 8},     {0x417F, 13496, 4, 7},
    {0x4183, 8324, 4, 120},   {0x4183, 8328, 4, 120},   {0x4184, 2077, 1, 128},
    {0x4185, 14636, 4, 8000}, {0x4188, 10292, 1, 7},    {0x4188, 10293, 1, 30},
    {0x418A, 16201, 2, 1082}, {0x418B, 10296, 4, 27000}, {0x418B, 10300, 4, 77400},
    {0x418D, 10720, 1, 26},   {0x418F, 16205, 2, 0},    {0x418F, 16207, 2, 99},
    {0x418F, 10308, 4, 27000}, {0x4190, 16205, 2, 1},   {0x4190, 16207, 2, 100},
    {0x4193, 10042, 4, 10800}, {0x4193, 10319, 4, 27000}, {0x4193, 10323, 4, 77400},
    {0x4195, 2088, 4, 500},   {0x4195, 2144, 4, 500},   {0x4195, 2240, 2, 3},
    {0x419A, 16001, 2, 1022}, {0x419A, 16003, 2, 2214}, {0x419A, 16005, 2, 2725},
    {0x419A, 16007, 2, 1874}, {0x419B, 2088, 4, 41},    {0x419B, 2144, 4, 41},
    {0x419B, 2096, 4, 60},    {0x419B, 2100, 4, 0},     {0x419B, 2156, 4, 0},
    {0x419D, 10383, 1, 0},
    // The defaults of the fields that each step adds.
    {0x417C, 1028, 2, 60},    {0x417C, 1030, 2, 5},     {0x417C, 2098, 1, 1},
    {0x417C, 2105, 1, 50},    {0x417C, 2108, 1, 50},    {0x417C, 2109, 1, 70},
    {0x417C, 2110, 2, 7},     {0x417C, 2126, 2, 6},     {0x417C, 2142, 2, 3},
    {0x417C, 8530, 2, 1},     {0x417C, 12252, 4, 1},    {0x417C, 13328, 4, 30},
    {0x417C, 13332, 4, 300},  {0x417C, 13336, 4, 10000}, {0x417C, 13340, 4, 3},
    {0x417C, 13344, 4, 1},    {0x4180, 2096, 1, 1},     {0x4180, 2097, 1, 10},
    {0x4184, 2078, 1, 62},    {0x4184, 14549, 1, 128},  {0x4184, 14550, 1, 62},
    {0x4185, 14632, 4, 1},    {0x4187, 2126, 2, 100},   {0x4188, 9869, 1, 6},
    {0x4188, 9870, 1, 3},     {0x4188, 9871, 1, 3},     {0x4188, 10296, 1, 21},
    {0x4188, 10297, 1, 30},   {0x4189, 2178, 2, 3},     {0x418A, 16196, 1, 1},
    {0x418A, 16199, 2, 99},   {0x418A, 16203, 2, 2441}, {0x418A, 16205, 2, 3052},
    {0x418A, 16207, 2, 1664}, {0x418A, 16209, 2, 220},  {0x418A, 16211, 2, 220},
    {0x418A, 16213, 2, 60},   {0x418A, 16215, 2, 120},  {0x418A, 16217, 2, 8},
    {0x418A, 16219, 2, 300},  {0x418A, 16221, 2, 330},  {0x418A, 16223, 2, 250},
    {0x418A, 16225, 2, 250},  {0x418C, 16228, 1, 1},    {0x418E, 2126, 2, 1},
    {0x418F, 2134, 1, 30},    {0x4197, 2240, 4, 3},     {0x4198, 10371, 1, 1},
    {0x4199, 15984, 1, 1},
};

uint32_t Read(const Record& r, uint32_t offset, uint32_t width) {
  return width == 1 ? r.at(offset) : width == 2 ? GetU16(r, offset) : GetU32(r, offset);
}

TEST(EarlyHistory, FreshRecordWalksUp) {
  std::map<uint32_t, Record> records;
  records[0x4167] = FreshRecord();
  settings::History history = settings::EarlyHistory();
  for (size_t i = 0; i < history.count; ++i) {
    uint32_t v = history.steps[i].version;
    records[v] = Up(v, records.at(Previous(v)));
  }
  for (const FreshValue& f : kFreshUp) {
    EXPECT_EQ(Read(records.at(f.version), f.offset, f.width), f.value)
        << "v" << std::hex << f.version << std::dec << " at " << f.offset;
  }
  const Record& v417c = records.at(0x417C);
  EXPECT_EQ(GetText(v417c, 2160, 1536), GetText(records.at(0x4167), 1360, 1536));
  EXPECT_EQ(GetText(v417c, 3696, 1536), GetText(records.at(0x4167), 2896, 1536));
  EXPECT_EQ(GetText(v417c, 5232, 1536), GetText(records.at(0x4167), 4432, 1536));
  EXPECT_EQ(GetText(v417c, 6768, 1536), GetText(records.at(0x4167), 5968, 1536));
  EXPECT_EQ(GetText(v417c, 12768, 256), "Velmora");
  EXPECT_EQ(GetText(records.at(0x4195), 14396, 256), "Velmora");
  EXPECT_EQ(GetText(records.at(0x4196), 14396, 256), "");
  EXPECT_EQ(GetText(records.at(0x419D), 15902, 64), "OX-2050");
  EXPECT_EQ(GetText(records.at(0x419D), 14816, 4), "4719");
}

// Up to v0000419D and back down: the record comes back as it was, except for
// what the down steps write as fixed values and what the rescalings lose.
TEST(EarlyHistory, FreshRecordWalksDownAgain) {
  Record record = FreshRecordOf(0x419D);
  std::map<uint32_t, Record> records;
  settings::History history = settings::EarlyHistory();
  for (size_t i = history.count; i-- > 0;) {
    uint32_t v = history.steps[i].version;
    record = Down(v, record);
    records[Previous(v)] = record;
  }
  EXPECT_EQ(GetU32(records.at(0x419A), 2088), 492u);   // 41 × 60 / 5
  EXPECT_EQ(records.at(0x419A).at(2100), 1);
  EXPECT_EQ(GetU32(records.at(0x4192), 10732), 100u);
  EXPECT_EQ(GetU32(records.at(0x4192), 10736), 1000u);
  EXPECT_EQ(GetU32(records.at(0x4192), 10740), 50u);
  EXPECT_EQ(GetU16(records.at(0x418F), 16205), 1u);    // entry 22's repair stays
  EXPECT_EQ(GetU16(records.at(0x418F), 16207), 100u);
  EXPECT_EQ(records.at(0x418A).at(10296), 7);
  EXPECT_EQ(records.at(0x418A).at(10297), 30);
  EXPECT_EQ(records.at(0x418A).at(10300), 21);
  EXPECT_EQ(records.at(0x418A).at(10301), 30);
  EXPECT_EQ(GetI32(records.at(0x4182), 8324), 12);
  EXPECT_EQ(GetI32(records.at(0x417E), 1040), 4);      // 5 -> 8 -> 4
  EXPECT_EQ(GetI32(records.at(0x417E), 13496), 2);     // 3 -> 7 -> 2

  const Record fresh = FreshRecord();
  const Record& back = records.at(0x4167);
  ASSERT_EQ(back.size(), fresh.size());
  std::set<uint32_t> changed;
  for (uint32_t i = 0; i < fresh.size(); ++i) {
    if (back[i] != fresh[i]) changed.insert(i);
  }
  std::set<uint32_t> expected = {
      264,    // profile 1 value 2: 5 -> 8 -> 4
      1308,   // 180 becomes 80
      1309,   // 220 becomes 84
      7939,   // the twelve bytes come back as eleven zeros and a 1
      11016,  // profile 2 value 2: 3 -> 7 -> 2
  };
  for (uint32_t i = 10312; i < 10312 + 7; ++i) expected.insert(i);  // maker name dropped
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(back.at(264), 4);
  EXPECT_EQ(back.at(1308), 80);
  EXPECT_EQ(back.at(1309), 84);
  EXPECT_EQ(back.at(7939), 1);
  EXPECT_EQ(back.at(11016), 2);
}

}  // namespace
