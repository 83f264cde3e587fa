// The engine on a small table of its own: walk order, every refusal with its
// message, several records in one blob, and the caller's data left alone.
#include "settings/data_migrations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_storage.h"
#include "settings/migration_result_print.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace settings {
namespace {

constexpr MigrationResult kFailed = MigrationResult::kFailed;
constexpr MigrationResult kConverted = MigrationResult::kConverted;
constexpr MigrationResult kNothingToDo = MigrationResult::kNothingToDo;

// One list shared by all steps and tests, so it has to be cleared before each run whose calls are
// compared.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// Each step appends its name and leaves a mark: an up writes the step number
// into byte 0 and carries byte 1 (the record's identity) along.
template <int kStep>
void Up(uint8_t* destination, const uint8_t* source) {
  Calls().push_back("up" + std::to_string(kStep));
  // Byte 0 ends up with the number of the last step, while Calls() holds the whole order.
  destination[0] = kStep;
  // Step 1 builds a record from nothing, so it does not read its source and supplies the identity
  // 0xAA itself.
  destination[1] = kStep == 1 ? 0xAA : source[1];
}
template <int kStep>
void Down(uint8_t* destination, const uint8_t* source) {
  Calls().push_back("down" + std::to_string(kStep));
  // The offset of 100 keeps down marks apart from up marks: 102 is down2, 2 is up2.
  destination[0] = 100 + kStep;
  destination[1] = source[1];
}

constexpr Op kUp1[] = {Compute(0, 2, &Up<1>)};
constexpr Op kUp2[] = {Compute(0, 2, &Up<2>, 0, 2)};
constexpr Op kUp3[] = {Compute(0, 2, &Up<3>, 0, 2)};
constexpr Op kDown2[] = {Compute(0, 2, &Down<2>, 0, 2)};
constexpr Op kDown3[] = {Compute(0, 2, &Down<3>, 0, 2)};
// The table entries point to these objects, so they have to live as long as the tables do.
const Conversion kUp1C = ConversionOf(kUp1), kUp2C = ConversionOf(kUp2),
                 kUp3C = ConversionOf(kUp3), kDown2C = ConversionOf(kDown2),
                 kDown3C = ConversionOf(kDown3);

// Sizes deliberately not monotonic.
const MigrationEntry kEntries[] = {
    {0, nullptr, nullptr, 0},
    {0x11, &kUp1C, nullptr, 4},
    {0x22, &kUp2C, &kDown2C, 8},
    {0x33, &kUp3C, &kDown3C, 6},
};
// An entry holds the up step that leads into its version from the entry before, and the down step
// that leads back out of it. So 0x11 to 0x33 runs up2 and up3, and 0x33 to 0x11 runs down3 and
// down2. The record grows to 8 bytes at 0x22 and shrinks to 6 at 0x33, so the final size is not
// enough for the step between.
const MigrationTable kTable{kEntries, 4};

struct Received {
  std::vector<std::vector<uint8_t>> records;
  // What Collect returns to the engine: 1 accepts the record, 0 refuses it and makes the migration
  // fail.
  int answer = 1;
  // The callback gets a bare pointer without a length, so Run has to set this before it migrates.
  size_t size = 0;
};
int Collect(void* context, const uint8_t* record) {
  Received* received = static_cast<Received*>(context);
  received->records.emplace_back(record, record + received->size);
  return received->answer;
}

class DataMigrationsTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls().clear(); }

  MigrationResult Run(uint32_t stored, uint32_t current, const std::vector<uint8_t>* data,
                      const MigrationTable& table = kTable) {
    // Takes the record size from the entry of the current version. An unknown version leaves 0,
    // and Collect would then store an empty record.
    received_.size = 0;
    for (size_t k = 0; k < table.count; ++k) {
      if (table.entries[k].version == current) received_.size = table.entries[k].size;
    }
    // A copy to compare with afterwards, as the engine must not convert in the caller's buffer.
    std::vector<uint8_t> before = data ? *data : std::vector<uint8_t>();
    static const uint8_t kNoBytes = 0;
    // An empty vector may return a null data(). The dummy byte keeps "present but empty" apart
    // from "no data", which the engine answers with different messages.
    const uint8_t* bytes = data == nullptr ? nullptr : data->empty() ? &kNoBytes : data->data();
    MigrationResult result = DataMigrations::Migrate(stored, current, table, bytes,
                                                     data ? data->size() : 0, &received_,
                                                     &Collect);
    if (data) {
      EXPECT_EQ(before, *data) << "the caller's data changed";
    }
    return result;
  }

  LogCapture log_;
  Received received_;
};

