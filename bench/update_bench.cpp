// A full 227-block update through the real broker, from the first block sent
// to the status received, against what it cannot beat, measured in the same
// rounds on the simulated device of the build:
//   bare writes          what the writer does per block and nothing else:
//                        open the partition, pwrite, fdatasync, close; into
//                        an empty file, as the update's partition starts
//   bare round trips     the same 227 chunks, each answered at once by a bare
//                        echo (the service stopped meanwhile)
//   bare verification    the written partition read back from the medium
//   read                 (cached pages dropped first) in 64 KiB pieces
// and, to tell where the rest goes, the writer alone: the service's own
// Updater writing the 227 blocks in this process (its log lines included,
// to standard error as the service's go), no network.
// The protocol overlaps the network with the writes, so an update takes at
// least the larger of the first two, and its verification read comes after
// the last block. Each round measures all four, in alternating order; the
// figure is the median over the rounds of
//   update / (max(bare writes, bare round trips) + bare verification read)
// with its minimum and maximum. The sender is fwpush's loop, in process
// (chunk_sender.h). The service is started afresh for every update.
//
// The figures are printed without a verdict: the exit status is 0 unless
// something failed to run.
//
//   update_bench [--rounds N] [--compare OTHER_UPDATER] [--syscalls] [--signed]
//
// --signed: the image is a signed one (226 blocks and the signature block),
// and each round also updates with its key in the trusted key folder, the
// ratio with keys / without summarised the same way (without keys the
// signature is not looked at).
// --compare: each round also updates through another build of the service
// (built with the same device root), alternating which goes first, and the
// ratio this build / other build is summarised the same way.
// --syscalls: the service's system calls per block (strace -f -c) and its
// heap calls per block (a counting preload): a run with three updates
// against a run as long without any.
//
// Touches the broker port, the announcement names and the device root: run
// it through scripts/isolated.sh (or under the machine-wide lock).

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chunk_sender.h"
#include "diagnostics/log.h"
#include "platform/ed25519_signer.h"
#include "simulated_device.h"
#include "toolkit/image_signing.h"

namespace {

using namespace simulated_device;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Whether a system log daemon takes datagrams on /dev/log. Without one,
// glibc's syslog() tries to connect afresh for every line (socket, connect,
// close); on the device, with its daemon, a line is one send.
bool SystemLogListens() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
  const bool listens = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return listens;
}

struct Spread {
  double median, min, max;
};
Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// An empty partition file, with the file system's own work on the old
// content (freed blocks, the journal) done before a measurement starts, so
// that no measurement pays for the one before it.
void EmptyPartition(const std::string& path) {
  WriteBytes(path, {});
  ::sync();
}

// The microseconds between successive times (milliseconds), into *out.
void Intervals(const std::vector<double>& times, std::vector<double>* out) {
  for (size_t i = 1; i < times.size(); ++i) out->push_back(1000 * (times[i] - times[i - 1]));
}

// What the writer does per block, and nothing else; each block's time in
// microseconds into *blocks.
double BareWrites(const std::string& path, const std::vector<uint8_t>& image, std::vector<double>* blocks) {
  EmptyPartition(path);
  const auto start = Clock::now();
  for (size_t offset = 0; offset < image.size(); offset += kBlockSize) {
    const auto block_start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 &&
                    ::pwrite(fd, image.data() + offset, kBlockSize, static_cast<off_t>(offset)) ==
                        static_cast<ssize_t>(kBlockSize) &&
                    ::fdatasync(fd) == 0;
    if (fd < 0 || ::close(fd) != 0 || !ok) return -1;
    blocks->push_back(1000 * Ms(Clock::now() - block_start));
  }
  return Ms(Clock::now() - start);
}

// The partition read back as verification reads it: from the medium.
double BareVerificationRead(const std::string& path) {
  std::vector<uint8_t> piece(kBlockSize);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ssize_t got;
  off_t offset = 0;
  while ((got = ::pread(fd, piece.data(), piece.size(), offset)) > 0) offset += got;
  ::close(fd);
  return got < 0 ? -1 : Ms(Clock::now() - start);
}

