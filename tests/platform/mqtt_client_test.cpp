// The MQTT client calls against a real broker configured like the device's:
// credentials from secret files, the broker's rules, byte-exact payloads
// with their trailing zero, failure reports and closing from every thread.
#include "platform/mqtt_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_paths.h"
#include "core/local_log.h"
#include "support/mqtt_setup_fault.h"
#include "support/broker.h"
#include "support/file_contents.h"
#include "support/mqtt_test_client.h"

namespace {

using namespace std::chrono_literals;

// What one client's callbacks saw.
struct Observed {
  // Guards the counters and lists below: the callbacks change them while a test thread reads them.
  // Reads outside WaitUntil take it too.
  std::mutex lock;
  std::condition_variable changed;
  int connected = 0;
  int failed = 0;
  int client_events = 0;
  std::vector<std::string> topics;
  std::vector<std::vector<uint8_t>> payloads;
  // Grows together with payloads, only for messages whose payload pointer is not null, while
  // topics and non_null grow with every message. An index means the same message in all four lists
  // only as long as no null payload has come.
  std::vector<bool> zero_after;
  std::vector<bool> non_null;
  // Set before the client is created; OnFailed then closes its own client.
  bool close_from_callback = false;

  // The predicate runs with the lock held and must not take it again. It is tested before the
  // first sleep, so an event that came before the call counts as well. After a timeout the result
  // is the predicate's last value.
  template <typename Pred>
  bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, timeout, pred);
  }
};

// The cast holds only if owner points to an Observed, so every record here gets that pointer
// before InitMqttClient is called.
Observed* Of(MqttClientRecord* client) { return static_cast<Observed*>(client->owner); }

void OnConnected(MqttClientRecord* client) {
  Observed* o = Of(client);
  std::lock_guard<std::mutex> l(o->lock);
  ++o->connected;
  o->changed.notify_all();
}

void OnFailed(MqttClientRecord* client) {
  Observed* o = Of(client);
  bool close = false;
  {
    std::lock_guard<std::mutex> l(o->lock);
    ++o->failed;
    // Copied under the lock so that the close below can run after the lock is released. A close
    // made while holding it could block any other callback that needs the same lock.
    close = o->close_from_callback;
    o->changed.notify_all();
  }
  if (close) CloseMqttClient(client);
}

void OnClientEvent(MqttClientRecord* client) {
  Observed* o = Of(client);
  std::lock_guard<std::mutex> l(o->lock);
  ++o->client_events;
  o->changed.notify_all();
}

// Copies the topic and the payload, so the tests can compare them after the callback has returned.
// The byte at index size lies one past the payload and is read on the strength of the layer's
// trailing zero: for an empty payload that is bytes[0].
void OnMessage(MqttClientRecord* client, const MqttMessageRecord* m) {
  Observed* o = Of(client);
  const auto* bytes = static_cast<const uint8_t*>(m->payload);
  std::lock_guard<std::mutex> l(o->lock);
  o->topics.push_back(m->topic);
  o->non_null.push_back(bytes != nullptr);
  if (bytes != nullptr) {
    o->payloads.emplace_back(bytes, bytes + m->size);
    o->zero_after.push_back(bytes[m->size] == 0);
  }
  o->changed.notify_all();
}

// A client of the platform layer with one account's credentials.
class LayerClient {
 public:
  // The owner is set first because callbacks can run on the client's thread before this
  // constructor has returned. A failure to build the credentials does not stop the set-up, it only
  // leaves credentials_ false. The client id is derived from the account, and an MQTT broker drops
  // the older of two connections with the same id, so two of these for one account must not be
  // connected at the same time.
  explicit LayerClient(const char* account = TestBroker::kServiceAccount) {
    record_.owner = &observed_;
    char user[kMqttCredentialSize] = {};
    char password[kMqttCredentialSize] = {};
    credentials_ = BuildMqttLocalAccountCredentials(account, "_lcl", user, password) != 0;
    InitMqttClient(&record_, "127.0.0.1", 1883, (std::string(account) + "-layer-test").c_str(), user, password,
                   nullptr, OnClientEvent, OnConnected, OnFailed, nullptr, nullptr, OnMessage);
  }
  // Runs before the members are destroyed, so no callback can reach observed_ after its mutex is
  // gone. Tests that have already closed the record rely on a second close doing nothing.
  ~LayerClient() { CloseMqttClient(&record_); }

