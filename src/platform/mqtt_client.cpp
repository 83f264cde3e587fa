#include "platform/mqtt_client.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/c_entry_boundary.h"
#include "core/local_log.h"
#include "platform/mqtt_failure_reason.h"

// Only the calls of 1.6 are used, and none of the library's own threads or
// reconnect delays: the client runs its loop on a thread of its own.
static_assert(LIBMOSQUITTO_VERSION_NUMBER >= 1006000, "libmosquitto 1.6 or later");

namespace {

constexpr int kKeepAliveSeconds = 30;
// The longest one turn of the loop waits for the socket, and so the longest
// a close waits for the thread to see it: the thread alone touches the
// connection, so a close never calls into the library beside it.
constexpr int kLoopTurnMs = 100;
// Turns given to a DISCONNECT to leave before the socket is dropped.
constexpr int kDisconnectTurns = 3;

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Setting up → connecting → connected; connecting or connected → failed;
// any → closing. Callbacks start only while connecting or connected.
enum class ClientState : int { kSettingUp, kConnecting, kConnected, kFailed, kClosing };

struct Callbacks {
  MqttEventCallback on_log, on_client_event, on_connected, on_failed, on_published, on_unsubscribed;
  MqttMessageCallback on_message;
};

class Client;
// The client whose thread this is: a close asked for from one of its
// callbacks is finished by the thread itself, which cannot join itself.
thread_local Client* t_own_client = nullptr;

// Guards the first word of every record and the closing hand-over; never
// held while a callback runs or a thread is joined, so that a callback may
// call back into this layer.
std::mutex g_lock;
std::condition_variable g_record_changed;

const char* RefusalText(int code) {
  switch (code) {
    case 1: return "unacceptable protocol version";
    case 2: return "client identifier rejected";
    case 3: return "server unavailable";
    case 4: return "bad user name or password";
    case 5: return "not authorised";
    default: return "refused";
  }
}

// The text of a library result; for MOSQ_ERR_ERRNO, of the errno.
const char* ResultText(int result, int error, char* buffer, size_t size) {
  return result == MOSQ_ERR_ERRNO ? strerror_r(error, buffer, size) : mosquitto_strerror(result);
}

class Client {
 public:
  Client(MqttClientRecord* record, const char* host, int port, const char* user, const Callbacks& callbacks)
      : record_(record), port_(port), callbacks_(callbacks) {
    std::snprintf(host_, sizeof host_, "%s", host);
    std::snprintf(broker_, sizeof broker_, "%s:%d", host, port);
    if (user != nullptr) std::snprintf(user_, sizeof user_, "%s", user);
  }
  ~Client() {
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The library's client with its callbacks and credentials; false with the
  // line to log.
  bool SetUp(const char* client_name, const char* user, const char* password, const char** failure);
  // Under g_lock, with the client in its record: starts its thread.
  bool StartThread();

  bool Usable() const {
    ClientState s = state_.load();
    return s != ClientState::kSettingUp && s != ClientState::kClosing;
  }
  mosquitto* mosq() const { return mosq_; }

  // Under g_lock. True when the caller is to finish the close (disconnect,
  // join, free); false when another thread does, or this client's own
  // thread will once its callback returns.
  bool BeginClose() {
    if (closer_claimed_) return false;
    closer_claimed_ = true;
    state_.store(ClientState::kClosing);
    if (t_own_client == this) {
      finishes_itself_ = true;
      return false;
    }
    return true;
  }
  // The thread sees the close within one turn of its loop and ends.
  void FinishClose() {
    if (has_thread_) pthread_join(thread_, nullptr);
  }

  // The library's callbacks, each through the boundary.
  static void OnConnect(mosquitto*, void* self, int rc) noexcept;
  static void OnSubscribe(mosquitto*, void* self, int, int, const int*) noexcept;
  static void OnPublish(mosquitto*, void* self, int) noexcept;
  static void OnUnsubscribe(mosquitto*, void* self, int) noexcept;
  static void OnLog(mosquitto*, void* self, int, const char*) noexcept;
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) noexcept;

