// The walk of one settings record from the oldest layout to the current one
// and back, against a chain of calloc+memcpy of the same sizes; and Load's
// time and peak heap.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_storage.h"
#include "settings/data_migrations.h"
#include "settings/settings_migrations.h"
#include "settings/settings_record.h"
#include "settings/settings_storage.h"

#ifdef MIGRATION_BENCH_COUNT_HEAP
// Live and peak heap bytes of the whole process.
namespace {
std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};
// Adds or removes a block by its usable size, which may exceed the size asked for but is the same
// at allocation and at free, so the two cancel out. The loop raises the peak only while this
// thread's total is higher; a failed exchange reloads peak. With live 900 and peak 950, adding 100
// moves both to 1000.
void Count(void* p, bool add) {
  if (p == nullptr) return;
  long size = static_cast<long>(malloc_usable_size(p));
  long live = add ? g_live.fetch_add(size) + size : g_live.fetch_sub(size) - size;
  long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}
}  // namespace
extern "C" {
// The entry points of glibc's own allocator; the replacements below call them because calling
// malloc there would recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Count(p, true);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Count(p, true);
  return p;
}
void* realloc(void* old, size_t size) {
  // The old block must be measured before the call, which may free it.
  Count(old, false);
  void* p = __libc_realloc(old, size);
  // A failed realloc leaves the old block alive, so it is counted again; with size 0 a null result
  // means that it was freed.
  Count(p != nullptr ? p : (size != 0 ? old : nullptr), true);
  return p;
}
void free(void* p) {
  // Counted first, as the size can't be read once the block is freed.
  Count(p, false);
  __libc_free(p);
}
}
#endif

namespace {

using settings::MigrationTable;

constexpr uint32_t kOldest = 0x4167;
constexpr uint32_t kCurrent = settings::kSettingsRecordVersion;

// Builds a record by migrating from version 0 with no source. The version must have a table entry,
// because the lookup's result is dereferenced directly.
std::vector<uint8_t> FreshRecord(uint32_t version) {
  std::vector<uint8_t> record(settings::FindSettingsEntry(version)->size, 0);
  settings::CopyTarget target{record.data(), record.size()};
  settings::DataMigrations::Migrate(0, version, settings::SettingsMigrations(), nullptr, 0,
                                    &target, &settings::CopyRecord);
  return record;
}

void BM_WalkOldestToCurrentAndBack(benchmark::State& state) {
  const std::vector<uint8_t> oldest = FreshRecord(kOldest);
  std::vector<uint8_t> current(settings::kSettingsRecordSize);
  std::vector<uint8_t> back(oldest.size());
  const MigrationTable& table = settings::SettingsMigrations();
  for (auto _ : state) {
    settings::CopyTarget up{current.data(), current.size()};
    settings::DataMigrations::Migrate(kOldest, kCurrent, table, oldest.data(), oldest.size(), &up,
                                      &settings::CopyRecord);
    // The way back starts from the record that the way up has just written.
    settings::CopyTarget down{back.data(), back.size()};
    settings::DataMigrations::Migrate(kCurrent, kOldest, table, current.data(), current.size(),
                                      &down, &settings::CopyRecord);
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WalkOldestToCurrentAndBack);

// The same areas as the walk: an output area, a zeroed area per step filled
// from the previous one, the final copy; up from entry 1 to 70, then down.
void BM_CallocMemcpyChainOfTheSameSizes(benchmark::State& state) {
  const MigrationTable& table = settings::SettingsMigrations();
  const std::vector<uint8_t> oldest = FreshRecord(kOldest);
  std::vector<uint8_t> current(settings::kSettingsRecordSize);
  std::vector<uint8_t> back(oldest.size());
  // Walks the entries from first to last, or back when up is false. For 1 and 70 that is 69 steps,
  // k running 2 to 70 or 69 to 1, and 70 callocs with the output area. The result must have room
  // for the size of the entry the walk ends at.
  auto chain = [&](const uint8_t* source, size_t first, size_t last, bool up, uint8_t* result) {
    size_t out_size = table.entries[up ? last : first].size;
    uint8_t* output = static_cast<uint8_t*>(std::calloc(out_size, 1));
    const uint8_t* previous = source;
    size_t previous_size = table.entries[up ? first : last].size;
    // Null until the first step, so the caller's source is never freed.
    uint8_t* owned = nullptr;
    for (size_t step = 0; step < last - first; ++step) {
      size_t k = up ? first + 1 + step : last - 1 - step;
      size_t size = table.entries[k].size;
      uint8_t* next = static_cast<uint8_t*>(std::calloc(size, 1));
      // The smaller size bounds the copy: a growing record keeps a zeroed tail, a shrinking one is
      // cut.
      std::memcpy(next, previous, std::min(size, previous_size));
      std::free(owned);
      owned = next;
      previous = next;
      previous_size = size;
    }
    // The last step ended at the entry that gave out_size, so previous holds exactly that many
    // bytes.
    std::memcpy(output, previous, out_size);
    std::free(owned);
    std::memcpy(result, output, out_size);
    std::free(output);
  };
  for (auto _ : state) {
    chain(oldest.data(), 1, 70, true, current.data());
    chain(current.data(), 1, 70, false, back.data());
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CallocMemcpyChainOfTheSameSizes);

// A temporary directory holding one stored record, removed with the object.
class StorageDir {
 public:
  explicit StorageDir(uint32_t version) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/migration-bench-XXXXXX";
    path_ = ::mkdtemp(pattern) ? pattern : "";
    std::vector<uint8_t> record = FreshRecord(version);
    StoreToFileStorageIn(path_, version, settings::kSettingsStorageName, record.data(),
                         static_cast<uint32_t>(record.size()));
  }
  ~StorageDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Load as the service runs it: read-only, a stored record of the given version.
void BM_Load(benchmark::State& state) {
  const uint32_t version = static_cast<uint32_t>(state.range(0));
  // Declared before storage, so the directory outlives it.
  StorageDir dir(version);
  SettingsStorage storage(true, dir.path());  // Load starts from a cleared record each time
  long peak = 0;
  for (auto _ : state) {
#ifdef MIGRATION_BENCH_COUNT_HEAP
    // Restarting the peak from the current total leaves out what was allocated earlier: 10000 live
    // before and a peak of 14000 count as 4000. The totals cover the whole process, and in this
    // build the timings include the counting.
    long before = g_live.load();
    g_peak.store(before);
#endif
    benchmark::DoNotOptimize(storage.Load());
#ifdef MIGRATION_BENCH_COUNT_HEAP
    peak = std::max(peak, g_peak.load() - before);
#endif
  }
  // The largest peak over the iterations; it stays 0 in a build without
  // MIGRATION_BENCH_COUNT_HEAP.
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.SetLabel(version == kCurrent ? "stored current" : "stored oldest");
}
BENCHMARK(BM_Load)->Arg(kOldest)->Arg(kCurrent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