  bool WaitConnected() {
    return observed_.WaitUntil([this] { return observed_.connected > 0; });
  }
  // The event count is taken before the request goes out, because the broker's answer may arrive
  // before the wait begins. With 2 events before, the wait ends at the third, whatever its kind,
  // so nothing else that raises client events should be under way. The lock is released before
  // subscribing, which leaves the callbacks free to run.
  bool SubscribeAndWait(std::vector<const char*> topics) {
    int before;
    {
      std::lock_guard<std::mutex> l(observed_.lock);
      before = observed_.client_events;
    }
    if (MqttSubscribe(&record_, 0, static_cast<int>(topics.size()), topics.data()) == 0) return false;
    return observed_.WaitUntil([&] { return observed_.client_events > before; });
  }

  MqttClientRecord record_{nullptr, nullptr, nullptr};
  Observed observed_;
  bool credentials_ = false;
};

class MqttClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    broker_ = new TestBroker;
    ASSERT_TRUE(broker_->Ok());
    ASSERT_TRUE(broker_->Start());
  }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(broker_, nullptr);
    // Several tests stop the shared broker, and a failed assertion can leave one of them before
    // its restart. Starting it here keeps such a failure from spreading to the next test.
    if (!broker_->Running()) {
      ASSERT_TRUE(broker_->Start());
    }
  }
  static TestBroker* broker_;
};
TestBroker* MqttClientTest::broker_ = nullptr;

struct CredentialCase {
  const char* label;
  const char* account;
  const char* file_content;  // null: no file
  int result;
  // The expected password, null where the call has to fail and there is nothing to compare.
  const char* password;
};

TEST_F(MqttClientTest, CredentialsComeFromTheAccountsSecretFile) {
  // The longest secret that fits: 63 characters and the terminating zero take 64 bytes. One
  // character more has to be refused, not cut.
  const std::string long63(63, 'p');
  const std::string long64(64, 'p');
  const CredentialCase cases[] = {
      {"plain", "CredTest", "s3cret", 1, "s3cret"},
      {"trailing line feed", "CredTest", "s3cret\n", 1, "s3cret"},
      {"trailing CR LF", "CredTest", "s3cret\r\n", 1, "s3cret"},
      {"63 bytes fit", "CredTest", long63.c_str(), 1, long63.c_str()},
      {"64 bytes do not", "CredTest", long64.c_str(), 0, nullptr},
      {"empty file", "CredTest", "", 0, nullptr},
      {"only a line feed", "CredTest", "\n", 0, nullptr},
      {"two lines", "CredTest", "a\nb", 0, nullptr},
      {"missing file", "CredTest", nullptr, 0, nullptr},
      {"account with a slash", "../CredTest", "x", 0, nullptr},
      {"empty account", "", "x", 0, nullptr},
  };
  for (const CredentialCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The file keeps this name whichever account the case passes in. It is removed first, so the
    // case without content really finds no file.
    std::string file = std::string(device_paths::kCredentialsDir) + "/CredTest_lcl.secret";
    std::remove(file.c_str());
    if (c.file_content != nullptr) WriteText(file, c.file_content);
    char user[kMqttCredentialSize];
    char password[kMqttCredentialSize];
    // Filled with letters that no expected result begins with, so a write to either buffer by a
    // failing call shows in its first byte.
    std::memset(user, 'u', sizeof user);
    std::memset(password, 'w', sizeof password);
    EXPECT_EQ(BuildMqttLocalAccountCredentials(c.account, "_lcl", user, password), c.result);
    if (c.result != 0) {
      EXPECT_STREQ(user, "CredTest_lcl");
      EXPECT_STREQ(password, c.password);
    } else {
      EXPECT_EQ(user[0], 'u');  // untouched on failure
      EXPECT_EQ(password[0], 'w');
    }
    std::remove(file.c_str());
  }
  // A user name of 64 bytes does not fit its buffer.
  std::string long_account(60, 'a');
  // 60 characters and the 4 of the suffix make 64, which leaves no room for the terminating zero.
  // The file exists with a valid secret, so a missing file cannot be the reason for the refusal.
  WriteText(std::string(device_paths::kCredentialsDir) + "/" + long_account + "_lcl.secret", "x");
  char user[kMqttCredentialSize], password[kMqttCredentialSize];
  EXPECT_EQ(BuildMqttLocalAccountCredentials(long_account.c_str(), "_lcl", user, password), 0);
  std::remove((std::string(device_paths::kCredentialsDir) + "/" + long_account + "_lcl.secret").c_str());
}

