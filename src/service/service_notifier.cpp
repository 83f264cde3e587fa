#include "service/service_notifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "diagnostics/log.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A positive decimal number, or 0.
int64_t ParsePositive(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  return (errno == 0 && *end == '\0' && value > 0) ? value : 0;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@') || std::strlen(path) >= sizeof(sockaddr_un::sun_path))
    return;
  socket_path_ = path;
  socket_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The watchdog is this process's only when systemd names no other.
  const int64_t pid = ParsePositive(std::getenv("WATCHDOG_PID"));
  if (pid == 0 || pid == ::getpid()) watchdog_period_ms_ = ParsePositive(std::getenv("WATCHDOG_USEC")) / 1000;
}

void ServiceNotifier::Alive(int64_t longest_step_ms) {
  if (watchdog_period_ms_ <= 0 || longest_step_ms >= watchdog_period_ms_) return;
  const int64_t now = NowMs();
  if (last_ping_ms_ != 0 && now - last_ping_ms_ < watchdog_period_ms_ / 2) return;
  last_ping_ms_ = now;
  Send("WATCHDOG=1");
}

void ServiceNotifier::Send(const char* state) {
  if (socket_path_.empty()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract socket
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path_.size());
  if (socket_.ok() && ::sendto(socket_.get(), state, std::strlen(state), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), length) >= 0)
    return;
  if (send_failure_logged_) return;
  send_failure_logged_ = true;
  LogMessage(kLogError, "ServiceNotifier. Cannot tell the service manager %s at %s: %s", state, socket_path_.c_str(),
             std::strerror(errno));
}