 private:
  static void* ThreadEntry(void* self) noexcept;
  void Run();
  void Loop();
  void Disconnect();
  bool Live() const {
    ClientState s = state_.load();
    return s == ClientState::kConnecting || s == ClientState::kConnected;
  }
  // Connecting or connected → failed, once; false when it was not live.
  bool Fail() {
    for (ClientState s = state_.load(); s == ClientState::kConnecting || s == ClientState::kConnected;) {
      if (state_.compare_exchange_weak(s, ClientState::kFailed)) return true;
    }
    return false;
  }
  void Fire(MqttEventCallback callback, const char* entry) {
    if (callback == nullptr || !Live()) return;
    RunCEntry(entry, [this, callback] { callback(record_); });
  }

  MqttClientRecord* const record_;
  mosquitto* mosq_ = nullptr;
  char host_[64] = {};
  const int port_;
  char broker_[96] = {};  // "host:port", for the failure lines
  char user_[kMqttCredentialSize] = {};
  const Callbacks callbacks_;
  std::atomic<ClientState> state_{ClientState::kSettingUp};
  pthread_t thread_{};
  bool has_thread_ = false;       // under g_lock
  bool closer_claimed_ = false;   // under g_lock
  bool finishes_itself_ = false;  // under g_lock
};

bool Client::SetUp(const char* client_name, const char* user, const char* password, const char** failure) {
  mosq_ = mosquitto_new(client_name, /*clean_session=*/true, this);
  if (mosq_ == nullptr) {
    *failure = "The client could not be created";
    return false;
  }
  // Calls from any thread queue their packets and wake the loop.
  mosquitto_threaded_set(mosq_, true);
  mosquitto_connect_callback_set(mosq_, OnConnect);
  mosquitto_subscribe_callback_set(mosq_, OnSubscribe);
  mosquitto_publish_callback_set(mosq_, OnPublish);
  mosquitto_unsubscribe_callback_set(mosq_, OnUnsubscribe);
  mosquitto_message_callback_set(mosq_, OnMessage);
  if (callbacks_.on_log != nullptr) mosquitto_log_callback_set(mosq_, OnLog);
  if (user != nullptr && mosquitto_username_pw_set(mosq_, user, password) != MOSQ_ERR_SUCCESS) {
    *failure = "The credentials could not be set";
    return false;
  }
  return true;
}

bool Client::StartThread() {
  state_.store(ClientState::kConnecting);
  has_thread_ = pthread_create(&thread_, nullptr, &Client::ThreadEntry, this) == 0;
  if (!has_thread_) state_.store(ClientState::kSettingUp);
  return has_thread_;
}

void* Client::ThreadEntry(void* self) noexcept {
  auto* c = static_cast<Client*>(self);
  t_own_client = c;
  RunCEntry("MqttClient::Run", [c] { c->Run(); });
  bool finish_here = false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    finish_here = c->finishes_itself_;
  }
  t_own_client = nullptr;
  if (finish_here) {
    // Closed from its own callback: nobody else holds it any more.
    pthread_detach(pthread_self());
    delete c;
  }
  return nullptr;
}

void Client::Run() {
  const int connect_result = mosquitto_connect_async(mosq_, host_, port_, kKeepAliveSeconds);
  const int connect_errno = errno;
  if (connect_result == MOSQ_ERR_SUCCESS) {
    Loop();
    if (state_.load() == ClientState::kClosing) Disconnect();
  } else if (Fail()) {
    char error[128];
    TellMqttFailureReason("MqttClient::Connect. The broker at %s is not reachable: %s", broker_,
                          ResultText(connect_result, connect_errno, error, sizeof error));
  }
  // A failure is reported once, and the thread ends: the client stays
  // without a connection until its owner closes it.
  if (state_.load() == ClientState::kFailed && callbacks_.on_failed != nullptr) {
    RunCEntry("MqttClient::OnFailed", [this] { callbacks_.on_failed(record_); });
  }
}

