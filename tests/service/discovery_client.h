#pragma once
// The tool side of discovery: a UDP socket on 127.0.0.1 that sends datagrams
// to the responder's port and collects the replies.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "service/discovery_responder.h"

class DiscoveryClient {
 public:
  DiscoveryClient() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  ~DiscoveryClient() { close(fd_); }
  DiscoveryClient(const DiscoveryClient&) = delete;
  DiscoveryClient& operator=(const DiscoveryClient&) = delete;

  bool Send(const std::string& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(kDiscoveryPort);
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(datagram.size());
  }

  // The next reply, or false after the timeout. *from_port: the sender's port.
  bool Receive(std::string* reply, std::chrono::milliseconds timeout, uint16_t* from_port = nullptr) const {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return false;  // e.g. port unreachable while nobody listens
    reply->assign(buffer, static_cast<size_t>(n));
    if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    return true;
  }

  // Sends the request until a reply comes (the responder may not be bound yet).
  bool Ask(std::string* reply, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      Send("KORVANEX-DETECT");
      if (Receive(reply, std::chrono::milliseconds(100))) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};
