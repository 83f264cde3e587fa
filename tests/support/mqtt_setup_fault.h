#pragma once
// A test's fault in the MQTT client's set-up: makes one step of the next
// client set-up fail, once, through the platform layer's test-only seam.

#include <atomic>

#include "platform/mqtt_client_fault_hooks.h"

class SetupFaultOnce {
 public:
  explicit SetupFaultOnce(MqttClientSetupStep step) {
    step_.store(static_cast<int>(step));
    injected_.store(0);
    InstallMqttClientSetupFault(&Fail);
  }
  ~SetupFaultOnce() {
    InstallMqttClientSetupFault(nullptr);
    step_.store(-1);
  }
  SetupFaultOnce(const SetupFaultOnce&) = delete;
  SetupFaultOnce& operator=(const SetupFaultOnce&) = delete;
  static int Injected() { return injected_.load(); }

 private:
  static bool Fail(MqttClientSetupStep step) {
    int armed = static_cast<int>(step);
    if (!step_.compare_exchange_strong(armed, -1)) return false;
    injected_.fetch_add(1);
    return true;
  }
  static inline std::atomic<int> step_{-1};
  static inline std::atomic<int> injected_{0};
};
