/*
 * Times the chunk protocol over a real broker connection, with a sender and an echo built on the
 * same Link. ConnectAndSubscribe opens the client and waits for the flags that the connection
 * callbacks raise. Send then lays out all messages, publishes block 0 and sleeps on link.changed,
 * while State::OnMessage checks each answer, publishes the next block and calls Finish at the end.
 * The run's fields are shared between the two under link.lock, and Connect must have succeeded
 * before Send.
 */
#include "chunk_sender.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/crc.h"
#include "core/little_endian.h"
#include "platform/mqtt_client.h"
#include "support/broker.h"
#include "update/update_service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Strips the line end from the generated secret, which would otherwise go to the broker as part of
// the password.
std::string SecretOf(const std::string& account) {
  std::string secret = TestBroker::Secret(account);
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  return secret;
}

// What both ends share: the client record and the link's state.
struct Link {
  MqttClientRecord record{};
  std::mutex lock;
  std::condition_variable changed;
  bool connected = false;
  bool subscribed = false;
  bool failed = false;

  // The predicate runs with the lock held, so it may read the flags directly. A raised failed flag
  // ends the wait at once and wins over a predicate that holds too; nothing here clears it again.
  template <typename Predicate>
  bool WaitFor(Predicate predicate, int timeout_ms) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return predicate() || failed; }) &&
           !failed;
  }
};

// The cast is unchecked: State must be the type whose pointer ConnectAndSubscribe stored in owner.
template <typename State>
State* StateOf(MqttClientRecord* record) {
  return static_cast<State*>(record->owner);
}

// Raises one of the link's flags and wakes its waiters.
template <typename State, bool Link::*flag>
void Raise(MqttClientRecord* record) {
  State* s = StateOf<State>(record);
  // Setting the flag under the lock keeps a waiter from missing the wake between testing its
  // predicate and falling asleep.
  std::lock_guard<std::mutex> guard(s->link.lock);
  s->link.*flag = true;
  s->link.changed.notify_all();
}
template <typename State>
void OnConnected(MqttClientRecord* record) { Raise<State, &Link::connected>(record); }
template <typename State>
void OnSubscribed(MqttClientRecord* record) { Raise<State, &Link::subscribed>(record); }
template <typename State>
void OnFailed(MqttClientRecord* record) { Raise<State, &Link::failed>(record); }

// Blocks for up to 5 seconds per step, so about 10 in all. The subscription is requested only
// after the connection is up, and owner is set first because the callbacks find their state
// through it.
template <typename State>
bool ConnectAndSubscribe(State* s, const std::string& account, const char* name, int count, const char* const* topics,
                         MqttMessageCallback on_message) {
  s->link.record.owner = s;
  const std::string user = TestBroker::User(account);
  const std::string secret = SecretOf(account);
  const std::string client = std::string(name) + "-" + std::to_string(::getpid());
  if (!InitMqttClient(&s->link.record, TestBroker::kHost, TestBroker::kPort, client.c_str(), user.c_str(),
                      secret.c_str(), nullptr, &OnSubscribed<State>, &OnConnected<State>, &OnFailed<State>, nullptr,
                      nullptr, on_message))
    return false;
  if (!s->link.WaitFor([s] { return s->link.connected; }, 5000)) return false;
  if (!MqttSubscribe(&s->link.record, 0, count, topics)) return false;
  return s->link.WaitFor([s] { return s->link.subscribed; }, 5000);
}

}  // namespace

struct ChunkSender::State {
  Link link;
  // The run under way, guarded by link.lock.
  Mode mode = Mode::kUpdate;
  size_t blocks = 0;
  size_t answered = 0;
  bool running = false;
  bool done = false;
  bool wrong = false;
  std::string status;
  Clock::time_point end;
  std::vector<Clock::time_point> answer_times;
  // The expected answer to each block, by block index; compared in kUpdate only.
  std::vector<uint32_t> crcs;
  std::vector<uint8_t> chunks;  // every chunk message, laid out before the first send, as fwpush does

  // Under link.lock.
  bool SendBlock(size_t index) {
    return MqttPublishRaw(&link.record, 0, 0, kChunkPutTopic, chunks.data() + index * kChunkMessageSize,
                          kChunkMessageSize) != 0;
  }
  // Needs link.lock held. Clearing running makes OnMessage ignore whatever arrives later, and the
  // end time doubles as the last entry of answer_times.
  void Finish(bool ok) {
    end = Clock::now();
    answer_times.push_back(end);
    wrong = !ok;
    done = true;
    running = false;
    link.changed.notify_all();
  }

