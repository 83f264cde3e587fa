// The service's memory at rest and after updates, next to a bare libmosquitto
// client with the same subscriptions (bare_mqtt_client) on the same broker,
// once as plain C and once linked to the service's library set:
// RSS, PSS and USS (from /proc/<pid>/smaps_rollup) and the thread count. Both
// are measured at rest side by side; then the bare client leaves (the broker
// takes the user name as the client id, and the sender needs the tools'
// account that the bare client borrowed) and the service is measured after
// each of nine 227-block updates.
//
// The figures are printed without a verdict: the exit status is 0 unless
// something failed to run.
//
//   memory_bench [--updater OTHER_UPDATER]   (another build, same device root)
//   memory_bench --signed                    the updates signed, their key in
//                                            the trusted key folder
//
// Touches the broker port, the announcement names and the device root: run
// it through scripts/isolated.sh (or under the machine-wide lock).

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "chunk_sender.h"
#include "platform/ed25519_signer.h"
#include "simulated_device.h"
#include "toolkit/image_signing.h"

namespace {

using namespace simulated_device;

struct Memory {
  long rss = -1, pss = -1, uss = -1;  // KiB
  int threads = -1;
};

Memory MemoryOf(pid_t pid) {
  Memory m;
  long private_clean = 0, private_dirty = 0;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    auto value = [&](const char* key, long* out) {
      if (line.rfind(key, 0) == 0) *out = std::atol(line.c_str() + std::char_traits<char>::length(key));
    };
    value("Rss:", &m.rss);
    value("Pss:", &m.pss);
    value("Private_Clean:", &private_clean);
    value("Private_Dirty:", &private_dirty);
  }
  m.uss = private_clean + private_dirty;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) m.threads = std::atoi(line.c_str() + 8);
  return m;
}

void Row(const char* when, const Memory& service, const char* bare_name = nullptr, const Memory* bare = nullptr) {
  std::printf("%-16s service RSS %5ld PSS %5ld USS %5ld KiB, %d threads", when, service.rss, service.pss, service.uss,
              service.threads);
  if (bare)
    std::printf(" | %s RSS %5ld PSS %5ld USS %5ld KiB, %d threads | RSS ratio %.2f", bare_name, bare->rss, bare->pss,
                bare->uss, bare->threads, double(service.rss) / double(bare->rss));
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string updater = UpdaterBinary();
  const bool sign = argc == 2 && std::string(argv[1]) == "--signed";
  if (argc == 3 && std::string(argv[1]) == "--updater") {
    updater = argv[2];
  } else if (argc != 1 && !sign) {
    std::fprintf(stderr, "usage: memory_bench [--updater OTHER_UPDATER | --signed]\n");
    return 2;
  }
  Device device;
  if (!device.Start(/*with_fallback=*/true, /*quiet_broker=*/true) || !device.StartUpdater(updater)) {
    std::fprintf(stderr, "memory_bench: the simulated device did not start\n%s\n", device.Log().c_str());
    return 1;
  }
  std::vector<uint8_t> payload(kPartitionSizeLimit - kFirmwareHeaderSize - (sign ? kBlockSize : 0));
  uint32_t x = 5;
  for (auto& b : payload) x = x * 1664525u + 1013904223u, b = static_cast<uint8_t>(x >> 24);
  std::vector<uint8_t> image = BuildFirmwareImage(DefaultImageHeader(), payload);
  StampImageChecksum(&image);
  const std::string keys = device_paths::kTrustedKeysDir;
  std::system(("rm -rf '" + keys + "'").c_str());
  if (sign) {
    std::string private_pem, public_pem, error;
    const std::string key_path = Root() + "/bench.key";
    std::system(("mkdir -p '" + keys + "'").c_str());
    if (!GenerateEd25519Key(&private_pem, &public_pem)) return std::fprintf(stderr, "memory_bench: no key\n"), 1;
    WriteText(key_path, private_pem);
    WriteText(keys + "/bench.pem", public_pem);
    if (!SignImage(&image, key_path, &error)) return std::fprintf(stderr, "memory_bench: %s\n", error.c_str()), 1;
  }
  struct RemoveKeys {
    std::string dir;
    ~RemoveKeys() { std::system(("rm -rf '" + dir + "'").c_str()); }
  } remove_keys{keys};

  const pid_t service = device.updater().pid();
  // Two references, one after the other (they share the tools' account): the
  // bare client as plain C, and the same client on the service's library set
  // (the C++ runtime loaded and relocated too), which is what the service
  // costs beyond the libraries every C++ service of the device maps anyway.
  Memory idle;
  Memory bare_idle[2];
  const char* const bare_paths[2] = {BARE_CLIENT_PATH, BARE_CLIENT_SAME_LIBS_PATH};
  const char* const bare_names[2] = {"bare C client", "bare client, same libraries"};
  for (int i = 0; i < 2; ++i) {
    ChildProcess bare;
    if (!bare.Start(bare_paths[i], {TestBroker::kHost, std::to_string(TestBroker::kPort),
                                    TestBroker::User(TestBroker::kToolsAccount),
                                    TestBroker::SecretFile(TestBroker::kToolsAccount)}) ||
        !bare.WaitForText(ChildProcess::Stream::kStdout, "subscribed", std::chrono::seconds(10))) {
      std::fprintf(stderr, "memory_bench: the %s did not subscribe\n%s\n", bare_names[i], bare.Stderr().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idle = MemoryOf(service), bare_idle[i] = MemoryOf(bare.pid());
    Row("at rest", idle, bare_names[i], &bare_idle[i]);
    bare.Signal(SIGTERM);
    bare.WaitForExit(std::chrono::seconds(10));
  }
  ChunkSender sender;
  if (!sender.Connect(TestBroker::kToolsAccount)) return std::fprintf(stderr, "memory_bench: no sender\n"), 1;
  std::vector<long> after;
  Memory last;
  for (int update = 1; update <= 9; ++update) {
    WriteBytes(FallbackPartition(), {});
    std::string status;
    if (sender.Send(image, ChunkSender::Mode::kUpdate, &status) < 0 || status != "Success") {
      std::fprintf(stderr, "memory_bench: update %d ended with '%s'\n%s\n", update, status.c_str(),
                   device.Log().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    last = MemoryOf(service);
    Row(("after update " + std::to_string(update)).c_str(), last);
    after.push_back(last.rss);
  }
  const auto [low, high] = std::minmax_element(after.begin(), after.end());
  std::printf("summary: service at rest RSS %ld / PSS %ld / USS %ld KiB, %d threads; "
              "bare C client RSS %ld / PSS %ld / USS %ld KiB, %d threads (RSS ratio %.2f); "
              "bare client on the same libraries RSS %ld / PSS %ld / USS %ld KiB (RSS ratio %.2f); "
              "service RSS after each of the 9 updates %ld..%ld KiB (spread %ld KiB, %+ld KiB against rest), "
              "%d threads\n",
              idle.rss, idle.pss, idle.uss, idle.threads, bare_idle[0].rss, bare_idle[0].pss, bare_idle[0].uss,
              bare_idle[0].threads, double(idle.rss) / double(bare_idle[0].rss), bare_idle[1].rss, bare_idle[1].pss,
              bare_idle[1].uss, double(idle.rss) / double(bare_idle[1].rss), *low, *high, *high - *low,
              *high - idle.rss, last.threads);
  return 0;
}
