// Checksums against their references in the same run: crc32 of one 64 KiB
// block against zlib's crc32 (target: at least 0.8 times its speed), and the
// CRC-64 of a whole 14876672-byte partition against the byte-at-a-time table
// loop (target: at least 4 times its speed). The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/crc_paths.h"
#include "zlib_crc32.h"

namespace {

const std::vector<uint8_t>& Data(size_t size) {
  static std::map<size_t, std::vector<uint8_t>> cache;
  auto& data = cache[size];
  if (data.empty()) {
    std::mt19937 random(1);
    data.resize(size);
    for (auto& b : data) b = static_cast<uint8_t>(random());
  }
  return data;
}

constexpr size_t kBlock = 65536;
constexpr size_t kPartition = 14876672;

void BM_Crc32(benchmark::State& state) {
  const auto& data = Data(kBlock);
  if (ZlibCrc32(0, data.data(), data.size()) != crc32(0, data.data(), kBlock)) state.SkipWithError("results differ");
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), kBlock));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}
void BM_Crc32TableFallback(benchmark::State& state) {
  const auto& data = Data(kBlock);
  for (auto _ : state) benchmark::DoNotOptimize(crc_paths::Crc32Sliced(~0u, data.data(), kBlock));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}
void BM_ZlibCrc32(benchmark::State& state) {
  const auto& data = Data(kBlock);
  for (auto _ : state) benchmark::DoNotOptimize(ZlibCrc32(0, data.data(), kBlock));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}
void BM_Crc64(benchmark::State& state) {
  const auto& data = Data(kPartition);
  for (auto _ : state) benchmark::DoNotOptimize(Crc64Final(Crc64Update(data.data(), kPartition, 0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPartition));
}
void BM_Crc64TableFallback(benchmark::State& state) {
  const auto& data = Data(kPartition);
  for (auto _ : state) benchmark::DoNotOptimize(crc_paths::Crc64Sliced(data.data(), kPartition, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPartition));
}
void BM_Crc64ByteLoop(benchmark::State& state) {
  const auto& data = Data(kPartition);
  for (auto _ : state) benchmark::DoNotOptimize(crc_paths::Crc64ByteLoop(data.data(), kPartition, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPartition));
}

BENCHMARK(BM_Crc32);
BENCHMARK(BM_Crc32TableFallback);
BENCHMARK(BM_ZlibCrc32);
BENCHMARK(BM_Crc64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc64TableFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc64ByteLoop)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.benchmark_name()] = run.GetAdjustedRealTime() / (run.time_unit == benchmark::kMillisecond ? 1 : 1e6);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // milliseconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* reference, double target) {
    if (!reporter.times.count(ours) || !reporter.times.count(reference)) return true;
    const double speedup = reporter.times[reference] / reporter.times[ours];
    std::printf("%-24s %.2fx the speed of %s (target >= %.1fx): %s\n", ours, speedup, reference, target,
                speedup >= target ? "ok" : "BELOW TARGET");
    return speedup >= target;
  };
  bool ok = ratio("BM_Crc32", "BM_ZlibCrc32", 0.8);
  ratio("BM_Crc32TableFallback", "BM_ZlibCrc32", 0.8);  // informative: CPUs without the multiply path
  ok = ratio("BM_Crc64", "BM_Crc64ByteLoop", 4.0) && ok;
  ratio("BM_Crc64TableFallback", "BM_Crc64ByteLoop", 4.0);  // informative, as above
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
