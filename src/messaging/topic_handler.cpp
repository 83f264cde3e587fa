/*
 * Default handler behaviour: notifications do nothing, and topics match by text.
 */
#include "messaging/topic_handler.h"

#include <cstring>

TopicHandler::~TopicHandler() = default;

void TopicHandler::OnClientEvent() {}

void TopicHandler::OnConnected() {}

bool TopicHandler::HandlesTopic(const char* topic) const {
  if (topic == nullptr) return false;
  for (const char* entry : topics_) {
    // Compares characters because the set orders by pointer: find() would miss equal text at
    // another address.
    if (entry != nullptr && std::strcmp(entry, topic) == 0) return true;
  }
  return false;
}

const TopicHandler::TopicSet& TopicHandler::Topics() const { return topics_; }
