#pragma once
// The update service: receives a firmware image as 65536-byte blocks on
// "updater/camera/chunk/put", answers each block but the last with its CRC-32
// on "updater/camera/chunk/response", has a worker thread write each block
// into the fallback partition, and after the last block finalises and
// verifies the partition and reports "Success", "Restart" (after the record
// versions message) or "Error: <text>" on "updater/camera/status". It also
// takes the syslog settings message on "settings/syslog/get".
//
// Threads: OnMessage runs on the connection's callback thread, one message
// at a time. One worker thread, started with the first accepted block and
// kept until destruction, writes the blocks in the order they came: the
// handler copies a block into the queue, waits until the block two before it
// is written, and only then answers it, so one block is in work while the
// next ones wait. The worker publishes the statuses from its own thread; a
// failed block's waits for the message after it to be handled (its answer
// out), so that a sender knows which block failed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/busy_since.h"
#include "device_paths.h"
#include "messaging/topic_handler.h"
#include "update/chunk_queue.h"
#include "update/firmware_release.h"
#include "update/handled_chunks.h"
#include "update/trusted_keys.h"

class MqttConnection;
class SettingsStorage;
class Updater;

inline constexpr const char* kChunkPutTopic = "updater/camera/chunk/put";
inline constexpr const char* kChunkResponseTopic = "updater/camera/chunk/response";
inline constexpr const char* kUpdateStatusTopic = "updater/camera/status";
inline constexpr const char* kSyslogSettingsTopic = "settings/syslog/get";
inline constexpr const char* kDowngradeVersionsTopic = "migration/downgrade/versions";

// A chunk message: flags (bit 1: last block), 24-bit block index, 32-bit data
// length, all little-endian, then the 65536 data bytes.
inline constexpr int32_t kChunkHeaderSize = 8;
inline constexpr int32_t kChunkDataSize = 65536;
inline constexpr int32_t kChunkMessageSize = kChunkHeaderSize + kChunkDataSize;
inline constexpr uint8_t kLastBlockFlag = 0x02;

class UpdateService : public TopicHandler {
 public:
  // Publishes through the connection; the owner registers the service as a
  // handler once it is built (HandlerRegistration). The writer created on the
  // first block reads the partitions from cmdline_path; each block 0 reads
  // the trusted keys from keys_dir.
  UpdateService(MqttConnection* connection, SettingsStorage* storage,
                const char* cmdline_path = device_paths::kKernelCmdline,
                const char* keys_dir = device_paths::kTrustedKeysDir);
  // Lets the worker finish the block in work (and those still queued), ends
  // it, then destroys the writer. The owner has deregistered the service
  // before, so no chunk arrives any more. A worker that does not end within
  // 1.2 s (held by a medium that never answers) ends the process instead.
  ~UpdateService() override;

  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  int OnMessage(const char* topic, const void* payload, int32_t size) override;
  void OnConnected() override;

  // How long the worker has been on the block in work (ms; the last block's
  // time includes the verification and the commit); 0 when it is idle.
  int64_t WorkerBusyForMs() const { return worker_busy_.BusyForMs(); }

 protected:
  // Starts the worker thread on work; false when it cannot be started. The
  // first accepted block starts it, and a block that finds none retries. A
  // seam for the tests of that failure.
  virtual bool StartWorker(std::function<void()> work, std::thread* worker);

 private:
  struct BlockWork;  // how far the work on one block has come

  int HandleChunk(const uint8_t* chunk, int32_t size);
  void RunWorkerLoop();
  void RunWorker(const uint8_t* chunk, BlockWork* work);
  // The status of a block whose work stopped with an exception.
  void ReportUnfinished(BlockWork* work);
  // "Restart" after the versions message, or "Success", once committed.
  void PublishOutcome(BlockWork* work);
  void ReportFailure(const char* text);
  // "Couldn't reflash block! ...", once the sender has had the answer after.
  void ReportWriteFailure(const BlockWork& work);
  // Publish through the connection; one local line when it is not taken.
  void PublishText(const char* topic, const char* text, const char* what);
  void PublishAnswer(uint32_t index, const uint8_t* response, int32_t size);
  void LogUnpublished(const char* what, const char* topic);
  bool WorkerEndsWithin(std::chrono::milliseconds bound);
  void MarkWorkerEnded();

  std::unique_ptr<Updater> writer_;
  MqttConnection* connection_;
  SettingsStorage* storage_;
  ChunkQueue queue_;
  HandledChunks handled_;
  std::thread worker_;
  // Set by the callback thread on block 0 while no block is queued or in
  // work, read and cleared by the worker for a last block after it.
  std::optional<FirmwareRelease> target_release_;
  // Ordered as the target release: loaded by block 0, read for the last.
  TrustedKeys trusted_keys_;
  const char* cmdline_path_;
  const char* keys_dir_;
  BusySince worker_busy_;
  std::mutex worker_state_lock_;
  std::condition_variable worker_ended_changed_;
  bool worker_ended_ = false;  // the worker thread has left its loop
};
