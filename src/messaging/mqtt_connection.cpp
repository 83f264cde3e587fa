#include "messaging/mqtt_connection.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/c_entry_boundary.h"
#include "diagnostics/log.h"
#include "messaging/topic_handler.h"

namespace {
constexpr const char* kBrokerHost = "127.0.0.1";
constexpr int kBrokerPort = 1883;
constexpr const char* kCredentialSuffix = "_lcl";
constexpr uint32_t kRetryPeriodMs = 500;
constexpr uint32_t kReconnectPeriodMs = 4000;
constexpr int kSubscribeQos = 0;
constexpr int kTextQos = 1;
constexpr int kRawQos = 0;
constexpr int kRawRetain = 0;
}  // namespace

MqttConnection::MqttConnection(const TimerClock& clock)
    : client_{nullptr, this, nullptr},
      account_{},
      closing_(false),
      reconnect_timer_(
          std::make_unique<OneShotTimer>(kReconnectPeriodMs, &MqttConnection::ReconnectTick, this, clock)) {}

MqttConnection::~MqttConnection() {
  closing_.store(true);
  connected_.store(false);
  // A tick in progress may still connect; once it is done, every later one
  // sees the closing flag and neither connects nor touches the timer.
  { std::lock_guard<std::mutex> wait_for_tick(tick_lock_); }
  // Joins the client's loop thread: a callback in flight finishes first, and
  // none starts after it.
  CloseMqttClient(&client_);
  reconnect_timer_.reset();  // stops and joins the timer's thread
  std::lock_guard<std::mutex> lock(handlers_lock_);
  handlers_.clear();
}

void MqttConnection::Register(TopicHandler* handler) {
  if (handler == nullptr) return;
  std::lock_guard<std::mutex> lock(handlers_lock_);
  handlers_.insert(handler);
}

void MqttConnection::Deregister(TopicHandler* handler) {
  std::lock_guard<std::mutex> lock(handlers_lock_);
  handlers_.erase(handler);
}

void MqttConnection::Start(const char* account) {
  if (account == nullptr) account = "";
  std::strncpy(account_, account, sizeof account_ - 1);
  account_[sizeof account_ - 1] = '\0';
  if (!closing_.load() && account_[0] != '\0') Connect();
}

int MqttConnection::Publish(const char* topic, const char* text) {
  return MqttPublish(&client_, kTextQos, nullptr, topic, text);
}

int MqttConnection::PublishRaw(const char* topic, const void* data, int32_t size) {
  return MqttPublishRaw(&client_, kRawQos, kRawRetain, topic, data, size);
}

void MqttConnection::Connect() {
  char user[kMqttCredentialSize];
  char password[kMqttCredentialSize];
  std::memset(user, 0, sizeof user);
  std::memset(password, 0, sizeof password);
  if (BuildMqttLocalAccountCredentials(account_, kCredentialSuffix, user, password) == 0) {
    ScheduleRetry();
    return;
  }
  // The first callback, the library's log, would do nothing here; left out,
  // the library formats no log line for every packet it sends or receives.
  int created = InitMqttClient(&client_, kBrokerHost, kBrokerPort, account_, user, password, /*on_log=*/nullptr,
                               &OnClientEventCallback, &OnConnectedCallback, &OnFailedCallback,
                               &OnPublishedCallback, &OnUnsubscribedCallback, &OnMessageCallback);
  explicit_bzero(password, sizeof password);
  // A client that could not be set up reports nothing later: retried as a
  // failed connect is.
  if (created == 0) ScheduleRetry();
}

void MqttConnection::ScheduleRetry() {
  if (closing_.load()) return;
  reconnect_timer_->SetPeriod(kRetryPeriodMs);
  reconnect_timer_->Start();
}

