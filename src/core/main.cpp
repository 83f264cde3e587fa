// The updater service: start-up in a fixed order, a 200 ms main loop until a
// stop signal, and shutdown in the reverse order.

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/device_data.h"
#include "core/discovery_responder.h"
#include "core/readiness.h"
#include "diagnostics/log.h"
#include "diagnostics/remote_syslog.h"
#include "messaging/mqtt_connection.h"
#include "settings/settings_storage.h"
#include "update/update_service.h"

namespace {

constexpr const char* kAccountName = "Updater";  // also the local log ident
constexpr useconds_t kMainLoopInterval = 200000;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler writes the running flag");
std::atomic<bool> g_running{true};

// Only clears flags: no logging, no locking.
void OnStopSignal(int) {
  CancelSystemReadyWait();
  CancelDeviceDataWait();
  g_running.store(false);
}

// The discovery responder serves from before the entry point for the whole
// life of the process, waiting for the device data on its own.
const bool g_discovery_started = StartDiscoveryResponder();

// The serial text field holds zero-terminated text; another service fills
// it, so it is read with a bound.
std::string SerialText(const DeviceData& data) {
  return std::string(data.serial_text, strnlen(data.serial_text, sizeof data.serial_text));
}

}  // namespace

int main() {
  (void)g_discovery_started;
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  openlog(kAccountName, LOG_PERROR, LOG_USER);
  LogMessage(kLogCritical, "%s", "\n\n/*************    Updater start    ***********************/");

  if (!WaitForSystemReady()) std::exit(-1);

  SettingsStorage storage(true);  // read-only: a migrated record stays in memory
  storage.Load();                 // on failure the record is all zero: no remote log

  {
    const SyslogSettings& block = *storage.SyslogBlock();
    const std::string server(block.server, strnlen(block.server, sizeof block.server));
    const std::string protocol(block.protocol, strnlen(block.protocol, sizeof block.protocol));
    RemoteSyslogInit(server.c_str(), protocol.c_str(), block.level);
  }

  DeviceData device_data;
  std::memset(&device_data, 0, sizeof device_data);
  ReadDeviceData(&device_data);  // may leave it all zero: the identity then says so
  RemoteSyslogSetIdentity(SerialText(device_data).c_str(), device_data.mac);

  MqttConnection connection;
  UpdateService update_service(&connection, &storage);
  connection.Start(kAccountName);

  while (g_running.load()) usleep(kMainLoopInterval);

  closelog();
  RemoteSyslogClose();
  // shutdown 3: destroy the update service
  // shutdown 4: destroy the MQTT connection
  // shutdown 5: destroy the settings storage
  // (owned as locals of main, they go in exactly this order when it returns)
  return 0;
}
