// fwpush: plays the service that sends a firmware image to the device. It
// connects to the device broker with the tools' account, sends the image one
// 64 KiB block at a time, checks each 4-byte answer against its own CRC-32
// of the block, then waits for the status and prints it, and the record
// versions message when one comes.
//
// A block is never sent twice within one pass: an answer carries no block
// number, so a second copy's late answer would be taken for the next
// block's. On a missing or wrong answer, or an error status, the pass ends;
// with --retries the whole image goes again from block 0 once the late
// answers have drained.
//
// Each block after the first goes out from the MQTT callback that brings the
// answer to the one before, so no thread hand-off lies between an answer and
// the next block. The main thread only draws the progress, keeps the
// deadlines and prints the result.

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "build_info.h"
#include "core/crc.h"
#include "core/file_io.h"
#include "core/little_endian.h"
#include "core/unique_fd.h"
#include "device_paths.h"
#include "platform/mqtt_client.h"
#include "toolkit/firmware_image.h"
#include "update/firmware_header.h"
#include "update/record_versions_message.h"
#include "update/update_service.h"
#include "update/updater.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBadUsage = 2;
constexpr int kFailure = 1;
constexpr int kSuccess = 0;
constexpr int kInterrupted = 130;
// With --force: one block past the partition (the writer refuses it) and
// beyond (the service answers "Out of range!"), never more than this, so a
// huge file is refused before it is read.
constexpr size_t kMostForcedBlocks = 256;

constexpr const char* kUsage =
    "usage: fwpush [options] IMAGE\n"
    "       fwpush --help | --version\n"
    "\n"
    "Sends a firmware image (built by fwimage: whole 64 KiB blocks) to the update\n"
    "service through the device broker and waits for its status.\n"
    "Exit status 0 for \"Success\" or \"Restart\"; 1 for an error status, a missing or\n"
    "wrong answer, no status, or an image that is not sent (unreadable, not whole\n"
    "blocks, or, without --force, a header checksum that does not hold or more blocks\n"
    "than the 227 of the fallback partition); 2 for bad usage; 130 when interrupted.\n"
    "\n"
    "Each block is sent once and its answer awaited; a missing or wrong answer ends\n"
    "the pass (a resent block's late answer would be taken for the next block's).\n"
    "\n"
    "  --host HOST            the broker's address (default 127.0.0.1)\n"
    "  --port PORT            the broker's port (default 1883)\n"
    "  --account NAME         account of the tools (default DeviceTools); the user name\n"
    "                         is NAME_lcl\n"
    "  --credentials-dir DIR  folder of the secret file NAME_lcl.secret\n"
    "                         (default %s)\n"
    "  --response-timeout MS  wait for each block's answer (default 30000)\n"
    "  --status-timeout MS    wait for the status after the last block (default 120000)\n"
    "  --retries N            after a missing or wrong answer or an error status, wait\n"
    "                         until no late answer has come for the answer time-out,\n"
    "                         then send the whole image again from block 0, up to N\n"
    "                         times (default 0)\n"
    "  --force                send the image even when its header checksum does not\n"
    "                         hold or it has more blocks than the partition (at most %zu)\n"
    "  --timing FILE          one CSV line per block sent:\n"
    "                         index,sent,answered,pass,what\n"
    "                         times in microseconds since the first send (answered\n"
    "                         empty when no answer came), pass 1 and up (2 and up: a\n"
    "                         whole-image retry), what \"block\", or \"final\" for the\n"
    "                         last block, whose answer is the status and includes the\n"
    "                         verification and the commit\n"
    "  --json                 the result as one JSON object on standard output, for\n"
    "                         every outcome and every refusal:\n"
    "                         {\"status\":..., \"versions\":{...} or null, \"blocks\":N,\n"
    "                         \"failedAtBlock\":N or null, \"passes\":N, \"error\":... or null}\n"
    "  --quiet                no progress\n"
    "Options take \"--opt VALUE\" or \"--opt=VALUE\"; \"--\" ends them.\n"
    "The status goes to standard output, the record versions message too (a line\n"
    "\"versions: {...}\" before the status); progress goes to standard error.\n"
    "Interrupted (SIGINT, SIGTERM) after the last block was sent, it waits on for the\n"
    "status, which the device may still send; a second interrupt stops the wait.\n";