void Client::Loop() {
  // A 64 KiB request answered by 4 bytes would otherwise wait on Nagle's
  // algorithm and delayed ACKs.
  const int socket = mosquitto_socket(mosq_);
  const int one = 1;
  if (socket >= 0) setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  while (Live()) {
    const int result = mosquitto_loop(mosq_, kLoopTurnMs, 1);
    const int error = errno;
    if (result == MOSQ_ERR_SUCCESS) continue;
    const bool was_accepted = state_.load() == ClientState::kConnected;
    if (!Fail()) break;  // refused (told by OnConnect) or closing
    char text[128];
    // A connect refused at once or only in the loop reads the same.
    TellMqttFailureReason(was_accepted ? "MqttClient::Loop. Lost the connection to the broker at %s: %s"
                                       : "MqttClient::Connect. The broker at %s is not reachable: %s",
                          broker_, ResultText(result, error, text, sizeof text));
  }
}

void Client::Disconnect() {
  if (mosquitto_disconnect(mosq_) != MOSQ_ERR_SUCCESS) return;  // no connection left
  for (int turn = 0; turn < kDisconnectTurns; ++turn) {
    if (mosquitto_loop(mosq_, kLoopTurnMs, 1) != MOSQ_ERR_SUCCESS) return;  // sent, and the socket closed
  }
}

void Client::OnConnect(mosquitto*, void* self, int rc) noexcept {
  auto* c = static_cast<Client*>(self);
  if (rc != 0) {
    if (c->Fail()) {
      TellMqttFailureReason("MqttClient::OnConnect. The broker at %s refused user %s: %s (CONNACK %d)", c->broker_,
                            c->user_[0] != '\0' ? c->user_ : "(anonymous)", RefusalText(rc), rc);
    }
    return;
  }
  ClientState connecting = ClientState::kConnecting;
  if (!c->state_.compare_exchange_strong(connecting, ClientState::kConnected)) return;
  ForgetMqttFailureReason();
  c->Fire(c->callbacks_.on_connected, "MqttClient::OnConnect");
}

void Client::OnSubscribe(mosquitto*, void* self, int, int, const int*) noexcept {
  auto* c = static_cast<Client*>(self);
  c->Fire(c->callbacks_.on_client_event, "MqttClient::OnSubscribe");
}

void Client::OnPublish(mosquitto*, void* self, int) noexcept {
  auto* c = static_cast<Client*>(self);
  c->Fire(c->callbacks_.on_published, "MqttClient::OnPublish");
}

void Client::OnUnsubscribe(mosquitto*, void* self, int) noexcept {
  auto* c = static_cast<Client*>(self);
  c->Fire(c->callbacks_.on_unsubscribed, "MqttClient::OnUnsubscribe");
}

void Client::OnLog(mosquitto*, void* self, int, const char*) noexcept {
  auto* c = static_cast<Client*>(self);
  c->Fire(c->callbacks_.on_log, "MqttClient::OnLog");
}

void Client::OnMessage(mosquitto*, void* self, const mosquitto_message* message) noexcept {
  auto* c = static_cast<Client*>(self);
  if (c->callbacks_.on_message == nullptr || !c->Live() || message == nullptr) return;
  // The library allocates payloadlen + 1 bytes and zeroes the last one; an
  // empty payload comes as null.
  static const char kEmpty[1] = {0};
  const MqttMessageRecord record{message->topic, message->payload != nullptr ? message->payload : kEmpty,
                                 message->payload != nullptr ? message->payloadlen : 0};
  RunCEntry("MqttClient::OnMessage", [c, &record] { c->callbacks_.on_message(c->record_, &record); });
}

// Takes the record's client out of it and frees it; returns when it is gone
// (or, on the client's own thread, once it is marked to finish itself).
void CloseRecord(std::unique_lock<std::mutex>& lock, MqttClientRecord* record) {
  auto* c = static_cast<Client*>(record->library);
  if (c == nullptr) return;
  if (!c->BeginClose()) {
    if (t_own_client == c) {
      if (record->library == c) record->library = nullptr;
      g_record_changed.notify_all();
      return;
    }
    g_record_changed.wait(lock, [record, c] { return record->library != c; });
    return;
  }
  lock.unlock();
  c->FinishClose();
  lock.lock();
  if (record->library == c) record->library = nullptr;
  delete c;
  g_record_changed.notify_all();
}

