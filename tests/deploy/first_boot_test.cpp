// The first boot interrupted: accounts.sh stopped at each of its steps (a
// kill at every flush, a kill and a failure of mosquitto_passwd, a file left
// empty as a power cut leaves a new file whose data never reached the
// medium). After each, the first-boot unit's own conditions, as systemd
// evaluates them, ask for another run, and that run leaves a set the broker
// takes: the service's secret logs in.
//
// The interruptions come from stand-ins for sync and mosquitto_passwd put
// first on PATH: each calls the real program, and at the chosen call kills
// the script instead (SIGKILL: no trap of the script runs).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deploy_support.h"
#include "support/broker.h"
#include "support/file_contents.h"
#include "support/mqtt_test_client.h"
#include "support/process.h"

namespace {

using namespace deploy_test;
using namespace std::chrono_literals;


// A run with --config flushes each of its four files twice (the file, then
// its folder after the rename): passwd, acl, mosquitto.conf, the secret.
// The last flush follows the secret's rename: a kill there leaves a
// finished set, which the repair run is not needed for but does no harm to.
constexpr int kFlushes = 8;

// A stand-in for `real` that counts its calls in <folder>/<name>.count and
// kills its caller at call KILL_<NAME>_AT (after the real program when
// AFTER is set), or fails every call when FAIL_<NAME> is set.
void WriteStandIn(const std::string& folder, const std::string& name, const std::string& real, bool kill_after) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string count = folder + "/" + name + ".count";
  // The caller is waiting for this one: it dies before it runs on.
  const std::string kill = "kill -KILL $PPID; exit 1\n";
  std::ostringstream script;
  script << "#!/bin/sh\n"
         << "[ -z \"$FAIL_" << upper << "\" ] || exit 1\n"
         << "n=$(($(cat '" << count << "' 2>/dev/null || echo 0) + 1)); echo $n > '" << count << "'\n"
         << "if [ \"$n\" = \"$KILL_" << upper << "_AT\" ]; then\n"
         << (kill_after ? "  '" + real + "' \"$@\"\n  " + kill : "  " + kill) << "fi\n"
         << "exec '" << real << "' \"$@\"\n";
  const std::string path = folder + "/" + name;
  WriteText(path, script.str());
  chmod(path.c_str(), 0755);
}

struct Interruption {
  std::string label;
  std::vector<std::string> environment;       // for the interrupted run
  std::vector<const char*> emptied_after_run;  // a complete run, then these files made empty
};

std::vector<Interruption> Interruptions() {
  std::vector<Interruption> cases = {
      {"mosquitto_passwd fails", {"FAIL_MOSQUITTO_PASSWD=1"}, {}},
      {"killed while mosquitto_passwd hashes", {"KILL_MOSQUITTO_PASSWD_AT=1"}, {}},
      {"the secret left empty", {}, {"credentials/Updater_lcl.secret"}},
      {"the password file left empty", {}, {"broker/passwd"}},
      {"the ACL left empty", {}, {"broker/acl"}},
  };
  for (int flush = 1; flush < kFlushes; ++flush)
    cases.push_back({"killed at flush " + std::to_string(flush) + " of " + std::to_string(kFlushes),
                     {"KILL_SYNC_AT=" + std::to_string(flush)},
                     {}});
  return cases;
}

// The unit's conditions with the device's folders moved into the test's.
std::vector<std::string> UnitConditions(const std::string& credentials, const std::string& broker) {
  std::ifstream unit(kSource + "/deploy/updater-secrets.service");
  std::vector<std::string> conditions;
  for (std::string line; std::getline(unit, line);) {
    if (line.rfind("Condition", 0) != 0) continue;
    for (const auto& [device, local] : {std::pair<std::string, std::string>{"/etc/updater/mqtt", credentials},
                                        {"/etc/mosquitto/updater", broker}}) {
      const size_t at = line.find(device);
      if (at != std::string::npos) line.replace(at, device.size(), local);
    }
    conditions.push_back(line);
  }
  return conditions;
}