struct Options {
  std::string image_path;
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string account = "DeviceTools";
  std::string credentials_dir = device_paths::kCredentialsDir;
  int response_timeout_ms = 30000;
  int status_timeout_ms = 120000;
  int retries = 0;
  bool quiet = false;
  bool force = false;
  bool json = false;
  std::string timing_path;
};

// What an interruption leaves on the device depends on how far the push
// came; the signal handler says it with async-signal-safe calls only, after
// clearing the progress bar's line, and the main thread ends the push.
enum Stage : int { kNothingSent, kPartialImage, kLastBlockSent };
std::atomic<int> g_stage{kNothingSent};
std::atomic<size_t> g_block_under_way{0};
std::atomic<size_t> g_blocks_total{0};
std::atomic<bool> g_bar_drawn{false};
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_stop{false};  // the push ends at once, as interrupted
int g_status_timeout_s = 0;

void WriteText(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

void WriteNumber(size_t value) {
  char digits[24];
  size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n > 0);
  (void)!::write(STDERR_FILENO, digits + n, sizeof digits - n);
}

constexpr const char* kMayCommit = "the last block was sent: the device may still verify and commit the image";

void OnInterrupt(int) {
  const int saved_errno = errno;
  const int interrupts = g_interrupts.fetch_add(1) + 1;
  WriteText(g_bar_drawn.exchange(false) ? "\r\033[K" : "\n");
  switch (g_stage.load()) {
    case kNothingSent:
      WriteText("fwpush: interrupted before any block was sent: the device is unchanged\n");
      g_stop.store(true);
      break;
    case kPartialImage:
      WriteText("fwpush: interrupted at block ");
      WriteNumber(g_block_under_way.load());
      WriteText(" of ");
      WriteNumber(g_blocks_total.load());
      WriteText(": the fallback partition now holds a partial image that will not be booted;"
                " send the whole image again\n");
      g_stop.store(true);
      break;
    default:
      WriteText("fwpush: interrupted: ");
      WriteText(kMayCommit);
      if (interrupts == 1) {
        WriteText("; waiting up to ");
        WriteNumber(size_t(g_status_timeout_s));
        WriteText(" s for its status (interrupt again to stop waiting)\n");
      } else {
        WriteText("; not waiting for its status\n");
        g_stop.store(true);
      }
  }
  errno = saved_errno;
}

// Progress on standard error: a bar redrawn in place on a terminal, else a
// line for block 1 and every 16th block after it and for the last one.
class Progress {
 public:
  Progress(size_t blocks, bool quiet)
      : blocks_(blocks), quiet_(quiet), tty_(isatty(STDERR_FILENO) != 0), start_(Clock::now()) {}

  // Blocks sent and answered (the last one: sent) so far.
  void Show(size_t done) {
    if (quiet_ || done == shown_) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double megabytes = double(done) * kChunkDataSize / 1e6;
    const double rate = seconds > 0 ? megabytes / seconds : 0;
    if (tty_) {
      constexpr int kWidth = 30;
      const int filled = int(kWidth * done / blocks_);
      std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu blocks  %.1f/%.1f MB  %.1f MB/s ", filled,
                   "##############################", kWidth - filled, "", done, blocks_, megabytes,
                   double(blocks_) * kChunkDataSize / 1e6, rate);
      g_bar_drawn.store(done != blocks_);
      if (done == blocks_) std::fputc('\n', stderr);
    } else {
      for (size_t n = shown_ + 1; n <= done; ++n)
        if (n == blocks_ || n % 16 == 1)
          std::fprintf(stderr, "fwpush: block %zu/%zu sent, %zu bytes, %.1f MB/s\n", n, blocks_,
                       n * size_t(kChunkDataSize), rate);
    }
    shown_ = done;
  }
  // A new pass over the image starts from nothing.
  void Restart() {
    EndLine();
    shown_ = 0;
    start_ = Clock::now();
  }
  // Ends the bar's line, if one is drawn, so that what follows (on either
  // stream) starts a line of its own.
  void EndLine() {
    if (g_bar_drawn.exchange(false)) std::fputc('\n', stderr);
  }
  // A message line, on a line of its own.
  void Line(const std::string& text) {
    EndLine();
    std::fprintf(stderr, "fwpush: %s\n", text.c_str());
  }
  // At the start, when the terminal has nothing of fwpush's on its line yet.
  void Note(const std::string& text) {
    if (!quiet_) std::fprintf(stderr, "fwpush: %s\n", text.c_str());
  }

 private:
  size_t blocks_;
  bool quiet_, tty_;
  Clock::time_point start_;
  size_t shown_ = 0;
};

