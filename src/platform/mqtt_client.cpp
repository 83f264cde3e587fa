#include "platform/mqtt_client.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/c_entry_boundary.h"
#include "device_paths.h"
#include "platform/mqtt_client_fault_hooks.h"

namespace {

// libmosquitto must be initialised once per process before any client.
void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

constexpr int kKeepAliveSeconds = 30;
// The library's own reconnect is pushed far out: a failed client stays
// dormant until its owner closes it and connects afresh.
constexpr unsigned kDormantReconnectSeconds = 3600;

struct Client {
  MqttClientRecord* record = nullptr;
  mosquitto* mosq = nullptr;
  char broker[96] = {};  // "host:port", for the failure lines
  char user[kMqttCredentialSize] = {};
  bool loop_started = false;
  bool in_setup = true;         // InitMqttClient still works on it (g_records_lock)
  std::thread failure_reporter; // reports a connect refused at once
  MqttEventCallback on_log = nullptr;
  MqttEventCallback on_client_event = nullptr;
  MqttEventCallback on_connected = nullptr;
  MqttEventCallback on_failed = nullptr;
  MqttEventCallback on_published = nullptr;
  MqttEventCallback on_unsubscribed = nullptr;
  MqttMessageCallback on_message = nullptr;
  // Set when the close begins: no callback starts after it.
  std::atomic<bool> closing{false};
  // Set at the first failure: the client reports it once, then stays silent.
  std::atomic<bool> failed{false};
  // Set when the broker accepted the connect (CONNACK 0).
  std::atomic<bool> accepted{false};
};

// The records whose client is being set up or torn down. A fixed table, so
// that marking a record can never fail halfway through a set-up or a close:
// a caller waits for a free slot instead, and every holder frees its slot
// without needing another.
class BusyRecords {
 public:
  bool Contains(const MqttClientRecord* record) const {
    return std::find(slots_.begin(), slots_.end(), record) != slots_.end();
  }
  bool HasRoom() const { return Contains(nullptr); }
  // Needs HasRoom().
  void Insert(MqttClientRecord* record) { *std::find(slots_.begin(), slots_.end(), nullptr) = record; }
  void Erase(const MqttClientRecord* record) {
    for (MqttClientRecord*& slot : slots_) {
      if (slot == record) slot = nullptr;
    }
  }

 private:
  std::array<MqttClientRecord*, 16> slots_{};
};

// Guards the first word of every record, and with it every use of a client
// by the calls below. Never held while a callback runs or a loop thread is
// joined, so a callback may call back into this layer.
std::mutex g_records_lock;
std::condition_variable g_close_done;
BusyRecords g_busy;

// True once the record is free to be set up or closed (under the lock).
bool RecordAvailable(const MqttClientRecord* record) { return !g_busy.Contains(record) && g_busy.HasRoom(); }

void LogSetupFailure(const char* what) { syslog(LOG_ERR, "[E] MqttClient::InitMqttClient. %s", what); }

// Why the local account gets no connection, told to the local log once per
// change of reason: the owner's reconnect cycle retries every 500 ms or 4 s
// and would repeat the same line each time. A connection the broker accepts
// forgets the reason, so the next failure is told again. One slot for the
// process: it holds one connection to the local broker.
class FailureReason {
 public:
  __attribute__((format(printf, 2, 3))) void Tell(const char* format, ...) noexcept {
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(lock_);
    if (std::strcmp(text, last_) == 0) return;
    std::memcpy(last_, text, sizeof text);
    syslog(LOG_ERR, "[E] %s", text);
  }
  void Forget() noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    last_[0] = '\0';
  }

 private:
  static constexpr size_t kTextSize = 512;
  std::mutex lock_;
  char last_[kTextSize] = {};
};
FailureReason g_failure_reason;

// The text of an errno value; g++ always builds with the GNU strerror_r,
// which may hand back a constant text instead of filling the buffer.
const char* ErrorText(int error, char* buffer, size_t size) { return strerror_r(error, buffer, size); }