void MqttConnection::OnConnectedToBroker() {
  LogMessage(kLogInfo, "OnConnect");
  std::lock_guard<std::mutex> lock(handlers_lock_);
  subscriptions_.clear();
  for (TopicHandler* handler : handlers_) {
    for (const char* topic : handler->Topics()) {
      if (topic == nullptr) continue;
      bool seen = std::any_of(subscriptions_.begin(), subscriptions_.end(),
                              [topic](const char* t) { return std::strcmp(t, topic) == 0; });
      if (!seen) subscriptions_.push_back(topic);
    }
  }
  MqttSubscribe(&client_, kSubscribeQos, static_cast<int>(subscriptions_.size()),
                subscriptions_.empty() ? nullptr : subscriptions_.data());
  connected_.store(true);
  for (TopicHandler* handler : handlers_) handler->OnConnected();
}

void MqttConnection::Dispatch(const MqttMessageRecord& message) {
  const BusySince::Step step(&dispatch_busy_);
  std::lock_guard<std::mutex> lock(handlers_lock_);
  for (TopicHandler* handler : handlers_) {
    if (handler->HandlesTopic(message.topic)) handler->OnMessage(message.topic, message.payload, message.size);
  }
}

void MqttConnection::NotifyClientEvent() {
  std::lock_guard<std::mutex> lock(handlers_lock_);
  for (TopicHandler* handler : handlers_) handler->OnClientEvent();
}

MqttConnection* MqttConnection::From(MqttClientRecord* client) {
  return client != nullptr ? static_cast<MqttConnection*>(client->owner) : nullptr;
}

// The callbacks are entries from the client library: each passes the
// boundary and leaves the connection in a defined state.


void MqttConnection::OnClientEventCallback(MqttClientRecord* client) noexcept {
  MqttConnection* self = From(client);
  if (self != nullptr) RunCEntry("MqttConnection::OnClientEvent", [self] { self->NotifyClientEvent(); });
}

void MqttConnection::OnConnectedCallback(MqttClientRecord* client) noexcept {
  MqttConnection* self = From(client);
  if (self == nullptr) return;
  // A connect whose subscriptions could not be made (no memory for the
  // list) would stay deaf: the cycle closes it and the next connect
  // subscribes afresh.
  if (!RunCEntry("MqttConnection::OnConnect", [self] { self->OnConnectedToBroker(); })) self->ScheduleRetry();
}

void MqttConnection::OnFailedCallback(MqttClientRecord* client) noexcept {
  MqttConnection* self = From(client);
  if (self == nullptr) return;
  self->connected_.store(false);
  RunCEntry("MqttConnection::OnFailed", [self] { self->ScheduleRetry(); });
}

void MqttConnection::OnPublishedCallback(MqttClientRecord*) noexcept {}

void MqttConnection::OnUnsubscribedCallback(MqttClientRecord*) noexcept {}

void MqttConnection::OnMessageCallback(MqttClientRecord* client, const MqttMessageRecord* message) noexcept {
  MqttConnection* self = From(client);
  if (self == nullptr || message == nullptr) return;
  // A handler that throws loses this message; the next one is delivered.
  RunCEntry("MqttConnection::OnMessage", [self, message] { self->Dispatch(*message); });
}

void MqttConnection::ReconnectTick(void* argument) noexcept {
  auto* self = static_cast<MqttConnection*>(argument);
  std::lock_guard<std::mutex> tick(self->tick_lock_);
  // Whatever stops a tick halfway, the cycle goes on with the next one.
  if (!RunCEntry("MqttConnection::ReconnectTick", [self] { self->Reconnect(); })) self->ScheduleRetry();
}

void MqttConnection::Reconnect() {
  if (MqttClientExists(&client_) != 0) {
    connected_.store(false);
    CloseMqttClient(&client_);
    if (!closing_.load()) {
      reconnect_timer_->SetPeriod(kReconnectPeriodMs);
      reconnect_timer_->Start();
    }
  } else if (!closing_.load() && account_[0] != '\0') {
    Connect();
  }
  LogMessage(kLogInfo, "Reconnect to mqtt");
}
