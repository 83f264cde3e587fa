// A full 227-block update through the real broker, from the first block sent
// to the status received, against what it cannot beat, measured in the same
// rounds on the simulated device of the build:
//   windowed writes      the disk work an update cannot do without: one
//                        descriptor, each block pwrite then its write-back
//                        started (SYNC_FILE_RANGE_WRITE), then block N-2's
//                        range waited for (WAIT_BEFORE|WRITE|WAIT_AFTER), so
//                        that at most three blocks are dirty; into an empty
//                        file, as the update's partition starts
//   final sync           the one fdatasync after the windowed writes
//   verification read    the written partition read back from the medium
//                        (cached pages dropped first) in 64 KiB pieces, each
//                        folded into the CRC-64
//   commit               one 64 KiB write at 0, fdatasync, read back from the
//                        medium and compared
//   round trips          the same 227 chunks (65544 bytes up), each answered
//                        at once with 4 bytes by a bare echo (the service
//                        stopped meanwhile)
// and for comparison the old per-block floor (per block: open, pwrite,
// fdatasync, close) and the writer alone: the service's own Updater writing
// the 227 blocks in this process (its log lines included, to standard error
// as the service's go), no network.
// The protocol overlaps the network with the writes, so an update takes at
// least max(windowed writes, round trips) + final sync + verification read +
// commit; with the verification folded into the transfer, at least round
// trips + commit. Each round measures everything once, in alternating order;
// the figures are the medians over the rounds of
//   update / (max(windowed writes, round trips) + final sync + verification
//            read + commit)
//   update / (round trips + commit)
// with their minimum and maximum, taken within each round. Beside them the
// CPU time (utime + stime from /proc/PID/stat) of the service per update
// against the bare work's: this process's over the windowed writes, final
// sync, verification read and commit, plus the echo's (this process's over
// the round trips less the sender's own over the update). The sender is
// fwpush's loop, in process (chunk_sender.h). The service is started afresh
// for every update.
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
#include "core/crc.h"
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

// CPU time (utime + stime) of a process so far, in milliseconds; in clock
// ticks (10 ms on most systems), which is why the figures are means over the
// rounds. -1 when it cannot be read.
double CpuMs(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces: the fields after it
  // are state (3) ... utime (14), stime (15).
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return 1000.0 * double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}
double OwnCpuMs() { return CpuMs("self"); }

// The old per-block floor: per block open, pwrite, fdatasync, close; each
// block's time in microseconds into *blocks.
double PerBlockWrites(const std::string& path, const std::vector<uint8_t>& image, std::vector<double>* blocks) {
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

// The disk work of an update and nothing else, in milliseconds each (-1 on
// failure), and this process's CPU time over all four.
struct DiskFloor {
  double writes = -1, final_sync = -1, read = -1, commit = -1, cpu = -1;
  bool ok() const { return writes >= 0 && final_sync >= 0 && read >= 0 && commit >= 0 && cpu >= 0; }
};

// The windowed writes and their final sync; each block's time in
// microseconds into *blocks.
bool WindowedWrites(const std::string& path, const std::vector<uint8_t>& image, std::vector<double>* blocks,
                    DiskFloor* floor) {
  EmptyPartition(path);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t offset = 0; ok && offset < image.size(); offset += kBlockSize) {
    const auto block_start = Clock::now();
    const auto at = static_cast<off_t>(offset);
    ok = ::pwrite(fd, image.data() + offset, kBlockSize, at) == static_cast<ssize_t>(kBlockSize) &&
         ::sync_file_range(fd, at, kBlockSize, SYNC_FILE_RANGE_WRITE) == 0 &&
         (offset < 2 * kBlockSize ||
          ::sync_file_range(fd, at - 2 * off_t{kBlockSize}, kBlockSize,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0);
    blocks->push_back(1000 * Ms(Clock::now() - block_start));
  }
  const auto sync_start = Clock::now();
  ok = ok && ::fdatasync(fd) == 0;
  const auto end = Clock::now();
  if (::close(fd) != 0 || !ok) return false;
  floor->writes = Ms(sync_start - start);
  floor->final_sync = Ms(end - sync_start);
  return true;
}

// Where the verification read's CRC-64 goes, so that it is computed.
volatile uint64_t crc64_sink;

// The partition read back as verification reads it: from the medium, in
// 64 KiB pieces folded into the CRC-64.
double VerificationRead(const std::string& path) {
  std::vector<uint8_t> piece(kBlockSize);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  uint64_t state = 0;
  ssize_t got;
  off_t offset = 0;
  while ((got = ::pread(fd, piece.data(), piece.size(), offset)) > 0) {
    state = Crc64Update(piece.data(), static_cast<size_t>(got), state);
    offset += got;
  }
  ::close(fd);
  crc64_sink = Crc64Final(state);
  return got < 0 ? -1 : Ms(Clock::now() - start);
}

// The commit: block 0 written, made durable, read back from the medium and
// compared.
double Commit(const std::string& path, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> back(kBlockSize);
  const auto start = Clock::now();
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = ::pwrite(fd, image.data(), kBlockSize, 0) == static_cast<ssize_t>(kBlockSize) && ::fdatasync(fd) == 0;
  if (::close(fd) != 0 || !ok) return -1;
  if ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) return -1;
  (void)::posix_fadvise(fd, 0, kBlockSize, POSIX_FADV_DONTNEED);
  ok = ::pread(fd, back.data(), kBlockSize, 0) == static_cast<ssize_t>(kBlockSize) &&
       std::memcmp(back.data(), image.data(), kBlockSize) == 0;
  ::close(fd);
  return ok ? Ms(Clock::now() - start) : -1;
}