// The service's writer on its own; its log lines go to standard error (as
// the service's), which points at /dev/null meanwhile.
double WriterAlone(const std::vector<uint8_t>& image) {
  const std::string partition = Root() + "/dev/writer", cmdline = Root() + "/proc/writer-cmdline";
  EmptyPartition(partition);
  WriteText(cmdline, "header=" + HeaderPartition() + " fallback=" + partition + " \n");
  const int saved = ::dup(STDERR_FILENO), sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved < 0 || sink < 0) return -1;
  ::dup2(sink, STDERR_FILENO);
  ::close(sink);
  bool ok = true;
  Clock::duration took{};
  {
    Updater writer(cmdline.c_str());
    const auto start = Clock::now();
    for (uint32_t index = 0; ok && index * kBlockSize < image.size(); ++index)
      ok = writer.reflashBlock64k(image.data() + index * kBlockSize, index);
    took = Clock::now() - start;
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return ok ? Ms(took) : -1;
}

class Bench {
 public:
  bool Start(bool sign) {
    if (!device_.Start(/*with_fallback=*/true, /*quiet_broker=*/true)) {
      std::fprintf(stderr, "update_bench: the simulated device did not start\n%s\n", device_.Log().c_str());
      return false;
    }
    running_ = UpdaterBinary();
    if (!sender_.Connect(TestBroker::kToolsAccount)) {
      std::fprintf(stderr, "update_bench: the sender cannot connect\n");
      return false;
    }
    std::vector<uint8_t> payload(kPartitionSizeLimit - kFirmwareHeaderSize - (sign ? kBlockSize : 0));
    uint32_t x = 3;
    for (auto& b : payload) x = x * 1664525u + 1013904223u, b = static_cast<uint8_t>(x >> 24);
    image_ = BuildFirmwareImage(DefaultImageHeader(), payload);
    StampImageChecksum(&image_);
    if (!sign) return true;
    std::string private_pem, error;
    const std::string key_path = Root() + "/bench.key";
    if (!GenerateEd25519Key(&private_pem, &public_pem_)) return false;
    WriteText(key_path, private_pem);
    if (!SignImage(&image_, key_path, &error)) {
      std::fprintf(stderr, "update_bench: cannot sign: %s\n", error.c_str());
      return false;
    }
    return true;
  }

  // Puts the signing key into the trusted key folder, or takes it away.
  void ProvisionKey(bool provisioned) {
    const std::string dir = device_paths::kTrustedKeysDir;
    std::system(("rm -rf '" + dir + "'").c_str());
    if (!provisioned) return;
    std::system(("mkdir -p '" + dir + "'").c_str());
    WriteText(dir + "/bench.pem", public_pem_);
  }

  const std::vector<uint8_t>& image() const { return image_; }

  // One update through the given build, started afresh; -1 on failure.
  // The microseconds between answers into *blocks, the last block's time
  // to the status (finalisation, verification, stamp) into *last.
  double Update(const std::string& binary, std::vector<double>* blocks = nullptr, std::vector<double>* last = nullptr) {
    if (!Run(binary)) return -1;
    EmptyPartition(FallbackPartition());
    std::string status;
    std::vector<double> answers;
    const double ms = sender_.Send(image_, ChunkSender::Mode::kUpdate, &status, 120000, &answers);
    StopUpdater();
    if (blocks && answers.size() >= 2) {
      Intervals(std::vector<double>(answers.begin(), answers.end() - 1), blocks);
      last->push_back(answers.back() - answers[answers.size() - 2]);
    }
    if (ms < 0 || status != "Success") {
      std::fprintf(stderr, "update_bench: the update ended with '%s'\n%s\n", status.c_str(), device_.Log().c_str());
      return -1;
    }
    return ms;
  }

  // The same chunks answered by the bare echo, the service stopped; each
  // round trip in microseconds into *blocks.
  double RoundTrips(std::vector<double>* blocks) {
    StopUpdater();
    ChunkEcho echo;
    if (!echo.Start()) return -1;
    std::vector<double> answers;
    const double ms = sender_.Send(image_, ChunkSender::Mode::kRoundTrips, nullptr, 120000, &answers);
    Intervals(answers, blocks);
    return ms;
  }