// JSON text of a string: quotes, backslashes and control characters escaped,
// bytes that are not UTF-8 as U+FFFD.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (byte < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        out += escaped;
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // A lead byte with its continuation bytes, no overlong or surrogate form.
    const size_t length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                          : byte >= 0xF0 && byte <= 0xF4                                   ? 4
                                                                                           : 0;
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && length >= 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0) &&
              !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
    }
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

bool ReadSecret(const std::string& path, std::string* secret) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, *secret);
  return !secret->empty();
}

bool ParseNumber(const char* text, long low, long high, int* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno || end == text || *end || value < low || value > high) return false;
  *out = int(value);
  return true;
}

std::string OptionalNumber(const std::optional<size_t>& value) {
  return value ? std::to_string(*value) : "null";
}
std::string OptionalText(const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; }

// What --json prints, for every outcome: one object on one line.
struct Result {
  std::optional<std::string> status;  // the last status text taken
  std::string versions = "null";      // the record versions message, as JSON
  std::optional<size_t> blocks;       // of the image, once it was read
  std::optional<size_t> failed_at;
  size_t passes = 0;                  // passes over the image begun
  std::optional<std::string> error;   // why fwpush did not end with Success or Restart
};

void PrintJson(const Result& r) {
  std::printf("{\"status\":%s,\"versions\":%s,\"blocks\":%s,\"failedAtBlock\":%s,\"passes\":%zu,\"error\":%s}\n",
              OptionalText(r.status).c_str(), r.versions.c_str(), OptionalNumber(r.blocks).c_str(),
              OptionalNumber(r.failed_at).c_str(), r.passes, OptionalText(r.error).c_str());
  std::fflush(stdout);
}

// A refusal before anything is sent: the message on standard error and,
// with --json, as the result's error.
int Refuse(int status, bool json, const std::string& message, std::optional<size_t> blocks = std::nullopt) {
  std::fprintf(stderr, "fwpush: %s%s\n", message.c_str(), status == kBadUsage ? " (see --help)" : "");
  if (json) {
    Result result;
    result.blocks = blocks;
    result.error = message;
    PrintJson(result);
  }
  return status;
}

// Where a failed update stopped, from its error status: a refused chunk is
// the block under way; the service tells of a failed write after the answer
// to the block after it, so while block N awaits its answer it is block
// N - 2's (before that, the refusal of block N itself for want of memory);
// after the last block it is taken for the last block's, though it may be
// one of the two before it. A failed finalisation or verification is no
// block's.
std::optional<size_t> FailedBlockOf(const std::string& status, bool last_sent, size_t under_way) {
  const auto is = [&](const char* text) { return status == std::string("Error: ") + text; };
  if (is("Bad chunk size!") || is("Out of range!") || is("Block is invalid!")) return under_way;
  if (is("Couldn't reflash block! Possible reason: firmware file is invalid."))
    return last_sent || under_way < 2 ? under_way : under_way - 2;
  if (is("Couldn't finalize update!") || is("Bad firmware crc!")) return std::nullopt;
  return under_way;
}

// One send of a block; times in microseconds since the first send, -1: none.
struct SendTiming {
  size_t index;
  size_t pass;
  long long sent;
  long long answered = -1;
};

