// The update service in this process, on the real broker: what the
// end-to-end tests cannot provoke in the real process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "diagnostics/remote_syslog.h"
#include "messaging/handler_registration.h"
#include "messaging/mqtt_connection.h"
#include "settings/settings_storage.h"
#include "allocation_failure.h"
#include "simulated_device.h"
#include "support/file_contents.h"
#include "support/listeners.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "partition_fault_seams.h"

namespace {

using namespace simulated_device;
using std::chrono::milliseconds;
using std::chrono::seconds;

class TestService : public UpdateService {
 public:
  TestService(MqttConnection* connection, SettingsStorage* storage, const char* cmdline, bool fail_start)
      : UpdateService(connection, storage, cmdline), fail_start_(fail_start) {}
  void OnClientEvent() override { subscribed_ = true; }
  bool WaitSubscribed() {
    for (int i = 0; i < 200 && !subscribed_; ++i) std::this_thread::sleep_for(milliseconds(50));
    return subscribed_;
  }
  int WorkerStarts() const { return starts_; }

 protected:
  bool StartWorker(std::function<void()> work, std::thread* worker) override {
    ++starts_;
    return fail_start_ ? false : UpdateService::StartWorker(std::move(work), worker);
  }

 private:
  bool fail_start_;
  std::atomic<bool> subscribed_{false};
  std::atomic<int> starts_{0};
};

// Once armed, holds the worker right after the write of block 0 until it is
// opened.
class WriteGate {
 public:
  static void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = open_ = false;
  }
  static void Reached(UpdateStep step, uint32_t index) {
    if (step != UpdateStep::kBlockWritten || index != 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [] { return open_; });
  }
  static bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [] { return held_; });
  }
  static void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline bool held_ = false;
  static inline bool open_ = true;
};
const UpdateFaultHooks kGateHooks{&WriteGate::Reached, nullptr};

// Makes one step of a block's work throw, as any failure inside it might
// (out of memory, a library's exception), or makes the versions message fail
// to be made: the first allocation of the worker after the verification.
// The throws come from the writer's and the connection's own methods,
// wrapped at link time in this program only (update_service.cmake): a
// throw from a wrapped system call would cross functions that promise none.
enum class Escape { kNone, kInWrite, kAfterWrite, kAfterVerify, kAfterStamp, kNoMemoryAfterVerify };
std::atomic<Escape> g_escape{Escape::kNone};
thread_local bool t_throw_at_next_publish = false;  // set on the worker once the stamp is on the medium

void EscapeIf(Escape escape) {
  if (g_escape.load() == escape) throw std::runtime_error("injected");
}

}  // namespace

// The methods by their linker names, this passed first as on every ABI the
// service is built for.
extern "C" {
bool __real__ZN7Updater15reflashBlock64kEPKhj(Updater* self, const uint8_t* data, uint32_t index);
bool __real__ZN7Updater14finalizeUpdateEj(Updater* self, uint32_t last_index);
bool __real__ZN7Updater15verifyPartitionEP15PartitionDigest(Updater* self, PartitionDigest* digest);
bool __real__ZN7Updater12commitUpdateEv(Updater* self);
int __real__ZN14MqttConnection7PublishEPKcS1_(MqttConnection* self, const char* topic, const char* text);

bool __wrap__ZN7Updater15reflashBlock64kEPKhj(Updater* self, const uint8_t* data, uint32_t index) {
  EscapeIf(Escape::kInWrite);
  return __real__ZN7Updater15reflashBlock64kEPKhj(self, data, index);
}
bool __wrap__ZN7Updater14finalizeUpdateEj(Updater* self, uint32_t last_index) {
  EscapeIf(Escape::kAfterWrite);
  return __real__ZN7Updater14finalizeUpdateEj(self, last_index);
}
bool __wrap__ZN7Updater15verifyPartitionEP15PartitionDigest(Updater* self, PartitionDigest* digest) {
  const bool verified = __real__ZN7Updater15verifyPartitionEP15PartitionDigest(self, digest);
  if (verified && g_escape.load() == Escape::kNoMemoryAfterVerify) FailNextAllocationOnThisThread();
  return verified;
}
bool __wrap__ZN7Updater12commitUpdateEv(Updater* self) {
  EscapeIf(Escape::kAfterVerify);
  const bool committed = __real__ZN7Updater12commitUpdateEv(self);
  t_throw_at_next_publish = committed && g_escape.load() == Escape::kAfterStamp;
  return committed;
}
int __wrap__ZN14MqttConnection7PublishEPKcS1_(MqttConnection* self, const char* topic, const char* text) {
  if (t_throw_at_next_publish) {
    t_throw_at_next_publish = false;
    throw std::runtime_error("injected");
  }
  return __real__ZN14MqttConnection7PublishEPKcS1_(self, topic, text);
}
}  // extern "C"

