#pragma once
// A test-only seam into the client set-up of InitMqttClient: a test installs
// a hook that makes one step fail as if the system had refused it, to show
// that every failed set-up is reported to the caller. The device's build
// installs none; each step then costs one test of a null pointer.

#include <cstdint>

enum class MqttClientSetupStep : uint8_t {
  kCreate,           // the library's client object
  kCredentials,      // handing the user name and password to it
  kFailureReporter,  // the thread that reports a connect refused at once
};

// True when the step is to fail.
using MqttClientSetupFault = bool (*)(MqttClientSetupStep step);

// Installs the hook (or none with null); any thread, at any time.
void InstallMqttClientSetupFault(MqttClientSetupFault fault);

bool InjectedMqttClientSetupFault(MqttClientSetupStep step);
