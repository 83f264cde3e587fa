#pragma once
// The device's MQTT client calls, in C style, on libmosquitto (1.6 or later).
//
// A client is addressed by a MqttClientRecord owned by the caller. The
// library keeps its client in the record's first word; the caller puts
// whatever it needs into the second word (MqttConnection: a pointer back to
// itself) and leaves the third at zero. Every callback receives the record.
//
// Broker: the local broker on 127.0.0.1, port 1883, clean sessions, MQTT
// 3.1.1, TCP_NODELAY on the client socket (a 64 KiB request answered by 4
// bytes would otherwise wait on Nagle's algorithm and delayed ACKs).
//
// The seven callbacks, in the order InitMqttClient takes them:
//   1 log          a library log line (the text is not passed)
//   2 client event the broker granted a subscription (SUBACK): the topics of
//                  the last MqttSubscribe are live from now on
//   3 connected    the broker accepted the connection (CONNACK 0)
//   4 failed       the connection could not be made, was refused, or was
//                  lost. Reported once per client; the client's thread then
//                  ends and the client stays without a connection (the
//                  library does not reconnect by itself) until it is closed.
//   5 published    the broker took a message that this client published
//   6 unsubscribed an unsubscribe was acknowledged (never asked for here)
//   7 message      a message arrived; its record is the second argument
// Why a connection fails is told to the local log and its copy on standard
// error ("[E] MqttClient::..."), once per change of reason for the process,
// however often the owner retries: the secret file that cannot be read (its
// path and why, never its content), the broker refusing the user (its
// CONNACK code), the broker not reachable (the error of the connect), a
// connection lost. A connection that the broker accepts forgets the reason,
// so the next failure is told again.
//
// Each client is a small state machine (setting up, connecting, connected,
// failed, closing) with a thread of its own that runs the library's loop in
// turns of at most 100 ms: every callback runs there, never on the thread
// that called InitMqttClient, and only while connecting or connected. The
// thread ends by itself at a failure and at a close; nothing in it sleeps
// longer than one turn. Once CloseMqttClient has begun, no further callback
// starts.

// The constants of the calls:
//   MqttSubscribe (client, qos, ...): the highest QoS the broker may deliver
//     with. The service passes 0: a connected loopback session does not lose
//     QoS 0 messages, clean sessions would not keep QoS 1 ones over a
//     reconnect anyway, and the chunk protocol answers every block, so the
//     sender notices a loss.
//   MqttPublish (client, qos, message_id, ...): qos 1 (the status texts
//     "Success", "Restart" and the errors must reach the broker), not
//     retained (a late subscriber must not see an old status); message_id, if
//     not null, receives the message id.
//   MqttPublishRaw (client, qos, retain, ...): qos 0 and retain 0 for the
//     4-byte chunk responses, which are only useful at once.
//
// A message payload handed to callback 7 is followed by a zero byte that its
// size does not count: libmosquitto allocates every received payload with
// one extra byte set to zero (checked by the tests under AddressSanitizer); an
// empty payload is handed over as a pointer to an empty text, never null. The
// payload and topic are valid only during the callback.
//
// Thread rules: every call may be made from any thread. CloseMqttClient
// waits for a callback in flight and for the client's thread to end before
// it frees the client; asked from one of the client's own callbacks, it
// empties the record at once and the thread frees the client when the
// callback has returned. All calls return nonzero on success and throw
// nothing. An exception that escapes a callback is caught at the library's
// edge, logged locally ("MqttClient::<callback>. Unexpected exception: ...")
// and taken as the callback's return.

#include <cstdint>

struct MqttClientRecord {
  void* library;  // the library's client for this record; null when none
  void* owner;    // the caller's back pointer, never touched by the library
  void* reserved; // zero
};
static_assert(sizeof(MqttClientRecord) == 3 * sizeof(void*), "the client record is three words");

struct MqttMessageRecord {
  const char* topic;
  const void* payload;  // followed by a zero byte not counted in size
  int32_t size;
};

using MqttEventCallback = void (*)(MqttClientRecord* client);
using MqttMessageCallback = void (*)(MqttClientRecord* client, const MqttMessageRecord* message);

// Creates the client for the record (closing a left-over one first) and
// starts connecting in the background as client_name with user and password
// (both may be null for an anonymous client). Any callback may be null.
// Nonzero: the outcome of the connect comes through the callbacks. 0: the
// client could not be set up (no memory, the library refused the client or
// its credentials, or its thread could not be started), a line
// "MqttClient::InitMqttClient. ..." went to the local log, no callback comes
// for it, and the record holds no new client; the caller retries.
int InitMqttClient(MqttClientRecord* client, const char* host, int port, const char* client_name,
                   const char* user, const char* password, MqttEventCallback on_log,
                   MqttEventCallback on_client_event, MqttEventCallback on_connected,
                   MqttEventCallback on_failed, MqttEventCallback on_published,
                   MqttEventCallback on_unsubscribed, MqttMessageCallback on_message) noexcept;

// Nonzero while the library holds a client for the record (also while it is
// being closed).
int MqttClientExists(MqttClientRecord* client) noexcept;

// Subscribes count topics with the given QoS. With no topics it sends
// nothing and succeeds.
int MqttSubscribe(MqttClientRecord* client, int qos, int count, const char* const* topics) noexcept;

// Publishes the zero-terminated text (without its zero) as the payload.
int MqttPublish(MqttClientRecord* client, int qos, int* message_id, const char* topic, const char* text) noexcept;

// Publishes exactly size bytes of data as the payload.
int MqttPublishRaw(MqttClientRecord* client, int qos, int retain, const char* topic, const void* data,
                   int32_t size) noexcept;

// Disconnects, ends the client's thread and frees the record's client,
// within one turn of its loop. Safe when none exists and when called from
// several threads at once: each call returns only when the client is gone,
// or (asked from the client's own callback) once the record is empty and
// the thread is bound to free it.
void CloseMqttClient(MqttClientRecord* client) noexcept;

// Buffers of BuildMqttLocalAccountCredentials.
constexpr int kMqttCredentialSize = 64;

// Builds the credentials of a local account: user := account + suffix, and
// password := the secret kept in the file "<account><suffix>.secret" in the
// credentials directory (device_paths::kCredentialsDir, on the device
// /etc/updater/mqtt), one line of at most 63 bytes (a trailing line feed is
// not part of it). Both buffers hold kMqttCredentialSize bytes. Returns 0 and
// leaves the buffers untouched when the account name is empty or holds "/",
// the user name does not fit, or the file is missing, unreadable, empty or
// too long; why is told to the local log as above. The secret is never logged
// or printed.
int BuildMqttLocalAccountCredentials(const char* account, const char* suffix, char* user, char* password) noexcept;
