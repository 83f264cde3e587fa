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
#include "update/updater.h"

namespace {

constexpr const char* kBadChunkSize = "Bad chunk size!";
constexpr const char* kOutOfRange = "Out of range!";
constexpr const char* kBlockInvalid = "Block is invalid!";
constexpr const char* kReflashFailed = "Couldn't reflash block! Possible reason: firmware file is invalid.";
constexpr const char* kFinalizeFailed = "Couldn't finalize update!";
constexpr const char* kBadCrc = "Bad firmware crc!";
constexpr const char* kBadSignature = "Bad firmware signature!";
constexpr size_t kVersionsTextSize = 1024;
// With the main loop's step and the connection's close, a stop ends the
// process within 2 s.
constexpr std::chrono::milliseconds kWorkerStopBound{1200};
// How long a failed block's status waits for the sender's next chunk (which
// follows the answer to the block after it at once) before it goes out
// anyway: a sender that stopped must still hear it, and soon.
constexpr std::chrono::milliseconds kFailureHoldBound{1000};

uint32_t BlockIndexOf(const uint8_t* chunk) { return LoadLittle32(chunk) >> 8; }
bool IsLastBlock(const uint8_t* chunk) { return (chunk[0] & kLastBlockFlag) != 0; }

// The versions message of the release, whole: false when a member or the
// text could not be made (no memory), and then the text stays empty.
bool MakeVersionsText(const FirmwareRelease& release, char* text, size_t size) {
  RecordVersionsMessage message(&release);
  for (JsonUint32Handle handle : message.Handles()) {
    if (handle == nullptr) return false;
  }
  return message.ToJsonString(text, size) > 0;
}

}  // namespace

// How far the work on one block has come, so that a block whose work stops
// with an exception still tells the sender what became of it.
struct UpdateService::BlockWork {
  enum class Step : uint8_t {
    kWriting,     // the block's write
    kWritten,     // a block before the last, written: nothing more to tell
    kFinalizing,  // the last block written, the sequence number being set
    kVerifying,   // the CRC-64 over the partition
    kCommitting,  // the versions message and the commit write
    kCommitted,   // the partition is the boot choice: the outcome is to be told
  };
  Step step = Step::kWriting;
  bool last = false;
  // The handled messages' count when this block's message came.
  uint64_t handled_before = 0;
  // The versions message of a committed image that needs a conversion;
  // empty when it needs none.
  char versions[kVersionsTextSize] = {};
  bool versions_published = false;
};

UpdateService::UpdateService(MqttConnection* connection, SettingsStorage* storage, const char* cmdline_path,
                             const char* keys_dir)
    : TopicHandler({kChunkPutTopic, kChunkResponseTopic, kUpdateStatusTopic, kSyslogSettingsTopic}),
      connection_(connection),
      storage_(storage),
      queue_(kChunkMessageSize),
      cmdline_path_(cmdline_path),
      keys_dir_(keys_dir) {}

UpdateService::~UpdateService() {
  // The owner has deregistered the service, which waited for a chunk being
  // handled: what the worker still has queued was answered, so it is
  // written before the worker ends.
  queue_.Close();
  handled_.Close();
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
  PublishText(kUpdateStatusTopic, status, nullptr);
}

void UpdateService::PublishText(const char* topic, const char* text, const char* what) {
  if (connection_ && connection_->Publish(topic, text) == 0) {
    char quoted[200];
    if (what == nullptr) std::snprintf(quoted, sizeof quoted, "\"%s\"", text);
    LogUnpublished(what != nullptr ? what : quoted, topic);
  }
}

void UpdateService::PublishAnswer(uint32_t index, const uint8_t* response, int32_t size) {
  if (connection_ && connection_->PublishRaw(kChunkResponseTopic, response, size) == 0) {
    char what[48];
    std::snprintf(what, sizeof what, "the answer to block %u", static_cast<unsigned>(index));
    LogUnpublished(what, kChunkResponseTopic);
  }
}

// A status lost in the seconds of a reconnect leaves this line instead of
// nothing.
void UpdateService::LogUnpublished(const char* what, const char* topic) {
  LogMessage(kLogError, "UpdateService. Couldn't publish %s on %s: %s", what, topic,
             connection_->Connected() ? "the MQTT client refused it" : "not connected to the broker");
}

bool UpdateService::StartWorker(std::function<void()> work, std::thread* worker) {
  try {
    *worker = std::thread(std::move(work));
    return true;
  } catch (const std::exception&) {  // no thread (system_error) or no memory for its state
    return false;
  }
}

namespace {

// Counts a chunk message as handled however its handling ends.
class HandledOnReturn {
 public:
  explicit HandledOnReturn(HandledChunks* handled) : handled_(handled) {}
  ~HandledOnReturn() { handled_->MarkHandled(); }
  HandledOnReturn(const HandledOnReturn&) = delete;
  HandledOnReturn& operator=(const HandledOnReturn&) = delete;

 private:
  HandledChunks* handled_;
};

}  // namespace

