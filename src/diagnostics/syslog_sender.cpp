#include "diagnostics/syslog_sender.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/c_entry_boundary.h"
#include "core/unique_fd.h"
#include "diagnostics/syslog_time_stamp.h"

namespace {

constexpr int kPriorityBase = 64;  // facility code 8: what the device's servers expect
constexpr int kHighestPriority = 95;
constexpr time_t kSendTimeoutSeconds = 10;

struct AddressList {
  addrinfo* first = nullptr;
  ~AddressList() {
    if (first != nullptr) freeaddrinfo(first);
  }
};

bool Refused(const SyslogJob& job) {
  const SyslogConfig& c = job.config;
  return (c.protocol != "udp" && c.protocol != "tcp") || c.port == -1 || c.server.empty() ||
         c.identity.empty() || c.level > 7 || kPriorityBase + job.severity > kHighestPriority;
}

// Opens a socket connected to the job's server, or reports why not on
// standard output and leaves `connected` closed.
bool Connect(const SyslogJob& job, UniqueFd* connected) {
  if (Refused(job)) return false;
  const bool udp = job.config.protocol == "udp";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(job.config.port) & 0xFFFFu);

  AddressList addresses;
  int rc = getaddrinfo(job.config.server.c_str(), service, &hints, &addresses.first);
  if (rc != 0) {
    std::printf("1.connect to %s failed: %s\n", job.config.server.c_str(), gai_strerror(rc));
    std::fflush(stdout);  // a console line that waits in a buffer tells nobody anything
    return false;
  }
  int last_error = 0;
  for (addrinfo* a = addresses.first; a != nullptr; a = a->ai_next) {
    UniqueFd candidate(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (candidate.get() < 0) {
      last_error = errno;
      break;
    }
    timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(candidate.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(candidate.get(), a->ai_addr, a->ai_addrlen) == 0) {
      connected->Reset(candidate.Release());
      return true;
    }
    last_error = errno;
  }
  std::printf("2.connect to %s failed: %s\n", job.config.server.c_str(), std::strerror(last_error));
  std::fflush(stdout);
  return false;
}

bool SendAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

void SendSyslogJob(const SyslogJob& job) {
  const std::string address = InterfaceAddress("eth0");
  UniqueFd connection;
  if (!Connect(job, &connection)) return;
  if (job.text.empty()) return;

  char line[kSyslogLineBufferSize];
  size_t length = FormatSyslogLine(line, job.severity, SyslogTimestamp(time(nullptr)), address,
                                   job.config.identity, job.text);
  if (job.config.protocol == "tcp") {
    SendAll(connection.get(), line, length);
  } else {
    send(connection.get(), line, length, MSG_NOSIGNAL);  // one datagram; a short send drops the line
  }
}

}  // namespace

std::string InterfaceAddress(const char* interface_name) {
  UniqueFd probe(socket(AF_INET, SOCK_DGRAM, 0));
  if (probe.get() < 0) return "";
  ifreq request{};
  std::strncpy(request.ifr_name, interface_name, IFNAMSIZ - 1);
  if (ioctl(probe.get(), SIOCGIFADDR, &request) != 0) return "";
  char text[32] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
  if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) return "";
  return text;
}

size_t FormatSyslogLine(char (&line)[kSyslogLineBufferSize], int severity, const std::string& stamp,
                        const std::string& address, const std::string& identity, const std::string& text) {
  const char* feed = (!text.empty() && text.back() == '\n') ? "" : "\n";
  int length = std::snprintf(line, sizeof line, "<%d>%s %s %s: %s%s", kPriorityBase + severity, stamp.c_str(),
                             address.c_str(), identity.c_str(), text.c_str(), feed);
  if (length < 0) return 0;
  if (static_cast<size_t>(length) >= sizeof line) {
    length = static_cast<int>(sizeof line - 1);
    line[length - 1] = '\n';
  }
  return static_cast<size_t>(length);
}

void RunSyslogSender(std::unique_ptr<SyslogJob> job) noexcept {
  // The sender's thread is an entry of its own: out of memory here only loses
  // the line. The boundary logs locally, so no new remote line follows.
  if (job) RunCEntry("RunSyslogSender", [&job] { SendSyslogJob(*job); });
}
