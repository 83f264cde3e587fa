#pragma once
// A small synchronous MQTT client for tests and for playing the device's
// other services, straight on libmosquitto (independent of the service's own
// client layer, so that it can check what actually travels).
//
//   MqttTestClient client;
//   client.Connect(TestBroker::kToolsAccount);          // generated secret
//   client.Subscribe("updater/camera/status");
//   client.Publish("updater/camera/chunk/put", data, size);
//   MqttTestMessage m;
//   client.WaitForMessage("updater/camera/status", &m, 5000);

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MqttTestMessage {
  std::string topic;
  std::vector<uint8_t> payload;
  bool zero_after_payload = false;  // the byte after the payload was zero
  int qos = 0;
  bool retain = false;
};

class MqttTestClient {
 public:
  // client_id empty: a random one.
  explicit MqttTestClient(const std::string& client_id = "");
  ~MqttTestClient();

  MqttTestClient(const MqttTestClient&) = delete;
  MqttTestClient& operator=(const MqttTestClient&) = delete;

  // Connects with the account's user name and generated secret and waits for
  // the broker's answer: 0 accepted, the CONNACK code when refused, -1 when
  // there was no answer within timeout_ms.
  int Connect(const std::string& account, int timeout_ms = 5000);
  // The same with explicit credentials; user null connects anonymously.
  int ConnectWith(const char* user, const char* password, int timeout_ms = 5000);
  void Disconnect();
  bool Connected() const;

  // Subscribes and waits for the SUBACK; false when refused or no answer.
  bool Subscribe(const std::string& topic, int qos = 0, int timeout_ms = 5000);
  // Publishes; with qos 1 waits for the broker's PUBACK.
  bool Publish(const std::string& topic, const void* data, size_t size, int qos = 0,
               bool retain = false, int timeout_ms = 5000);
  bool Publish(const std::string& topic, const std::string& text, int qos = 0);

  // Waits for the next message on topic (removing it from the queue of
  // received messages); false when none came within timeout_ms.
  bool WaitForMessage(const std::string& topic, MqttTestMessage* out, int timeout_ms = 5000);
  // The same for the oldest message on any topic: messages in the order
  // they came.
  bool WaitForNext(MqttTestMessage* out, int timeout_ms = 5000);
  // Messages received so far and not yet taken.
  size_t Pending() const;
  void ClearMessages();

  struct State;  // shared with the library's callbacks

 private:
  State* state_;
};