namespace {


class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    cmdline_ = dir_ + "/cmdline";
    header_ = dir_ + "/header";
    fallback_ = dir_ + "/fallback";
    WriteText(cmdline_, "header=" + header_ + " fallback=" + fallback_ + " \n");
    WriteBytes(header_, BuildFirmwareImage(DefaultImageHeader(), {}));
    WriteBytes(fallback_, {});
    ASSERT_TRUE(broker_.Ok() && broker_.Start());
    storage_ = std::make_unique<SettingsStorage>(true, dir_);
  }
  void TearDown() override {
    WriteGate::Open();  // a failed check must not leave the worker held
    StopService();
    InstallPartitionFaultHooks(nullptr, nullptr);
    g_escape.store(Escape::kNone);
  }
  void StopService() {
    registration_.reset();
    service_.reset();
    connection_.reset();
  }
  // The bootloader's choice: the fallback's header has the magic and a
  // sequence number newer than the running one.
  bool FallbackPreferred() {
    const std::vector<uint8_t> fallback = ReadBytes(fallback_), running = ReadBytes(header_);
    if (fallback.size() < 65536) return false;
    const FirmwareHeader stamped = FirmwareHeaderFromBytes(fallback.data());
    return stamped.magic == kFirmwareMagic &&
           static_cast<int32_t>(stamped.boot_sequence - FirmwareHeaderFromBytes(running.data()).boot_sequence) > 0;
  }
  void StartService(bool fail_start = false) {
    connection_ = std::make_unique<MqttConnection>();
    service_ = std::make_unique<TestService>(connection_.get(), storage_.get(), cmdline_.c_str(), fail_start);
    registration_ = std::make_unique<HandlerRegistration>(connection_.get(), service_.get());
    connection_->Start(TestBroker::kServiceAccount);
    ASSERT_TRUE(service_->WaitSubscribed());
    tools_ = ToolsClient();
    ASSERT_NE(tools_, nullptr);
  }
  bool Publish(const std::string& topic, const std::vector<uint8_t>& bytes) {
    return tools_->Publish(topic, bytes.data(), bytes.size());
  }
  // Sends the image as the sender does, each block after the previous one's
  // answer; the status.
  std::string Update(const std::vector<uint8_t>& image) {
    const uint32_t blocks = uint32_t(image.size() / 65536);
    for (uint32_t i = 0; i < blocks; ++i) {
      const bool last = i + 1 == blocks;
      if (!Publish(kChunkPutTopic, Chunk(last ? kLastBlockFlag : 0, i, image.data() + i * 65536u)))
        return "(not sent)";
      if (!last && !tools_->WaitForMessage(kChunkResponseTopic, nullptr, 10000)) return "(no answer)";
    }
    MqttTestMessage status;
    if (!tools_->WaitForMessage(kUpdateStatusTopic, &status, 10000)) return "(no status)";
    return std::string(status.payload.begin(), status.payload.end());
  }
  bool WaitForLine(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      for (const auto& line : seen_) if (line == text) return true;
      for (auto& line : log_.Tagged()) seen_.push_back(line);
      std::this_thread::sleep_for(milliseconds(25));
    }
    return false;
  }

  TempDir temp_;
  std::string dir_, cmdline_, header_, fallback_;
  LogCapture log_;
  std::vector<std::string> seen_;
  TestBroker broker_;
  std::unique_ptr<SettingsStorage> storage_;
  std::unique_ptr<MqttConnection> connection_;
  std::unique_ptr<TestService> service_;
  std::unique_ptr<HandlerRegistration> registration_;
  std::unique_ptr<MqttTestClient> tools_;
};

