/*
 * Turns libmosquitto's callback-driven client into blocking calls. A request goes to the library,
 * whose network thread later runs a callback that records the outcome in State under its lock and
 * signals the condition variable. The calling thread then wakes, looks through the records for its
 * message id or topic, and goes back to waiting until its deadline. Connecting starts the network
 * thread and disconnecting joins it. Received messages stay queued across a reconnect until they
 * are taken or cleared.
 */
#include "support/mqtt_test_client.h"

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "support/broker.h"

struct MqttTestClient::State {
  mosquitto* mosq = nullptr;
  bool loop_started = false;
  // Guards the fields declared below it. mosq and loop_started are used without it, by the thread
  // that calls the client's methods.
  mutable std::mutex lock;
  std::condition_variable changed;
  int connack = -1;  // -1: no answer yet
  bool connected = false;
  std::deque<int> acked_subscriptions;  // mids with their granted QoS below
  std::deque<int> granted_qos;
  std::deque<int> published;  // mids the broker took
  std::deque<MqttTestMessage> messages;
};

namespace {

using Clock = std::chrono::steady_clock;

void OnConnect(mosquitto*, void* data, int rc) {
  auto* s = static_cast<MqttTestClient::State*>(data);
  std::lock_guard<std::mutex> lock(s->lock);
  s->connack = rc;
  s->connected = rc == 0;
  s->changed.notify_all();
}

void OnDisconnect(mosquitto*, void* data, int) {
  auto* s = static_cast<MqttTestClient::State*>(data);
  std::lock_guard<std::mutex> lock(s->lock);
  s->connected = false;
  s->changed.notify_all();
}

void OnSubscribe(mosquitto*, void* data, int mid, int count, const int* granted) {
  auto* s = static_cast<MqttTestClient::State*>(data);
  std::lock_guard<std::mutex> lock(s->lock);
  s->acked_subscriptions.push_back(mid);
  // An answer without any granted entry is stored as 0x80, the SUBACK failure code, so Subscribe
  // reports it as refused. One value is pushed per mid, which keeps both queues aligned by index.
  s->granted_qos.push_back(count > 0 ? granted[0] : 0x80);
  s->changed.notify_all();
}

void OnPublish(mosquitto*, void* data, int mid) {
  auto* s = static_cast<MqttTestClient::State*>(data);
  std::lock_guard<std::mutex> lock(s->lock);
  s->published.push_back(mid);
  s->changed.notify_all();
}

void OnMessage(mosquitto*, void* data, const mosquitto_message* message) {
  auto* s = static_cast<MqttTestClient::State*>(data);
  // The library frees its message once the callback returns, so the content is copied, and this is
  // done before taking the lock.
  MqttTestMessage m;
  m.topic = message->topic;
  const auto* bytes = static_cast<const uint8_t*>(message->payload);
  // A null payload, as an empty message has, leaves the vector empty and zero_after_payload false.
  if (bytes != nullptr) {
    m.payload.assign(bytes, bytes + message->payloadlen);
    m.zero_after_payload = bytes[message->payloadlen] == 0;
  }
  m.qos = message->qos;
  m.retain = message->retain;
  std::lock_guard<std::mutex> lock(s->lock);
  s->messages.push_back(std::move(m));
  s->changed.notify_all();
}

}  // namespace

MqttTestClient::MqttTestClient(const std::string& client_id) : state_(new State) {
  static std::once_flag once;
  // The library's global initialisation runs once per process, however many clients the tests
  // create.
  std::call_once(once, [] { mosquitto_lib_init(); });
  // The library accepts a null id only together with a clean session, which is requested here.
  // state_ comes back as the data argument of the callbacks.
  state_->mosq = mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), true, state_);
  if (state_->mosq == nullptr) return;
  mosquitto_connect_callback_set(state_->mosq, OnConnect);
  mosquitto_disconnect_callback_set(state_->mosq, OnDisconnect);
  mosquitto_subscribe_callback_set(state_->mosq, OnSubscribe);
  mosquitto_publish_callback_set(state_->mosq, OnPublish);
  mosquitto_message_callback_set(state_->mosq, OnMessage);
  mosquitto_int_option(state_->mosq, MOSQ_OPT_TCP_NODELAY, 1);
  // Tests decide when to reconnect.
  mosquitto_reconnect_delay_set(state_->mosq, 3600, 3600, false);
}

MqttTestClient::~MqttTestClient() {
  // Joins the network thread first, so that no callback can still be using state_ when it is
  // deleted.
  Disconnect();
  if (state_->mosq != nullptr) mosquitto_destroy(state_->mosq);
  delete state_;
}