void LogSetupFailure(const char* what) { LocalLog(LOG_ERR, "[E] MqttClient::InitMqttClient. %s", what); }

// Runs f on the record's usable client under g_lock; false when none.
template <typename F>
bool WithClient(MqttClientRecord* record, F f) {
  if (record == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  auto* c = static_cast<Client*>(record->library);
  return c != nullptr && c->Usable() && f(c->mosq());
}

}  // namespace

int InitMqttClient(MqttClientRecord* client, const char* host, int port, const char* client_name,
                   const char* user, const char* password, MqttEventCallback on_log,
                   MqttEventCallback on_client_event, MqttEventCallback on_connected,
                   MqttEventCallback on_failed, MqttEventCallback on_published,
                   MqttEventCallback on_unsubscribed, MqttMessageCallback on_message) noexcept {
  if (client == nullptr || host == nullptr) return 0;
  InitLibraryOnce();
  const Callbacks callbacks{on_log,       on_client_event, on_connected, on_failed,
                            on_published, on_unsubscribed, on_message};
  auto* c = new (std::nothrow) Client(client, host, port, user, callbacks);
  if (c == nullptr) {
    LogSetupFailure("No memory for the client");
    return 0;
  }
  const char* failure = nullptr;
  bool ok = RunCEntry("MqttClient::InitMqttClient", false,
                      [&] { return c->SetUp(client_name, user, password, &failure); });
  if (ok) {
    std::unique_lock<std::mutex> lock(g_lock);
    // A left-over client of the record goes first.
    while (client->library != nullptr) CloseRecord(lock, client);
    client->library = c;
    ok = c->StartThread();
    if (!ok) {
      client->library = nullptr;
      failure = "No thread for the client";
    }
  }
  if (!ok) {
    LogSetupFailure(failure != nullptr ? failure : "The client could not be set up");
    delete c;
    return 0;
  }
  return 1;
}

int MqttClientExists(MqttClientRecord* client) noexcept {
  if (client == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_lock);
  return client->library != nullptr ? 1 : 0;
}

int MqttSubscribe(MqttClientRecord* client, int qos, int count, const char* const* topics) noexcept {
  if (count < 0 || (count > 0 && topics == nullptr)) return 0;
  return WithClient(client, [&](mosquitto* mosq) {
           return count == 0 || mosquitto_subscribe_multiple(mosq, nullptr, count, const_cast<char* const*>(topics),
                                                             qos, 0, nullptr) == MOSQ_ERR_SUCCESS;
         })
             ? 1
             : 0;
}

int MqttPublish(MqttClientRecord* client, int qos, int* message_id, const char* topic, const char* text) noexcept {
  if (topic == nullptr || text == nullptr) return 0;
  const size_t length = std::strlen(text);
  if (length > static_cast<size_t>(INT32_MAX)) return 0;
  return WithClient(client, [&](mosquitto* mosq) {
           return mosquitto_publish(mosq, message_id, topic, static_cast<int>(length), text, qos, false) ==
                  MOSQ_ERR_SUCCESS;
         })
             ? 1
             : 0;
}

int MqttPublishRaw(MqttClientRecord* client, int qos, int retain, const char* topic, const void* data,
                   int32_t size) noexcept {
  if (topic == nullptr || size < 0 || (size > 0 && data == nullptr)) return 0;
  return WithClient(client, [&](mosquitto* mosq) {
           return mosquitto_publish(mosq, nullptr, topic, size, data, qos, retain != 0) == MOSQ_ERR_SUCCESS;
         })
             ? 1
             : 0;
}

void CloseMqttClient(MqttClientRecord* client) noexcept {
  if (client == nullptr) return;
  std::unique_lock<std::mutex> lock(g_lock);
  CloseRecord(lock, client);
}
