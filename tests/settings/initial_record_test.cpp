// The initial fill against the table of defaults of layout v00004167.
#include "settings/versions/initial_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace settings {
namespace {

struct Field {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> U8(uint8_t v) { return {v}; }
std::vector<uint8_t> U32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// Text with its terminator.
std::vector<uint8_t> Text(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

const std::string kEcho =
    R"({"s8CngMode":1,"s8NearAllPassEnergy":1,"s8NearCleanSupEnergy":1,"s16DTHnlSortQTh":16384,"s16EchoBandLow":10,"s16EchoBandHigh":41,"s16EchoBandLow2":47,"s16EchoBandHigh2":63,"s16ERLBand":[4,6,36,49,50,51],"s16ERL":[7,10,16,10,18,18,18],"s16VioceProtectFreqL":3,"s16VioceProtectFreqL1":6})";

// Every non-zero default; all other bytes are zero.
const std::vector<Field> kExpected = {
    {260, U32(13)}, {264, U32(5)}, {268, U32(0)}, {272, U32(2)}, {276, U8(0)},
    {277, Text(kEcho)},
    {1304, U32(4)}, {1308, U8(180)}, {1309, U8(220)},
    {1312, U32(2)}, {1316, U32(1)}, {1320, U8(0)},
    {1324, U32(2)}, {1328, U32(2)}, {1332, U8(1)},
    {1336, U32(2)}, {1340, U32(6)}, {1344, U8(0)},
    {1348, U32(2)}, {1352, U32(10)}, {1356, U8(0)},
    {1360, Text("void system_run(){relay(1);}void system_fault(){relay(0);}void input_a_closed(){signal(4);relay(0);signal(1);wait(3000);relay(1);}void unlock_command(){relay(0);wait(3000);relay(1);}void lock_command(){relay(1);}void extrem_sit_command(){relay(0);}")},
    {2896, Text("void system_run(){relay(1);}void system_fault(){relay(0);}void input_b_closed(){signal(4);relay(0);signal(1);wait(3000);relay(1);}void unlock_command(){relay(0);wait(3000);relay(1);}void lock_command(){relay(1);}void extrem_sit_command(){relay(0);}")},
    {4432, Text("void input_c_closed(){signal(2);}void input_c_opened(){wait(50000);signal(9);}")},
    {5968, Text("void unlock_command(){sound(2);}void lock_command(){sound(0);}void extrem_sit_command(){loop(3);sound(9);wait(20000);}void input_a_closed(){sound(2);}")},
    {7504, U32(15)}, {7508, U32(15)}, {7512, U32(12)}, {7516, U32(12)}, {7520, U32(3)},
    {7653, U8(1)}, {7654, U32(3)}, {7658, U32(1024)}, {7662, U32(0xFFFFFFFF)},
    {7922, U8(1)}, {7923, U8(20)},
    {8204, U32(100)}, {8208, U32(1000)}, {8212, U32(50)}, {8216, U32(26)}, {8220, U32(5000)},
    {8224, U8(1)}, {8225, U8(3)},
    {8612, Text(R"({"photoEvents":[100,101,201,401,400,202,600,105,108,104,700,703,704,705,200,302]})")},
    {9732, Text("udp")},
    {10312, Text("Velmora")},
    {10824, U32(42)}, {10828, U32(50)}, {10832, U32(500)}, {10836, U32(50)},
    {10840, U32(10)}, {10844, U32(10)}, {10848, U32(10)}, {10852, U32(10)}, {10856, U32(10)},
    {10860, U32(3)}, {10864, U32(500)}, {10868, U32(0)},
    {10976, U32(1)}, {10980, {'4', '7', '1', '9'}}, {10984, U8(0)},
    {11004, U32(4)}, {11008, U32(15)},
    {11012, U32(14)}, {11016, U32(3)}, {11020, U32(0)}, {11024, U32(2)},
    {11029, Text(kEcho)},
};

std::vector<uint8_t> Fill() {
  std::vector<uint8_t> record(kInitialRecordSize, 0);
  RunConversion(&kInitialFill, record.data(), nullptr);
  return record;
}

TEST(InitialRecord, EveryByteIsTheTablesDefault) {
  std::vector<uint8_t> expected(kInitialRecordSize, 0);
  for (const Field& field : kExpected) {
    ASSERT_LE(field.offset + field.bytes.size(), expected.size());
    std::memcpy(expected.data() + field.offset, field.bytes.data(), field.bytes.size());
  }
  std::vector<uint8_t> record = Fill();
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(int{expected[i]}, int{record[i]}) << "first difference at offset " << i;
  }
}

TEST(InitialRecord, TextLengthsAndSharedProfileText) {
  std::vector<uint8_t> record = Fill();
  auto length = [&](size_t at) { return std::strlen(reinterpret_cast<const char*>(&record[at])); };
  EXPECT_EQ(285u, length(277));
  EXPECT_EQ(248u, length(1360));
  EXPECT_EQ(248u, length(2896));
  EXPECT_EQ(78u, length(4432));
  EXPECT_EQ(150u, length(5968));
  EXPECT_EQ(81u, length(8612));
  // The two audio profiles differ only in their first two values.
  EXPECT_EQ(0, std::memcmp(&record[268], &record[11020], 1044 - 8));
  EXPECT_NE(0, std::memcmp(&record[260], &record[11012], 8));
}

TEST(InitialRecord, FillStaysInsideTheRecordWithoutOverlaps) {
  EXPECT_EQ(-1, FirstMisfit(kInitialFill, 0, kInitialRecordSize));
}

}  // namespace
}  // namespace settings
