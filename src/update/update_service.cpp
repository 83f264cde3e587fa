#include "update/update_service.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "core/c_entry_boundary.h"
#include "core/little_endian.h"
#include "core/stop_request.h"
#include "diagnostics/log.h"
#include "diagnostics/syslog_settings_message.h"
#include "messaging/mqtt_connection.h"
#include "update/record_versions_message.h"
#include "settings/settings_storage.h"
#include "core/crc.h"
#include "update/firmware_header.h"
#include "update/update_fault_hooks.h"
#include "update/updater.h"

namespace {

constexpr const char* kBadChunkSize = "Bad chunk size!";
constexpr const char* kOutOfRange = "Out of range!";
constexpr const char* kBlockInvalid = "Block is invalid!";
constexpr const char* kReflashFailed = "Couldn't reflash block! Possible reason: firmware file is invalid.";
constexpr const char* kFinalizeFailed = "Couldn't finalize update!";
constexpr const char* kBadCrc = "Bad firmware crc!";
constexpr size_t kVersionsTextSize = 1024;
// With the main loop's step and the connection's close, a stop ends the
// process within 2 s.
constexpr std::chrono::milliseconds kWorkerStopBound{1200};

uint32_t BlockIndexOf(const uint8_t* chunk) { return LoadLittle32(chunk) >> 8; }
bool IsLastBlock(const uint8_t* chunk) { return (chunk[0] & kLastBlockFlag) != 0; }

}  // namespace

UpdateService::UpdateService(MqttConnection* connection, SettingsStorage* storage, const char* cmdline_path)
    : TopicHandler({kChunkPutTopic, kChunkResponseTopic, kUpdateStatusTopic, kSyslogSettingsTopic}),
      connection_(connection),
      storage_(storage),
      queue_(kChunkMessageSize),
      cmdline_path_(cmdline_path) {}

UpdateService::~UpdateService() {
  // The owner has deregistered the service, which waited for a chunk being
  // handled: what the worker still has queued was answered, so it is
  // written before the worker ends.
  queue_.Close();
  if (worker_.joinable()) {
    if (!WorkerEndsWithin(kWorkerStopBound)) {
      // A worker held in a call on the medium (a device that never answers)
      // can be neither cancelled nor left running into what is destroyed
      // here, and a stop must not wait for ever: the process ends now, as a
      // power cut would end it, which leaves the partition as safe (the
      // boot choice changes only by the commit write).
      LogMessage(kLogError, "UpdateService. The update worker did not end within %d ms; the process ends without it",
                 static_cast<int>(kWorkerStopBound.count()));
      std::_Exit(EXIT_FAILURE);
    }
    worker_.join();
  }
  writer_.reset();
}

bool UpdateService::WorkerEndsWithin(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> guard(worker_state_lock_);
  return worker_ended_changed_.wait_for(guard, bound, [this] { return worker_ended_; });
}

void UpdateService::MarkWorkerEnded() {
  std::lock_guard<std::mutex> guard(worker_state_lock_);
  worker_ended_ = true;
  worker_ended_changed_.notify_all();
}

void UpdateService::OnConnected() {}

int UpdateService::OnMessage(const char* topic, const void* payload, int32_t size) {
  if (TextEquals(topic, kChunkPutTopic, -1)) return HandleChunk(static_cast<const uint8_t*>(payload), size);
  if (TextEquals(topic, kSyslogSettingsTopic, -1)) {
    if (!storage_ || !payload) return 0;
    return HandleSyslogSettingsPayload(static_cast<const char*>(payload), *storage_->SyslogBlock());
  }
  return 0;  // our own response and status topics, or anything else
}

void UpdateService::ReportFailure(const char* text) {
  LogMessage(kLogError, "%s", text);
  char status[160];
  std::snprintf(status, sizeof status, "Error: %s", text);
  if (connection_) connection_->Publish(kUpdateStatusTopic, status);
}

bool UpdateService::StartWorker(std::function<void()> work, std::thread* worker) {
  try {
    *worker = std::thread(std::move(work));
    return true;
  } catch (const std::exception&) {  // no thread (system_error) or no memory for its state
    return false;
  }
}

