// A full 227-block update through the broker into the fallback partition
// file, from the first block sent to the status received, against the bare
// per-block open/seek/write/close/sync of the same 227 blocks (the floor:
// the protocol overlaps the network with the writes). Target: at most 1.5
// times the floor. Two informative figures beside it: the network round
// trips alone, and the writes with a thread each (the service starts one
// worker per block). Nine rounds, alternating, on the simulated device of
// the build; single writes and syncs vary a lot on a shared machine, so the
// ratio is taken over the sums. After each update the service's peak and
// current RSS are read, which must not grow from one update to the next.
//
// With --compare OTHER_UPDATER each round also runs the same update with
// another build of the service (say the previous commit's, built with the
// same device root), in alternating order, and prints the two side by side.
//
// Touches the broker port, the announcement names and the device root: run
// it under the machine-wide lock:
//   flock /tmp/updater-global.lock build/bench/update_bench

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "simulated_device.h"
#include "core/crc.h"

namespace {

using namespace simulated_device;
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 9;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What the writer does per block, and nothing else.
double BareWrites(const std::string& path, const std::vector<uint8_t>& image) {
  WriteBytes(path, {});
  const auto start = Clock::now();
  for (size_t offset = 0; offset < image.size(); offset += kBlockSize) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ||
        ::write(fd, image.data() + offset, kBlockSize) != static_cast<ssize_t>(kBlockSize)) {
      std::fprintf(stderr, "update_bench: bare write failed\n");
      return -1;
    }
    ::close(fd);
    ::sync();
  }
  return Ms(Clock::now() - start);
}

// The same writes, each on a thread of its own as the service does them
// (one worker per block). Informative: the cost of the threads alone.
double ThreadedWrites(const std::string& path, const std::vector<uint8_t>& image) {
  WriteBytes(path, {});
  bool ok = true;
  const auto start = Clock::now();
  for (size_t offset = 0; offset < image.size() && ok; offset += kBlockSize) {
    std::thread worker([&] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ok = fd >= 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0 &&
           ::write(fd, image.data() + offset, kBlockSize) == static_cast<ssize_t>(kBlockSize);
      if (fd >= 0) ::close(fd);
      ::sync();
    });
    worker.join();
  }
  return ok ? Ms(Clock::now() - start) : -1;
}

// First block sent to status received; -1 on a failed update.
double Update(MqttTestClient& tools, const std::vector<uint8_t>& image) {
  const size_t blocks = image.size() / kBlockSize;
  const auto start = Clock::now();
  for (size_t index = 0; index < blocks; ++index) {
    const bool last = index + 1 == blocks;
    const uint8_t* data = image.data() + index * kBlockSize;
    const std::vector<uint8_t> chunk = Chunk(last ? kLastBlockFlag : 0, static_cast<uint32_t>(index), data);
    if (!tools.Publish(kChunkPutTopic, chunk.data(), chunk.size())) return -1;
    if (last) break;
    MqttTestMessage response;
    if (!tools.WaitForMessage(kChunkResponseTopic, &response, 20000) || response.payload.size() != 4) {
      std::fprintf(stderr, "update_bench: no answer to block %zu\n", index);
      return -1;
    }
  }
  MqttTestMessage status;
  if (!tools.WaitForMessage(kUpdateStatusTopic, &status, 120000)) return -1;
  const double ms = Ms(Clock::now() - start);
  const std::string text(status.payload.begin(), status.payload.end());
  if (text != "Success") {
    std::fprintf(stderr, "update_bench: status '%s'\n", text.c_str());
    return -1;
  }
  return ms;
}

// The network part alone: 227 chunks of full size that the service refuses
// at once (length field 0), each answered by an error status. Informative.
double RoundTrips(MqttTestClient& tools, const std::vector<uint8_t>& image) {
  const size_t blocks = image.size() / kBlockSize;
  const auto start = Clock::now();
  for (size_t index = 0; index < blocks; ++index) {
    const std::vector<uint8_t> chunk = Chunk(0, static_cast<uint32_t>(index), image.data() + index * kBlockSize, 0);
    if (!tools.Publish(kChunkPutTopic, chunk.data(), chunk.size())) return -1;
    if (!tools.WaitForMessage(kUpdateStatusTopic, nullptr, 20000)) return -1;
  }
  return Ms(Clock::now() - start);
}