  static void OnMessage(MqttClientRecord* record, const MqttMessageRecord* message) {
    State* s = StateOf<State>(record);
    std::lock_guard<std::mutex> guard(s->link.lock);
    if (!s->running) return;
    if (std::strcmp(message->topic, kChunkResponseTopic) == 0) {
      // While a run is on, answered is both the count of good answers and the index of the block
      // awaiting one, so it stays below blocks and indexes crcs within range.
      const bool expected = message->size == 4 &&
                            (s->mode == Mode::kRoundTrips ||
                             LoadLittle32(static_cast<const uint8_t*>(message->payload)) == s->crcs[s->answered]);
      if (!expected) return s->Finish(false);
      // In kUpdate the last block must be met by the status, so an ordinary answer to it fails the
      // run. With 3 blocks, answers 1 and 2 send blocks 1 and 2, and a third answer is wrong.
      if (++s->answered == s->blocks) return s->Finish(s->mode == Mode::kRoundTrips);
      s->answer_times.push_back(Clock::now());
      if (!s->SendBlock(s->answered)) s->Finish(false);
    } else if (std::strcmp(message->topic, kUpdateStatusTopic) == 0 && s->mode == Mode::kUpdate) {
      // Any status ends the run as finished, even one that reports an error or comes before the
      // last block; the caller has to judge the text.
      s->status.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->size));
      s->Finish(true);
    }
  }
};

ChunkSender::ChunkSender() : state_(std::make_unique<State>()) {}
ChunkSender::~ChunkSender() { CloseMqttClient(&state_->link.record); }

bool ChunkSender::Connect(const std::string& account) {
  const char* topics[] = {kChunkResponseTopic, kUpdateStatusTopic};
  return ConnectAndSubscribe(state_.get(), account, "bench-sender", 2, topics, &State::OnMessage);
}

double ChunkSender::Send(const std::vector<uint8_t>& image, Mode mode, std::string* status, int timeout_ms,
                         std::vector<double>* answers) {
  State& s = *state_;
  std::unique_lock<std::mutex> guard(s.link.lock);
  s.mode = mode;
  s.blocks = image.size() / kChunkDataSize;
  s.answered = 0;
  s.done = s.wrong = false;
  s.status.clear();
  s.answer_times.clear();
  s.crcs.clear();
  // One contiguous buffer, filled before the clock starts, so that the timed part does no copying
  // or checksumming here.
  s.chunks.assign(s.blocks * kChunkMessageSize, 0);
  for (size_t i = 0; i < s.blocks; ++i) {
    uint8_t* chunk = s.chunks.data() + i * kChunkMessageSize;
    const uint8_t* data = image.data() + i * kChunkDataSize;
    const bool last = mode == Mode::kUpdate && i + 1 == s.blocks;
    // The block index sits above the low byte, which is left for the flag: block 3 gives 0x300, or
    // 0x300 | kLastBlockFlag when it is the last.
    StoreLittle32(chunk, uint32_t(i) << 8 | (last ? kLastBlockFlag : 0u));
    StoreLittle32(chunk + 4, kChunkDataSize);
    std::memcpy(chunk + kChunkHeaderSize, data, kChunkDataSize);
    s.crcs.push_back(static_cast<uint32_t>(crc32(0, data, kChunkDataSize)));
  }
  s.running = true;
  const Clock::time_point start = Clock::now();
  if (s.blocks == 0 || !s.SendBlock(0)) return -1;
  // The lock is held from the setup until this wait releases it, so no answer is handled before
  // start is taken and block 0 is out.
  const bool finished = s.link.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                                [&] { return s.done || s.link.failed; });
  s.running = false;
  if (status) *status = s.status;
  if (answers) {
    answers->clear();
    for (Clock::time_point t : s.answer_times) answers->push_back(std::chrono::duration<double, std::milli>(t - start).count());
  }
  // A lost link wakes the wait with done still false, so it gives -1 just as a timeout does.
  if (!finished || !s.done || s.wrong) return -1;
  return std::chrono::duration<double, std::milli>(s.end - start).count();
}

struct ChunkEcho::State {
  Link link;
  static void OnMessage(MqttClientRecord* record, const MqttMessageRecord* message) {
    // The four bytes of any answer will do: the sender of round trips
    // checks only their count.
    MqttPublishRaw(record, 0, 0, kChunkResponseTopic, message->payload, message->size >= 4 ? 4 : message->size);
  }
};

ChunkEcho::ChunkEcho() : state_(std::make_unique<State>()) {}
ChunkEcho::~ChunkEcho() { Stop(); }

bool ChunkEcho::Start() {
  const char* topics[] = {kChunkPutTopic};
  return ConnectAndSubscribe(state_.get(), TestBroker::kServiceAccount, "bench-echo", 1, topics, &State::OnMessage);
}

// The client is closed before its State is replaced, since the callbacks reach that State through
// the record. The new one has all flags down, so Start can be called again.
void ChunkEcho::Stop() {
  CloseMqttClient(&state_->link.record);
  state_ = std::make_unique<State>();
}
