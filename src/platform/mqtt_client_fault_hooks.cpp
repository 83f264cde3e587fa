#include "platform/mqtt_client_fault_hooks.h"

#include <atomic>

namespace {
std::atomic<MqttClientSetupFault> g_fault{nullptr};
}  // namespace

void InstallMqttClientSetupFault(MqttClientSetupFault fault) { g_fault.store(fault); }

bool InjectedMqttClientSetupFault(MqttClientSetupStep step) {
  MqttClientSetupFault fault = g_fault.load();
  return fault != nullptr && fault(step);
}
