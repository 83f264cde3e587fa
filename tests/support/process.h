#pragma once
// Runs an executable as a child process for end-to-end tests: captures its
// standard output and standard error while it runs, waits for a line of
// text, sends signals, waits for its exit. The child is killed and reaped
// when the object goes, and killed by the kernel when the thread that started
// it ends (so start it from the test's own thread): a crashed test leaves no
// orphan holding a port, a segment or the machine-wide lock.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
 public:
  enum class Stream { kStdout, kStderr };

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `path` with `args` (argv[1..]); `environment` entries NAME=VALUE
  // are added to (or replace those of) this process's environment.
  // Standard input is /dev/null. False if it could not be started.
  bool Start(const std::string& path, const std::vector<std::string>& args = {},
             const std::vector<std::string>& environment = {});

  pid_t pid() const { return pid_; }
  std::string Output(Stream stream) const;
  std::string Stdout() const { return Output(Stream::kStdout); }
  std::string Stderr() const { return Output(Stream::kStderr); }
  // True once `text` has appeared in the stream, false after the timeout.
  bool WaitForText(Stream stream, const std::string& text, std::chrono::milliseconds timeout) const;

  bool Signal(int signal_number) const;
  // Continues a child that stops itself (SIGSTOP after saying so): waits,
  // within the timeout, until it has stopped, since a SIGCONT that comes
  // before the stop would leave it stopped for good. False when it could
  // not be signalled.
  bool ContinueOnceStopped(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // True once the child has exited (or was killed) within the timeout.
  bool WaitForExit(std::chrono::milliseconds timeout);
  bool Exited() const { return reaped_; }
  // The exit status (0..255) after a normal exit, -1 otherwise.
  int ExitCode() const;
  // The terminating signal, or 0 when it exited normally.
  int TermSignal() const;
  // Waits until both output streams reached their end (after exit).
  void WaitForOutputEnd(std::chrono::milliseconds timeout);

 private:
  void ReadOutput(int out_fd, int err_fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::thread reader_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::string stdout_, stderr_;
  bool output_ended_ = false;
  int stop_pipe_[2] = {-1, -1};
};