int MqttTestClient::Connect(const std::string& account, int timeout_ms) {
  std::string secret = TestBroker::Secret(account);
  return ConnectWith(TestBroker::User(account).c_str(), secret.c_str(), timeout_ms);
}

int MqttTestClient::ConnectWith(const char* user, const char* password, int timeout_ms) {
  if (state_->mosq == nullptr) return -1;
  Disconnect();
  {
    // Reset after the old thread has ended and before the new one starts. A 0 left from an earlier
    // connection would otherwise satisfy the wait below at once.
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->connack = -1;
  }
  mosquitto_username_pw_set(state_->mosq, user, password);
  // This only begins the connection; the network thread started below completes it and receives
  // the CONNACK. 30 is the keepalive in seconds.
  if (mosquitto_connect_async(state_->mosq, TestBroker::kHost, TestBroker::kPort, 30) != MOSQ_ERR_SUCCESS) {
    return -1;
  }
  if (mosquitto_loop_start(state_->mosq) != MOSQ_ERR_SUCCESS) return -1;
  state_->loop_started = true;
  std::unique_lock<std::mutex> lock(state_->lock);
  // The condition is checked before sleeping, so an answer that came early is not missed. After a
  // timeout connack is still -1, and the thread keeps running until the next Disconnect.
  state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return state_->connack != -1; });
  return state_->connack;
}

void MqttTestClient::Disconnect() {
  if (state_->mosq == nullptr || !state_->loop_started) return;
  mosquitto_disconnect(state_->mosq);
  // Without force this joins the thread, which ends because the disconnect was requested first.
  // The lock must not be held here: a callback waiting for it would keep the thread from ending.
  mosquitto_loop_stop(state_->mosq, false);
  state_->loop_started = false;
  std::lock_guard<std::mutex> lock(state_->lock);
  state_->connected = false;
}

bool MqttTestClient::Connected() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->connected;
}

bool MqttTestClient::Subscribe(const std::string& topic, int qos, int timeout_ms) {
  int mid = 0;
  if (mosquitto_subscribe(state_->mosq, &mid, topic.c_str(), qos) != MOSQ_ERR_SUCCESS) return false;
  std::unique_lock<std::mutex> lock(state_->lock);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The SUBACK may have arrived before the lock was taken, so the records are searched before
    // waiting. If mid 3 is at index 1, granted_qos[1] decides: 1 means success, 0x80 refusal.
    for (size_t i = 0; i < state_->acked_subscriptions.size(); ++i) {
      if (state_->acked_subscriptions[i] == mid) return state_->granted_qos[i] < 0x80;
    }
    if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  }
}

bool MqttTestClient::Publish(const std::string& topic, const void* data, size_t size, int qos, bool retain,
                             int timeout_ms) {
  int mid = 0;
  if (mosquitto_publish(state_->mosq, &mid, topic.c_str(), static_cast<int>(size), data, qos, retain) !=
      MOSQ_ERR_SUCCESS) {
    return false;
  }
  // QoS 0 has no acknowledgement, so true means only that the library accepted the message.
  if (qos == 0) return true;
  std::unique_lock<std::mutex> lock(state_->lock);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (int taken : state_->published) {
      if (taken == mid) return true;
    }
    if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  }
}

bool MqttTestClient::Publish(const std::string& topic, const std::string& text, int qos) {
  return Publish(topic, text.data(), text.size(), qos);
}

bool MqttTestClient::WaitForMessage(const std::string& topic, MqttTestMessage* out, int timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->lock);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (auto it = state_->messages.begin(); it != state_->messages.end(); ++it) {
      // The topic is compared literally, so a wildcard filter finds nothing here. Messages on
      // other topics stay queued in their order, and a null out discards the match.
      if (it->topic == topic) {
        if (out != nullptr) *out = std::move(*it);
        state_->messages.erase(it);
        return true;
      }
    }
    if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  }
}

bool MqttTestClient::WaitForNext(MqttTestMessage* out, int timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->lock);
  if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !state_->messages.empty(); }))
    return false;
  if (out != nullptr) *out = std::move(state_->messages.front());
  state_->messages.erase(state_->messages.begin());
  return true;
}

size_t MqttTestClient::Pending() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->messages.size();
}

void MqttTestClient::ClearMessages() {
  std::lock_guard<std::mutex> lock(state_->lock);
  state_->messages.clear();
}
