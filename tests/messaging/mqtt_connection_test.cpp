// The service's MQTT connection against a real broker: subscription and
// dispatch, publishing, the reconnect cycle, and handlers that come and go
// while messages arrive.
#include "messaging/mqtt_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/log.h"
#include "messaging/topic_handler.h"
#include "support/mqtt_setup_fault.h"
#include "support/broker.h"
#include "support/mqtt_test_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Topic texts live for the whole run. The second "put" is another pointer
// to the same text.
const char kPut[] = "updater/camera/chunk/put";
const char kPutAgain[] = "updater/camera/chunk/put";
const char kSyslog[] = "settings/syslog/get";
const char kResponse[] = "updater/camera/chunk/response";
const char kStatus[] = "updater/camera/status";

// Every log line with its time, through the log observer.
class LogWatch {
 public:
  LogWatch() {
    Clear();
    SetLogObserver(&Observe);
  }
  ~LogWatch() { SetLogObserver(nullptr); }

  static void Clear() {
    std::lock_guard<std::mutex> l(lock_);
    lines_.clear();
  }
  static std::vector<Clock::time_point> Times(const std::string& text) {
    std::lock_guard<std::mutex> l(lock_);
    std::vector<Clock::time_point> times;
    for (const auto& line : lines_) {
      if (line.text == text) times.push_back(line.time);
    }
    return times;
  }
  static size_t Count(const std::string& text) { return Times(text).size(); }
  static bool WaitFor(const std::string& text, size_t count, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (Count(text) >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return Count(text) >= count;
  }
  static std::vector<int> Severities(const std::string& text) {
    std::lock_guard<std::mutex> l(lock_);
    std::vector<int> severities;
    for (const auto& line : lines_) {
      if (line.text == text) severities.push_back(line.severity);
    }
    return severities;
  }
  static size_t Total() {
    std::lock_guard<std::mutex> l(lock_);
    return lines_.size();
  }

 private:
  struct Line {
    Clock::time_point time;
    int severity;
    std::string text;
  };
  static void Observe(int severity, const char* text) {
    std::lock_guard<std::mutex> l(lock_);
    lines_.push_back({Clock::now(), severity, text});
  }
  static std::mutex lock_;
  static std::vector<Line> lines_;
};
std::mutex LogWatch::lock_;
std::vector<LogWatch::Line> LogWatch::lines_;

// A handler that records what it gets.
class RecordingHandler : public TopicHandler {
 public:
  RecordingHandler(MqttConnection& connection, TopicSet topics)
      : TopicHandler(std::move(topics)), connection_(&connection) {
    connection_->Register(this);
  }
  ~RecordingHandler() override { Leave(); }
  // Deregisters. A derived handler calls it first in its own destructor:
  // dispatch must not reach an object whose derived part is gone.
  void Leave() {
    if (connection_ != nullptr) connection_->Deregister(this);
    connection_ = nullptr;
  }
  // For a handler that outlives its connection.
  void ForgetConnection() { connection_ = nullptr; }

  int OnMessage(const char* topic, const void* payload, int32_t size) override {
    const char* bytes = static_cast<const char*>(payload);
    std::lock_guard<std::mutex> l(lock_);
    received_.push_back({topic, std::string(bytes, bytes + size)});
    zero_after_.push_back(bytes[size] == '\0');
    changed_.notify_all();
    return 1;
  }
  void OnConnected() override {
    std::lock_guard<std::mutex> l(lock_);
    ++connected_;
    changed_.notify_all();
  }
  void OnClientEvent() override {
    std::lock_guard<std::mutex> l(lock_);
    ++client_events_;
    changed_.notify_all();
  }

  bool WaitMessages(size_t count, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> l(lock_);
    return changed_.wait_for(l, timeout, [&] { return received_.size() >= count; });
  }
  // Connected and the broker granted the subscription (if any).
  bool WaitReady(int connects, bool subscribes, std::chrono::milliseconds timeout = 10000ms) {
    std::unique_lock<std::mutex> l(lock_);
    return changed_.wait_for(l, timeout,
                             [&] { return connected_ >= connects && (!subscribes || client_events_ >= connects); });
  }
  std::vector<std::pair<std::string, std::string>> Received() {
    std::lock_guard<std::mutex> l(lock_);
    return received_;
  }
  std::vector<bool> ZeroAfter() {
    std::lock_guard<std::mutex> l(lock_);
    return zero_after_;
  }
  int Connects() {
    std::lock_guard<std::mutex> l(lock_);
    return connected_;
  }

