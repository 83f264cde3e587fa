#pragma once
// A real mosquitto broker for tests, configured like the device's.
//
// TestBroker generates the service accounts with deploy/accounts.sh: the
// secret files go into the build's credentials directory
// (device_paths::kCredentialsDir, where the service reads them), the password
// file, the ACL and the broker configuration (from deploy/mosquitto.conf)
// into a fresh temporary folder. Start() runs `mosquitto -c <conf>` on
// 127.0.0.1:1883 and returns once it accepts connections.
//
// The broker gets none of the test's descriptors and ends with the thread
// that started it (so start it from the test's main thread), also when the
// test crashes. Tests that use it take the ctest lock "broker"; run by hand, wrap the test
// binary in `flock /tmp/updater-global.lock`.
//
//   TestBroker broker;
//   ASSERT_TRUE(broker.Start());
//   MqttTestClient tools;
//   ASSERT_EQ(tools.Connect(TestBroker::kToolsAccount), 0);

#include <sys/types.h>

#include <string>

class TestBroker {
 public:
  static constexpr const char* kHost = "127.0.0.1";
  static constexpr int kPort = 1883;
  // The service's account and the account of the tools that play the
  // device's other services (they publish firmware chunks and settings).
  static constexpr const char* kServiceAccount = "Updater";
  static constexpr const char* kToolsAccount = "DeviceTools";
  static constexpr const char* kSuffix = "_lcl";

  // Generates the accounts and the configuration; does not start the broker.
  // Ok() tells whether that worked.
  TestBroker();
  // Stops the broker and removes its temporary folder (the secret files stay).
  ~TestBroker();

  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  bool Ok() const { return ok_; }
  // Starts the broker and waits (up to 10 s) until it accepts connections.
  // Fails when something else already listens on 127.0.0.1:1883.
  bool Start();
  // Stops the broker (SIGTERM, then SIGKILL) and waits until it is gone.
  void Stop();
  bool Restart();
  bool Running() const { return pid_ > 0; }

  // The generated secret of an account, read back from its secret file
  // ("" when missing), and the path of that file.
  static std::string Secret(const std::string& account);
  static std::string SecretFile(const std::string& account);
  static std::string User(const std::string& account) { return account + kSuffix; }

  const std::string& Folder() const { return folder_; }
  // The broker's own log (log_type all), for diagnosing a failed test.
  std::string LogText() const;

 private:
  bool Generate();

  bool ok_ = false;
  std::string folder_;
  std::string config_;
  pid_t pid_ = -1;
};

// True when something accepts TCP connections on 127.0.0.1:port.
bool TcpPortAccepts(int port);