class Pusher {
 public:
  Pusher(const Options& options, const std::vector<uint8_t>& image)
      : options_(options),
        blocks_(image.size() / kChunkDataSize),
        progress_(blocks_, options.quiet),
        chunks_(blocks_ * kChunkMessageSize) {
    record_.owner = this;
    result_.blocks = blocks_;
    // Every chunk laid out before the first send: a block then goes out with
    // no copy of its own on the way.
    for (size_t i = 0; i < blocks_; ++i) {
      uint8_t* chunk = chunks_.data() + i * kChunkMessageSize;
      const uint8_t* data = image.data() + i * kChunkDataSize;
      StoreLittle32(chunk, uint32_t(i) << 8 | (i + 1 == blocks_ ? kLastBlockFlag : 0u));
      StoreLittle32(chunk + 4, kChunkDataSize);
      std::memcpy(chunk + kChunkHeaderSize, data, kChunkDataSize);
      crcs_.push_back(static_cast<uint32_t>(crc32(0, data, kChunkDataSize)));
    }
  }
  // Closes the client before the state that its callbacks use goes.
  ~Pusher() { CloseMqttClient(&record_); }
  Pusher(const Pusher&) = delete;
  Pusher& operator=(const Pusher&) = delete;

  int Run() {
    const int status = Push();
    CloseMqttClient(&record_);  // no callback runs after it
    WriteTiming();
    if (options_.json) PrintJson(result_);
    return status;
  }

 private:
  enum class Phase { kConnecting, kSending, kAwaitingStatus, kDraining, kDone };

