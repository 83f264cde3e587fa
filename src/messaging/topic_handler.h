#pragma once
// Base class of the receivers of MQTT messages.
//
// A handler lists its topics in its topic set (texts that live for the whole
// run), registers itself with the MqttConnection at the end of its
// construction and deregisters at the start of its destruction, in the
// destructor of the most derived class: messages keep arriving on the
// client's thread until Deregister returns, and they must not reach an
// object whose derived part is already gone.

#include <cstdint>
#include <set>
#include <utility>

class TopicHandler {
 public:
  // Ordered by pointer; each pointer once.
  using TopicSet = std::set<const char*>;

  TopicHandler() = default;
  explicit TopicHandler(TopicSet topics) : topics_(std::move(topics)) {}
  virtual ~TopicHandler();

  // A message on one of the handler's topics, on the client's callback
  // thread. The payload is followed by a zero byte that size does not count
  // and is valid only during the call. The result is ignored.
  virtual int OnMessage(const char* topic, const void* payload, int32_t size) = 0;
  // The broker granted a subscription. Default: nothing.
  virtual void OnClientEvent();
  // The connection is up and the topics are being subscribed. Default: nothing.
  virtual void OnConnected();
  // True when a non-null entry of the topic set equals topic exactly.
  virtual bool HandlesTopic(const char* topic) const;
  virtual const TopicSet& Topics() const;

 protected:
  TopicSet topics_;
};
