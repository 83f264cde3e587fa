// The real service under floods from outside, each bounded in count and time
// and on loopback only: full-size bad chunks through the broker, discovery
// datagrams of every shape, a device data segment cut and regrown while
// discovery asks, and a burst of log lines towards a remote syslog server
// that never accepts. Afterwards the service's threads and descriptors are
// back at their idle counts (within one), its resident memory within 1 MiB
// of idle, and a full update still succeeds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../update/simulated_device.h"
#include "core/readiness_markers.h"
#include "core/unique_fd.h"
#include "process_figures.h"
#include "service/discovery_client.h"
#include "support/listeners.h"
#include "toolkit/announcement.h"
#include "toolkit/shm_announce.h"

namespace {

using namespace simulated_device;
using std::chrono::milliseconds;
using std::chrono::seconds;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(UPDATER_TEST_EMULATOR)
// The sanitizers' allocators keep freed blocks aside (a quarantine) and map
// shadow memory as they go, and an emulator's resident memory holds the code
// it has translated so far: resident memory tells nothing about growth there.
constexpr bool kMemoryComparable = false;
#else
constexpr bool kMemoryComparable = true;
#endif
constexpr long kMemorySlackKib = 1024;
constexpr const char* kSerialCode = "0123456789ABCDEF";  // the simulated device's
constexpr size_t kBatch = 100;  // chunks in flight at most, well below the broker's queue

std::string Text(const MqttTestMessage& m) { return std::string(m.payload.begin(), m.payload.end()); }

class ServiceUnderLoad : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "--- updater log (end) ---\n%s\n", LogEnd().c_str());
  }

  void StartDevice() {
    ASSERT_TRUE(device_.Start(true, true)) << device_.Log() << device_.broker().LogText();
    ConnectTools();
  }
  void ConnectTools() {
    tools_ = ToolsClient();
    ASSERT_NE(tools_, nullptr);
  }
  pid_t Pid() { return device_.updater().pid(); }
  std::string LogEnd() const {
    const std::string log = device_.Log();
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
  }

  // A small image through fwpush, ending in "Success". The broker names each
  // client after its user, so fwpush would take over the tools' connection:
  // that one goes first and is made again afterwards.
  void ExpectFullUpdate() {
    tools_.reset();
    WriteBytes(FallbackPartition(), {});
    const std::string path = Root() + "/load-image.bin";
    WriteBytes(path, Image(4 * 65536));
    ChildProcess fwpush;
    ASSERT_TRUE(fwpush.Start(Tool("fwpush"), {"--status-timeout", "60000", path}));
    ASSERT_TRUE(fwpush.WaitForExit(seconds(120)));
    fwpush.WaitForOutputEnd(seconds(5));
    EXPECT_EQ(fwpush.ExitCode(), 0) << fwpush.Stderr();
    EXPECT_EQ(fwpush.Stdout(), "Success\n");
    ConnectTools();
  }

  // Every path of a normal run once (an update, a refused chunk, a discovery
  // answer), so that what they set aside for good is part of idle.
  void MeasureIdle() {
    ASSERT_NO_FATAL_FAILURE(ExpectFullUpdate());
    ASSERT_EQ(SendChunksCountingErrors({Chunk(0, 1, nullptr, 65535)}), 1u);
    std::string reply;
    ASSERT_TRUE(DiscoveryClient().Ask(&reply, seconds(10)));
    std::this_thread::sleep_for(milliseconds(500));
    tools_->ClearMessages();
    idle_ = FiguresOf(Pid());
    std::printf("idle: %s\n", Describe(idle_).c_str());
  }

  void ExpectBackAtIdle(const char* row) {
    const ProcessFigures after = SettledFigures(Pid(), idle_, seconds(20));
    std::printf("%s: idle %s; after %s\n", row, Describe(idle_).c_str(), Describe(after).c_str());
    RecordProperty(std::string(row) + "_threads", std::to_string(idle_.threads) + "->" + std::to_string(after.threads));
    RecordProperty(std::string(row) + "_descriptors",
                   std::to_string(idle_.descriptors) + "->" + std::to_string(after.descriptors));
    RecordProperty(std::string(row) + "_rss_kib", std::to_string(idle_.rss_kib) + "->" + std::to_string(after.rss_kib));
    EXPECT_LE(std::labs(after.threads - idle_.threads), 1) << row;
    EXPECT_LE(std::labs(after.descriptors - idle_.descriptors), 1) << row;
    if (kMemoryComparable) {
      EXPECT_LE(after.rss_kib - idle_.rss_kib, kMemorySlackKib) << row;
    }
  }

  // Publishes the chunks in batches, each followed by its error statuses;
  // returns how many "Error: " statuses came.
  size_t SendChunksCountingErrors(const std::vector<std::vector<uint8_t>>& chunks, size_t repeat = 1) {
    size_t errors = 0;
    size_t sent = 0;
    const size_t total = chunks.size() * repeat;
    while (sent < total) {
      const size_t batch = std::min(kBatch, total - sent);
      for (size_t i = 0; i < batch; ++i, ++sent) {
        const std::vector<uint8_t>& chunk = chunks[sent % chunks.size()];
        if (!tools_->Publish(kChunkPutTopic, chunk.data(), chunk.size(), 1)) return errors;
      }
      for (size_t i = 0; i < batch; ++i) {
        MqttTestMessage status;
        if (!tools_->WaitForMessage(kUpdateStatusTopic, &status, 30000)) return errors;
        if (Text(status).rfind("Error: ", 0) == 0) ++errors;
      }
    }
    return errors;
  }

  Device device_;
  std::unique_ptr<MqttTestClient> tools_;
  ProcessFigures idle_;
};

