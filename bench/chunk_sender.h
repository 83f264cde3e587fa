#pragma once
// The two ends of the chunk protocol for the benchmarks, in this process and
// through the real broker.
//
// ChunkSender sends an image the way fwpush does: block 0 from the calling
// thread, every further block from the MQTT callback that brings the answer
// to the one before (its CRC-32 checked), so no thread hand-off lies between
// an answer and the next block. The last block goes out with the last-block
// flag and the status ends the update.
//
// ChunkEcho is the bare other end: it answers every chunk at once with 4
// bytes and does nothing else. It uses the service's account, so the service
// must not run beside it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChunkSender {
 public:
  enum class Mode {
    kUpdate,      // the last block flagged, ended by the status
    kRoundTrips,  // every block answered (by ChunkEcho), ended by the last answer
  };

  ChunkSender();
  ~ChunkSender();
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;

  // Connects with the account's generated secret and subscribes to the
  // answers and the status; false when the broker refused or did not answer.
  bool Connect(const std::string& account);
  // Milliseconds from the first send to the status (kUpdate) or the last
  // answer (kRoundTrips); -1 on a wrong answer, a lost broker or the timeout.
  // *status receives the status text (kUpdate); *answers, when given, the
  // time of each block's answer (the last block's: the status) in
  // milliseconds since the first send.
  double Send(const std::vector<uint8_t>& image, Mode mode, std::string* status, int timeout_ms = 120000,
              std::vector<double>* answers = nullptr);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

class ChunkEcho {
 public:
  ChunkEcho();
  ~ChunkEcho();
  ChunkEcho(const ChunkEcho&) = delete;
  ChunkEcho& operator=(const ChunkEcho&) = delete;

  // Connects with the service's account and subscribes to the chunks.
  bool Start();
  void Stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};