TEST_F(UpdateServiceTest, WorkerThatCannotStartIsReportedAndNotAnswered) {
  StartService(/*fail_start=*/true);
  const std::vector<uint8_t> image = Image(1000);
  ASSERT_TRUE(Publish(kChunkPutTopic, Chunk(0, 0, image.data())));
  MqttTestMessage status;
  ASSERT_TRUE(tools_->WaitForMessage(kUpdateStatusTopic, &status, 10000));
  EXPECT_EQ(std::string(status.payload.begin(), status.payload.end()),
            "Error: Couldn't reflash block! Possible reason: firmware file is invalid.");
  EXPECT_FALSE(tools_->WaitForMessage(kChunkResponseTopic, nullptr, 300));
  EXPECT_TRUE(ReadBytes(fallback_).empty());
}

// One worker thread, started with the first block, writes every block of
// every update.
TEST_F(UpdateServiceTest, OneWorkerWritesEveryBlockOfEveryUpdate) {
  StartService();
  const int threads = ThreadCount();
  for (uint32_t seed : {1u, 2u}) {
    WriteBytes(fallback_, {});
    const std::vector<uint8_t> image = Image(3 * 65536 - 500, [](FirmwareHeader&) {}, seed);
    EXPECT_EQ(Update(image), "Success") << seed;
  }
  EXPECT_EQ(service_->WorkerStarts(), 1);
  EXPECT_EQ(ThreadCount(), threads + 1);
}

// A block is answered only once the block two before it is written, so the
// sender never has more than one block in work and two waiting.
TEST_F(UpdateServiceTest, EachAnswerWaitsForTheWriteOfTheBlockTwoBefore) {
  StartService();
  WriteGate::Arm();
  InstallPartitionFaultHooks(fallback_.c_str(), &kGateHooks);
  const std::vector<uint8_t> image = Image(4 * 65536 - 500);
  ASSERT_TRUE(Publish(kChunkPutTopic, Chunk(0, 0, image.data())));
  EXPECT_TRUE(tools_->WaitForMessage(kChunkResponseTopic, nullptr, 10000)) << "block 0 waits for nothing";
  ASSERT_TRUE(WriteGate::WaitHeld());
  ASSERT_TRUE(Publish(kChunkPutTopic, Chunk(0, 1, image.data() + 65536)));
  EXPECT_TRUE(tools_->WaitForMessage(kChunkResponseTopic, nullptr, 10000)) << "block 1 waits for block 0";
  ASSERT_TRUE(Publish(kChunkPutTopic, Chunk(0, 2, image.data() + 2 * 65536)));
  EXPECT_FALSE(tools_->WaitForMessage(kChunkResponseTopic, nullptr, 500)) << "answered before block 0 was done";
  WriteGate::Open();
  EXPECT_TRUE(tools_->WaitForMessage(kChunkResponseTopic, nullptr, 10000));
  ASSERT_TRUE(Publish(kChunkPutTopic, Chunk(kLastBlockFlag, 3, image.data() + 3 * 65536)));
  MqttTestMessage status;
  ASSERT_TRUE(tools_->WaitForMessage(kUpdateStatusTopic, &status, 10000));
  EXPECT_EQ(std::string(status.payload.begin(), status.payload.end()), "Success");
}

int FailBlockOnesWrites(UpdateCall call, uint32_t index) { return call == UpdateCall::kWrite && index == 1 ? EIO : 0; }
const UpdateFaultHooks kBlockOneFails{nullptr, &FailBlockOnesWrites};

// The answers go out before the blocks before them are written, yet a
// sender learns which block failed: block N's failure comes after the
// answer to block N + 1 and before the one to N + 2 (it is usually known
// long before block N + 1 arrives), and comes even when the sender sends
// nothing more.
TEST_F(UpdateServiceTest, AFailedWriteIsToldBetweenTheAnswersToTheTwoBlocksAfterIt) {
  StartService();
  InstallPartitionFaultHooks(fallback_.c_str(), &kBlockOneFails);
  const std::string reflash = "Error: Couldn't reflash block! Possible reason: firmware file is invalid.";
  const std::vector<uint8_t> image = Image(5 * 65536 - 500);
  // What came, in order.
  const auto next = [&] {
    MqttTestMessage message;
    if (!tools_->WaitForNext(&message, 10000)) return std::string("(nothing)");
    return message.topic == kChunkResponseTopic ? "answer" : std::string(message.payload.begin(), message.payload.end());
  };
  const auto send = [&](uint32_t index, uint8_t flags = 0) {
    return Publish(kChunkPutTopic, Chunk(flags, index, image.data() + index * 65536u));
  };
  ASSERT_TRUE(send(0));
  EXPECT_EQ(next(), "answer");
  ASSERT_TRUE(send(1));
  EXPECT_EQ(next(), "answer");
  // The worker knows of the failure before the next block comes.
  ASSERT_TRUE(WaitForLine("[E] Burn failed!!!"));
  EXPECT_FALSE(tools_->WaitForNext(nullptr, 200)) << "told before the answer to block 2";
  ASSERT_TRUE(send(2));
  EXPECT_EQ(next(), "answer");
  EXPECT_EQ(next(), reflash);
  ASSERT_TRUE(send(3));
  EXPECT_EQ(next(), "answer");
  ASSERT_TRUE(send(4, kLastBlockFlag));
  EXPECT_EQ(next(), "Error: Couldn't finalize update!");

  // A sender that stops after the failed block still hears of it.
  std::vector<std::string> heard;
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(send(i));
    heard.push_back(next());
  }
  heard.push_back(next());
  EXPECT_EQ(heard, (std::vector<std::string>{"answer", "answer", reflash}));
  EXPECT_FALSE(tools_->WaitForNext(nullptr, 300));
}

