// The updater service: start-up in a fixed order, a 200 ms main loop until a
// stop signal, and shutdown in the reverse order.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_info.h"
#include "core/c_entry_boundary.h"
#include "core/device_data.h"
#include "core/stop_request.h"
#include "device_paths.h"
#include "diagnostics/log.h"
#include "diagnostics/remote_syslog.h"
#include "messaging/handler_registration.h"
#include "messaging/mqtt_connection.h"
#include "settings/settings_storage.h"
#include "service/discovery_responder.h"
#include "service/readiness.h"
#include "service/service_notifier.h"
#include "update/firmware_release.h"
#include "update/update_service.h"

namespace {

constexpr const char* kAccountName = "Updater";  // also the local log ident
constexpr useconds_t kMainLoopInterval = 200000;

// Only raises the stop request: no logging, no locking. The request stays
// raised, so a wait that begins after the signal still sees it.
void OnStopSignal(int) { RequestStop(); }

// The serial text field holds zero-terminated text; another service fills
// it, so it is read with a bound.
std::string SerialText(const DeviceData& data) {
  return std::string(data.serial_text, strnlen(data.serial_text, sizeof data.serial_text));
}

// The service takes no arguments; it answers only "--version" and "--help",
// for the people who install it, and exits. Anything else is refused so that
// a unit file with a stray argument fails at once instead of running as if
// the argument meant something.
int AnswerCommandLine(int argc, char** argv) {
  const char* argument = argv[1];
  const bool help = std::strcmp(argument, "--help") == 0;
  const bool answered = help || std::strcmp(argument, "--version") == 0;
  if (argc == 2 && answered) {
    std::printf("updater %s\n", build_info::kDescription);
    if (help) {
      std::printf(
          "\nThe firmware-update service of the door station. It takes no arguments and reads\n"
          "no environment: its paths are fixed when it is built (device_paths.h):\n"
          "  kernel command line    %s\n"
          "  storage directory      %s\n"
          "  MQTT credentials       %s\n"
          "Run it without arguments; it stops on SIGTERM or SIGINT.\n"
          "Record versions of this build (an image whose header names a lower one, not 0,\n"
          "for one of these kinds ends in the record versions message and \"Restart\"):\n"
          "  settings v%08X  networkSettings v%08X  timeSettings v%08X\n"
          "  callerAlias v%08X  apartmentRange v%08X  route v%08X  vLan v%08X\n"
          "  periphBoardSettings v%08X  nfcSettings v%08X  keypadSettings v%08X\n"
          "  ukdSettings v%08X  callerAliasSettings v%08X\n",
          device_paths::kKernelCmdline, device_paths::kStorageDir, device_paths::kCredentialsDir,
          kThisBuildRelease.settings, kThisBuildRelease.network_settings, kThisBuildRelease.time_settings,
          kThisBuildRelease.caller_alias, kThisBuildRelease.apartment_range, kThisBuildRelease.route,
          kThisBuildRelease.vlan, kThisBuildRelease.periph_board_settings, kThisBuildRelease.nfc_settings,
          kThisBuildRelease.keypad_settings, kThisBuildRelease.ukd_settings, kThisBuildRelease.caller_alias_settings);
    }
    return EXIT_SUCCESS;
  }
  std::fprintf(stderr, "updater: the service takes no arguments (only --version or --help, alone), got '%s'\n",
               answered ? argv[2] : argument);
  return 2;
}

// Steps 5 to 11, the main loop and shutdown. An exception while an owned
// object is built still destroys the ones already built, in the reverse
// order, on its way out to main's boundary.
int RunService() {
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
  HandlerRegistration update_registration(&connection, &update_service);  // goes first at shutdown
  connection.Start(kAccountName);

  // Ready once it serves: the handlers are in place and the connection
  // connects (and reconnects) on its own, so a late broker is not a failed
  // start. The watchdog is fed only while the loop, the message dispatch
  // and the update worker all move on.
  ServiceNotifier notifier;
  notifier.Ready();
  while (!StopRequested()) {
    usleep(kMainLoopInterval);
    notifier.Alive(std::max(connection.DispatchBusyForMs(), update_service.WorkerBusyForMs()));
  }
  notifier.Stopping();

  CloseLocalLog();
  RemoteSyslogClose();
  // shutdown 3: destroy the update service
  // shutdown 4: destroy the MQTT connection
  // shutdown 5: destroy the settings storage
  // (owned as locals here, they go in exactly this order when it returns)
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_ARENA_MAX, 1);  // one arena: no thread keeps freed 64 KiB blocks in an arena of its own
  // Arguments first: --version and --help print and exit before any socket
  // or thread of the service exists.
  if (argc > 1) return AnswerCommandLine(argc, argv);
  // The discovery responder serves from here for the whole life of the
  // process, waiting for the device data on its own.
  (void)StartDiscoveryResponder();
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  OpenLocalLog(kAccountName);  // LOG_USER, every line copied to standard error
  LogMessage(kLogCritical, "%s", "\n\n/*************    Updater start    ***********************/");
  LogMessage(kLogInfo, "Updater build %s", build_info::kDescription);

  if (!WaitForSystemReady()) std::exit(-1);
  return RunCEntry("main", EXIT_FAILURE, RunService);
}