// What the broker's refusal (a CONNACK code of MQTT 3.1.1) means.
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

// The client whose callback runs on this thread, so that a close asked for
// from inside it is not made to join its own thread.
thread_local const Client* t_in_callback = nullptr;

struct CallbackScope {
  explicit CallbackScope(const Client* c) : previous(t_in_callback) { t_in_callback = c; }
  ~CallbackScope() { t_in_callback = previous; }
  const Client* previous;
};

bool Active(const Client* c) { return !c->closing.load() && !c->failed.load(); }

void ReportFailure(Client* c) {
  if (c->closing.load() || c->failed.exchange(true)) return;
  if (c->on_failed != nullptr) c->on_failed(c->record);
}

void Fire(Client* c, MqttEventCallback callback) {
  if (callback != nullptr && Active(c)) callback(c->record);
}

// The library's callbacks. Each passes the boundary: an exception from the
// owner's callback is logged there and the event counts as handled; the
// client goes on.
void OnConnect(mosquitto*, void* userdata, int rc) noexcept {
  auto* c = static_cast<Client*>(userdata);
  CallbackScope scope(c);
  RunCEntry("MqttClient::OnConnect", [c, rc] {
    if (rc != 0) {
      if (!c->closing.load()) {
        g_failure_reason.Tell("MqttClient::OnConnect. The broker at %s refused user %s: %s (CONNACK %d)", c->broker,
                              c->user[0] != '\0' ? c->user : "(anonymous)", RefusalText(rc), rc);
      }
      ReportFailure(c);
    } else {
      c->accepted.store(true);
      g_failure_reason.Forget();
      Fire(c, c->on_connected);
    }
  });
}

void OnDisconnect(mosquitto*, void* userdata, int rc) noexcept {
  auto* c = static_cast<Client*>(userdata);
  CallbackScope scope(c);
  RunCEntry("MqttClient::OnDisconnect", [c, rc] {
    // A refusal has been told by OnConnect and marked the client failed; a
    // close asked for is no failure.
    if (rc != 0 && !c->closing.load() && !c->failed.load()) {
      if (c->accepted.load()) {
        g_failure_reason.Tell("MqttClient::OnDisconnect. Lost the connection to the broker at %s: %s", c->broker,
                              mosquitto_strerror(rc));
      } else {
        g_failure_reason.Tell("MqttClient::OnDisconnect. The broker at %s is not reachable: %s", c->broker,
                              mosquitto_strerror(rc));
      }
    }
    ReportFailure(c);
  });
}

void OnSubscribe(mosquitto*, void* userdata, int, int, const int*) noexcept {
  auto* c = static_cast<Client*>(userdata);
  CallbackScope scope(c);
  RunCEntry("MqttClient::OnSubscribe", [c] { Fire(c, c->on_client_event); });
}

void OnPublish(mosquitto*, void* userdata, int) noexcept {
  auto* c = static_cast<Client*>(userdata);
  CallbackScope scope(c);
  RunCEntry("MqttClient::OnPublish", [c] { Fire(c, c->on_published); });
}

void OnUnsubscribe(mosquitto*, void* userdata, int) noexcept {
  auto* c = static_cast<Client*>(userdata);
  CallbackScope scope(c);
  RunCEntry("MqttClient::OnUnsubscribe", [c] { Fire(c, c->on_unsubscribed); });
}

void OnLog(mosquitto*, void* userdata, int, const char*) noexcept {
  auto* c = static_cast<Client*>(userdata);
  CallbackScope scope(c);
  RunCEntry("MqttClient::OnLog", [c] { Fire(c, c->on_log); });
}

void OnMessage(mosquitto*, void* userdata, const mosquitto_message* message) noexcept {
  auto* c = static_cast<Client*>(userdata);
  if (c->on_message == nullptr || !Active(c) || message == nullptr) return;
  CallbackScope scope(c);
  // libmosquitto allocates payloadlen + 1 bytes and zeroes the last one; an
  // empty payload comes as null.
  static const char kEmpty[1] = {0};
  MqttMessageRecord record{message->topic,
                           message->payload != nullptr ? message->payload : kEmpty,
                           message->payload != nullptr ? message->payloadlen : 0};
  RunCEntry("MqttClient::OnMessage", [c, &record] { c->on_message(c->record, &record); });
}