int UpdateService::HandleChunk(const uint8_t* chunk, int32_t size) {
  const uint64_t handled_before = handled_.Count();
  const HandledOnReturn handled(&handled_);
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
    trusted_keys_.Load(keys_dir_);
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
  const uint64_t number = ready ? queue_.Put(chunk, kChunkMessageSize, handled_before) : 0;
  if (number == 0) {
    ReportFailure(kReflashFailed);
    return 0;
  }
  // The worker may start on this block at once; it is answered once the
  // block two before it is written (which frees the buffer the next chunk
  // needs), so the answer seldom waits for the worker, and the sender paces
  // itself by the answers.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data, kChunkDataSize));
  // Stopping: the block is written with the ones before it, unanswered.
  if (!queue_.WaitUntilDone(number > 2 ? number - 2 : 0)) return 0;

  if (!IsLastBlock(chunk)) {
    uint8_t response[4];
    StoreLittle32(response, crc);
    PublishAnswer(index, response, sizeof response);
  }
  return 1;
}

void UpdateService::RunWorkerLoop() {
  ChunkQueue::Chunk chunk{};
  while (queue_.Take(&chunk)) {
    // A block whose work throws is lost, not the worker: the blocks behind
    // it are still written, and the callback thread waiting for it goes on.
    // Its sender still hears the status of the step it stopped in.
    BlockWork work;
    work.last = IsLastBlock(chunk.bytes);
    work.handled_before = chunk.tag;
    {
      const BusySince::Step step(&worker_busy_);
      if (!RunCEntry("UpdateService::RunWorker", [&] { RunWorker(chunk.bytes, &work); }))
        RunCEntry("UpdateService::ReportUnfinished", [&] { ReportUnfinished(&work); });
    }
    // After an update, an idle service keeps no block buffer.
    if (work.last) writer_->ReleaseBuffers();
    queue_.Done(/*release_buffers=*/work.last);
  }
}

void UpdateService::RunWorker(const uint8_t* chunk, BlockWork* work) {
  using Step = BlockWork::Step;
  const uint32_t index = BlockIndexOf(chunk);
  const bool last = work->last;
  if (!writer_->reflashBlock64k(chunk + kChunkHeaderSize, index)) {
    ReportWriteFailure(*work);
    return;
  }
  work->step = last ? Step::kFinalizing : Step::kWritten;
  if (!last) return;
  if (!writer_->finalizeUpdate(index)) {
    ReportFailure(kFinalizeFailed);
    return;
  }
  work->step = Step::kVerifying;
  // With trusted keys, the digest is taken in the same read as the CRC-64.
  std::optional<PartitionDigest> digest;
  if (trusted_keys_.Required()) digest.emplace(uint64_t{index} * kBlockSize);
  if (!writer_->verifyPartition(digest ? &*digest : nullptr)) {
    ReportFailure(kBadCrc);
    return;
  }
  if (digest && !trusted_keys_.Accepts(&*digest)) {
    writer_->AbandonUpdate();
    ReportFailure(kBadSignature);
    return;
  }
  work->step = Step::kCommitting;
  // The partition becomes the boot choice only by the commit, after the
  // whole of it verified, and only once everything its outcome needs is
  // made: a versions message that cannot be made leaves it not preferred.
  if (target_release_ && !MakeVersionsText(*target_release_, work->versions, sizeof work->versions)) {
    ReportFailure(kFinalizeFailed);
    return;
  }
  if (!writer_->commitUpdate()) {
    ReportFailure(kFinalizeFailed);
    return;
  }
  work->step = Step::kCommitted;
  PublishOutcome(work);
}

void UpdateService::PublishOutcome(BlockWork* work) {
  if (work->versions[0] == '\0') {
    PublishText(kUpdateStatusTopic, "Success", nullptr);
    return;
  }
  if (!work->versions_published) {
    PublishText(kDowngradeVersionsTopic, work->versions, "the record versions message");
    work->versions_published = true;
  }
  target_release_.reset();
  PublishText(kUpdateStatusTopic, "Restart", nullptr);
}

// The answer to a block goes out before the block before it is written, so
// the status of a failed write waits for the message after the failed one
// (and so for the answer to the block after it): the sender hears of block
// N's failure between the answers to N + 1 and N + 2. The last block's own
// failure comes at once, in place of the outcome.
void UpdateService::ReportWriteFailure(const BlockWork& work) {
  if (!work.last) (void)handled_.WaitFor(work.handled_before + 2, kFailureHoldBound);
  ReportFailure(kReflashFailed);
}

void UpdateService::ReportUnfinished(BlockWork* work) {
  using Step = BlockWork::Step;
  switch (work->step) {
    case Step::kWriting: ReportWriteFailure(*work); break;
    case Step::kWritten: break;
    case Step::kFinalizing:
    case Step::kCommitting: ReportFailure(kFinalizeFailed); break;
    case Step::kVerifying: ReportFailure(kBadCrc); break;
    case Step::kCommitted: PublishOutcome(work); break;
  }
}