 private:
  MqttConnection* connection_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> received_;
  std::vector<bool> zero_after_;
  int connected_ = 0;
  int client_events_ = 0;
};

// Lists a topic so that it is subscribed, but takes no message.
class DeafHandler : public RecordingHandler {
 public:
  using RecordingHandler::RecordingHandler;
  ~DeafHandler() override { Leave(); }
  bool HandlesTopic(const char*) const override { return false; }
};

// The topics of every SUBSCRIBE that the service's client sent, from the
// broker's log ("Received SUBSCRIBE from Updater_lcl", then per topic a line
// "\t<topic> (QoS n)" and a line "Updater_lcl <qos> <topic>"): the broker
// names each client by its user name.
std::vector<std::vector<std::string>> ServiceSubscriptions(const TestBroker& broker) {
  std::vector<std::vector<std::string>> subscribes;
  std::istringstream log(broker.LogText());
  bool in_subscribe = false;
  for (std::string line; std::getline(log, line);) {
    auto colon = line.find(": ");
    std::string text = colon == std::string::npos ? line : line.substr(colon + 2);
    if (text == "Received SUBSCRIBE from Updater_lcl") {
      subscribes.emplace_back();
      in_subscribe = true;
    } else if (in_subscribe && !text.empty() && text[0] == '\t') {
      subscribes.back().push_back(text.substr(1, text.find(" (QoS") - 1));
    } else if (in_subscribe && text.rfind("Updater_lcl ", 0) == 0) {
      continue;
    } else {
      in_subscribe = false;
    }
  }
  return subscribes;
}

// Runs ten times as fast as the monotonic clock, so that the reconnect
// cycle's 500 ms and 4000 ms pass in a tenth of the time where a test needs
// the cycle to turn, not its periods.
class HurriedClock : public TimerClock {
 public:
  uint32_t NowMilliseconds() const override {
    return start_ + 10 * ElapsedMilliseconds(start_, MonotonicMilliseconds());
  }

 private:
  const uint32_t start_ = MonotonicMilliseconds();
};

class MqttConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    broker_ = new TestBroker;
    ASSERT_TRUE(broker_->Ok());
  }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(broker_, nullptr);
    secret_ = TestBroker::Secret(TestBroker::kServiceAccount);
    ASSERT_FALSE(secret_.empty());
    if (!broker_->Running()) {
      ASSERT_TRUE(broker_->Start());
    }
  }
  void TearDown() override { RestoreSecret(); }

  void RemoveSecret() { std::remove(TestBroker::SecretFile(TestBroker::kServiceAccount).c_str()); }
  void RestoreSecret() {
    std::ofstream out(TestBroker::SecretFile(TestBroker::kServiceAccount), std::ios::trunc);
    out << secret_;
  }

  static TestBroker* broker_;
  std::string secret_;
  LogWatch log_;
};
TestBroker* MqttConnectionTest::broker_ = nullptr;

