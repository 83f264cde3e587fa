#pragma once
// The simulated device of the end-to-end tests and benchmarks: the build's
// device root holds the kernel command line, a header partition with the
// running firmware (1.00.3, boot sequence 41) and an empty fallback
// partition; the real broker, the shared-memory announcements and the real
// updater process run beside them.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_paths.h"
#include "support/broker.h"
#include "support/file_contents.h"
#include "support/mqtt_test_client.h"
#include "support/process.h"
#include "support/shm_announcement.h"
#include "toolkit/firmware_image.h"
#include "update/update_service.h"
#include "update/updater.h"

namespace simulated_device {

inline constexpr uint32_t kRunningSequence = 41;

inline std::string Root() { return device_paths::kDeviceRoot; }
inline std::string HeaderPartition() { return Root() + "/dev/header"; }
inline std::string FallbackPartition() { return Root() + "/dev/fallback"; }
inline std::string UpdaterBinary() { return std::string(UPDATER_BINARY_DIR) + "/src/updater"; }
inline std::string Tool(const std::string& name) { return std::string(UPDATER_BINARY_DIR) + "/tools/" + name; }

// A stamped image of the given payload size with the default header, to
// which change() may apply header options first.
template <typename Change>
std::vector<uint8_t> Image(size_t payload_size, Change change, uint32_t seed = 7) {
  std::vector<uint8_t> payload(payload_size);
  uint32_t x = seed;
  for (auto& b : payload) x = x * 1664525u + 1013904223u, b = static_cast<uint8_t>(x >> 24);
  FirmwareHeader header = DefaultImageHeader();
  change(header);
  std::vector<uint8_t> image = BuildFirmwareImage(header, payload);
  StampImageChecksum(&image);
  return image;
}
inline std::vector<uint8_t> Image(size_t payload_size) {
  return Image(payload_size, [](FirmwareHeader&) {});
}

// A chunk message: flags, 24-bit index, length field, data (padded or cut
// to length bytes of data; size gives the whole message size).
inline std::vector<uint8_t> Chunk(uint8_t flags, uint32_t index, const uint8_t* data, uint32_t length_field = 65536,
                                  size_t size = kChunkMessageSize) {
  std::vector<uint8_t> chunk(size, 0);
  const uint8_t head[8] = {flags, uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16),
                           uint8_t(length_field), uint8_t(length_field >> 8), uint8_t(length_field >> 16),
                           uint8_t(length_field >> 24)};
  if (size > 0) std::memcpy(chunk.data(), head, std::min(size, sizeof head));
  if (data && size > 8) std::memcpy(chunk.data() + 8, data, std::min<size_t>(size - 8, kChunkDataSize));
  return chunk;
}

// Writes the command line (with or without "fallback=", which names
// fallback_path), the running header partition and an empty fallback
// partition.
inline void Prepare(bool with_fallback = true, const std::string& fallback_path = FallbackPartition()) {
  const std::string dev = Root() + "/dev";
  std::system(("mkdir -p '" + dev + "' '" + Root() + "/proc'").c_str());
  std::ofstream(device_paths::kKernelCmdline, std::ios::trunc)
      << "console=ttyS0 header=" << HeaderPartition() << " "
      << (with_fallback ? "fallback=" + fallback_path + " " : std::string()) << "quiet\n";
  std::vector<uint8_t> running = BuildFirmwareImage(
      [] {
        FirmwareHeader h = DefaultImageHeader();
        h.version_minor = 0, h.version_patch = 3, h.boot_sequence = kRunningSequence;
        return h;
      }(),
      {});
  WriteBytes(HeaderPartition(), running);
  WriteBytes(FallbackPartition(), {});
}

// Broker, announcements and the updater process, started in this order.
class Device {
 public:
  // quiet_broker: the broker logs errors and warnings only, as on the device,
  // instead of every message (for timing: a log write per message waits on
  // the partition's syncs).
  bool Start(bool with_fallback = true, bool quiet_broker = false) {
    Prepare(with_fallback);
    if (!broker_.Ok() || (quiet_broker && !QuietBrokerLog()) || !broker_.Start()) return false;
    if (!shm_.AnnounceSystem() ||
        !shm_.AnnounceDeviceData(MakeDeviceData("SIM-0001", {2, 0, 0, 0, 0, 1}, "0123456789ABCDEF")))
      return false;
    return StartUpdater();
  }
  // (Re)starts the service alone, the given build of it with the given
  // environment, and waits until it is connected. With arguments, binary is
  // a program that runs the service (the benchmarks' strace).
  bool StartUpdater(const std::string& binary = UpdaterBinary(), const std::vector<std::string>& environment = {},
                    const std::vector<std::string>& arguments = {}) {
    updater_ = std::make_unique<ChildProcess>();
    if (!updater_->Start(binary, arguments, environment)) return false;
    return updater_->WaitForText(ChildProcess::Stream::kStderr, "OnConnect", std::chrono::seconds(20));
  }
  // As a power cut would: SIGKILL, wherever the service is.
  bool KillUpdater() { return updater_->Signal(SIGKILL) && updater_->WaitForExit(std::chrono::seconds(10)); }
  ChildProcess& updater() { return *updater_; }
  TestBroker& broker() { return broker_; }
  std::string Log() const { return updater_ ? updater_->Stderr() : std::string(); }

 private:
  bool QuietBrokerLog() {
    const std::string path = broker_.Folder() + "/test.conf";
    std::ifstream in(path);
    std::string config;
    for (std::string line; std::getline(in, line);)
      config += line.rfind("log_type", 0) == 0 ? std::string() : line + "\n";
    std::ofstream out(path, std::ios::trunc);
    out << config << "log_type error\nlog_type warning\n";
    return static_cast<bool>(out);
  }

  TestBroker broker_;
  ShmAnnouncement shm_;
  std::unique_ptr<ChildProcess> updater_;
};

// The tools' client, subscribed to everything the service publishes.
inline std::unique_ptr<MqttTestClient> ToolsClient() {
  auto client = std::make_unique<MqttTestClient>();
  if (client->Connect(TestBroker::kToolsAccount) != 0) return nullptr;
  for (const char* topic : {kChunkResponseTopic, kUpdateStatusTopic, kDowngradeVersionsTopic})
    if (!client->Subscribe(topic)) return nullptr;
  return client;
}

}  // namespace simulated_device