// True when systemd would start the first-boot unit.
bool UnitWouldRun(const std::string& analyze, const std::vector<std::string>& conditions) {
  std::vector<std::string> args = {"condition"};
  args.insert(args.end(), conditions.begin(), conditions.end());
  return RunToEnd(analyze, args).exit_code == 0;
}

// Starts the broker from the generated configuration and logs in as the
// service with its secret: 0 (CONNACK accepted) when the set is whole.
int ServiceLogsIn(const std::string& config, const std::string& secret_file, std::string* broker_log) {
  ChildProcess broker;
  StartBroker(&broker, config);
  MqttTestClient service;
  const int result = service.ConnectWith("Updater_lcl", ReadText(secret_file).c_str());
  service.Disconnect();
  broker.Signal(SIGTERM);
  broker.WaitForExit(10s);
  *broker_log = broker.Stderr();
  return result;
}

TEST(FirstBoot, AnInterruptedRunIsFinishedByTheNextBoot) {
  const std::string analyze = FindProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze not found (Debian package systemd)";
  const std::string real_sync = FindProgram("sync");
  const std::string real_passwd = FindProgram("mosquitto_passwd");
  ASSERT_FALSE(real_sync.empty());
  ASSERT_FALSE(real_passwd.empty()) << "mosquitto_passwd not found";
  ASSERT_FALSE(FindProgram("mosquitto").empty()) << "mosquitto not found";
  ASSERT_FALSE(TcpPortAccepts(TestBroker::kPort)) << "something already listens on 127.0.0.1:1883";

  for (const Interruption& step : Interruptions()) {
    SCOPED_TRACE(step.label);
    OpenFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string bin = folder.path() + "/bin";
    std::filesystem::create_directory(bin);
    WriteStandIn(bin, "sync", real_sync, /*kill_after=*/false);
    WriteStandIn(bin, "mosquitto_passwd", real_passwd, /*kill_after=*/true);
    const std::string credentials = folder.path() + "/credentials";
    const std::string broker = folder.path() + "/broker";
    const std::string secret_file = credentials + "/Updater_lcl.secret";
    const std::vector<std::string> args = {"--config", kDeployConfig, credentials, broker};
    const auto conditions = UnitConditions(credentials, broker);
    ASSERT_EQ(conditions.size(), 3u);
    ASSERT_TRUE(UnitWouldRun(analyze, conditions)) << "the first boot itself";

    std::vector<std::string> environment = step.environment;
    environment.push_back("PATH=" + bin + ":" + std::getenv("PATH"));
    const Finished interrupted = RunToEnd(kAccountsScript, args, std::chrono::seconds(120), environment);
    if (step.emptied_after_run.empty()) {
      EXPECT_NE(interrupted.exit_code, 0) << interrupted.err;
    } else {
      ASSERT_EQ(interrupted.exit_code, 0) << interrupted.err;
      ASSERT_FALSE(UnitWouldRun(analyze, conditions)) << "a finished first boot";
      for (const char* file : step.emptied_after_run) truncate((folder.path() + "/" + file).c_str(), 0);
    }
    EXPECT_TRUE(UnitWouldRun(analyze, conditions)) << "the next boot must finish the job";

    const Finished repair = RunToEnd(kAccountsScript, args);
    ASSERT_EQ(repair.exit_code, 0) << repair.err;
    EXPECT_FALSE(UnitWouldRun(analyze, conditions)) << "repaired, the unit is skipped from now on";
    for (const std::string& dir : {credentials, broker})
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().extension(), ".new") << "left over: " << entry.path();
    std::string broker_log;
    EXPECT_EQ(ServiceLogsIn(broker + "/mosquitto.conf", secret_file, &broker_log), 0) << broker_log;
  }
}

}  // namespace
