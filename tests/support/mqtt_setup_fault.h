#pragma once
// A test's fault in the MQTT client's set-up: the next call of one step
// fails, once, as if the system had refused it. The calls are wrapped at
// link time (tests/support/seams, linked by the tests that name
// mqtt_client_seams); the service's own program has no such seam.

#include <atomic>

enum class MqttClientSetupStep : int {
  kCreate,       // the library's client object (mosquitto_new)
  kCredentials,  // handing it the user name and password
  kThread,       // the client's own thread (pthread_create)
};

class SetupFaultOnce {
 public:
  explicit SetupFaultOnce(MqttClientSetupStep step) {
    Injected().store(0);
    Armed().store(static_cast<int>(step));
  }
  ~SetupFaultOnce() { Armed().store(-1); }
  SetupFaultOnce(const SetupFaultOnce&) = delete;
  SetupFaultOnce& operator=(const SetupFaultOnce&) = delete;

  static int InjectedCount() { return Injected().load(); }
  // Called by the wrapped step: true when it is to fail this time.
  static bool Take(MqttClientSetupStep step) {
    int armed = static_cast<int>(step);
    if (!Armed().compare_exchange_strong(armed, -1)) return false;
    Injected().fetch_add(1);
    return true;
  }

 private:
  static std::atomic<int>& Armed() {
    static std::atomic<int> armed{-1};
    return armed;
  }
  static std::atomic<int>& Injected() {
    static std::atomic<int> injected{0};
    return injected;
  }
};