// VmHWM and VmRSS of a process, in KiB.
void Rss(pid_t pid, long* peak, long* current) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  *peak = *current = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) *peak = std::atol(line.c_str() + 6);
    if (line.rfind("VmRSS:", 0) == 0) *current = std::atol(line.c_str() + 6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string other = argc == 3 && std::string(argv[1]) == "--compare" ? argv[2] : "";
  if (argc != 1 && other.empty()) return std::fprintf(stderr, "usage: update_bench [--compare OTHER_UPDATER]\n"), 2;
  Device device;
  if (!device.Start(/*with_fallback=*/true, /*quiet_broker=*/true)) {
    std::fprintf(stderr, "update_bench: the simulated device did not start\n%s\n", device.Log().c_str());
    return 2;
  }
  auto tools = ToolsClient();
  if (!tools) return std::fprintf(stderr, "update_bench: tools client cannot connect\n"), 2;

  std::vector<uint8_t> payload(kPartitionSizeLimit - kFirmwareHeaderSize);
  uint32_t x = 3;
  for (auto& b : payload) x = x * 1664525u + 1013904223u, b = static_cast<uint8_t>(x >> 24);
  std::vector<uint8_t> image = BuildFirmwareImage(DefaultImageHeader(), payload);
  StampImageChecksum(&image);
  std::printf("image: %zu blocks, %zu bytes\n", image.size() / kBlockSize, image.size());

  std::vector<double> floors, updates, others;
  std::vector<long> peaks;
  for (int round = 1; round <= kRounds; ++round) {
    if (!other.empty()) {
      // Alternate which build goes first; this build is left running.
      double times[2] = {0, 0};
      for (int turn = 0; turn < 2; ++turn) {
        const bool this_build = (turn + round) % 2 == 0;
        if (!device.StartUpdater(this_build ? UpdaterBinary() : other)) return std::fprintf(stderr, "no updater\n"), 2;
        WriteBytes(FallbackPartition(), {});
        times[this_build ? 0 : 1] = Update(*tools, image);
        if (times[this_build ? 0 : 1] < 0) return std::fprintf(stderr, "%s\n", device.Log().c_str()), 1;
        device.KillUpdater();
      }
      if (!device.StartUpdater()) return 2;
      std::printf("round %d: this build %.0f ms, %s %.0f ms, ratio %.3f\n", round, times[0], other.c_str(), times[1],
                  times[0] / times[1]);
      updates.push_back(times[0]), others.push_back(times[1]);
      continue;
    }
    const double floor = BareWrites(Root() + "/dev/floor", image);
    WriteBytes(FallbackPartition(), {});
    const double update = Update(*tools, image);
    if (floor < 0 || update < 0) return std::fprintf(stderr, "%s\n", device.Log().c_str()), 1;
    long peak, current;
    Rss(device.updater().pid(), &peak, &current);
    const double trips = RoundTrips(*tools, image);
    const double threaded = ThreadedWrites(Root() + "/dev/floor", image);
    std::printf("round %d: update %.0f ms, bare writes %.0f ms, ratio %.2f (round trips alone %.0f ms, "
                "writes on a thread each %.0f ms); service RSS peak %ld KiB, now %ld KiB\n",
                round, update, floor, update / floor, trips, threaded, peak, current);
    std::fflush(stdout);
    floors.push_back(floor), updates.push_back(update), peaks.push_back(peak);
  }
  if (!other.empty()) {
    std::vector<double> ratios;
    for (size_t i = 0; i < updates.size(); ++i) ratios.push_back(updates[i] / others[i]);
    std::sort(ratios.begin(), ratios.end());
    std::printf("this build / other build over %d rounds: median %.3f (min %.3f, max %.3f)\n", kRounds,
                ratios[ratios.size() / 2], ratios.front(), ratios.back());
    return 0;
  }
  double update_sum = 0, floor_sum = 0;
  for (size_t i = 0; i < updates.size(); ++i) update_sum += updates[i], floor_sum += floors[i];
  const double ratio = update_sum / floor_sum;
  std::vector<double> ratios;
  for (size_t i = 0; i < updates.size(); ++i) ratios.push_back(updates[i] / floors[i]);
  std::sort(ratios.begin(), ratios.end());
  const bool time_ok = ratio <= 1.5;
  // Flat: the peak after the last update is that of the first (within a few pages of noise).
  const bool memory_ok = peaks.back() - peaks.front() <= 256;
  std::printf("update / bare writes over %d rounds: %.2f (median of the rounds %.2f) (target <= 1.5): %s\n", kRounds,
              ratio, ratios[ratios.size() / 2], time_ok ? "ok" : "ABOVE TARGET");
  std::printf("service peak RSS after the updates:");
  for (long peak : peaks) std::printf(" %ld", peak);
  std::printf(" KiB: %s\n", memory_ok ? "flat" : "GROWING");
  return time_ok && memory_ok ? 0 : 1;
}