// Disconnects, joins the loop thread and frees the client. Runs outside the
// records lock, never on the client's own thread.
void TearDown(Client* c) {
  c->closing.store(true);
  {
    std::unique_lock<std::mutex> lock(g_records_lock);
    g_close_done.wait(lock, [c] { return !c->in_setup; });
  }
  if (c->failure_reporter.joinable()) c->failure_reporter.join();
  if (c->loop_started) {
    mosquitto_disconnect(c->mosq);
    // The loop thread leaves at the disconnect, after the callback it may be
    // running.
    mosquitto_loop_stop(c->mosq, false);
  }
  mosquitto_destroy(c->mosq);
  delete c;
}

// Frees a client that is no longer in any record.
void Dispose(Client* c) {
  if (c == nullptr) return;
  c->closing.store(true);
  if (t_in_callback != c) {
    TearDown(c);
    return;
  }
  // Asked from the client's own callback: its loop thread cannot join
  // itself, so a helper thread finishes once the callback has returned. No
  // further callback starts meanwhile.
  try {
    std::thread([c] { RunCEntry("MqttClient::TearDown", [c] { TearDown(c); }); }).detach();
  } catch (...) {
    // No thread: leave the client dormant rather than free it under the
    // running callback.
  }
}

Client* TakeClient(MqttClientRecord* record) {
  Client* c = static_cast<Client*>(record->library);
  record->library = nullptr;
  return c;
}

// Runs f on the record's client under the records lock; false when none.
template <typename F>
bool WithClient(MqttClientRecord* record, F f) {
  if (record == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_records_lock);
  auto* c = static_cast<Client*>(record->library);
  if (c == nullptr || c->closing.load()) return false;
  return f(c);
}

bool SafeAccountName(const char* account) {
  return account != nullptr && account[0] != '\0' && std::strchr(account, '/') == nullptr &&
         std::strcmp(account, ".") != 0 && std::strcmp(account, "..") != 0;
}

// Reads at most capacity - 1 bytes of the file. Returns 0, or the errno of
// the open or read that failed, or EFBIG when the file is longer.
int ReadSmallFile(const std::string& path, char* out, size_t capacity, size_t* length) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  size_t total = 0;
  int error = 0;
  for (;;) {
    if (total == capacity) {  // one byte more than allowed: too long
      error = EFBIG;
      break;
    }
    ssize_t n = read(fd, out + total, capacity - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  close(fd);
  if (error == 0) *length = total;
  return error;
}

// Tells why the secret file gave no secret; its content is never shown.
void TellSecretProblem(const std::string& path, int read_error, size_t length) {
  char error[128];
  const char* why = read_error == EFBIG ? "it is longer than one line of 63 bytes"
                    : read_error != 0  ? ErrorText(read_error, error, sizeof error)
                    : length == 0      ? "it is empty"
                                       : "it does not hold one line of text";
  g_failure_reason.Tell("MqttClient::BuildMqttLocalAccountCredentials. Cannot read the secret file %s: %s",
                        path.c_str(), why);
}

}  // namespace

