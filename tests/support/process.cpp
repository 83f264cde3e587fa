/*
 * Runs a program with its two output streams redirected into pipes, which a reader thread drains
 * into strings while the program runs. Waits for text or end of output are woken by that thread
 * through changed_. The exit is noticed only inside WaitForExit, which sets reaped_ and status_,
 * and the exit queries and Signal rely on those. pid_ is kept after the exit, so an object runs at
 * most one child.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

extern char** environ;

namespace {

// Names are compared up to the '='. With PATH=/x in extra, the inherited PATH entry is dropped and
// PATH=/x is appended at the end.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers lead into texts, which must stay alive and unchanged while they are used. The final
// null ends the array as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(&t[0]);
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
  if (pid_ > 0) return false;
  int out[2], err[2];
  // Close-on-exec keeps these ends out of other programs the test starts; a stray copy of a write
  // end would hold back the end of the stream.
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    return false;
  }

  // The argument and environment arrays are built before fork, because allocating memory is not
  // async-signal-safe in the child.
  std::vector<std::string> argv_texts{path};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = MergedEnvironment(environment);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);
  const pid_t parent = getpid();

  // Between fork and exec the child calls only async-signal-safe functions.
  pid_t pid = fork();
  if (pid == 0) {
    // The child dies with the test (even when the test crashes), so no
    // orphan keeps a port, a segment or a lock of the machine.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come. A changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDONLY);
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 to 2 survive the
    // exec.
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    // Nothing else of the test process leaks into the child.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    // Start returns true even when this fails; the caller sees it only as exit code 127.
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  const int rc = pid < 0 ? -1 : 0;
  // The parent gives up its write ends, since the reader sees the end of a stream only when no
  // writer is left.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return false;
  }
  pid_ = pid;
  reader_ = std::thread(&ChildProcess::ReadOutput, this, out[0], err[0]);
  return true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }
  if (reader_.joinable()) {
    // A grandchild may hold the pipes open; the stop pipe ends the reader.
    ssize_t woken = write(stop_pipe_[1], "x", 1);
    (void)woken;
    reader_.join();
  }
  // Closed only after the join, because the reader polls the read end until it finishes.
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
}

void ChildProcess::ReadOutput(int out_fd, int err_fd) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    // A failed poll, for example one interrupted by a signal, is simply repeated.
    if (poll(fds, 3, -1) < 0) continue;
    // The stop request is looked at before the streams, so output still waiting in the pipes is
    // then dropped.
    if (fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents; reading goes on until read returns 0, so the last output is
      // kept. A closed stream has fd -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> guard(lock_);
        (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
      changed_.notify_all();
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    output_ended_ = true;
  }
  changed_.notify_all();
}

std::string ChildProcess::Output(Stream stream) const {
  std::lock_guard<std::mutex> guard(lock_);
  return stream == Stream::kStdout ? stdout_ : stderr_;
}

bool ChildProcess::WaitForText(Stream stream, const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  const std::string& output = stream == Stream::kStdout ? stdout_ : stderr_;
  // The whole output so far is searched each time, so text split across two reads is still found.
  return changed_.wait_for(guard, timeout, [&] { return output.find(text) != std::string::npos; });
}

void ChildProcess::WaitForOutputEnd(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait_for(guard, timeout, [&] { return output_ended_; });
}

bool ChildProcess::Signal(int signal_number) const {
  // Once the child is reaped the system may reuse its pid, so no signal is sent after that.
  return pid_ > 0 && !reaped_ && kill(pid_, signal_number) == 0;
}

bool ChildProcess::ContinueOnceStopped(std::chrono::milliseconds timeout) const {
  if (pid_ <= 0 || reaped_) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string stat_path = "/proc/" + std::to_string(pid_) + "/stat";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(stat_path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may itself contain ')', hence the search from the end: in "12 (a) b) T 1" the last
    // ')' is followed by a space and then T.
    const size_t name_end = stat.rfind(')');  // the state follows the command's name
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) break;
    const char state = stat[name_end + 2];
    if (state == 'T' || state == 't') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Sent also when the deadline passed or the state could not be read.
  return kill(pid_, SIGCONT) == 0;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls about every 2 ms and checks at least once, even with a zero timeout. Once reaped, later
  // calls return true without another waitpid, which would fail.
  while (!reaped_) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      status_ = status;
      break;
    }
    if (done < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(2000);
  }
  return true;
}

int ChildProcess::ExitCode() const { return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

// 0 is also the result while the child has not been reaped.
int ChildProcess::TermSignal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
