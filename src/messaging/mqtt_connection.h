#pragma once
// The one MQTT connection of the process.
//
// It holds the service account, connects to the local broker with that
// account's credentials and keeps reconnecting, subscribes the topics of its
// handlers at every connect (each topic once, in first-seen order), hands
// each message to every handler that takes its topic, and publishes text or
// raw bytes.
//
// Reconnect cycle: when a connection fails or is lost the reconnect timer
// fires after 500 ms, closes the failed client, waits 4000 ms more and
// connects again with fresh credentials; when the credentials cannot be built
// or the client cannot be set up it retries every 500 ms. Each tick logs
// "Reconnect to mqtt". A connect whose subscriptions could not be made is
// taken as failed, so that the next connect subscribes.
//
// Every entry from the client library and the timer (the callbacks, the
// reconnect tick) passes the noexcept boundary of core/c_entry_boundary.h:
// a handler that throws from OnMessage loses that message, nothing more.
//
// Threads: Start and destruction on the main thread; callbacks on the
// client's loop thread; the reconnect tick on the timer's thread; Publish and
// PublishRaw from any thread. The handler set is guarded by a lock that
// dispatch holds while it calls the handlers, so Deregister returns only
// when no call into that handler is in flight any more. Hence a handler must
// not call Register or Deregister from its own callbacks, and whatever
// Deregister's caller holds must not be needed by a handler's OnMessage to
// return. Publish and PublishRaw never take that lock, so a handler may wait
// in OnMessage for a thread that publishes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/busy_since.h"
#include "core/timer.h"
#include "platform/mqtt_client.h"

class TopicHandler;

class MqttConnection {
 public:
  // Idle: no handlers, no account, reconnect timer created and stopped. The
  // reconnect timer measures its periods on clock (a test may hurry it).
  explicit MqttConnection(const TimerClock& clock = MonotonicTimerClock());
  // Marks itself closing, closes the client (waiting for a callback in
  // flight), stops the reconnect timer and forgets its handlers.
  ~MqttConnection();

  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  void Register(TopicHandler* handler);
  void Deregister(TopicHandler* handler);

  // Copies the account name (at most 255 characters) and, unless it is
  // empty, begins to connect. Called once.
  void Start(const char* account);

  // Publishes the text (QoS 1, not retained). Nonzero when handed over.
  int Publish(const char* topic, const char* text);
  // Publishes exactly size bytes (QoS 0, not retained). Nonzero when handed over.
  int PublishRaw(const char* topic, const void* data, int32_t size);

  // How long the message in dispatch has been with its handlers (ms); 0
  // when none is. A chunk waits there for the block before it.
  int64_t DispatchBusyForMs() const { return dispatch_busy_.BusyForMs(); }

  // True from the broker's acceptance of a connect until that connection
  // fails or its client is closed: says why a publish was not taken.
  bool Connected() const { return connected_.load(); }

 private:
  void Connect();
  void Reconnect();  // the reconnect tick's work, under tick_lock_
  void ScheduleRetry();
  void OnConnectedToBroker();
  void Dispatch(const MqttMessageRecord& message);
  void NotifyClientEvent();

  static MqttConnection* From(MqttClientRecord* client);
  static void OnClientEventCallback(MqttClientRecord* client) noexcept;
  static void OnConnectedCallback(MqttClientRecord* client) noexcept;
  static void OnFailedCallback(MqttClientRecord* client) noexcept;
  static void OnPublishedCallback(MqttClientRecord* client) noexcept;
  static void OnUnsubscribedCallback(MqttClientRecord* client) noexcept;
  static void OnMessageCallback(MqttClientRecord* client, const MqttMessageRecord* message) noexcept;
  static void ReconnectTick(void* self) noexcept;

  MqttClientRecord client_;
  std::set<TopicHandler*> handlers_;
  std::mutex handlers_lock_;  // held by Register, Deregister and every dispatch
  char account_[256];
  std::atomic<bool> closing_;
  std::atomic<bool> connected_{false};
  std::unique_ptr<OneShotTimer> reconnect_timer_;
  std::mutex tick_lock_;  // held by each reconnect tick; destruction waits for it
  std::vector<const char*> subscriptions_;  // rebuilt at each connect, under handlers_lock_
  BusySince dispatch_busy_;
};