int UpdateService::HandleChunk(const uint8_t* chunk, int32_t size) {
  if (!chunk || size != kChunkMessageSize || LoadLittle32(chunk + 4) != uint32_t(kChunkDataSize)) {
    ReportFailure(kBadChunkSize);
    return 0;
  }
  const uint32_t index = BlockIndexOf(chunk);
  if (uint64_t{index} * kBlockSize > kPartitionSizeLimit) {
    ReportFailure(kOutOfRange);
    return 0;
  }
  const uint8_t* data = chunk + kChunkHeaderSize;
  if (index == 0 && !IsAcceptableNewImageHeader(FirmwareHeaderFromBytes(data))) {
    ReportFailure(kBlockInvalid);
    return 0;
  }

  if (StopRequested()) {
    LogMessage(kLogError, "UpdateService. Stopping: block %u is not taken", static_cast<unsigned>(index));
    return 0;
  }
  if (index == 0) {
    // Decided once every block before is written (the previous image's last
    // block reads the target), and before a first writer says which
    // partition it selected.
    if (!queue_.WaitUntilIdle()) return 0;  // stopping: the block is not taken
    target_release_ = TargetReleaseFor(FirmwareHeaderFromBytes(data));
  }

  // Out of memory here counts as a block that could not be written, and so
  // does a worker that cannot be started: unlike a silent drop, the sender
  // learns that this block was not written.
  bool ready = true;
  try {
    if (!writer_) writer_ = std::make_unique<Updater>(cmdline_path_);
  } catch (const std::bad_alloc&) {
    ready = false;
  }
  if (ready && !worker_.joinable())
    ready = StartWorker(
        [this] {
          RunCEntry("UpdateService::Worker", [this] { RunWorkerLoop(); });
          MarkWorkerEnded();
        },
        &worker_);
  const uint64_t number = ready ? queue_.Put(chunk, kChunkMessageSize) : 0;
  if (number == 0) {
    ReportFailure(kReflashFailed);
    return 0;
  }
  // The worker may start on this block at once; it is answered once the
  // block before it is written, as the sender paces itself by the answers.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data, kChunkDataSize));
  // Stopping: the block is written with the one before it, unanswered.
  if (!queue_.WaitUntilDone(number - 1)) return 0;

  if (!IsLastBlock(chunk)) {
    uint8_t response[4];
    StoreLittle32(response, crc);
    if (connection_) connection_->PublishRaw(kChunkResponseTopic, response, sizeof response);
  }
  return 1;
}

void UpdateService::RunWorkerLoop() {
  ChunkQueue::Chunk chunk{};
  while (queue_.Take(&chunk)) {
    // A block whose work throws is lost, not the worker: the blocks behind
    // it are still written, and the callback thread waiting for it goes on.
    RunCEntry("UpdateService::RunWorker", [&] { RunWorker(chunk.bytes); });
    const bool last = IsLastBlock(chunk.bytes);
    // After an update, an idle service keeps no block buffer.
    if (last) writer_->ReleaseBuffers();
    queue_.Done(/*release_buffers=*/last);
  }
}

void UpdateService::RunWorker(const uint8_t* chunk) {
  const uint32_t index = BlockIndexOf(chunk);
  if (!writer_->reflashBlock64k(chunk + kChunkHeaderSize, index)) {
    ReportFailure(kReflashFailed);
    return;
  }
  ReachedUpdateStep(UpdateStep::kBlockWritten, index);
  if (!IsLastBlock(chunk)) return;
  // The partition becomes the boot choice only by the commit, after the
  // whole of it verified.
  if (!writer_->finalizeUpdate(index)) {
    ReportFailure(kFinalizeFailed);
    return;
  }
  if (!writer_->verifyPartition()) {
    ReportFailure(kBadCrc);
    return;
  }
  ReachedUpdateStep(UpdateStep::kVerified, index);
  if (!writer_->commitUpdate()) {
    ReportFailure(kFinalizeFailed);
    return;
  }
  ReachedUpdateStep(UpdateStep::kStamped, index);
  if (target_release_) {
    char text[kVersionsTextSize];
    {
      RecordVersionsMessage message(&*target_release_);
      message.ToJsonString(text, sizeof text);
    }
    target_release_.reset();
    if (connection_) {
      connection_->Publish(kDowngradeVersionsTopic, text);
      connection_->Publish(kUpdateStatusTopic, "Restart");
    }
    return;
  }
  if (connection_) connection_->Publish(kUpdateStatusTopic, "Success");
}
