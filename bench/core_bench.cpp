// One log line costs a local syslog call, and when forwarded one thread, one
// resolver call, one socket and one send; this measures both against a UDP
// sink on 127.0.0.1 (nothing else of the machine is touched). Also: the
// wake-up delay of a one-shot timer past its period (the 8 ms test loop), and
// one open/map/compare/unmap cycle of a private shared-memory segment.
//   build/bench/core_bench

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/timer.h"
#include "diagnostics/log.h"
#include "diagnostics/remote_syslog.h"
#include "platform/ipc_shared_mem.h"
#include "toolkit/shm_announce.h"

namespace {

void WaitForSenders() {
  while (RemoteSyslogSendersInFlight() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// A UDP socket on a free loopback port that nobody reads; the kernel drops
// what does not fit its buffer.
struct UdpSink {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  uint16_t port = 0;
  UdpSink() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~UdpSink() { close(fd); }
};

void BM_LogLocalOnly(benchmark::State& state) {
  RemoteSyslogClose();
  for (auto _ : state) LogMessage(kLogInfo, "bench line %d", 42);
}
BENCHMARK(BM_LogLocalOnly);

void BM_LogForwardedOverUdp(benchmark::State& state) {
  UdpSink sink;
  const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  RemoteSyslogClose();
  RemoteSyslogInit(("127.0.0.1:" + std::to_string(sink.port)).c_str(), "udp", 7);
  RemoteSyslogSetIdentity("A17", mac);
  for (auto _ : state) {
    LogMessage(kLogInfo, "bench line %d", 42);
    WaitForSenders();  // the whole life of the sender thread
  }
  RemoteSyslogClose();
}
BENCHMARK(BM_LogForwardedOverUdp)->UseRealTime();

struct Expiry {
  std::mutex lock;
  std::condition_variable done;
  bool fired = false;
  static void Fire(void* self) {
    auto* e = static_cast<Expiry*>(self);
    {
      std::lock_guard<std::mutex> g(e->lock);
      e->fired = true;
    }
    e->done.notify_all();
  }
};

// Real time from Start to the callback of a 10 ms one-shot timer.
void BM_OneShotTimer10ms(benchmark::State& state) {
  Expiry e;
  OneShotTimer timer(10, &Expiry::Fire, &e);
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> g(e.lock);
      e.fired = false;
    }
    timer.Start();
    std::unique_lock<std::mutex> g(e.lock);
    e.done.wait(g, [&] { return e.fired; });
  }
}
BENCHMARK(BM_OneShotTimer10ms)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SharedMemAttempt(benchmark::State& state) {
  const std::string name = "UpdaterBench" + std::to_string(getpid());
  std::string bytes(130, '\0');
  AnnounceSharedSegment(name.c_str(), bytes.data(), bytes.size(), nullptr);
  for (auto _ : state) {
    int64_t size = GetSharedMemAllocSize(name.c_str());
    IpcSharedMemHandle handle = OpenIpcSharedMem(name.c_str(), 130);
    const void* address = nullptr;
    RetreiveIpcSharedMemAddress(handle, &address, &size);
    benchmark::DoNotOptimize(std::memcmp(static_cast<const char*>(address) + 97, "x", 2));
    CloseIpcSharedMem(&handle);
  }
  WithdrawSharedSegment(name.c_str(), nullptr);
}
BENCHMARK(BM_SharedMemAttempt);

}  // namespace

BENCHMARK_MAIN();