  // System calls and heap calls of the service per block.
  int PerBlockCosts() {
    if (::access(kStrace, X_OK) != 0) {
      std::fprintf(stderr, "update_bench: %s is missing (install strace)\n", kStrace);
      return 1;
    }
    constexpr int kUpdates = 3;
    std::map<std::string, long> with, without;
    long heap_with = 0, heap_without = 0;
    Clock::duration length{};
    if (!TracedRun(kUpdates, &length, &with, &heap_with) || !TracedRun(0, &length, &without, &heap_without)) {
      std::fprintf(stderr, "update_bench: the traced runs failed\n%s\n", device_.Log().c_str());
      return 1;
    }

    const double blocks = double(kUpdates) * double(image_.size() / kBlockSize);
    std::vector<std::pair<double, std::string>> rows;
    double total = 0;
    for (const auto& [name, calls] : with) {
      const double per_block = double(calls - without[name]) / blocks;
      if (name == "total") total = per_block;
      else if (per_block >= 0.05) rows.push_back({per_block, name});
    }
    std::sort(rows.rbegin(), rows.rend());
    std::printf("service system calls per block (strace -f -c, %d updates against none):", kUpdates);
    for (const auto& [per_block, name] : rows) std::printf(" %s %.1f,", name.c_str(), per_block);
    std::printf(" total %.1f\n", total);
    if (!SystemLogListens())
      std::printf("note: no system log daemon listens on /dev/log here, so each log line also costs syslog()'s "
                  "socket, connect and close (on the device one send instead): %.1f of the total\n",
                  double(with["socket"] - without["socket"]) * 3.0 / blocks);
    std::printf("service heap calls per block: %.1f (%ld with the updates, %ld without)\n",
                double(heap_with - heap_without) / blocks, heap_with, heap_without);
    std::printf("summary: syscalls per block %.1f; heap calls per block %.1f\n", total,
                double(heap_with - heap_without) / blocks);
    return 0;
  }

 private:
  static constexpr const char* kStrace = "/usr/bin/strace";

  bool Run(const std::string& binary) {
    if (!running_.empty() && running_ == binary) return true;
    StopUpdater();
    if (!device_.StartUpdater(binary)) {
      std::fprintf(stderr, "update_bench: %s did not connect\n%s\n", binary.c_str(), device_.Log().c_str());
      return false;
    }
    running_ = binary;
    return true;
  }
  void StopUpdater() {
    if (running_.empty()) return;
    device_.KillUpdater();
    running_.clear();
  }

