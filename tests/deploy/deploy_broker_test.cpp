// The broker's accounts as deploy/accounts.sh makes them, and the broker
// started from them as on the device: as root, from the deploy
// configuration with only its folder moved, so that it drops to its own
// user before it opens the password file and the ACL.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "deploy_support.h"
#include "support/broker.h"
#include "support/file_contents.h"
#include "support/mqtt_test_client.h"
#include "support/process.h"

namespace {

using namespace deploy_test;
using namespace std::chrono_literals;


struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned mode = 0;  // permission bits
  bool operator==(const Owner& other) const { return uid == other.uid && gid == other.gid && mode == other.mode; }
};
std::ostream& operator<<(std::ostream& out, const Owner& o) {
  return out << "uid " << o.uid << " gid " << o.gid << " mode 0" << std::oct << o.mode << std::dec;
}

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777u};
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The real user id of a process, from /proc.
uid_t RealUidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(4)));
  }
  return static_cast<uid_t>(-1);
}

TEST(DeployAccounts, TheToolsAccountExistsOnlyWhenAskedFor) {
  OpenFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string credentials = folder.path() + "/credentials";
  const std::string broker = folder.path() + "/broker";
  const std::string tools_secret = credentials + "/DeviceTools_lcl.secret";
  struct Step {
    const char* label;
    bool with_tools;
  };
  for (const Step& step : {Step{"production set", false}, Step{"with the tools", true}, Step{"again without", false}}) {
    SCOPED_TRACE(step.label);
    std::vector<std::string> args;
    if (step.with_tools) args.push_back("--with-tools");
    args.insert(args.end(), {credentials, broker});
    const Finished run = RunToEnd(kAccountsScript, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(Exists(credentials + "/Updater_lcl.secret"));
    EXPECT_EQ(Exists(tools_secret), step.with_tools);
    EXPECT_TRUE(Contains(ReadText(broker + "/passwd"), "Updater_lcl:"));
    EXPECT_EQ(Contains(ReadText(broker + "/passwd"), "DeviceTools_lcl:"), step.with_tools);
    EXPECT_EQ(Contains(ReadText(broker + "/acl"), "user DeviceTools_lcl\ntopic write updater/camera/chunk/put\n"),
              step.with_tools);
    EXPECT_FALSE(Contains(run.err, ReadText(credentials + "/Updater_lcl.secret"))) << "a secret in the output";
    // A broker that keeps a trailing space takes it as part of the topic.
    EXPECT_FALSE(Contains(ReadText(broker + "/acl"), " \n")) << "an ACL line ends in a space";
  }
}

TEST(DeployBroker, StartsAsItsOwnUserFromTheGeneratedFilesAndTakesTheServiceAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: only a broker started as root drops to its own user";
  const passwd* broker_user = getpwnam("mosquitto");
  const group* broker_group = getgrnam("mosquitto");
  if (broker_user == nullptr || broker_group == nullptr)
    GTEST_SKIP() << "no mosquitto user or group (the mosquitto package is not installed)";
  const uid_t broker_uid = broker_user->pw_uid;
  const gid_t broker_gid = broker_group->gr_gid;
  const std::string mosquitto = FindProgram("mosquitto");
  ASSERT_FALSE(mosquitto.empty()) << "mosquitto not found";
  ASSERT_FALSE(TcpPortAccepts(TestBroker::kPort)) << "something already listens on 127.0.0.1:1883";

  OpenFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string credentials = folder.path() + "/credentials";
  const std::string broker_dir = folder.path() + "/broker";
  const Finished accounts = RunToEnd(kAccountsScript, {"--config", kDeployConfig, credentials, broker_dir});
  ASSERT_EQ(accounts.exit_code, 0) << accounts.err;
  EXPECT_FALSE(Contains(accounts.err, "warning")) << accounts.err;

  // The broker's group reads its files, nobody else does; the secrets stay
  // the services' own.
  EXPECT_EQ(OwnerOf(broker_dir), (Owner{0, broker_gid, 0750}));
  for (const char* file : {"/passwd", "/acl"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(OwnerOf(broker_dir + file), (Owner{broker_uid, broker_gid, 0640}));
  }
  EXPECT_EQ(OwnerOf(credentials), (Owner{0, 0, 0700}));
  EXPECT_EQ(OwnerOf(credentials + "/Updater_lcl.secret"), (Owner{0, 0, 0600}));

  // The device's configuration: nothing changed but its folder, so the
  // broker takes its default user.
  std::string expected = ReadText(kDeployConfig);
  const std::string device_folder = "/etc/mosquitto/updater/";
  for (size_t at = expected.find(device_folder); at != std::string::npos; at = expected.find(device_folder, at))
    expected.replace(at, device_folder.size(), broker_dir + "/");
  const std::string config = broker_dir + "/mosquitto.conf";
  ASSERT_EQ(ReadText(config), expected);

  ChildProcess broker;
  StartBroker(&broker, config);
  const std::string secret = ReadText(credentials + "/Updater_lcl.secret");
  MqttTestClient service;
  // It logs to syslog, as on the device; "Unable to open pwfile" ends it.
  ASSERT_EQ(service.ConnectWith("Updater_lcl", secret.c_str()), 0)
      << "the broker did not take the service's account (exited: " << broker.Exited() << ") " << broker.Stderr();
  EXPECT_EQ(RealUidOf(broker.pid()), broker_uid) << "the broker kept root";

  MqttTestClient wrong;
  EXPECT_EQ(wrong.ConnectWith("Updater_lcl", "not-the-secret"), 5);
  MqttTestClient tools;  // no tools' account on a production device
  EXPECT_EQ(tools.ConnectWith("DeviceTools_lcl", secret.c_str()), 5);

  service.Disconnect();
  EXPECT_TRUE(broker.Signal(SIGTERM));
  EXPECT_TRUE(broker.WaitForExit(10s));
}

}  // namespace