  // Under the lock: waits until ready() holds, false after the time-out or
  // an interruption.
  template <typename Ready>
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Ready ready) {
    const Clock::time_point end = Clock::now() + timeout;
    while (!ready()) {
      if (g_stop.load() || Clock::now() >= end) return false;
      changed_.wait_until(lock, std::min(end, Clock::now() + std::chrono::milliseconds(100)));
    }
    return true;
  }

  int Push() {
    std::string secret;
    const std::string user = options_.account + "_lcl";
    const std::string secret_file = options_.credentials_dir + "/" + user + ".secret";
    if (!ReadSecret(secret_file, &secret))
      return Fail("cannot read the secret of account " + options_.account + " from " + secret_file);

    const std::string name = "fwpush-" + std::to_string(getpid());
    const std::string broker = options_.host + ":" + std::to_string(options_.port);
    InitMqttClient(&record_, options_.host.c_str(), options_.port, name.c_str(), user.c_str(), secret.c_str(), nullptr,
                   &OnSubscribed, &OnConnected, &OnFailed, nullptr, nullptr, &OnMessage);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitFor(lock, std::chrono::seconds(5), [&] { return connected_ || failed_; }) || !connected_)
      return g_stop.load() ? Interrupted()
                           : Fail("the broker on " + broker + " does not answer or refused user " + user +
                                  " (is it running, and are the accounts generated?)");
    progress_.Note("connected, sending " + std::to_string(blocks_) + " blocks");
    const char* topics[] = {kChunkResponseTopic, kUpdateStatusTopic, kDowngradeVersionsTopic};
    MqttSubscribe(&record_, 0, 3, topics);
    if (!WaitFor(lock, std::chrono::seconds(5), [&] { return subscribed_ || failed_; }) || !subscribed_)
      return g_stop.load() ? Interrupted() : Fail("the broker did not confirm the subscription");

    g_blocks_total.store(blocks_);
    StartPass();
    while (phase_ != Phase::kDone) {
      // Woken for the end and the deadlines; the progress is redrawn every
      // tenth of a second, never by the thread that sends.
      changed_.wait_until(lock, std::min(Deadline(), Clock::now() + std::chrono::milliseconds(100)),
                          [&] { return phase_ == Phase::kDone || failed_ || g_stop.load(); });
      // After an interruption its message stays the last thing on the line.
      if (g_stop.load()) Finish(Interrupted());
      if (phase_ == Phase::kDone) break;
      progress_.Show(done_);
      if (failed_) {
        if (phase_ == Phase::kSending) result_.failed_at = under_way_;
        Finish(Fail(phase_ == Phase::kSending
                        ? "lost the broker while waiting for the answer to block " + std::to_string(under_way_)
                    : phase_ == Phase::kDraining ? "lost the broker while waiting for late answers"
                                                 : "lost the broker while waiting for the status"));
      } else if (Clock::now() >= Deadline()) {
        if (phase_ == Phase::kSending)
          PassFailed("no answer to block " + std::to_string(under_way_) + " within " +
                         std::to_string(options_.response_timeout_ms) +
                         " ms (is the updater running and connected?)",
                     under_way_);
        else if (phase_ == Phase::kAwaitingStatus)
          Finish(Fail("no status within " + std::to_string(options_.status_timeout_ms) +
                      " ms after the last block: " + kMayCommit));
        else StartPass();  // the late answers have drained
      }
    }
    if (exit_ != kInterrupted) progress_.Show(done_);
    return exit_;
  }

  // Under mutex_: what the phase waits for ends then.
  Clock::time_point Deadline() const {
    switch (phase_) {
      case Phase::kSending: return answer_deadline_;
      case Phase::kAwaitingStatus: return status_deadline_;
      case Phase::kDraining: return drained_at_;
      default: return Clock::now();
    }
  }

  // Under mutex_: a pass over the whole image from block 0.
  void StartPass() {
    if (++result_.passes > 1) progress_.Restart();
    result_.status.reset();
    result_.versions = "null";
    result_.failed_at.reset();
    result_.error.reset();
    done_ = 0;
    SendBlock(0);
  }

  // Under mutex_. Publishes the block, once in this pass; the last block is
  // done once sent, and the status is awaited.
  void SendBlock(size_t index) {
    if (g_stop.load()) return Finish(Interrupted());  // nothing goes out after the message
    under_way_ = index;
    g_block_under_way.store(index);
    const bool last = index + 1 == blocks_;
    // Said before it goes: from here an interruption may leave an image
    // that the device commits.
    g_stage.store(last ? kLastBlockSent : kPartialImage);
    const Clock::time_point now = Clock::now();
    if (!started_) start_ = now, started_ = true;  // the times count from the first send
    timing_.push_back({index, result_.passes, Microseconds(now)});
    if (!MqttPublishRaw(&record_, 0, 0, kChunkPutTopic, chunks_.data() + index * kChunkMessageSize,
                        kChunkMessageSize)) {
      result_.failed_at = index;
      Finish(Fail("lost the broker while sending block " + std::to_string(index)));
      return;
    }
    if (last) {
      done_ = blocks_;
      phase_ = Phase::kAwaitingStatus;
      status_deadline_ = now + std::chrono::milliseconds(options_.status_timeout_ms);
    } else {
      phase_ = Phase::kSending;
      answer_deadline_ = now + std::chrono::milliseconds(options_.response_timeout_ms);
    }
  }

  // Under mutex_: this pass has failed (why says how). With a retry left,
  // the late answers drain first: a pause until none has come for the
  // answer time-out, so that none is taken for block 0's.
  void PassFailed(const std::string& why, std::optional<size_t> failed_at) {
    progress_.Line(why);
    result_.failed_at = failed_at;
    result_.error = why;
    g_stage.store(kPartialImage);  // nothing of this pass will be committed
    if (result_.passes > size_t(options_.retries)) return Finish(kFailure);
    phase_ = Phase::kDraining;
    drained_at_ = Clock::now() + std::chrono::milliseconds(options_.response_timeout_ms);
    progress_.Line("sending the whole image again from block 0 once no late answer has come for " +
                   std::to_string(options_.response_timeout_ms) + " ms (retry " + std::to_string(result_.passes) +
                   " of " + std::to_string(options_.retries) + ")");
  }

  // Under mutex_, on the callback thread. Only while one block is in flight
  // is an answer that block's.
  void TakeAnswer(const uint8_t* payload, int32_t size) {
    if (phase_ == Phase::kDraining) return Drained();
    if (phase_ != Phase::kSending) return;  // after the last block: not this push's
    if (size == 4 && LoadLittle32(payload) == crcs_[under_way_]) {
      timing_.back().answered = Microseconds(Clock::now());
      done_ = under_way_ + 1;
      SendBlock(under_way_ + 1);
      return;
    }
    char why[120];
    if (size == 4)
      std::snprintf(why, sizeof why, "block %zu answered with CRC-32 0x%08X, not its own 0x%08X", under_way_,
                    unsigned(LoadLittle32(payload)), unsigned(crcs_[under_way_]));
    else
      std::snprintf(why, sizeof why, "block %zu answered with %d bytes, not a 4-byte CRC-32", under_way_, int(size));
    PassFailed(why, under_way_);
  }

  // Under mutex_: a late answer or status while draining starts the pause
  // again.
  void Drained() { drained_at_ = Clock::now() + std::chrono::milliseconds(options_.response_timeout_ms); }

  // Under mutex_, on the callback thread: the status ends the pass.
  void TakeStatus(std::string status) {
    if (phase_ == Phase::kDraining) {
      progress_.Line("late status, from the pass before: " + status);
      return Drained();
    }
    if (phase_ != Phase::kSending && phase_ != Phase::kAwaitingStatus) return;
    const bool last_sent = phase_ == Phase::kAwaitingStatus;
    if (last_sent) timing_.back().answered = Microseconds(Clock::now());
    progress_.Show(done_);
    progress_.EndLine();
    result_.status = status;
    if (status == "Success" || status == "Restart") return Finish(kSuccess);
    const std::string where = last_sent ? "after the last block (" + std::to_string(blocks_ - 1) + ")"
                                        : "at block " + std::to_string(under_way_) + " of " + std::to_string(blocks_);
    PassFailed("the update failed " + where + ": " + status, FailedBlockOf(status, last_sent, under_way_));
  }

  void TakeVersions(std::string text) {
    if (phase_ == Phase::kDone || phase_ == Phase::kDraining) return;
    progress_.EndLine();
    if (!options_.json) {
      std::printf("versions: %s\n", text.c_str());
      std::fflush(stdout);
    }
    // Taken over as it came when it is one record versions object.
    RecordVersionsMessage check(nullptr);
    if (check.FromJsonString(text.c_str(), static_cast<int>(text.size())) != 0) result_.versions = text;
    else std::fprintf(stderr, "fwpush: the versions message is not a record versions object: %s\n", text.c_str());
  }

  // Under mutex_.
  int Fail(const std::string& message) {
    progress_.Line(message);
    result_.error = message;
    return kFailure;
  }
  // Under mutex_: the signal handler has said what the device holds.
  int Interrupted() {
    switch (g_stage.load()) {
      case kNothingSent: result_.error = "interrupted before any block was sent"; break;
      case kPartialImage:
        result_.error = "interrupted at block " + std::to_string(under_way_) +
                        ": the fallback partition holds a partial image that will not be booted";
        break;
      default: result_.error = std::string("interrupted: ") + kMayCommit;
    }
    return kInterrupted;
  }
  // Under mutex_: the push ends; the status it ends on goes to standard
  // output.
  void Finish(int exit_status) {
    if (phase_ == Phase::kDone) return;
    exit_ = exit_status;
    phase_ = Phase::kDone;
    if (!options_.json && result_.status && exit_status != kInterrupted) {
      std::printf("%s\n", result_.status->c_str());
      std::fflush(stdout);
    }
    changed_.notify_all();
  }

  long long Microseconds(Clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - start_).count();
  }

  void WriteTiming() {
    if (options_.timing_path.empty()) return;
    std::FILE* out = std::fopen(options_.timing_path.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "fwpush: cannot write the timing to %s: %s\n", options_.timing_path.c_str(),
                   std::strerror(errno));
      return;
    }
    for (const SendTiming& t : timing_) {
      const char* what = t.index + 1 == blocks_ ? "final" : "block";
      if (t.answered >= 0) std::fprintf(out, "%zu,%lld,%lld,%zu,%s\n", t.index, t.sent, t.answered, t.pass, what);
      else std::fprintf(out, "%zu,%lld,,%zu,%s\n", t.index, t.sent, t.pass, what);
    }
    std::fclose(out);
  }

  // The client's callbacks, on its thread.
  static Pusher* From(MqttClientRecord* record) { return static_cast<Pusher*>(record->owner); }
  // Raises one of the link's flags and wakes the main thread.
  template <bool Pusher::*flag>
  static void Raise(MqttClientRecord* record) {
    Pusher* p = From(record);
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->*flag = true;
    p->changed_.notify_all();
  }
  static void OnConnected(MqttClientRecord* record) { Raise<&Pusher::connected_>(record); }
  static void OnSubscribed(MqttClientRecord* record) { Raise<&Pusher::subscribed_>(record); }
  static void OnFailed(MqttClientRecord* record) { Raise<&Pusher::failed_>(record); }
  static void OnMessage(MqttClientRecord* record, const MqttMessageRecord* message) {
    Pusher* p = From(record);
    const auto* bytes = static_cast<const uint8_t*>(message->payload);
    std::lock_guard<std::mutex> lock(p->mutex_);
    if (std::strcmp(message->topic, kChunkResponseTopic) == 0) {
      p->TakeAnswer(bytes, message->size);
    } else if (std::strcmp(message->topic, kUpdateStatusTopic) == 0) {
      p->TakeStatus(std::string(bytes, bytes + message->size));
    } else if (std::strcmp(message->topic, kDowngradeVersionsTopic) == 0) {
      p->TakeVersions(std::string(bytes, bytes + message->size));
    }
  }

  const Options& options_;
  const size_t blocks_;
  std::vector<uint32_t> crcs_;
  MqttClientRecord record_{};

  // Shared by the main thread and the client's callback thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
  bool subscribed_ = false;
  bool failed_ = false;  // the link failed
  Phase phase_ = Phase::kConnecting;
  size_t under_way_ = 0;  // the block sent last
  size_t done_ = 0;       // blocks of this pass answered (the last one: sent)
  bool started_ = false;
  Clock::time_point start_;
  Clock::time_point answer_deadline_;
  Clock::time_point status_deadline_;
  Clock::time_point drained_at_;
  int exit_ = kFailure;
  Result result_;
  Progress progress_;
  std::vector<SendTiming> timing_;
  std::vector<uint8_t> chunks_;  // every chunk message of the image, in order
};

