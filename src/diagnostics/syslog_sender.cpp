#include "diagnostics/syslog_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/c_entry_boundary.h"
#include "core/unique_fd.h"
#include "diagnostics/syslog_time_stamp.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// Waits until the socket is writable (its connect has finished one way or
// the other); false on time-out, with errno set.
bool WaitWritable(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLOUT, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  errno = ETIMEDOUT;
  return false;
}

// connect() that gives up after the time-out; the socket is blocking again
// afterwards, so that sends wait under its SO_SNDTIMEO. False with errno set.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (connect(fd, address, length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!WaitWritable(fd, timeout)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    if (error != 0) {
      errno = error;
      return false;
    }
  }
  return fcntl(fd, F_SETFL, flags) == 0;
}

// The server text as the console shows it: a control character (from a
// stored record, which no message check has seen) as \xNN, so that it
// cannot end the console line and start a forged one.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return shown;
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
    std::printf("1.connect to %s failed: %s\n", Printable(job.config.server).c_str(), gai_strerror(rc));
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
    if (ConnectWithin(candidate.get(), a->ai_addr, a->ai_addrlen, kSyslogConnectTimeout)) {
      connected->Reset(candidate.Release());
      return true;
    }
    last_error = errno;
  }
  std::printf("2.connect to %s failed: %s\n", Printable(job.config.server).c_str(), std::strerror(last_error));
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

std::string DropNote(uint64_t dropped) {
  char note[64];
  std::snprintf(note, sizeof note, " [syslog: %llu earlier lines dropped]", static_cast<unsigned long long>(dropped));
  return note;
}

}  // namespace

SyslogSender::~SyslogSender() { Stop(); }

bool SyslogSender::Start() {
  if (thread_.joinable()) return true;
  try {
    // The thread's start routine is an entry of its own: nothing may leave it.
    thread_ = std::thread([this] { RunCEntry("SyslogSender", [this] { Run(); }); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void SyslogSender::Enqueue(SyslogJob job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    if (queue_.size() >= kSyslogQueueCapacity) {
      queue_.pop_front();
      ++unreported_;
    }
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SyslogSender::Retarget(const SyslogConfig& config) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto refused = [&](const SyslogJob& job) { return !SyslogConfigAccepts(config, job.severity); };
  const auto end = std::remove_if(queue_.begin(), queue_.end(), refused);
  unreported_ += static_cast<uint64_t>(queue_.end() - end);
  queue_.erase(end, queue_.end());
  for (SyslogJob& job : queue_) job.config = config;
}

void SyslogSender::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!stopping_) {
      stopping_ = true;
      drain_deadline_ = Clock::now() + kSyslogDrainOnStop;
    }
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

size_t SyslogSender::Pending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size() + (in_hand_ ? 1 : 0);
}

void SyslogSender::Run() {
  for (;;) {
    SyslogJob job;
    uint64_t dropped_before = 0;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() || (stopping_ && Clock::now() >= drain_deadline_)) {
        queue_.clear();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      // Every line dropped so far stood before this one in the queue.
      dropped_before = unreported_;
      in_hand_ = true;
    }
    // Out of memory here only loses this line; the boundary logs locally,
    // so no new remote line follows.
    const bool through = RunCEntry("SyslogSender::Send", false, [&] { return SendSyslogJob(job, dropped_before); });
    std::lock_guard<std::mutex> guard(lock_);
    in_hand_ = false;
    if (through) unreported_ -= dropped_before;
  }
}

bool SendSyslogJob(const SyslogJob& job, uint64_t dropped) {
  const std::string address = InterfaceAddress("eth0");
  UniqueFd connection;
  if (!Connect(job, &connection)) return false;
  if (job.text.empty()) return false;

  char line[kSyslogLineBufferSize];
  size_t length = FormatSyslogLine(line, job.severity, SyslogTimestamp(time(nullptr)), address,
                                   job.config.identity, job.text, dropped);
  if (job.config.protocol == "tcp") return SendAll(connection.get(), line, length);
  // One datagram; a short send drops the line.
  return send(connection.get(), line, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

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
                        const std::string& address, const std::string& identity, const std::string& text,
                        uint64_t dropped) {
  const int priority = kPriorityBase + severity;
  std::string body = text;
  if (dropped > 0) {
    // The note goes before the text's own line feed; the text gives way so
    // that the note and the line feed fit the 511 bytes.
    if (!body.empty() && body.back() == '\n') body.pop_back();
    const std::string note = DropNote(dropped);
    const int head = std::snprintf(nullptr, 0, "<%d>%s %s %s: ", priority, stamp.c_str(), address.c_str(),
                                   identity.c_str());
    const size_t room = kSyslogLineBufferSize - 2;  // the line feed and the terminating zero
    if (head >= 0 && static_cast<size_t>(head) + note.size() <= room) {
      body.resize(std::min(body.size(), room - static_cast<size_t>(head) - note.size()));
    }
    body += note;
  }
  const char* feed = (!body.empty() && body.back() == '\n') ? "" : "\n";
  int length = std::snprintf(line, sizeof line, "<%d>%s %s %s: %s%s", priority, stamp.c_str(), address.c_str(),
                             identity.c_str(), body.c_str(), feed);
  if (length < 0) return 0;
  if (static_cast<size_t>(length) >= sizeof line) {
    length = static_cast<int>(sizeof line - 1);
    line[length - 1] = '\n';
  }
  return static_cast<size_t>(length);
}