int InitMqttClient(MqttClientRecord* client, const char* host, int port, const char* client_name,
                   const char* user, const char* password, MqttEventCallback on_log,
                   MqttEventCallback on_client_event, MqttEventCallback on_connected,
                   MqttEventCallback on_failed, MqttEventCallback on_published,
                   MqttEventCallback on_unsubscribed, MqttMessageCallback on_message) noexcept {
  if (client == nullptr || host == nullptr) return 0;
  InitLibraryOnce();

  auto* c = new (std::nothrow) Client;
  if (c == nullptr) {
    LogSetupFailure("No memory for the client");
    return 0;
  }
  c->record = client;
  std::snprintf(c->broker, sizeof c->broker, "%s:%d", host, port);
  if (user != nullptr) std::snprintf(c->user, sizeof c->user, "%s", user);
  c->on_log = on_log;
  c->on_client_event = on_client_event;
  c->on_connected = on_connected;
  c->on_failed = on_failed;
  c->on_published = on_published;
  c->on_unsubscribed = on_unsubscribed;
  c->on_message = on_message;
  c->mosq = InjectedMqttClientSetupFault(MqttClientSetupStep::kCreate)
                ? nullptr
                : mosquitto_new(client_name, /*clean_session=*/true, c);
  if (c->mosq == nullptr) {
    LogSetupFailure("The client could not be created");
    delete c;
    return 0;
  }
  mosquitto_connect_callback_set(c->mosq, OnConnect);
  mosquitto_disconnect_callback_set(c->mosq, OnDisconnect);
  mosquitto_subscribe_callback_set(c->mosq, OnSubscribe);
  mosquitto_publish_callback_set(c->mosq, OnPublish);
  mosquitto_unsubscribe_callback_set(c->mosq, OnUnsubscribe);
  mosquitto_message_callback_set(c->mosq, OnMessage);
  if (on_log != nullptr) mosquitto_log_callback_set(c->mosq, OnLog);
  mosquitto_int_option(c->mosq, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_reconnect_delay_set(c->mosq, kDormantReconnectSeconds, kDormantReconnectSeconds, false);
  if (user != nullptr && (InjectedMqttClientSetupFault(MqttClientSetupStep::kCredentials) ||
                           mosquitto_username_pw_set(c->mosq, user, password) != MOSQ_ERR_SUCCESS)) {
    LogSetupFailure("The credentials could not be set");
    mosquitto_destroy(c->mosq);
    delete c;
    return 0;
  }

  // The record is busy while the client is set up, so that a concurrent
  // close waits; calls from the new client's callbacks already find it.
  Client* left_over = nullptr;
  {
    std::unique_lock<std::mutex> lock(g_records_lock);
    g_close_done.wait(lock, [client] { return RecordAvailable(client); });
    left_over = TakeClient(client);
    g_busy.Insert(client);
    client->library = c;
  }
  Dispose(left_over);

  // The broker is on the loopback, so a refused connect shows at once; the
  // failure is then reported on a thread of the client's own, like any other.
  const int connect_result = mosquitto_connect_async(c->mosq, host, port, kKeepAliveSeconds);
  const int connect_errno = errno;
  bool connecting = connect_result == MOSQ_ERR_SUCCESS;
  if (!connecting) {
    char error[128];
    g_failure_reason.Tell("MqttClient::InitMqttClient. The broker at %s is not reachable: %s", c->broker,
                          connect_result == MOSQ_ERR_ERRNO ? ErrorText(connect_errno, error, sizeof error)
                                                           : mosquitto_strerror(connect_result));
  }
  if (connecting) connecting = mosquitto_loop_start(c->mosq) == MOSQ_ERR_SUCCESS;
  c->loop_started = connecting;
  bool reported = connecting;  // from now on, the loop reports any failure
  if (!connecting && !InjectedMqttClientSetupFault(MqttClientSetupStep::kFailureReporter)) {
    try {
      c->failure_reporter = std::thread([c] {
        CallbackScope scope(c);
        RunCEntry("MqttClient::ReportFailure", [c] { ReportFailure(c); });
      });
      reported = true;
    } catch (...) {
    }
  }

  {
    std::lock_guard<std::mutex> lock(g_records_lock);
    c->in_setup = false;
    // Nothing would ever report this client's failure: the caller hears of
    // it now, and the record holds no dormant client.
    if (!reported) client->library = nullptr;
    g_busy.Erase(client);
  }
  g_close_done.notify_all();
  if (!reported) {
    LogSetupFailure("The connect failure cannot be reported");
    Dispose(c);
    return 0;
  }
  return 1;
}

int MqttClientExists(MqttClientRecord* client) noexcept {
  if (client == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_records_lock);
  return client->library != nullptr || g_busy.Contains(client) ? 1 : 0;
}

int MqttSubscribe(MqttClientRecord* client, int qos, int count, const char* const* topics) noexcept {
  if (count < 0 || (count > 0 && topics == nullptr)) return 0;
  return WithClient(client, [&](Client* c) {
    if (count == 0) return true;
    return mosquitto_subscribe_multiple(c->mosq, nullptr, count, const_cast<char* const*>(topics), qos, 0,
                                        nullptr) == MOSQ_ERR_SUCCESS;
  }) ? 1 : 0;
}

int MqttPublish(MqttClientRecord* client, int qos, int* message_id, const char* topic,
                const char* text) noexcept {
  if (topic == nullptr || text == nullptr) return 0;
  size_t length = std::strlen(text);
  if (length > static_cast<size_t>(INT32_MAX)) return 0;
  return WithClient(client, [&](Client* c) {
    return mosquitto_publish(c->mosq, message_id, topic, static_cast<int>(length), text, qos, false) ==
           MOSQ_ERR_SUCCESS;
  }) ? 1 : 0;
}

int MqttPublishRaw(MqttClientRecord* client, int qos, int retain, const char* topic, const void* data,
                   int32_t size) noexcept {
  if (topic == nullptr || size < 0 || (size > 0 && data == nullptr)) return 0;
  return WithClient(client, [&](Client* c) {
    return mosquitto_publish(c->mosq, nullptr, topic, size, data, qos, retain != 0) == MOSQ_ERR_SUCCESS;
  }) ? 1 : 0;
}

void CloseMqttClient(MqttClientRecord* client) noexcept {
  if (client == nullptr) return;
  Client* c = nullptr;
  {
    std::unique_lock<std::mutex> lock(g_records_lock);
    if (t_in_callback != nullptr && t_in_callback == client->library) {
      c = TakeClient(client);
      lock.unlock();
      Dispose(c);
      return;
    }
    g_close_done.wait(lock, [client] { return RecordAvailable(client); });
    c = TakeClient(client);
    if (c == nullptr) return;
    c->closing.store(true);
    g_busy.Insert(client);
  }
  Dispose(c);
  {
    std::lock_guard<std::mutex> lock(g_records_lock);
    g_busy.Erase(client);
  }
  g_close_done.notify_all();
}

int BuildMqttLocalAccountCredentials(const char* account, const char* suffix, char* user,
                                     char* password) noexcept {
  if (!SafeAccountName(account) || suffix == nullptr || std::strchr(suffix, '/') != nullptr ||
      user == nullptr || password == nullptr) {
    return 0;
  }
  size_t account_length = std::strlen(account);
  size_t suffix_length = std::strlen(suffix);
  if (account_length + suffix_length >= static_cast<size_t>(kMqttCredentialSize)) return 0;

  std::string path;
  try {
    path = std::string(device_paths::kCredentialsDir) + "/" + account + suffix + ".secret";
  } catch (...) {
    return 0;
  }
  char secret[kMqttCredentialSize] = {};
  size_t length = 0;
  const int read_error = ReadSmallFile(path, secret, sizeof secret, &length);
  bool ok = read_error == 0;
  if (ok && length > 0 && secret[length - 1] == '\n') --length;
  if (ok && length > 0 && secret[length - 1] == '\r') --length;
  // One line of text: no zero byte or line break inside, and room for the
  // terminator in the caller's buffer.
  ok = ok && length > 0 && length < sizeof secret && std::memchr(secret, '\0', length) == nullptr &&
       std::memchr(secret, '\n', length) == nullptr;
  if (!ok) TellSecretProblem(path, read_error, length);
  if (ok) {
    std::memcpy(user, account, account_length);
    std::memcpy(user + account_length, suffix, suffix_length + 1);
    std::memcpy(password, secret, length);
    password[length] = '\0';
  }
  explicit_bzero(secret, sizeof secret);
  return ok ? 1 : 0;
}