// Block 0 decides the target release before the first writer is made, so
// "Auto downgrade" comes before the writer's "Selected fallback" line; the
// versions message and "Restart" follow the last block.
TEST_F(UpdateServiceTest, BlockZeroDecidesTheTargetBeforeTheWriterIsMade) {
  StartService();
  const std::vector<uint8_t> image = Image(65536 - 500, [](FirmwareHeader& h) { h.settings = 0x10240130; });
  ASSERT_TRUE(Publish(kChunkPutTopic, Chunk(kLastBlockFlag, 0, image.data())));
  MqttTestMessage status;
  ASSERT_TRUE(tools_->WaitForMessage(kUpdateStatusTopic, &status, 10000));
  EXPECT_EQ(std::string(status.payload.begin(), status.payload.end()), "Restart");
  for (auto& line : log_.Tagged()) seen_.push_back(line);
  const auto downgrade = std::find(seen_.begin(), seen_.end(), "[I] Auto downgrade");
  const auto selected = std::find(seen_.begin(), seen_.end(), "[I] Updater::Updater. Selected fallback: '" + fallback_ + "'");
  ASSERT_NE(downgrade, seen_.end());
  ASSERT_NE(selected, seen_.end());
  EXPECT_LT(downgrade - seen_.begin(), selected - seen_.begin());
}

TEST_F(UpdateServiceTest, DestructionWaitsForTheRunningWorker) {
  StartService();
  const std::vector<uint8_t> image = Image(1000);
  ASSERT_TRUE(Publish(kChunkPutTopic, Chunk(kLastBlockFlag, 0, image.data())));
  ASSERT_TRUE(WaitForLine("[I] Updater:burn offset:0, size:65536"));
  registration_.reset();  // as the owner does: deregistered before it goes
  service_.reset();       // the worker is finalising and verifying now
  std::vector<std::string> lines = seen_;
  for (auto& line : log_.Tagged()) lines.push_back(line);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[I] Update is ok!"), lines.end());
  MqttTestMessage status;
  ASSERT_TRUE(tools_->WaitForMessage(kUpdateStatusTopic, &status, 10000));
  EXPECT_EQ(std::string(status.payload.begin(), status.payload.end()), "Success");
}

TEST_F(UpdateServiceTest, SyslogSettingsTopicUpdatesTheBlockAndTheRemoteLog) {
  UdpCapture capture;
  ASSERT_TRUE(capture.ok());
  RemoteSyslogInit("", "udp", 7);
  const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
  RemoteSyslogSetIdentity("SIM-0001", mac);  // lines are forwarded only with an identity
  StartService();
  SyslogSettings& block = *storage_->SyslogBlock();
  const std::string server = "127.0.0.1:" + std::to_string(capture.port());
  // Messages are handled in order on one thread: once the refused chunk
  // after the settings is logged (under the capture's lock), the settings
  // have been applied.
  auto send = [&](const std::string& json) {
    ASSERT_TRUE(tools_->Publish(kSyslogSettingsTopic, json));
    seen_.clear();
    log_.Take();
    ASSERT_TRUE(Publish(kChunkPutTopic, {}));
    ASSERT_TRUE(WaitForLine("[E] Bad chunk size!"));
  };

  send("{\"server\":\"" + server + "\",\"protocol\":\"udp\",\"level\":8}");
  EXPECT_STREQ(block.server, "") << "level 8 is ignored";
  send("{\"server\":\"" + server + "\",\"protocol\":\"udp\",\"level\":6}");
  EXPECT_EQ(std::string(block.server), server);
  EXPECT_STREQ(block.protocol, "udp");
  EXPECT_EQ(block.level, 6);
  LogMessage(kLogInfo, "after the syslog settings");
  auto forwarded = [&] {
    for (const std::string& line : capture.Received())
      if (line.find("after the syslog settings") != std::string::npos) return true;
    return false;
  };
  for (int i = 0; i < 100 && !forwarded(); ++i) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(forwarded()) << "the remote syslog does not use the new server";
  send("not json");
  EXPECT_EQ(std::string(block.server), server);
  RemoteSyslogClose();
  for (int i = 0; i < 200 && RemoteSyslogSendersInFlight() > 0; ++i) std::this_thread::sleep_for(milliseconds(10));
}

