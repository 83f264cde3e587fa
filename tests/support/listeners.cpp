#include "support/listeners.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace {

int CountEntries(const char* directory) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - (std::string(directory) == "/proc/self/fd" ? 1 : 0);  // the directory itself
}

}  // namespace

int OpenDescriptorCount() { return CountEntries("/proc/self/fd"); }
int ThreadCount() { return CountEntries("/proc/self/task"); }

int SettledThreadCount() {
  int last = ThreadCount();
  for (int still = 0, round = 0; still < 5 && round < 200; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int now = ThreadCount();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

int OpenLoopbackSocket(int type, int backlog, uint16_t* port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && listen(fd, backlog) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

CaptureListener::CaptureListener(int type) {
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  fd_ = OpenLoopbackSocket(type, 64, &port_);
}

void CaptureListener::Stop() {
  if (thread_.joinable()) {
    ssize_t woken = write(stop_pipe_[1], "x", 1);
    (void)woken;
    thread_.join();
  }
}

CaptureListener::~CaptureListener() {
  Stop();
  if (fd_ >= 0) close(fd_);
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
}

void CaptureListener::StartThread() {
  if (ok()) thread_ = std::thread([this] { Serve(); });
}

void CaptureListener::Add(std::string entry) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    received_.push_back(std::move(entry));
  }
  changed_.notify_all();
}

std::vector<std::string> CaptureListener::Received() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

bool CaptureListener::WaitFor(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return received_.size() >= count; });
}

UdpCapture::UdpCapture() : CaptureListener(SOCK_DGRAM) { StartThread(); }
// The thread runs the derived Serve, so it ends before the derived part goes.
UdpCapture::~UdpCapture() { Stop(); }

void UdpCapture::Serve() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n >= 0) Add(std::string(buffer, static_cast<size_t>(n)));
  }
}

TcpCapture::TcpCapture() : CaptureListener(SOCK_STREAM) { StartThread(); }
TcpCapture::~TcpCapture() { Stop(); }

void TcpCapture::Serve() {
  std::map<int, std::string> connections;
  for (;;) {
    std::vector<pollfd> fds{{stop_pipe_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (const auto& c : connections) fds.push_back({c.first, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) connections[client];
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        connections[fds[i].fd].append(buffer, static_cast<size_t>(n));
      } else {
        Add(std::move(connections[fds[i].fd]));
        connections.erase(fds[i].fd);
        close(fds[i].fd);
      }
    }
  }
  for (const auto& c : connections) close(c.first);
}