TEST_F(MqttClientTest, GeneratedSecretFilesAreTheOwnersOnly) {
  struct stat st {};
  ASSERT_EQ(stat(TestBroker::SecretFile(TestBroker::kServiceAccount).c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(TestBroker::Secret(TestBroker::kServiceAccount).size(), 32u);
  EXPECT_NE(TestBroker::Secret(TestBroker::kServiceAccount), TestBroker::Secret(TestBroker::kToolsAccount));
}

TEST_F(MqttClientTest, BrokerRefusesAnonymousAndWrongCredentials) {
  MqttTestClient anonymous;
  EXPECT_EQ(anonymous.ConnectWith(nullptr, nullptr), 5);  // not authorised
  MqttTestClient wrong;
  EXPECT_EQ(wrong.ConnectWith("Updater_lcl", "not-the-secret"), 5);
  MqttTestClient right;
  EXPECT_EQ(right.Connect(TestBroker::kServiceAccount), 0);

  // Refused by the broker, the layer's client reports a failure once and
  // never a connect.
  std::string file = TestBroker::SecretFile(TestBroker::kServiceAccount);
  // Kept for the write at the end of the test. The running broker still expects this secret, while
  // the client built below reads the wrong one from the file.
  std::string secret = TestBroker::Secret(TestBroker::kServiceAccount);
  WriteText(file, "not-the-secret");
  {
    LayerClient refused;
    ASSERT_TRUE(refused.credentials_);
    EXPECT_TRUE(refused.observed_.WaitUntil([&] { return refused.observed_.failed > 0; }));
    // The wait above ends at the first report. The pause gives a second report, or a late connect,
    // the time to show up before the counts are compared.
    std::this_thread::sleep_for(300ms);
    std::lock_guard<std::mutex> l(refused.observed_.lock);
    EXPECT_EQ(refused.observed_.failed, 1);
    EXPECT_EQ(refused.observed_.connected, 0);
  }
  WriteText(file, secret);
}

TEST_F(MqttClientTest, ServiceAccountCannotPublishWhereItMayOnlyRead) {
  MqttTestClient tools;
  ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);
  ASSERT_TRUE(tools.Subscribe("settings/syslog/get"));
  ASSERT_TRUE(tools.Subscribe("updater/camera/status"));
  // The broker grants the subscription but delivers nothing that the
  // tools' account may not read.
  ASSERT_TRUE(tools.Subscribe("device/hardreset"));

  LayerClient service;
  ASSERT_TRUE(service.WaitConnected());
  // A result other than zero says that the layer took the message, not that the broker passed it
  // on. The refusal therefore shows only on the tools' side, as a message that does not arrive.
  EXPECT_NE(MqttPublish(&service.record_, 1, nullptr, "settings/syslog/get", "{\"level\":0}"), 0);
  EXPECT_NE(MqttPublish(&service.record_, 1, nullptr, "device/hardreset", "1"), 0);
  // The permitted message goes last on the same connection. Once it has arrived, the two before it
  // have had their turn at the broker, so short waits are enough to show that they were dropped.
  EXPECT_NE(MqttPublish(&service.record_, 1, nullptr, "updater/camera/status", "Success"), 0);
  MqttTestMessage m;
  ASSERT_TRUE(tools.WaitForMessage("updater/camera/status", &m));
  EXPECT_FALSE(tools.WaitForMessage("settings/syslog/get", &m, 300));
  EXPECT_FALSE(tools.WaitForMessage("device/hardreset", &m, 100));
}

TEST_F(MqttClientTest, PublishesAndReceivesByteForByteWithATrailingZero) {
  MqttTestClient tools;
  ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);
  ASSERT_TRUE(tools.Subscribe("updater/camera/chunk/response"));
  ASSERT_TRUE(tools.Subscribe("updater/camera/status"));
  LayerClient service;
  ASSERT_TRUE(service.WaitConnected());
  // The subscriptions must be in place before the tools publish, since a message that is not
  // retained reaches only those already subscribed.
  ASSERT_TRUE(service.SubscribeAndWait({"updater/camera/chunk/put", "settings/syslog/get"}));

  // A chunk of 65544 bytes with zero bytes inside, and an empty payload.
  std::vector<uint8_t> chunk(65544);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (auto& b : chunk) b = static_cast<uint8_t>(random());
  // A zero in the first byte would make the chunk look empty to code that takes it for a string,
  // and the one at index 100 would cut it there. The last byte is not zero, so the zero found
  // after it cannot be part of the payload.
  chunk[0] = 0;
  chunk[100] = 0;
  chunk.back() = 0xff;
  ASSERT_TRUE(tools.Publish("updater/camera/chunk/put", chunk.data(), chunk.size(), 1));
  ASSERT_TRUE(tools.Publish("settings/syslog/get", "", 0, 1));
  // Payloads are counted only when their pointer is not null, so an empty message delivered as a
  // null pointer would let this wait run out.
  ASSERT_TRUE(service.observed_.WaitUntil([&] { return service.observed_.payloads.size() >= 2; }));
  {
    Observed& o = service.observed_;
    std::lock_guard<std::mutex> l(o.lock);
    EXPECT_EQ(o.topics[0], "updater/camera/chunk/put");
    EXPECT_EQ(o.payloads[0], chunk);
    EXPECT_TRUE(o.zero_after[0]);
    EXPECT_EQ(o.topics[1], "settings/syslog/get");
    EXPECT_TRUE(o.non_null[1]);
    EXPECT_TRUE(o.payloads[1].empty());
    EXPECT_TRUE(o.zero_after[1]);
  }

  // Raw: exactly size bytes, QoS 0, not retained. Text: without its zero, QoS 1.
  const uint8_t crc[4] = {0x00, 0x12, 0x00, 0xfe};
  EXPECT_NE(MqttPublishRaw(&service.record_, 0, 0, "updater/camera/chunk/response", crc, 4), 0);
  EXPECT_NE(MqttPublish(&service.record_, 1, nullptr, "updater/camera/status", "Error: x"), 0);
  MqttTestMessage m;
  ASSERT_TRUE(tools.WaitForMessage("updater/camera/chunk/response", &m));
  EXPECT_EQ(m.payload, std::vector<uint8_t>(crc, crc + 4));
  EXPECT_FALSE(m.retain);
  ASSERT_TRUE(tools.WaitForMessage("updater/camera/status", &m));
  EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), "Error: x");
  EXPECT_EQ(m.qos, 0);  // the subscriber asked for QoS 0
  EXPECT_FALSE(m.retain);

  // Refused arguments.
  EXPECT_EQ(MqttPublishRaw(&service.record_, 0, 0, "updater/camera/chunk/response", nullptr, 4), 0);
  EXPECT_EQ(MqttPublishRaw(&service.record_, 0, 0, "updater/camera/chunk/response", crc, -1), 0);
  EXPECT_EQ(MqttPublish(&service.record_, 1, nullptr, nullptr, "x"), 0);
  EXPECT_NE(MqttSubscribe(&service.record_, 0, 0, nullptr), 0);  // nothing to subscribe
}