// Full-size chunks that the service refuses: a wrong length field, an index
// past the partition, a block 0 whose header fails its checks.
std::vector<std::vector<uint8_t>> BadFullSizeChunks() {
  std::vector<uint8_t> block0 = Image(65536);
  const std::vector<uint8_t> data(block0.begin(), block0.begin() + 65536);
  std::vector<uint8_t> bad_header = data;
  bad_header[4] ^= 0xFF;  // the magic
  return {Chunk(0, 1, data.data(), 65535), Chunk(0, 228, data.data()), Chunk(0, 0, bad_header.data()),
          Chunk(2, 0xFFFFFF, data.data())};
}

TEST_F(ServiceUnderLoad, FiveThousandBadChunksOfFullSize) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_NO_FATAL_FAILURE(MeasureIdle());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendChunksCountingErrors(BadFullSizeChunks(), 1250), 5000u);
  std::printf("5000 bad chunks answered in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count()));
  EXPECT_FALSE(tools_->WaitForMessage(kChunkResponseTopic, nullptr, 200)) << "a refused chunk was answered";
  ExpectBackAtIdle("chunk_flood");
  ExpectFullUpdate();
}

TEST_F(ServiceUnderLoad, FiftyThousandDiscoveryDatagrams) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_NO_FATAL_FAILURE(MeasureIdle());
  const std::string request = "KORVANEX-DETECT";
  const std::vector<std::string> shapes = {request, request + "\n", request.substr(0, 14), request + std::string(25, 'x'),
                                           std::string(1400, '\xA5'), std::string()};
  DiscoveryClient flood;
  size_t sent = 0;
  size_t replies = 0;
  std::string reply;
  for (size_t i = 0; i < 50000; ++i) {
    if (flood.Send(shapes[i % shapes.size()])) ++sent;
    while (flood.Receive(&reply, milliseconds(0))) ++replies;
  }
  while (flood.Receive(&reply, milliseconds(200))) ++replies;
  std::printf("discovery: %zu of 50000 datagrams sent, %zu replies (to %zu requests)\n", sent, replies,
              sent / shapes.size());
  EXPECT_EQ(sent, 50000u);
  EXPECT_GT(replies, 0u);
  EXPECT_LE(replies, (50000 + shapes.size() - 1) / shapes.size()) << "only exact requests are answered";

  ASSERT_TRUE(DiscoveryClient().Ask(&reply, seconds(10))) << "the responder stopped answering";
  EXPECT_NE(reply.find(kSerialCode), std::string::npos) << reply;
  ExpectBackAtIdle("discovery_flood");
  ExpectFullUpdate();
}

// Cuts the device data segment and regrows it with the announcement, over
// and over, until stopped; leaves it announced.
class FlippingDeviceData {
 public:
  FlippingDeviceData()
      : announcement_(DeviceDataAnnouncement(MakeDeviceData("SIM-0001", {2, 0, 0, 0, 0, 1}, kSerialCode), true,
                                             kDeviceDataSegmentSize)),
        thread_([this] { Run(); }) {}
  ~FlippingDeviceData() { Stop(); }
  FlippingDeviceData(const FlippingDeviceData&) = delete;
  FlippingDeviceData& operator=(const FlippingDeviceData&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    AnnounceSharedSegment(kDeviceDataSegmentName, announcement_.data(), announcement_.size(), nullptr);
  }
  long flips() const { return flips_; }