TEST_F(DataMigrationsTest, UpRunsEachLaterEntryInTableOrder) {
  std::vector<uint8_t> stored = {7, 0x5C, 9, 9};
  EXPECT_EQ(kConverted, Run(0x11, 0x33, &stored));
  EXPECT_EQ((std::vector<std::string>{"up2", "up3"}), Calls());
  ASSERT_EQ(1u, received_.records.size());
  // The record goes from {7, 0x5C, 9, 9} over up2, which marks it 2, to up3, which marks it 3. No
  // step carries the two 9s along, so the other bytes come out as zero.
  EXPECT_EQ((std::vector<uint8_t>{3, 0x5C, 0, 0, 0, 0}), received_.records[0]);
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(DataMigrationsTest, DownRunsFromTheStoredEntryBackwards) {
  std::vector<uint8_t> stored = {0, 0x42, 1, 2, 3, 4};
  EXPECT_EQ(kConverted, Run(0x33, 0x11, &stored));
  EXPECT_EQ((std::vector<std::string>{"down3", "down2"}), Calls());
  ASSERT_EQ(1u, received_.records.size());
  // down3 writes 103 and down2 then 102; the identity 0x42 survives both, and the result has the 4
  // bytes of version 0x11.
  EXPECT_EQ((std::vector<uint8_t>{102, 0x42, 0, 0}), received_.records[0]);
}

TEST_F(DataMigrationsTest, NothingStoredBuildsFromTheInitialEntry) {
  // Null data is accepted here because the stored version is 0; with stored version 0x11 the same
  // null is refused as an argument error.
  EXPECT_EQ(kConverted, Run(0, 0x33, nullptr));
  EXPECT_EQ((std::vector<std::string>{"up1", "up2", "up3"}), Calls());
  ASSERT_EQ(1u, received_.records.size());
  EXPECT_EQ(0xAA, received_.records[0][1]);
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(DataMigrationsTest, EachWholeRecordIsConvertedAndHandedOverInTurn) {
  // 16 bytes at 8 a record make two records, with their identities 1 and 2 at bytes 1 and 9.
  std::vector<uint8_t> stored = {0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(kConverted, Run(0x22, 0x33, &stored));
  ASSERT_EQ(2u, received_.records.size());
  EXPECT_EQ(1, received_.records[0][1]);
  EXPECT_EQ(2, received_.records[1][1]);
}

TEST_F(DataMigrationsTest, SameVersionDoesNothing) {
  std::vector<uint8_t> stored(8, 1);
  // No record is handed over in this case, so a caller has to go on with the data it already has.
  EXPECT_EQ(kNothingToDo, Run(0x22, 0x22, &stored));
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(received_.records.empty());
  EXPECT_TRUE(log_.Take().empty());
}

struct Refusal {
  const char* name;
  uint32_t stored;
  uint32_t current;
  std::vector<uint8_t> data;
  // Makes Run pass a null pointer; an empty `data` alone means zero bytes at a valid address.
  bool null_data;
  const MigrationTable* table;
  MigrationResult result;
  std::vector<std::string> messages;  // all at severity 3
  std::vector<std::string> calls;
};

const MigrationEntry kNoInitial[] = {{0x11, &kUp1C, nullptr, 4}, {0x22, &kUp2C, &kDown2C, 8}};
// Without an entry for version 0 there is nothing to restart from when the stored version is
// unknown.
const MigrationTable kNoInitialTable{kNoInitial, 2};
// Uses the full entries with a count of 0, so a lookup that ignored the count would find a version
// and fail the case.
const MigrationTable kEmptyTable{kEntries, 0};
// An initial entry with a size lets the walk reach the same-entry check.
const MigrationEntry kSizedInitial[] = {{0, nullptr, nullptr, 4}, {0x11, &kUp1C, nullptr, 4}};
const MigrationTable kSizedInitialTable{kSizedInitial, 2};

TEST_F(DataMigrationsTest, RefusalsAndRestarts) {
  // The restart case passes 3 bytes, which fit no entry, and still converts: the old data is
  // dropped and the record is built by up1 to up3. The 12 bytes under 0x22 are refused because
  // they are one and a half records of 8. The walk down to version 0 fails on the size 0 before
  // any step runs, and without a message.
  const std::vector<Refusal> cases = {
      {"data missing", 0x11, 0x33, {}, true, &kTable, kFailed, {"DataMigrations. args error"},
       {}},
      {"empty table", 0x11, 0x33, {1, 2, 3, 4}, false, &kEmptyTable, kFailed,
       {"DataMigrations. no migration found for stored"}, {}},
      {"unknown stored, no initial entry", 0x99, 0x22, {1, 2, 3, 4}, false, &kNoInitialTable,
       kFailed, {"DataMigrations. no migration found for stored"}, {}},
      {"unknown stored restarts", 0x99, 0x33, {1, 2, 3}, false, &kTable, kConverted,
       {"DataMigrations. Restart from initial"}, {"up1", "up2", "up3"}},
      {"unknown current", 0x11, 0x99, {1, 2, 3, 4}, false, &kTable, kFailed,
       {"DataMigrations. no migration found for current"}, {}},
      {"not a whole multiple", 0x22, 0x33, std::vector<uint8_t>(12), false, &kTable, kFailed,
       {"DataMigrations. stored data does not match the migration"}, {}},
      {"no bytes under a known version", 0x22, 0x33, {}, false, &kTable, kFailed,
       {"DataMigrations. stored data does not match the migration"}, {}},
      {"initial entry is also the current one", 0x99, 0, {1}, false, &kSizedInitialTable,
       kFailed, {"DataMigrations. Restart from initial", "DataMigrations. undefined behaviour"},
       {}},
      {"walk down to the initial entry has no size", 0x22, 0, std::vector<uint8_t>(8), false,
       &kTable, kFailed, {}, {}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Run does not clear the calls or the records, so what one case leaves would show up in the
    // next.
    Calls().clear();
    received_.records.clear();
    MigrationResult result =
        Run(c.stored, c.current, c.null_data ? nullptr : &c.data, *c.table);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.calls, Calls());
    LogLines lines = log_.Take();
    std::vector<std::string> texts;
    for (const auto& [severity, text] : lines) {
      EXPECT_EQ(3, severity) << text;
      texts.push_back(text);
    }
    EXPECT_EQ(c.messages, texts);
    // These refusals come before the first callback, so a caller never receives part of a result.
    if (result == kFailed) {
      EXPECT_TRUE(received_.records.empty());
    }
  }
}

TEST_F(DataMigrationsTest, CallbackRefusalStopsAtOnceWithoutMessage) {
  // Two whole records, so that a second callback after the refusal would show in the count.
  std::vector<uint8_t> stored(16, 0);
  received_.answer = 0;
  EXPECT_EQ(kFailed, Run(0x22, 0x33, &stored));
  EXPECT_EQ(1u, received_.records.size());
  EXPECT_TRUE(log_.Take().empty());
}

// A destination larger than a current record would make CopyRecord read past it.
TEST_F(DataMigrationsTest, StorageFrontEndRefusesADestinationLargerThanARecord) {
  TempDir dir;
  const uint8_t stored[4] = {0, 1, 2, 3};
  ASSERT_NE(0, StoreToFileStorageIn(dir.path(), 0x11, "kind.cfg", stored, 4));
  // Version 0x33 has records of 6 bytes, so 8 is too large. The refusal must come before any step
  // runs and leave the 0xEE pattern as it is.
  std::vector<uint8_t> destination(8, 0xEE);
  EXPECT_EQ(kFailed, DataMigrations::MigrateFromStorageIn(dir.path(), "kind.cfg", 0x33, kTable,
                                                          destination.data(),
                                                          destination.size()));
  EXPECT_EQ((LogLines{{3, "DataMigrations. args error"}}), log_.Take());
  EXPECT_EQ(std::vector<uint8_t>(8, 0xEE), destination);
  EXPECT_TRUE(Calls().empty());

  std::vector<uint8_t> exact(6, 0xEE);
  EXPECT_EQ(kConverted, DataMigrations::MigrateFromStorageIn(dir.path(), "kind.cfg", 0x33,
                                                             kTable, exact.data(),
                                                             exact.size()));
  // Byte 1 comes from the stored {0, 1, 2, 3}; the 2 and 3 are not carried, as no step copies
  // them.
  EXPECT_EQ((std::vector<uint8_t>{3, 1, 0, 0, 0, 0}), exact);
  EXPECT_EQ((LogLines{{2, "Successfully migrated 'kind.cfg' from v00000011 to v00000033"}}),
            log_.Take());
}

TEST(CopyRecordTest, CopiesTheTargetLength) {
  uint8_t destination[4] = {9, 9, 9, 9};
  const uint8_t record[4] = {1, 2, 3, 4};
  // The length is one less than the array, so the last 9 shows that the copy stops at the target's
  // length and not at the record's end.
  CopyTarget target{destination, 3};
  // Returns 1, the same answer with which Collect accepts a record.
  EXPECT_EQ(1, CopyRecord(&target, record));
  EXPECT_EQ(3, destination[2]);
  EXPECT_EQ(9, destination[3]);
}

}  // namespace
}  // namespace settings