enum OptionId : int {
  kHelp = 'h',
  kVersion = 256,
  kQuiet,
  kForce,
  kJson,
  kHost,
  kPort,
  kAccount,
  kCredentialsDir,
  kResponseTimeout,
  kStatusTimeout,
  kRetries,
  kTiming,
};

// Whether --json stands among the options, so that even a call that cannot
// be parsed answers with one JSON object.
bool JsonAsked(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "--json") == 0) return true;
  return false;
}

// 0 when the call is complete, else the exit status to return at once.
int ParseOptions(int argc, char** argv, Options* options, bool* done) {
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {"quiet", no_argument, nullptr, kQuiet},
      {"force", no_argument, nullptr, kForce},
      {"json", no_argument, nullptr, kJson},
      {"host", required_argument, nullptr, kHost},
      {"port", required_argument, nullptr, kPort},
      {"account", required_argument, nullptr, kAccount},
      {"credentials-dir", required_argument, nullptr, kCredentialsDir},
      {"response-timeout", required_argument, nullptr, kResponseTimeout},
      {"status-timeout", required_argument, nullptr, kStatusTimeout},
      {"retries", required_argument, nullptr, kRetries},
      {"timing", required_argument, nullptr, kTiming},
      {nullptr, 0, nullptr, 0},
  };
  const bool json = JsonAsked(argc, argv);
  const auto usage = [json](const std::string& message) { return Refuse(kBadUsage, json, message); };
  *done = false;
  opterr = 0;  // the messages below say what was wrong
  for (;;) {
    const int id = getopt_long(argc, argv, ":h", kLongOptions, nullptr);
    if (id == -1) break;
    switch (id) {
      case kHelp:
        std::printf(kUsage, device_paths::kCredentialsDir, kMostForcedBlocks);
        *done = true;
        return kSuccess;
      case kVersion:
        std::printf("fwpush %s\n", build_info::kDescription);
        *done = true;
        return kSuccess;
      case kQuiet: options->quiet = true; break;
      case kForce: options->force = true; break;
      case kJson: options->json = true; break;
      case kHost: options->host = optarg; break;
      case kPort:
        if (!ParseNumber(optarg, 1, 65535, &options->port)) return usage("bad --port");
        break;
      case kAccount: options->account = optarg; break;
      case kCredentialsDir: options->credentials_dir = optarg; break;
      case kResponseTimeout:
        if (!ParseNumber(optarg, 1, 3600000, &options->response_timeout_ms)) return usage("bad --response-timeout");
        break;
      case kStatusTimeout:
        if (!ParseNumber(optarg, 1, 3600000, &options->status_timeout_ms)) return usage("bad --status-timeout");
        break;
      case kRetries:
        if (!ParseNumber(optarg, 0, 100, &options->retries)) return usage("bad --retries");
        break;
      case kTiming: options->timing_path = optarg; break;
      default:  // '?' unknown, ':' without its value
        return usage(std::string("unknown or incomplete option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) options->image_path = argv[optind++];
  if (optind < argc) return usage("more than one image given");
  if (options->image_path.empty()) return usage("no image given");
  if (options->account.empty() || options->account.find('/') != std::string::npos) return usage("bad --account");
  if (options->host.empty()) return usage("bad --host");
  return kSuccess;
}

// Reads the image once its size is known to be one that may be sent, so a
// huge file costs no memory to refuse. kSuccess, or the refusal's status.
int ReadImage(const Options& options, std::vector<uint8_t>* image) {
  const std::string path = "'" + options.image_path + "'";
  const auto refuse = [&](const std::string& message, std::optional<size_t> blocks = std::nullopt) {
    return Refuse(kFailure, options.json, message, blocks);
  };
  UniqueFd file(::open(options.image_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!file.ok() || ::fstat(file.get(), &st) != 0) return refuse("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return refuse("cannot read " + path + ": " + std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return refuse("cannot read " + path + ": not a regular file");
  const auto size = static_cast<unsigned long long>(st.st_size);
  if (size == 0 || size % kChunkDataSize != 0)
    return refuse(path + " is not a whole number of 64 KiB blocks (build it with fwimage)");
  const unsigned long long blocks = size / kChunkDataSize;
  if (blocks > kMostForcedBlocks || (blocks > kPartitionBlocks && !options.force))
    return refuse(path + " has " + std::to_string(blocks) + " blocks, more than the " +
                      std::to_string(kPartitionBlocks) + " of the fallback partition" +
                      (options.force ? "" : " (--force sends it anyway)"),
                  size_t(blocks));
  try {
    image->resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return refuse("cannot read " + path + ": out of memory", size_t(blocks));
  }
  const ssize_t got = ReadFull(file.get(), image->data(), image->size());
  if (got < 0) return refuse("cannot read " + path + ": " + std::strerror(errno), size_t(blocks));
  if (size_t(got) != image->size()) return refuse("cannot read " + path + ": it shrank while read", size_t(blocks));
  return kSuccess;
}

// kSuccess when the image may be sent; a checksum that does not hold needs
// --force.
int CheckImage(const Options& options, const std::vector<uint8_t>& image) {
  if (options.force) return kSuccess;
  const uint64_t stated = FirmwareHeaderFromBytes(image.data()).ImageChecksum();
  const uint64_t computed = ImageChecksumOf(image.data(), image.size());
  if (stated == computed) return kSuccess;
  char message[160];
  std::snprintf(message, sizeof message,
                "the image checksum in the header (0x%016llX) does not hold: the image's is 0x%016llX "
                "(--force sends it anyway)",
                static_cast<unsigned long long>(stated), static_cast<unsigned long long>(computed));
  return Refuse(kFailure, options.json, "'" + options.image_path + "': " + message, image.size() / kChunkDataSize);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool done = false;
  if (const int status = ParseOptions(argc, argv, &options, &done); status != kSuccess || done) return status;

  std::vector<uint8_t> image;
  if (const int status = ReadImage(options, &image); status != kSuccess) return status;
  if (const int status = CheckImage(options, image); status != kSuccess) return status;
  if (!options.timing_path.empty()) {
    // Known to be writable before anything is sent.
    std::FILE* timing = std::fopen(options.timing_path.c_str(), "w");
    if (timing == nullptr)
      return Refuse(kFailure, options.json, "cannot write '" + options.timing_path + "': " + std::strerror(errno),
                    image.size() / kChunkDataSize);
    std::fclose(timing);
  }

  g_status_timeout_s = (options.status_timeout_ms + 999) / 1000;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  Pusher pusher(options, image);
  return pusher.Run();
}