DiskFloor DiskWork(const std::string& path, const std::vector<uint8_t>& image, std::vector<double>* blocks) {
  DiskFloor floor;
  const double cpu_start = OwnCpuMs();
  if (!WindowedWrites(path, image, blocks, &floor)) return floor;
  floor.read = VerificationRead(path);
  floor.commit = Commit(path, image);
  if (cpu_start >= 0) floor.cpu = OwnCpuMs() - cpu_start;
  return floor;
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

  // CPU time over one update, in milliseconds: the service's, and this
  // process's (the sender's side).
  struct UpdateCpu {
    double service = -1, sender = -1;
  };

  // One update through the given build, started afresh; -1 on failure.
  // The microseconds between answers into *blocks, the last block's time
  // to the status (finalisation, verification, stamp) into *last, the CPU
  // times into *cpu.
  double Update(const std::string& binary, std::vector<double>* blocks = nullptr, std::vector<double>* last = nullptr,
                UpdateCpu* cpu = nullptr) {
    if (!Run(binary)) return -1;
    EmptyPartition(FallbackPartition());
    std::string status;
    std::vector<double> answers;
    const std::string service = std::to_string(device_.updater().pid());
    const double service_start = CpuMs(service), sender_start = OwnCpuMs();
    const double ms = sender_.Send(image_, ChunkSender::Mode::kUpdate, &status, 120000, &answers);
    if (cpu) *cpu = {CpuMs(service) - service_start, OwnCpuMs() - sender_start};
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
  // round trip in microseconds into *blocks, this process's CPU time over
  // them (the sender's and the echo's) into *cpu.
  double RoundTrips(std::vector<double>* blocks, double* cpu) {
    StopUpdater();
    ChunkEcho echo;
    if (!echo.Start()) return -1;
    std::vector<double> answers;
    const double cpu_start = OwnCpuMs();
    const double ms = sender_.Send(image_, ChunkSender::Mode::kRoundTrips, nullptr, 120000, &answers);
    *cpu = OwnCpuMs() - cpu_start;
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
  const std::string floor_path = Root() + "/dev/floor";
  // One round's figures, in milliseconds.
  struct Round {
    double update = -1, other = 0, per_block = -1, trips = -1, writer = -1, trips_cpu = -1, keyed = 0;
    DiskFloor disk;
    Bench::UpdateCpu cpu;
    double blockwise = 0;  // the sum over blocks of max(windowed write, round trip)
    double Limit() const { return std::max(disk.writes, trips) + disk.final_sync + disk.read + disk.commit; }
    double FoldedLimit() const { return trips + disk.commit; }
    double OldFloor() const { return std::max(per_block, trips) + disk.read; }
    double BareCpu() const { return disk.cpu + (trips_cpu - cpu.sender); }
  };
  std::vector<Round> done;
  std::vector<double> update_blocks, windowed_blocks, per_block_blocks, trip_blocks, last_blocks;  // all rounds
  std::vector<double> keyed_last, unkeyed_last;  // with --signed
  for (int round = 1; round <= rounds; ++round) {
    Round r;
    std::vector<double> windowed, trip;  // this round's blocks
    auto measure_keyed = [&] {
      if (!sign) return;
      std::vector<double> blocks;
      bench.ProvisionKey(true);
      r.keyed = bench.Update(UpdaterBinary(), &blocks, &keyed_last);
      bench.ProvisionKey(false);
    };
    auto measure_updates = [&](bool this_first) {
      if (!other.empty() && !this_first) r.other = bench.Update(other);
      if (!this_first) measure_keyed();
      r.update = bench.Update(UpdaterBinary(), &update_blocks, &last_blocks, &r.cpu);
      if (sign) unkeyed_last.push_back(last_blocks.back());
      if (this_first) measure_keyed();
      if (!other.empty() && this_first) r.other = bench.Update(other);
    };
    auto measure_floors = [&] {
      r.per_block = PerBlockWrites(floor_path, bench.image(), &per_block_blocks);
      r.disk = DiskWork(floor_path, bench.image(), &windowed);
    };
    if (round % 2 == 1) {
      measure_updates(true);
      measure_floors();
      r.trips = bench.RoundTrips(&trip, &r.trips_cpu);
      r.writer = WriterAlone(bench.image());
    } else {
      r.writer = WriterAlone(bench.image());
      r.trips = bench.RoundTrips(&trip, &r.trips_cpu);
      measure_floors();
      measure_updates(false);
    }
    if (r.update < 0 || r.other < 0 || r.per_block < 0 || !r.disk.ok() || r.trips < 0 || r.writer < 0 ||
        r.cpu.service < 0 || r.trips_cpu < 0 || r.keyed < 0) {
      std::fprintf(stderr, "update_bench: round %d failed (update %.0f, other %.0f, per-block writes %.0f, windowed "
                   "writes %.0f, final sync %.0f, read %.0f, commit %.0f, round trips %.0f, writer %.0f)\n", round,
                   r.update, r.other, r.per_block, r.disk.writes, r.disk.final_sync, r.disk.read, r.disk.commit,
                   r.trips, r.writer);
      return 1;
    }
    // The limit block by block: block i of the windowed writes against
    // round trip i of the same round. Where the two overlap in their
    // spread, a block waits for the slower of the two, which the larger of
    // the two sums does not count.
    for (size_t i = 0; i < windowed.size() && i < trip.size(); ++i)
      r.blockwise += std::max(windowed[i], trip[i]) / 1000;
    windowed_blocks.insert(windowed_blocks.end(), windowed.begin(), windowed.end());
    trip_blocks.insert(trip_blocks.end(), trip.begin(), trip.end());
    std::printf("round %d: update %.1f ms; windowed writes %.1f, final sync %.1f, verification read %.1f, commit "
                "%.1f, round trips %.1f ms: limit %.1f ms, ratio %.3f, to round trips + commit %.3f; per-block "
                "writes %.1f ms; writer alone %.1f ms; CPU service %.0f ms, bare work %.0f ms",
                round, r.update, r.disk.writes, r.disk.final_sync, r.disk.read, r.disk.commit, r.trips, r.Limit(),
                r.update / r.Limit(), r.update / r.FoldedLimit(), r.per_block, r.writer, r.cpu.service, r.BareCpu());
    if (!other.empty()) std::printf("; other build %.1f ms, this/other %.3f", r.other, r.update / r.other);
    if (sign) std::printf("; with the key provisioned %.1f ms, with/without %.3f", r.keyed, r.keyed / r.update);
    std::printf("\n");
    std::fflush(stdout);
    done.push_back(r);
  }

  auto spread = [&](auto figure) {
    std::vector<double> values;
    for (const Round& r : done) values.push_back(figure(r));
    return SpreadOf(values);
  };
  auto median = [&](auto figure) { return spread(figure).median; };
  auto mean = [&](auto figure) {
    double sum = 0;
    for (const Round& r : done) sum += figure(r);
    return sum / double(done.size());
  };
  auto print_ratio = [&](const char* name, auto ratio) {
    const Spread s = spread(ratio);
    std::printf("summary: %s: median %.3f (min %.3f, max %.3f)\n", name, s.median, s.min, s.max);
  };
  const double u = median([](const Round& r) { return r.update; });
  std::printf("summary: medians over %d rounds: update %.1f ms; windowed writes %.1f, final sync %.1f, verification "
              "read %.1f, commit %.1f, round trips %.1f ms; per-block writes %.1f ms; writer alone %.1f ms\n",
              rounds, u, median([](const Round& r) { return r.disk.writes; }),
              median([](const Round& r) { return r.disk.final_sync; }), median([](const Round& r) { return r.disk.read; }),
              median([](const Round& r) { return r.disk.commit; }), median([](const Round& r) { return r.trips; }),
              median([](const Round& r) { return r.per_block; }), median([](const Round& r) { return r.writer; }));
  print_ratio("update / (max(windowed writes, round trips) + final sync + verification read + commit)",
              [](const Round& r) { return r.update / r.Limit(); });
  print_ratio("update / (round trips + commit)", [](const Round& r) { return r.update / r.FoldedLimit(); });
  print_ratio("update / (sum over blocks of max(windowed write, round trip) + final sync + verification read + "
              "commit)",
              [](const Round& r) {
                return r.update / (r.blockwise + r.disk.final_sync + r.disk.read + r.disk.commit);
              });
  print_ratio("update / (max(per-block writes, round trips) + verification read), the old per-block floor",
              [](const Round& r) { return r.update / r.OldFloor(); });
  // CPU times come in clock ticks: a mean over the rounds says more than a
  // median of a few ticks.
  const double service_cpu = mean([](const Round& r) { return r.cpu.service; });
  const double bare_cpu = mean([](const Round& r) { return r.BareCpu(); });
  std::printf("summary: CPU per update (utime+stime, mean of %d rounds): service %.1f ms, bare work %.1f ms (disk "
              "%.1f, echo %.1f): service / bare %.2f\n", rounds, service_cpu, bare_cpu,
              mean([](const Round& r) { return r.disk.cpu; }),
              mean([](const Round& r) { return r.trips_cpu - r.cpu.sender; }), service_cpu / bare_cpu);
  // Per block, over all rounds: an update's answers come one write apart
  // when the network keeps up, one round trip apart when it does not.
  auto percentiles = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double p) { return values.empty() ? 0.0 : values[size_t(p * double(values.size() - 1))]; };
    char text[96];
    std::snprintf(text, sizeof text, "p50 %.0f, p90 %.0f, p99 %.0f us", at(0.5), at(0.9), at(0.99));
    return std::string(text);
  };
  std::printf("summary: per block: update's answers %s apart; windowed write %s; per-block write %s; round trip %s; "
              "last block to the status (finalisation, verification, stamp) median %.1f ms\n",
              percentiles(update_blocks).c_str(), percentiles(windowed_blocks).c_str(),
              percentiles(per_block_blocks).c_str(), percentiles(trip_blocks).c_str(), SpreadOf(last_blocks).median);
  if (sign) {
    const Spread k = spread([](const Round& r) { return r.keyed / r.update; });
    std::printf("summary: signed image, key provisioned / not: median %.3f (min %.3f, max %.3f); update median "
                "%.1f ms with the key, %.1f ms without; last block to the status median %.1f ms with, %.1f ms "
                "without\n", k.median, k.min, k.max, median([](const Round& r) { return r.keyed; }), u,
                SpreadOf(keyed_last).median, SpreadOf(unkeyed_last).median);
  }
  if (!other.empty()) {
    const Spread vs = spread([](const Round& r) { return r.update / r.other; });
    std::printf("summary: this build / %s: median %.3f (min %.3f, max %.3f); other build's update median %.1f ms\n",
                other.c_str(), vs.median, vs.min, vs.max, median([](const Round& r) { return r.other; }));
    // The other build against the same rounds' limits: the before and after
    // of one table.
    print_ratio("other build: update / (max(windowed writes, round trips) + final sync + verification read + commit)",
                [](const Round& r) { return r.other / r.Limit(); });
    print_ratio("other build: update / (round trips + commit)", [](const Round& r) { return r.other / r.FoldedLimit(); });
  }
  return 0;
}
