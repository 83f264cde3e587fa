#pragma once
// The owner's wiring of one handler to the connection: registered once both
// are built, deregistered before either goes. Declared after both, so that
// it goes first; deregistering waits for a dispatch still running in the
// handler, so no message reaches a handler that is being destroyed.

#include "messaging/mqtt_connection.h"
#include "messaging/topic_handler.h"

class HandlerRegistration {
 public:
  HandlerRegistration(MqttConnection* connection, TopicHandler* handler) : connection_(connection), handler_(handler) {
    connection_->Register(handler_);
  }
  ~HandlerRegistration() { connection_->Deregister(handler_); }
  HandlerRegistration(const HandlerRegistration&) = delete;
  HandlerRegistration& operator=(const HandlerRegistration&) = delete;

 private:
  MqttConnection* connection_;
  TopicHandler* handler_;
};