TEST_F(MqttConnectionTest, SubscribesEachTopicOnceAndDispatchesToEveryHandlerThatTakesIt) {
  MqttTestClient tools;
  ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);
  ASSERT_TRUE(tools.Subscribe(kResponse));
  ASSERT_TRUE(tools.Subscribe(kStatus));

  MqttConnection connection;
  RecordingHandler first(connection, {kPut, kResponse, nullptr});
  RecordingHandler second(connection, {kPutAgain, kStatus});
  RecordingHandler empty(connection, {});
  DeafHandler deaf(connection, {kSyslog, kPut});
  connection.Start(TestBroker::kServiceAccount);
  ASSERT_TRUE(first.WaitReady(1, true)) << broker_->LogText();
  ASSERT_TRUE(empty.WaitReady(1, false));
  EXPECT_EQ(LogWatch::Count("OnConnect"), 1u);
  EXPECT_EQ(LogWatch::Severities("OnConnect"), std::vector<int>{kLogInfo});

  auto subscribes = ServiceSubscriptions(*broker_);
  ASSERT_EQ(subscribes.size(), 1u) << broker_->LogText();
  // Each text once, in the order first seen over the handlers (ordered by
  // address) and their topic sets (ordered by pointer).
  std::vector<std::string> expected;
  for (const TopicHandler* h : std::set<const TopicHandler*>{&first, &second, &empty, &deaf}) {
    for (const char* topic : h->Topics()) {
      if (topic != nullptr && std::find(expected.begin(), expected.end(), topic) == expected.end()) {
        expected.push_back(topic);
      }
    }
  }
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(subscribes[0], expected) << broker_->LogText();

  // No handler takes "settings/syslog/get": dropped without a log line. The
  // chunk that follows reaches both handlers that list its topic.
  size_t lines = LogWatch::Total();
  ASSERT_TRUE(tools.Publish(kSyslog, std::string("{\"level\":1}")));
  ASSERT_TRUE(tools.Publish(kPut, std::string("chunk\0bytes", 11)));
  ASSERT_TRUE(first.WaitMessages(1));
  ASSERT_TRUE(second.WaitMessages(1));
  using Messages = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(first.Received(), (Messages{{kPut, std::string("chunk\0bytes", 11)}}));
  EXPECT_EQ(second.Received(), first.Received());
  EXPECT_EQ(first.ZeroAfter(), std::vector<bool>{true});
  EXPECT_TRUE(deaf.Received().empty());
  EXPECT_TRUE(empty.Received().empty());
  EXPECT_EQ(LogWatch::Total(), lines);

  // Text and raw publishing, byte for byte.
  const char crc[4] = {'\x01', '\0', '\x7f', '\xff'};
  EXPECT_NE(connection.PublishRaw(kResponse, crc, 4), 0);
  EXPECT_NE(connection.Publish(kStatus, "Restart"), 0);
  MqttTestMessage m;
  ASSERT_TRUE(tools.WaitForMessage(kResponse, &m));
  EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), std::string(crc, 4));
  ASSERT_TRUE(tools.WaitForMessage(kStatus, &m));
  EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), "Restart");
}

TEST_F(MqttConnectionTest, EmptyAccountNameStartsNothing) {
  MqttConnection connection;
  RecordingHandler handler(connection, {kPut});
  connection.Start("");
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(handler.Connects(), 0);
  EXPECT_EQ(LogWatch::Count("Reconnect to mqtt"), 0u);
  EXPECT_EQ(LogWatch::Count("OnConnect"), 0u);
}

TEST_F(MqttConnectionTest, BrokerRestartReconnectsAndSubscribesAgain) {
  MqttTestClient tools;
  HurriedClock clock;
  MqttConnection connection(clock);
  RecordingHandler handler(connection, {kPut});
  connection.Start(TestBroker::kServiceAccount);
  ASSERT_TRUE(handler.WaitReady(1, true));
  size_t subscribes = ServiceSubscriptions(*broker_).size();

  broker_->Stop();
  ASSERT_TRUE(LogWatch::WaitFor("Reconnect to mqtt", 1, 3000ms));
  ASSERT_TRUE(broker_->Start());
  ASSERT_TRUE(handler.WaitReady(2, true, 15000ms)) << broker_->LogText();
  EXPECT_EQ(LogWatch::Count("OnConnect"), 2u);
  auto after = ServiceSubscriptions(*broker_);
  ASSERT_EQ(after.size(), subscribes + 1);
  EXPECT_EQ(after.back(), std::vector<std::string>{kPut});
  EXPECT_EQ(LogWatch::Severities("Reconnect to mqtt").front(), kLogInfo);
  // The first tick closes the failed client, a later one connects again.
  EXPECT_GE(LogWatch::Count("Reconnect to mqtt"), 2u);
  EXPECT_LT(LogWatch::Times("Reconnect to mqtt").front(), LogWatch::Times("OnConnect").back());

  ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);
  ASSERT_TRUE(tools.Publish(kPut, std::string("after restart")));
  ASSERT_TRUE(handler.WaitMessages(1));
  EXPECT_EQ(handler.Received()[0].second, "after restart");
}

TEST_F(MqttConnectionTest, RetriesEvery500MsWithoutSecretAndConnectsOnceItAppears) {
  RemoveSecret();
  MqttConnection connection;
  RecordingHandler handler(connection, {kPut});
  connection.Start(TestBroker::kServiceAccount);
  std::this_thread::sleep_for(2300ms);
  auto ticks = LogWatch::Times("Reconnect to mqtt");
  // About four ticks in 2.3 s; generous bounds for a busy machine.
  EXPECT_GE(ticks.size(), 2u);
  EXPECT_LE(ticks.size(), 6u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 400ms);
  EXPECT_EQ(handler.Connects(), 0);

  RestoreSecret();
  auto restored = Clock::now();
  ASSERT_TRUE(handler.WaitReady(1, true, 5000ms));
  EXPECT_LT(Clock::now() - restored, 3000ms);
}