TEST_F(MqttClientTest, CallsWithoutAClientFailQuietly) {
  // The state of a record before its set-up: every call below must cope with it, and the last one
  // with no record at all.
  MqttClientRecord none{nullptr, nullptr, nullptr};
  EXPECT_EQ(MqttClientExists(&none), 0);
  const char* topic = "updater/camera/status";
  EXPECT_EQ(MqttSubscribe(&none, 0, 1, &topic), 0);
  EXPECT_EQ(MqttPublish(&none, 1, nullptr, topic, "x"), 0);
  EXPECT_EQ(MqttPublishRaw(&none, 0, 0, topic, "x", 1), 0);
  CloseMqttClient(&none);
  CloseMqttClient(nullptr);
}

TEST_F(MqttClientTest, LostBrokerIsReportedOnceAndClosesFromAnyThread) {
  auto service = std::make_unique<LayerClient>();
  ASSERT_TRUE(service->WaitConnected());
  EXPECT_NE(MqttClientExists(&service->record_), 0);
  broker_->Stop();
  EXPECT_TRUE(service->observed_.WaitUntil([&] { return service->observed_.failed > 0; }));
  // The broker is back before the pause, so a client that tried to reconnect by itself would
  // succeed and raise the connected count to 2.
  ASSERT_TRUE(broker_->Start());
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard<std::mutex> l(service->observed_.lock);
    EXPECT_EQ(service->observed_.failed, 1);
    EXPECT_EQ(service->observed_.connected, 1);  // dormant: no reconnect of its own
  }
  // Two threads close at once; both return only when the client is gone.
  std::thread other([&] { CloseMqttClient(&service->record_); });
  CloseMqttClient(&service->record_);
  // Checked before the join: this thread's close has returned, so the client must be gone even if
  // the other thread was the one that took it down.
  EXPECT_EQ(MqttClientExists(&service->record_), 0);
  other.join();
  EXPECT_EQ(MqttClientExists(&service->record_), 0);
}