 private:
  void Run() {
    const std::string object = std::string("/") + kDeviceDataSegmentName;
    const off_t cuts[] = {0, 64, 97, 129};
    while (!stop_) {
      AnnounceSharedSegment(kDeviceDataSegmentName, announcement_.data(), announcement_.size(), nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      UniqueFd fd(shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0));
      if (fd.ok() && ftruncate(fd.get(), cuts[flips_ % 4]) == 0) ++flips_;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }

  const std::vector<uint8_t> announcement_;
  std::atomic<bool> stop_{false};
  std::atomic<long> flips_{0};
  std::thread thread_;
};

// Asks for discovery as fast as replies come, until stopped.
class DiscoveryAsker {
 public:
  DiscoveryAsker() : thread_([this] { Run(); }) {}
  ~DiscoveryAsker() { Stop(); }
  DiscoveryAsker(const DiscoveryAsker&) = delete;
  DiscoveryAsker& operator=(const DiscoveryAsker&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long asked() const { return asked_; }
  long answered() const { return answered_; }

 private:
  void Run() {
    DiscoveryClient client;
    std::string reply;
    while (!stop_) {
      if (client.Send("KORVANEX-DETECT")) ++asked_;
      if (client.Receive(&reply, milliseconds(5))) ++answered_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> asked_{0};
  std::atomic<long> answered_{0};
  std::thread thread_;
};

TEST_F(ServiceUnderLoad, DeviceDataSegmentCutAndRegrownWhileDiscoveryAsks) {
  // The service starts while the segment flips: its device data read at
  // start and the responder's wait see every state of it.
  Prepare();
  ASSERT_TRUE(device_.broker().Ok() && device_.broker().Start());
  const std::vector<uint8_t> system = SystemAnnouncement(true, kSystemSegmentSize);
  ASSERT_TRUE(AnnounceSharedSegment(kSystemSegmentName, system.data(), system.size(), nullptr));
  {
    FlippingDeviceData flipping;
    DiscoveryAsker asker;
    ASSERT_TRUE(device_.StartUpdater()) << device_.Log();
    std::this_thread::sleep_for(seconds(2));
    asker.Stop();
    flipping.Stop();
    std::printf("start-up under flipping: %ld flips, %ld requests, %ld answered\n", flipping.flips(), asker.asked(),
                asker.answered());
  }
  std::string reply;
  ASSERT_TRUE(DiscoveryClient().Ask(&reply, seconds(10))) << device_.Log();
  EXPECT_EQ(reply, std::string("{\"model\":\"OX-2050\",\"serial\":\"") + kSerialCode + "\"}");
  ASSERT_NO_FATAL_FAILURE(ConnectTools());

  // Then while it serves.
  ASSERT_NO_FATAL_FAILURE(MeasureIdle());
  {
    FlippingDeviceData flipping;
    DiscoveryAsker asker;
    std::this_thread::sleep_for(seconds(2));
    asker.Stop();
    flipping.Stop();
    std::printf("serving under flipping: %ld flips, %ld requests, %ld answered\n", flipping.flips(), asker.asked(),
                asker.answered());
    EXPECT_GT(asker.answered(), 0);
  }
  ExpectBackAtIdle("flipping_device_data");
  ExpectFullUpdate();
}

// A TCP server that never accepts: its backlog takes one connection, and
// every further SYN goes unanswered, so each connect waits for its time-out.
class NeverAcceptingServer {
 public:
  NeverAcceptingServer() { fd_.Reset(OpenLoopbackSocket(SOCK_STREAM, 0, &port_)); }
  bool ok() const { return fd_.ok(); }
  uint16_t port() const { return port_; }

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
};

TEST_F(ServiceUnderLoad, SyslogBurstAtAServerThatNeverAccepts) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_NO_FATAL_FAILURE(MeasureIdle());
  NeverAcceptingServer server;
  ASSERT_TRUE(server.ok());
  const std::string settings =
      "{\"server\":\"127.0.0.1:" + std::to_string(server.port()) + "\",\"protocol\":\"tcp\",\"level\":7}";
  ASSERT_TRUE(tools_->Publish(kSyslogSettingsTopic, settings, 1));
  std::this_thread::sleep_for(milliseconds(500));

  // Each refused chunk logs one error line, which goes to the remote server.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendChunksCountingErrors({Chunk(0, 1, nullptr, 65536, 8)}, 3000), 3000u);
  std::printf("3000 log lines towards the stalled server in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count()));
  ExpectBackAtIdle("syslog_burst");
  ExpectFullUpdate();
}

}  // namespace