TEST_F(MqttConnectionTest, DeregisterRacesWithDelivery) {
  MqttConnection connection;
  RecordingHandler anchor(connection, {kPut});
  connection.Start(TestBroker::kServiceAccount);
  ASSERT_TRUE(anchor.WaitReady(1, true));

  MqttTestClient tools;
  ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    while (sending.load()) {
      tools.Publish(kPut, std::string(256, 'x'));
      std::this_thread::sleep_for(200us);
    }
  });

  // Handlers come and go while messages are dispatched; one that is gone
  // must never be called (AddressSanitizer and ThreadSanitizer watch).
  size_t reached = 0;
  for (int i = 0; i < 300; ++i) {
    auto handler = std::make_unique<RecordingHandler>(connection, TopicHandler::TopicSet{kPut});
    std::this_thread::sleep_for(std::chrono::microseconds(200 + (i % 7) * 300));
    reached += handler->Received().empty() ? 0u : 1u;
  }
  sending.store(false);
  sender.join();
  EXPECT_GT(reached, 0u);
  EXPECT_GT(anchor.Received().size(), 100u);
}

// Waits in OnMessage for a worker that publishes through the connection,
// as the update handler waits for a block write.
class WaitingHandler : public RecordingHandler {
 public:
  WaitingHandler(MqttConnection& connection, TopicSet topics)
      : RecordingHandler(connection, std::move(topics)), publisher_(connection) {}
  ~WaitingHandler() override { Leave(); }
  int OnMessage(const char* topic, const void* payload, int32_t size) override {
    RecordingHandler::OnMessage(topic, payload, size);
    std::thread worker([this] {
      const char crc[4] = {1, 2, 3, 4};
      publisher_.PublishRaw(kResponse, crc, 4);
      publisher_.Publish(kStatus, "Success");
    });
    worker.join();
    return 1;
  }

 private:
  MqttConnection& publisher_;
};

TEST_F(MqttConnectionTest, HandlerMayWaitForAThreadThatPublishes) {
  MqttTestClient tools;
  ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);
  ASSERT_TRUE(tools.Subscribe(kResponse));
  ASSERT_TRUE(tools.Subscribe(kStatus));
  MqttConnection connection;
  WaitingHandler handler(connection, {kPut});
  connection.Start(TestBroker::kServiceAccount);
  ASSERT_TRUE(handler.WaitReady(1, true));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tools.Publish(kPut, std::string("block")));
  MqttTestMessage m;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tools.WaitForMessage(kResponse, &m));
    ASSERT_TRUE(tools.WaitForMessage(kStatus, &m));
  }
  EXPECT_EQ(handler.Received().size(), 3u);
}

TEST_F(MqttConnectionTest, DestructionWhileConnectedOrRetryingIsPrompt) {
  MqttTestClient tools;
  ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);
  {
    auto connection = std::make_unique<MqttConnection>();
    RecordingHandler handler(*connection, {kPut});
    connection->Start(TestBroker::kServiceAccount);
    ASSERT_TRUE(handler.WaitReady(1, true));
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      while (sending.load()) tools.Publish(kPut, std::string(1024, 'y'));
    });
    ASSERT_TRUE(handler.WaitMessages(5));
    // Destroyed with the handler still registered: it forgets it.
    handler.ForgetConnection();
    auto start = Clock::now();
    connection.reset();
    EXPECT_LT(Clock::now() - start, 3000ms);
    sending.store(false);
    sender.join();
  }
  // In the retry cycle, with the broker gone.
  broker_->Stop();
  auto connection = std::make_unique<MqttConnection>();
  connection->Start(TestBroker::kServiceAccount);
  ASSERT_TRUE(LogWatch::WaitFor("Reconnect to mqtt", 1, 3000ms));
  auto start = Clock::now();
  connection.reset();
  EXPECT_LT(Clock::now() - start, 3000ms);
  size_t ticks = LogWatch::Count("Reconnect to mqtt");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(LogWatch::Count("Reconnect to mqtt"), ticks);  // nothing scheduled any more
}

TEST_F(MqttConnectionTest, DestructionRacesWithTheReconnectTick) {
  // Broker gone: every 500 ms a tick closes a failed client or connects
  // again. Destroyed around the moment of a tick, the connection must leave
  // no client or timer behind.
  broker_->Stop();
  for (int i = 0; i < 12; ++i) {
    auto connection = std::make_unique<MqttConnection>();
    connection->Start(TestBroker::kServiceAccount);
    std::this_thread::sleep_for(std::chrono::milliseconds(470 + 8 * i));
    connection.reset();
  }
  size_t ticks = LogWatch::Count("Reconnect to mqtt");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(LogWatch::Count("Reconnect to mqtt"), ticks);
}