TEST_F(MqttClientTest, CloseIsPromptInEveryState) {
  // No state of the client holds a close up for longer than a turn of its
  // loop: no library sleep, no reconnect delay.
  struct Case {
    const char* label;
    // Brings the client into the state to be closed. An ASSERT that fails in here leaves only the
    // lambda, so the close is still timed.
    std::function<void(LayerClient&)> reach;
  };
  const Case cases[] = {
      {"connecting", [](LayerClient&) {}},
      {"connected", [](LayerClient& c) { ASSERT_TRUE(c.WaitConnected()); }},
      {"failed", [](LayerClient& c) {
         ASSERT_TRUE(c.WaitConnected());
         broker_->Stop();
         ASSERT_TRUE(c.observed_.WaitUntil([&] { return c.observed_.failed > 0; }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LayerClient service;
    c.reach(service);
    const auto before = std::chrono::steady_clock::now();
    CloseMqttClient(&service.record_);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(MqttClientExists(&service.record_), 0);
    // Only the failed case stops the broker; the next case or test needs it running.
    if (!broker_->Running()) {
      ASSERT_TRUE(broker_->Start());
    }
  }
}

TEST_F(MqttClientTest, UnreachableBrokerIsReportedOnTheClientsThread) {
  broker_->Stop();
  {
    LayerClient service;
    EXPECT_TRUE(service.observed_.WaitUntil([&] { return service.observed_.failed > 0; }));
    // A failure does not remove the client. The record keeps it until someone closes it, here the
    // destructor at the end of the block.
    EXPECT_NE(MqttClientExists(&service.record_), 0);
  }
  // Closing from inside the failure callback empties the record at once; the
  // client's own thread frees it when the callback has returned.
  {
    auto service = std::make_unique<Observed>();
    service->close_from_callback = true;
    MqttClientRecord record{nullptr, service.get(), nullptr};
    ASSERT_NE(InitMqttClient(&record, "127.0.0.1", 1883, "close-in-callback", "u", "p", nullptr, nullptr,
                             OnConnected, OnFailed, nullptr, nullptr, OnMessage),
              0);
    EXPECT_TRUE(service->WaitUntil([&] { return service->failed > 0; }));
    // The wait above can end as soon as OnFailed has raised the count, before it has reached its
    // close. The record is therefore polled, 100 times 10 ms or about one second at most.
    for (int i = 0; i < 100 && MqttClientExists(&record) != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(MqttClientExists(&record), 0);
  }
  ASSERT_TRUE(broker_->Start());
}

TEST_F(MqttClientTest, FailedSetUpIsReportedToTheCallerAndLeavesNoClient) {
  struct Case {
    const char* label;
    MqttClientSetupStep step;
    bool broker_up;  // without one, the retry's outcome is a failure
    const char* line;
  };
  const Case cases[] = {
      {"client", MqttClientSetupStep::kCreate, true, "The client could not be created"},
      {"credentials", MqttClientSetupStep::kCredentials, true, "The credentials could not be set"},
      {"thread", MqttClientSetupStep::kThread, false, "No thread for the client"},
  };
  char user[kMqttCredentialSize] = {};
  char password[kMqttCredentialSize] = {};
  ASSERT_NE(BuildMqttLocalAccountCredentials(TestBroker::kServiceAccount, "_lcl", user, password), 0);
  OpenLocalLogCopy("mqtt_client_test");  // as the service: every local line also on standard error
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.broker_up) broker_->Stop();
    Observed observed;
    MqttClientRecord record{nullptr, &observed, nullptr};
    // One lambda for both calls, so the retry differs from the failed attempt only in the fault
    // being gone.
    auto init = [&] {
      return InitMqttClient(&record, "127.0.0.1", 1883, "setup-fault-test", user, password, nullptr, OnClientEvent,
                            OnConnected, OnFailed, nullptr, nullptr, OnMessage);
    };
    {
      // Lives only in this block, so the fault is out of the way before the retry. The injected
      // count of 1 shows that the set-up failed at the chosen step and not for some other reason.
      SetupFaultOnce fault(c.step);
      testing::internal::CaptureStderr();
      EXPECT_EQ(init(), 0);
      std::string logged = testing::internal::GetCapturedStderr();
      EXPECT_EQ(SetupFaultOnce::InjectedCount(), 1);
      EXPECT_NE(logged.find(std::string("[E] MqttClient::InitMqttClient. ") + c.line), std::string::npos) << logged;
      EXPECT_EQ(MqttClientExists(&record), 0);
    }
    // Leaves time for a stray callback; checked at once, the counts would be zero in any case.
    std::this_thread::sleep_for(300ms);
    {
      std::lock_guard<std::mutex> l(observed.lock);
      EXPECT_EQ(observed.connected + observed.failed, 0) << "no callback for a client that was never set up";
    }
    // The caller's retry works.
    ASSERT_NE(init(), 0);
    if (c.broker_up) {
      EXPECT_TRUE(observed.WaitUntil([&] { return observed.connected > 0; }));
    } else {
      EXPECT_TRUE(observed.WaitUntil([&] { return observed.failed > 0; }));
    }
    // Has to come before the end of the turn, when the record and the Observed its callbacks write
    // to are destroyed.
    CloseMqttClient(&record);
    if (!c.broker_up) {
      ASSERT_TRUE(broker_->Start());
    }
  }
  CloseLocalLogCopy();
}

// One turn of an owner's reconnect cycle: the credentials, a connect, its
// outcome, the close. True when the broker accepted the connection.
bool ConnectOnce() {
  Observed observed;
  MqttClientRecord record{nullptr, &observed, nullptr};
  char user[kMqttCredentialSize] = {};
  char password[kMqttCredentialSize] = {};
  if (BuildMqttLocalAccountCredentials(TestBroker::kServiceAccount, "_lcl", user, password) == 0) return false;
  if (InitMqttClient(&record, "127.0.0.1", 1883, "reason-test", user, password, nullptr, nullptr, OnConnected,
                     OnFailed, nullptr, nullptr, nullptr) == 0) {
    return false;
  }
  // Ends at whichever outcome comes first. The result is not needed: after a timeout connected is
  // still 0, and the function returns false as for a refusal.
  observed.WaitUntil([&] { return observed.connected + observed.failed > 0; });
  bool connected = false;
  {
    std::lock_guard<std::mutex> l(observed.lock);
    connected = observed.connected > 0;
  }
  CloseMqttClient(&record);
  return connected;
}

// Counts matches that do not overlap, since each search goes on behind the last match: "aa" is
// found twice in "aaaa", not three times. The part must not be empty, or the search would stay at
// the same place for ever.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Puts the service's secret file back however the test ends.
class SecretFileRestorer {
 public:
  SecretFileRestorer()
      : file_(TestBroker::SecretFile(TestBroker::kServiceAccount)),
        secret_(TestBroker::Secret(TestBroker::kServiceAccount)) {}
  ~SecretFileRestorer() {
    // The test may have left a folder under this name, and a file cannot be written over it. On an
    // ordinary file rmdir fails and changes nothing.
    rmdir(file_.c_str());
    WriteText(file_, secret_);
  }
  SecretFileRestorer(const SecretFileRestorer&) = delete;
  SecretFileRestorer& operator=(const SecretFileRestorer&) = delete;
  const std::string& file() const { return file_; }
  const std::string& secret() const { return secret_; }

 private:
  std::string file_;
  std::string secret_;
};

TEST_F(MqttClientTest, WhyThereIsNoConnectionIsLoggedOncePerChangeOfReason) {
  SecretFileRestorer restore;
  const std::string& file = restore.file();
  const std::string wrong = "not-the-secret-4711";
  const std::string unreadable =
      "[E] MqttClient::BuildMqttLocalAccountCredentials. Cannot read the secret file " + file + ": ";
  const std::string unreachable =
      "[E] MqttClient::Connect. The broker at 127.0.0.1:1883 is not reachable: Connection refused\n";
  struct Case {
    const char* label;
    std::function<void()> make;
    std::string line;
  };
  // The order matters, as each case starts from what the one before left: the folder takes the
  // place of the removed file and has to go before the empty file is written. The long secret has
  // 19 + 64 = 83 bytes and begins with the wrong one, so the search for that text also finds a
  // shortened copy in the log. The last case puts the right secret back, so only the broker is
  // missing.
  const Case cases[] = {
      {"missing secret file", [&] { std::remove(file.c_str()); }, unreadable + "No such file or directory\n"},
      {"secret file is a folder", [&] { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); }, unreadable + "Is a directory\n"},
      {"empty secret file", [&] { rmdir(file.c_str()), WriteText(file, ""); }, unreadable + "it is empty\n"},
      {"secret over 63 bytes", [&] { WriteText(file, wrong + std::string(64, 'x')); },
       unreadable + "it is longer than one line of 63 bytes\n"},
      {"wrong secret", [&] { WriteText(file, wrong); },
       "[E] MqttClient::OnConnect. The broker at 127.0.0.1:1883 refused user Updater_lcl: not authorised (CONNACK 5)\n"},
      {"no broker", [&] { WriteText(file, restore.secret()), broker_->Stop(); }, unreachable},
  };
  OpenLocalLogCopy("mqtt_client_test");  // as the service: every local line also on standard error
  ASSERT_TRUE(ConnectOnce());  // forgets whatever an earlier test left
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.make();
    testing::internal::CaptureStderr();
    // Three turns fail for the same reason, and the checks below allow one line for it and no
    // other error line. Repeats have to stay silent across separate clients, since every turn
    // builds a new one.
    for (int turn = 0; turn < 3; ++turn) EXPECT_FALSE(ConnectOnce());
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(logged, c.line), 1u) << logged;
    EXPECT_EQ(Occurrences(logged, "[E] MqttClient::"), 1u) << logged;
    EXPECT_EQ(logged.find(wrong), std::string::npos) << "a secret in the log";
  }

  // A lost connection is a reason of its own, and the connection accepted
  // before it made the broker's absence worth telling again.
  ASSERT_TRUE(broker_->Start());
  {
    LayerClient service;
    ASSERT_TRUE(service.WaitConnected());
    testing::internal::CaptureStderr();
    broker_->Stop();
    EXPECT_TRUE(service.observed_.WaitUntil([&] { return service.observed_.failed > 0; }));
    for (int turn = 0; turn < 3; ++turn) EXPECT_FALSE(ConnectOnce());
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(logged, "[E] MqttClient::Loop. Lost the connection to the broker at 127.0.0.1:1883: "),
              1u)
        << logged;
    EXPECT_EQ(Occurrences(logged, unreachable), 1u) << logged;
    // One line for the loss and one for the unreachable broker, although three attempts followed.
    EXPECT_EQ(Occurrences(logged, "[E] MqttClient::"), 2u) << logged;
  }
  ASSERT_TRUE(broker_->Start());
  CloseLocalLogCopy();
}

}  // namespace
