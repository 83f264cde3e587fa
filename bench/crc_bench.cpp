// Checksums against their references: crc32 of one 64 KiB block (the public
// call, which takes the fastest path this CPU has: carry-less multiply on
// x86-64, the CRC32 instructions on ARMv8; and the table fallbacks that a CPU
// without them runs: four streams where registers abound, one stream of
// eight-byte steps on 32-bit ARM) against zlib's crc32, and
// the CRC-64 of a whole 14876672-byte partition (the public call and the
// table fallback) against the byte-at-a-time table loop.
//
// The Google Benchmark table comes first. The speed ratios at the end are
// measured apart from it, in paired rounds: each round times every path of
// one checksum once, in the same order, and the ratio of a path to its
// reference is taken within the round; printed is the median over the rounds with the minimum
// and maximum, so that a busy machine slows both sides of a ratio alike. No
// verdict: the exit status is 0 unless the paths disagree.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

uint32_t PublicCrc32(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<unsigned>(size)));
}
uint32_t TableFallbackCrc32(const uint8_t* data, size_t size) { return ~crc_paths::Crc32Sliced(~0u, data, size); }
uint32_t TableBy8Crc32(const uint8_t* data, size_t size) { return ~crc_paths::Crc32Sliced8(~0u, data, size); }
uint32_t Zlib(const uint8_t* data, size_t size) { return ZlibCrc32(0, data, size); }
uint64_t PublicCrc64(const uint8_t* data, size_t size) { return Crc64Final(Crc64Update(data, size, 0)); }
uint64_t TableFallbackCrc64(const uint8_t* data, size_t size) {
  return Crc64Final(crc_paths::Crc64Sliced(data, size, 0));
}
uint64_t ByteLoopCrc64(const uint8_t* data, size_t size) { return Crc64Final(crc_paths::Crc64ByteLoop(data, size, 0)); }

template <typename Result, Result (*F)(const uint8_t*, size_t)>
void Run(benchmark::State& state, size_t size) {
  const auto& data = Data(size);
  for (auto _ : state) benchmark::DoNotOptimize(F(data.data(), size));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Crc32(benchmark::State& state) { Run<uint32_t, PublicCrc32>(state, kBlock); }
void BM_Crc32TableFallback(benchmark::State& state) { Run<uint32_t, TableFallbackCrc32>(state, kBlock); }
void BM_Crc32TableBy8(benchmark::State& state) { Run<uint32_t, TableBy8Crc32>(state, kBlock); }
void BM_ZlibCrc32(benchmark::State& state) { Run<uint32_t, Zlib>(state, kBlock); }
void BM_Crc64(benchmark::State& state) { Run<uint64_t, PublicCrc64>(state, kPartition); }
void BM_Crc64TableFallback(benchmark::State& state) { Run<uint64_t, TableFallbackCrc64>(state, kPartition); }
void BM_Crc64ByteLoop(benchmark::State& state) { Run<uint64_t, ByteLoopCrc64>(state, kPartition); }

BENCHMARK(BM_Crc32);
BENCHMARK(BM_Crc32TableFallback);
BENCHMARK(BM_Crc32TableBy8);
BENCHMARK(BM_ZlibCrc32);
BENCHMARK(BM_Crc64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc64TableFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc64ByteLoop)->Unit(benchmark::kMillisecond);

// One path of the paired rounds: its time per call in this round.
struct Path {
  const char* name;
  double (*time)(int calls);
  std::vector<double> seconds;
};

template <typename Result, Result (*F)(const uint8_t*, size_t), size_t kSize>
double TimeCalls(int calls) {
  const auto& data = Data(kSize);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(F(data.data(), kSize));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void PrintRatio(const Path& path, const Path& reference) {
  std::vector<double> ratios;
  for (size_t i = 0; i < path.seconds.size(); ++i) ratios.push_back(reference.seconds[i] / path.seconds[i]);
  std::sort(ratios.begin(), ratios.end());
  std::printf("summary: %s: %.2fx the speed of %s (median of %zu paired rounds; min %.2fx, max %.2fx)\n", path.name,
              ratios[ratios.size() / 2], reference.name, ratios.size(), ratios.front(), ratios.back());
}

}  // namespace

int main(int argc, char** argv) {
  const auto& block = Data(kBlock);
  const auto& partition = Data(kPartition);
  if (PublicCrc32(block.data(), kBlock) != Zlib(block.data(), kBlock) ||
      TableFallbackCrc32(block.data(), kBlock) != Zlib(block.data(), kBlock) ||
      TableBy8Crc32(block.data(), kBlock) != Zlib(block.data(), kBlock) ||
      PublicCrc64(partition.data(), kPartition) != ByteLoopCrc64(partition.data(), kPartition) ||
      TableFallbackCrc64(partition.data(), kPartition) != ByteLoopCrc64(partition.data(), kPartition)) {
    std::fprintf(stderr, "crc_bench: the paths disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Path paths[] = {
      {"crc32 (the public call)", TimeCalls<uint32_t, PublicCrc32, kBlock>, {}},
      {"crc32 table fallback", TimeCalls<uint32_t, TableFallbackCrc32, kBlock>, {}},
      {"crc32 table by 8 (32-bit ARM's fallback)", TimeCalls<uint32_t, TableBy8Crc32, kBlock>, {}},
      {"zlib crc32", TimeCalls<uint32_t, Zlib, kBlock>, {}},
      {"CRC-64 (the public call)", TimeCalls<uint64_t, PublicCrc64, kPartition>, {}},
      {"CRC-64 table fallback", TimeCalls<uint64_t, TableFallbackCrc64, kPartition>, {}},
      {"CRC-64 byte loop", TimeCalls<uint64_t, ByteLoopCrc64, kPartition>, {}},
  };
  // The CRC-32 paths and the CRC-64 paths in rounds of their own, so that a
  // partition-sized run never evicts what a block-sized one works with.
  constexpr int kRounds = 31;
  for (int round = 0; round < kRounds; ++round)
    for (int i = 0; i < 4; ++i) paths[i].seconds.push_back(paths[i].time(200));
  for (int round = 0; round < kRounds; ++round)
    for (int i = 4; i < 7; ++i) paths[i].seconds.push_back(paths[i].time(1));
  // Under emulation these times mean nothing: scripts/crc-insn-count.sh
  // counts the instructions per byte of the ARM paths instead.
  std::printf("paths on this CPU: crc32 %s, CRC-64 %s\n", crc_paths::Crc32PathName(), crc_paths::Crc64PathName());
  PrintRatio(paths[0], paths[3]);
  PrintRatio(paths[1], paths[3]);
  PrintRatio(paths[2], paths[3]);
  PrintRatio(paths[4], paths[6]);
  PrintRatio(paths[5], paths[6]);
  return 0;
}