TEST_F(MqttConnectionTest, FailedClientSetUpEntersTheReconnectCycle) {
  struct Case {
    const char* label;
    MqttClientSetupStep step;
    bool broker_up;
  };
  const Case cases[] = {
      {"client", MqttClientSetupStep::kCreate, true},
      {"credentials", MqttClientSetupStep::kCredentials, true},
      {"thread", MqttClientSetupStep::kThread, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogWatch::Clear();
    if (!c.broker_up) broker_->Stop();
    HurriedClock clock;
    MqttConnection connection(clock);
    RecordingHandler handler(connection, {kPut});
    SetupFaultOnce fault(c.step);  // after the reconnect timer's thread is made
    connection.Start(TestBroker::kServiceAccount);
    ASSERT_TRUE(LogWatch::WaitFor("Reconnect to mqtt", 1, 3000ms));
    EXPECT_EQ(SetupFaultOnce::InjectedCount(), 1);
    if (!c.broker_up) {
      ASSERT_TRUE(broker_->Start());
    }
    // The first attempt failed, so only a reconnect tick can have connected.
    // Its "Reconnect to mqtt" line comes after the tick's connect has
    // started, so the broker's answer may be logged before it: no order.
    ASSERT_TRUE(handler.WaitReady(1, true, 15000ms)) << broker_->LogText();
    EXPECT_EQ(LogWatch::Count("OnConnect"), 1u);
  }
}

// Topics() fails once, as a subscription list that cannot grow would.
class FailingTopicsHandler : public RecordingHandler {
 public:
  using RecordingHandler::RecordingHandler;
  ~FailingTopicsHandler() override { Leave(); }
  const TopicSet& Topics() const override {
    if (fail_.exchange(false)) throw std::bad_alloc();
    return RecordingHandler::Topics();
  }

 private:
  mutable std::atomic<bool> fail_{true};
};

TEST_F(MqttConnectionTest, SubscriptionsThatCannotBeBuiltAreMadeOnTheNextConnect) {
  MqttTestClient tools;
  ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);
  HurriedClock clock;
  MqttConnection connection(clock);
  FailingTopicsHandler handler(connection, {kPut});
  connection.Start(TestBroker::kServiceAccount);
  // The first connect is dropped without OnConnected; the cycle connects
  // again and subscribes.
  ASSERT_TRUE(handler.WaitReady(1, true, 15000ms)) << broker_->LogText();
  EXPECT_EQ(handler.Connects(), 1);
  EXPECT_EQ(LogWatch::Count("OnConnect"), 2u);
  ASSERT_GE(LogWatch::Count("Reconnect to mqtt"), 1u);
  EXPECT_LT(LogWatch::Times("Reconnect to mqtt").front(), LogWatch::Times("OnConnect").back());
  ASSERT_TRUE(tools.Publish(kPut, std::string("subscribed")));
  ASSERT_TRUE(handler.WaitMessages(1));
}

// Throws on every message whose payload is "throw".
class ThrowingHandler : public RecordingHandler {
 public:
  using RecordingHandler::RecordingHandler;
  ~ThrowingHandler() override { Leave(); }
  int OnMessage(const char* topic, const void* payload, int32_t size) override {
    RecordingHandler::OnMessage(topic, payload, size);
    if (std::string(static_cast<const char*>(payload), static_cast<size_t>(size)) == "throw") throw std::runtime_error("handler failed");
    return 1;
  }
};

TEST_F(MqttConnectionTest, AHandlerThatThrowsLosesOnlyThatMessage) {
  MqttTestClient tools;
  ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);
  MqttConnection connection;
  ThrowingHandler handler(connection, {kPut});
  connection.Start(TestBroker::kServiceAccount);
  ASSERT_TRUE(handler.WaitReady(1, true));
  for (const char* payload : {"throw", "after", "throw", "last"}) ASSERT_TRUE(tools.Publish(kPut, std::string(payload)));
  ASSERT_TRUE(handler.WaitMessages(4));
  EXPECT_EQ(handler.Received().back().second, "last");
  EXPECT_EQ(LogWatch::Count("Reconnect to mqtt"), 0u) << "the connection stays up";
}

}  // namespace
