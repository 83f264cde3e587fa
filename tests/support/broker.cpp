#include "support/broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "device_paths.h"
#include "support/file_contents.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs the program and waits for it, at most 60 s (then it is killed).
bool RunAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return false;
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "TestBroker: %s did not end within 60 s\n", argv[0]);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool TcpPortAccepts(int port) {
  // Non-blocking, and given one second: a listener whose queue is full (a
  // broker that is not yet accepting on a loaded machine) would otherwise
  // hold a blocking connect in the kernel's SYN retries for two minutes.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!accepted && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    accepted = poll(&waiting, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
               error == 0;
  }
  close(fd);
  return accepted;
}

TestBroker::TestBroker() { ok_ = Generate(); }

TestBroker::~TestBroker() {
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool TestBroker::Generate() {
  char folder[] = "/tmp/updater-broker-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("TestBroker: mkdtemp");
    return false;
  }
  folder_ = folder;
  std::string broker_dir = folder_ + "/broker";
  std::string source = UPDATER_SOURCE_DIR;
  if (!RunAndWait({source + "/deploy/accounts.sh", "--with-tools", "--config", source + "/deploy/mosquitto.conf",
                   device_paths::kCredentialsDir, broker_dir})) {
    std::fprintf(stderr, "TestBroker: deploy/accounts.sh failed\n");
    return false;
  }
  // The device's configuration, logging into the folder instead of syslog.
  std::istringstream device_config(ReadText(broker_dir + "/mosquitto.conf"));
  std::ofstream config(folder_ + "/test.conf");
  for (std::string line; std::getline(device_config, line);) {
    if (line.rfind("log_dest", 0) == 0 || line.rfind("log_type", 0) == 0) continue;
    config << line << "\n";
  }
  config << "log_dest file " << folder_ << "/broker.log\nlog_type all\n";
  // Started as root, mosquitto would switch to its own user, which cannot
  // enter the private temporary folder.
  if (geteuid() == 0) config << "user root\n";
  config.close();
  if (!config) return false;
  config_ = folder_ + "/test.conf";
  return true;
}

bool TestBroker::Start() {
  if (!ok_) return false;
  if (pid_ > 0) return true;
  if (TcpPortAccepts(kPort)) {
    std::fprintf(stderr, "TestBroker: something already listens on 127.0.0.1:%d\n", kPort);
    return false;
  }
  std::string program = FindProgram("mosquitto");
  if (program.empty()) {
    std::fprintf(stderr, "TestBroker: mosquitto not found on PATH\n");
    return false;
  }
  std::string out = folder_ + "/broker.out";
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out_fd < 0) return false;
  const char* argv[] = {program.c_str(), "-c", config_.c_str(), nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls here. The broker must not outlive the
    // test (a crashed test would leave port 1883 taken) nor inherit its
    // descriptors (such as the machine-wide lock that the test runs under).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(out_fd, STDOUT_FILENO);
    dup2(out_fd, STDERR_FILENO);
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
      for (int fd = 3; fd < 4096; ++fd) close(fd);
    }
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(out_fd);
  if (pid < 0) {
    std::perror("TestBroker: fork");
    return false;
  }
  pid_ = pid;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::fprintf(stderr, "TestBroker: mosquitto ended at start:\n%s\n", ReadText(out).c_str());
      return false;
    }
    if (TcpPortAccepts(kPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "TestBroker: mosquitto did not accept connections within 10 s\n");
  Stop();
  return false;
}

void TestBroker::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

bool TestBroker::Restart() {
  Stop();
  return Start();
}

std::string TestBroker::SecretFile(const std::string& account) {
  return std::string(device_paths::kCredentialsDir) + "/" + account + kSuffix + ".secret";
}

std::string TestBroker::Secret(const std::string& account) { return ReadText(SecretFile(account)); }

std::string TestBroker::LogText() const { return ReadText(folder_ + "/broker.log"); }