// Whatever stops a block's work, the sender hears the status of the step it
// stopped in; before the commit the partition stays not preferred, after it
// the outcome is still told. A versions message that cannot be made stops
// the update before the commit.
TEST_F(UpdateServiceTest, WorkThatStopsWithAnExceptionStillTellsItsStatus) {
  struct Case {
    const char* name;
    Escape escape;
    bool needs_conversion;
    const char* status;
    bool preferred;
  };
  const Case cases[] = {
      {"in the write", Escape::kInWrite, false,
       "Error: Couldn't reflash block! Possible reason: firmware file is invalid.", false},
      {"after the last block's write", Escape::kAfterWrite, false, "Error: Couldn't finalize update!", false},
      {"after the verification", Escape::kAfterVerify, true, "Error: Couldn't finalize update!", false},
      {"no memory for the versions message", Escape::kNoMemoryAfterVerify, true, "Error: Couldn't finalize update!",
       false},
      {"after the stamp", Escape::kAfterStamp, false, "Success", true},
      {"after the stamp of an image that needs a conversion", Escape::kAfterStamp, true, "Restart", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(fallback_, {});
    g_escape.store(c.escape);
    StartService();
    const std::vector<uint8_t> image = Image(65536 - 500, [&](FirmwareHeader& h) {
      if (c.needs_conversion) h.settings = 0x10240130;
    });
    EXPECT_EQ(Update(image), c.status);
    MqttTestMessage versions;
    const bool versions_sent = tools_->WaitForMessage(kDowngradeVersionsTopic, &versions, 0);
    EXPECT_EQ(versions_sent, std::string(c.status) == "Restart");
    if (versions_sent) {
      const std::string text(versions.payload.begin(), versions.payload.end());
      EXPECT_NE(text.find("\"settings\":270795056"), std::string::npos) << text;  // 0x10240130
    }
    EXPECT_FALSE(tools_->WaitForMessage(kUpdateStatusTopic, nullptr, 300)) << "one status only";
    EXPECT_EQ(FallbackPreferred(), c.preferred);
    StopService();
  }
}

// A publish that the connection does not take leaves one line, with why.
TEST_F(UpdateServiceTest, PublishNotTakenIsLoggedOnceWithItsReason) {
  MqttConnection unconnected;  // never started: no client
  UpdateService service(&unconnected, storage_.get(), cmdline_.c_str());
  const std::vector<uint8_t> image = Image(2 * 65536 - 500);
  const std::vector<uint8_t> bad = Chunk(0, 0, image.data(), 65535);
  const std::vector<uint8_t> good = Chunk(0, 0, image.data());
  service.OnMessage(kChunkPutTopic, bad.data(), static_cast<int32_t>(bad.size()));
  service.OnMessage(kChunkPutTopic, good.data(), static_cast<int32_t>(good.size()));
  std::vector<std::string> unpublished;
  for (const std::string& line : log_.Tagged())
    if (line.find("Couldn't publish") != std::string::npos) unpublished.push_back(line);
  EXPECT_EQ(unpublished,
            (std::vector<std::string>{
                "[E] UpdateService. Couldn't publish \"Error: Bad chunk size!\" on updater/camera/status: "
                "not connected to the broker",
                "[E] UpdateService. Couldn't publish the answer to block 0 on updater/camera/chunk/response: "
                "not connected to the broker"}));
}

}  // namespace
