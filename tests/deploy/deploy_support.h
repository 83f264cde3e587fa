#pragma once
// What the deploy tests share: finding a program as a shell would, running
// a command to its end, and a folder of their own that other users may pass
// through (as they pass through /etc on the device).

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/broker.h"
#include "support/process.h"

namespace deploy_test {

inline const std::string kSource = UPDATER_SOURCE_DIR;
inline const std::string kAccountsScript = kSource + "/deploy/accounts.sh";
inline const std::string kDeployConfig = kSource + "/deploy/mosquitto.conf";

// The program's path on PATH or in the system folders; "" when none.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/bin:/sbin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

struct Finished {
  int exit_code = -1;  // -1: did not end in time, or killed
  std::string out;
  std::string err;
};

inline Finished RunToEnd(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::seconds timeout = std::chrono::seconds(120),
                         const std::vector<std::string>& environment = {}) {
  Finished result;
  ChildProcess child;
  if (!child.Start(program, args, environment)) return result;
  if (child.WaitForExit(timeout)) {
    child.WaitForOutputEnd(std::chrono::seconds(5));
    result.exit_code = child.ExitCode();
  }
  result.out = child.Stdout();
  result.err = child.Stderr();
  return result;
}

// Starts the broker from a configuration and waits (up to 10 s) until it
// accepts connections on the device's port or has ended.
inline bool StartBroker(ChildProcess* broker, const std::string& config) {
  if (!broker->Start(FindProgram("mosquitto"), {"-c", config})) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!TcpPortAccepts(TestBroker::kPort) && !broker->WaitForExit(std::chrono::milliseconds(0)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return TcpPortAccepts(TestBroker::kPort);
}

class OpenFolder {
 public:
  OpenFolder() {
    char path[] = "/tmp/updater-deploy-XXXXXX";
    if (mkdtemp(path) != nullptr && chmod(path, 0755) == 0) path_ = path;
  }
  ~OpenFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  bool Ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace deploy_test