  // The service under strace with the counting preload: the updates (their
  // time into *length), or without any a pause of *length; then an orderly
  // stop. Calls by name, and the heap calls.
  bool TracedRun(int updates, Clock::duration* length, std::map<std::string, long>* calls, long* heap) {
    StopUpdater();
    const std::string trace = Root() + "/strace.txt", heap_file = Root() + "/heap-calls.txt";
    std::remove(heap_file.c_str());
    if (!device_.StartUpdater(kStrace, {},
                              {"-f", "-c", "-o", trace, "-E", std::string("LD_PRELOAD=") + HEAP_COUNTER_PATH, "-E",
                               "HEAP_CALLS_FILE=" + heap_file, UpdaterBinary()}))
      return false;
    // The service is strace's child, which a killed strace would leave
    // running: it is stopped by its own handler, so that it ends as on the
    // device and the preload reports, and killed on any early return.
    std::ifstream children("/proc/" + std::to_string(device_.updater().pid()) + "/task/" +
                           std::to_string(device_.updater().pid()) + "/children");
    pid_t service = 0;
    if (!(children >> service) || service <= 0) return false;
    struct KillOnReturn {
      pid_t pid;
      ~KillOnReturn() {
        if (pid > 0) ::kill(pid, SIGKILL);
      }
    } guard{service};
    const auto start = Clock::now();
    for (int i = 0; i < updates; ++i) {
      WriteBytes(FallbackPartition(), {});
      std::string status;
      if (sender_.Send(image_, ChunkSender::Mode::kUpdate, &status) < 0 || status != "Success") return false;
    }
    if (updates > 0) *length = Clock::now() - start;
    else std::this_thread::sleep_for(*length);
    if (::kill(service, SIGTERM) != 0 || !device_.updater().WaitForExit(std::chrono::seconds(30))) return false;
    guard.pid = 0;
    std::ifstream table(trace);
    for (std::string line; std::getline(table, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      // "% time, seconds, usecs/call, calls, [errors,] syscall", and the
      // same for the total.
      if (w.size() >= 5 && std::isdigit(static_cast<unsigned char>(w[0][0])))
        (*calls)[w.back()] = std::atol(w[3].c_str());
    }
    std::ifstream(heap_file) >> *heap;
    return !calls->empty();
  }

  Device device_;
  ChunkSender sender_;
  std::vector<uint8_t> image_;
  std::string public_pem_;  // with --signed
  std::string running_;  // the build of the service that runs, or empty
};

int Usage() {
  std::fprintf(stderr, "usage: update_bench [--rounds N] [--compare OTHER_UPDATER] [--syscalls] [--signed]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  std::string other;
  bool syscalls = false, sign = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (arg == "--compare" && i + 1 < argc) other = argv[++i];
    else if (arg == "--syscalls") syscalls = true;
    else if (arg == "--signed") sign = true;
    else return Usage();
  }
  if (rounds < 1) return Usage();

  Bench bench;
  if (!bench.Start(sign)) return 1;
  std::printf("image: %zu blocks, %zu bytes\n", bench.image().size() / kBlockSize, bench.image().size());
  if (syscalls) return bench.PerBlockCosts();

  OpenLocalLog("update_bench");  // the writer logs as the service does
  const std::string floor = Root() + "/dev/floor";
  std::vector<double> updates, others, writes, trips, reads, writers, ratios, versus;
  std::vector<double> update_blocks, write_blocks, trip_blocks, last_blocks;  // all rounds
  std::vector<double> blockwise_ratios, keyed_updates, keyed_ratios, keyed_last, unkeyed_last;
  for (int round = 1; round <= rounds; ++round) {
    double update = 0, other_update = 0, write = 0, trip = 0, read = 0, writer = 0, keyed = 0;
    const size_t writes_from = write_blocks.size(), trips_from = trip_blocks.size();
    auto measure_keyed = [&] {
      if (!sign) return;
      std::vector<double> blocks;
      bench.ProvisionKey(true);
      keyed = bench.Update(UpdaterBinary(), &blocks, &keyed_last);
      bench.ProvisionKey(false);
    };
    auto measure_updates = [&](bool this_first) {
      if (!other.empty() && !this_first) other_update = bench.Update(other);
      if (!this_first) measure_keyed();
      update = bench.Update(UpdaterBinary(), &update_blocks, &last_blocks);
      if (sign) unkeyed_last.push_back(last_blocks.back());
      if (this_first) measure_keyed();
      if (!other.empty() && this_first) other_update = bench.Update(other);
    };
    if (round % 2 == 1) {
      measure_updates(true);
      write = BareWrites(floor, bench.image(), &write_blocks);
      read = BareVerificationRead(floor);
      trip = bench.RoundTrips(&trip_blocks);
      writer = WriterAlone(bench.image());
    } else {
      writer = WriterAlone(bench.image());
      trip = bench.RoundTrips(&trip_blocks);
      write = BareWrites(floor, bench.image(), &write_blocks);
      read = BareVerificationRead(floor);
      measure_updates(false);
    }
    if (update < 0 || other_update < 0 || write < 0 || trip < 0 || read < 0 || writer < 0 || keyed < 0) {
      std::fprintf(stderr, "update_bench: round %d failed (update %.0f, other %.0f, writes %.0f, round trips %.0f, "
                   "read %.0f, writer %.0f)\n", round, update, other_update, write, trip, read, writer);
      return 1;
    }
    const double ratio = update / (std::max(write, trip) + read);
    // The floor block by block: block i of the bare writes against round
    // trip i of the same round. Where the two overlap in their spread, a
    // block waits for the slower of the two, which the larger of the two
    // sums does not count.
    double blockwise = 0;
    for (size_t i = 0; writes_from + i < write_blocks.size() && trips_from + i < trip_blocks.size(); ++i)
      blockwise += std::max(write_blocks[writes_from + i], trip_blocks[trips_from + i]) / 1000;
    blockwise_ratios.push_back(update / (blockwise + read));
    std::printf("round %d: update %.1f ms; bare writes %.1f ms, bare round trips %.1f ms, bare verification read "
                "%.1f ms; ratio %.3f; writer alone %.1f ms", round, update, write, trip, read, ratio, writer);
    if (!other.empty()) std::printf("; other build %.1f ms, this/other %.3f", other_update, update / other_update);
    if (sign) {
      std::printf("; with the key provisioned %.1f ms, with/without %.3f", keyed, keyed / update);
      keyed_updates.push_back(keyed), keyed_ratios.push_back(keyed / update);
    }
    std::printf("\n");
    std::fflush(stdout);
    updates.push_back(update), writes.push_back(write), trips.push_back(trip), reads.push_back(read);
    writers.push_back(writer);
    ratios.push_back(ratio);
    if (!other.empty()) others.push_back(other_update), versus.push_back(update / other_update);
  }
  const Spread r = SpreadOf(ratios);
  const double u = SpreadOf(updates).median, w = SpreadOf(writes).median, t = SpreadOf(trips).median,
               v = SpreadOf(reads).median, a = SpreadOf(writers).median;
  std::printf("medians over %d rounds: update %.1f ms, bare writes %.1f ms, bare round trips %.1f ms, bare "
              "verification read %.1f ms, writer alone %.1f ms\n", rounds, u, w, t, v, a);
  // Where the time above the floor goes, from the medians: what the writer
  // does beside the bare writes (its log line, the dropped cache pages,
  // block 0 kept and neutralised), and what remains for the protocol (the
  // hand-offs, the network not quite hidden behind the writes, the final
  // verification and stamp beyond the bare read).
  std::printf("summary: update %.1f ms above the floor max(bare writes, bare round trips) + read of %.1f ms: the "
              "writer beside the bare writes %+.1f ms, the rest %+.1f ms\n", u - (std::max(w, t) + v),
              std::max(w, t) + v, a - w, u - (std::max(a, t) + v));
  // Per block, over all rounds: an update's answers come one write apart
  // when the network keeps up, one round trip apart when it does not.
  auto percentiles = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double p) { return values.empty() ? 0.0 : values[size_t(p * double(values.size() - 1))]; };
    char text[96];
    std::snprintf(text, sizeof text, "p50 %.0f, p90 %.0f, p99 %.0f us", at(0.5), at(0.9), at(0.99));
    return std::string(text);
  };
  std::printf("summary: per block: update's answers %s apart; bare write %s; bare round trip %s; last block to "
              "the status (finalisation, verification, stamp) median %.1f ms\n",
              percentiles(update_blocks).c_str(), percentiles(write_blocks).c_str(), percentiles(trip_blocks).c_str(),
              SpreadOf(last_blocks).median);
  std::printf("summary: update / (max(bare writes, bare round trips) + bare verification read): median %.3f "
              "(min %.3f, max %.3f)\n", r.median, r.min, r.max);
  const Spread b = SpreadOf(blockwise_ratios);
  std::printf("summary: update / (sum over blocks of max(bare write, bare round trip) + bare verification read): "
              "median %.3f (min %.3f, max %.3f)\n", b.median, b.min, b.max);
  if (sign) {
    const Spread k = SpreadOf(keyed_ratios);
    std::printf("summary: signed image, key provisioned / not: median %.3f (min %.3f, max %.3f); update median "
                "%.1f ms with the key, %.1f ms without; last block to the status median %.1f ms with, %.1f ms "
                "without\n", k.median, k.min, k.max, SpreadOf(keyed_updates).median, u, SpreadOf(keyed_last).median,
                SpreadOf(unkeyed_last).median);
  }
  if (!other.empty()) {
    const Spread vs = SpreadOf(versus);
    std::printf("summary: this build / %s: median %.3f (min %.3f, max %.3f); other build's update median %.1f ms\n",
                other.c_str(), vs.median, vs.min, vs.max, SpreadOf(others).median);
  }
  return 0;
}
