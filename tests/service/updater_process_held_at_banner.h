#pragma once
// Starts the updater with its standard error on a pipe that is full before
// the process starts. Its first write there, the start banner of the local
// log, blocks until the test reads the pipe: the process is held after it has
// installed its stop-signal handler and before its readiness wait begins, the
// moment at which a stop signal used to be lost.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/unique_fd.h"

class UpdaterHeldAtBanner {
 public:
  UpdaterHeldAtBanner() = default;
  ~UpdaterHeldAtBanner() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  UpdaterHeldAtBanner(const UpdaterHeldAtBanner&) = delete;
  UpdaterHeldAtBanner& operator=(const UpdaterHeldAtBanner&) = delete;

  bool Start(const std::string& path) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    stderr_read_.Reset(fds[0]);
    UniqueFd stderr_write(fds[1]);
    if (!Fill(stderr_write.get())) return false;

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec; the child dies
      // with the test.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(stderr_write.get(), 2) < 0) {
        _exit(127);
      }
      syscall(SYS_close_range, 3u, ~0u, 0u);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0;
  }

  // True once the process runs the updater's own code and catches the
  // signal, that is, once its stop-signal handler is installed.
  bool WaitUntilCatching(int signal_number, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Catches(signal_number)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  bool Signal(int signal_number) const { return pid_ > 0 && !reaped_ && kill(pid_, signal_number) == 0; }

  // Reads standard error until its end (the process has gone) and returns
  // true, or false when it has not ended within the timeout. `text` receives
  // what the process wrote, without the bytes that filled the pipe.
  bool ReadStderrToEnd(std::chrono::milliseconds timeout, std::string* text) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string all;
    for (;;) {
      using std::chrono::duration_cast;
      const auto left = duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{stderr_read_.get(), POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(stderr_read_.get(), buffer, sizeof buffer);
      if (n < 0) break;
      if (n == 0) {
        *text = all.size() > filled_ ? all.substr(filled_) : "";
        return true;
      }
      all.append(buffer, static_cast<size_t>(n));
    }
    *text = all.size() > filled_ ? all.substr(filled_) : "";
    return false;
  }

  // The wait status once the process has ended within the timeout; false
  // otherwise.
  bool WaitForExit(std::chrono::milliseconds timeout, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
      pid_t done = waitpid(pid_, &status_, WNOHANG);
      if (done < 0) return false;
      if (done == pid_) {
        reaped_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    *status = status_;
    return true;
  }

 private:
  // Fills the pipe to its last byte, then makes it blocking again for the
  // process that writes to it.
  bool Fill(int fd) {
    if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return false;
    const char zeros[4096] = {};
    ssize_t n;
    while ((n = write(fd, zeros, sizeof zeros)) > 0) filled_ += static_cast<size_t>(n);
    while ((n = write(fd, zeros, 1)) > 0) filled_ += static_cast<size_t>(n);
    return filled_ > 0 && fcntl(fd, F_SETFL, 0) == 0;
  }

  bool Catches(int signal_number) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    bool is_updater = false;
    unsigned long long caught = 0;
    for (std::string line; std::getline(status, line);) {
      // Before its exec the child still carries the test's name and handlers.
      if (line.rfind("Name:", 0) == 0) is_updater = line == "Name:\tupdater";
      if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
    }
    return is_updater && (caught & (1ull << (signal_number - 1))) != 0;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  UniqueFd stderr_read_;
  size_t filled_ = 0;
};
