// fwpush: plays the service that sends a firmware image to the device. It
// connects to the device broker with the tools' account, sends the image one
// 64 KiB block at a time, checks each 4-byte answer against its own CRC-32
// of the block (one resend on a mismatch or a time-out), then waits for the
// status and prints it, and the record versions message when one comes.
//
// Each block after the first goes out from the MQTT callback that brings the
// answer to the one before, so no thread hand-off lies between an answer and
// the next block. The main thread only draws the progress, keeps the
// deadlines and prints the result.

#include <getopt.h>
#include <signal.h>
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
// A 24-bit block index.
constexpr size_t kMostBlocks = 0x1000000;

constexpr const char* kUsage =
    "usage: fwpush [options] IMAGE\n"
    "       fwpush --help | --version\n"
    "\n"
    "Sends a firmware image (built by fwimage: whole 64 KiB blocks) to the update\n"
    "service through the device broker and waits for its status.\n"
    "Exit status 0 for \"Success\" or \"Restart\"; 1 for an error status, no answer,\n"
    "or an image that is not sent (unreadable, not whole blocks, or, without --force,\n"
    "a header checksum that does not hold or more blocks than the 227 of the fallback\n"
    "partition); 2 for bad usage.\n"
    "\n"
    "  --host HOST            the broker's address (default 127.0.0.1)\n"
    "  --port PORT            the broker's port (default 1883)\n"
    "  --account NAME         account of the tools (default DeviceTools); the user name\n"
    "                         is NAME_lcl\n"
    "  --credentials-dir DIR  folder of the secret file NAME_lcl.secret\n"
    "                         (default %s)\n"
    "  --response-timeout MS  wait for each block's answer (default 5000)\n"
    "  --status-timeout MS    wait for the status after the last block (default 120000)\n"
    "  --force                send the image even when its header checksum does not\n"
    "                         hold or it has more blocks than the partition\n"
    "  --timing FILE          one CSV line per block sent: index, send time, answer\n"
    "                         time (the last block's: the status), in microseconds\n"
    "                         since the first send\n"
    "  --json                 the result as one JSON object on standard output:\n"
    "                         {\"status\":..., \"versions\":{...} or null, \"blocks\":N,\n"
    "                         \"failedAtBlock\":N or null}\n"
    "  --quiet                no progress\n"
    "Options take \"--opt VALUE\" or \"--opt=VALUE\"; \"--\" ends them.\n"
    "The status goes to standard output, the record versions message too (a line\n"
    "\"versions: {...}\" before the status); progress goes to standard error.\n";

struct Options {
  std::string image_path;
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string account = "DeviceTools";
  std::string credentials_dir = device_paths::kCredentialsDir;
  int response_timeout_ms = 5000;
  int status_timeout_ms = 120000;
  bool quiet = false;
  bool force = false;
  bool json = false;
  std::string timing_path;
};

// An interrupted push leaves the partition holding part of an image whose
// block 0 the device keeps unbootable: say so, from the signal handler, with
// only async-signal-safe calls, after clearing the progress bar's line.
std::atomic<size_t> g_block_under_way{0};
std::atomic<size_t> g_blocks_total{0};
std::atomic<bool> g_bar_drawn{false};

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

void OnInterrupt(int) {
  WriteText(g_bar_drawn.load() ? "\r\033[K" : "\n");
  WriteText("fwpush: interrupted at block ");
  WriteNumber(g_block_under_way.load());
  WriteText(" of ");
  WriteNumber(g_blocks_total.load());
  WriteText(": the fallback partition now holds a partial image that will not be booted;"
            " send the whole image again\n");
  ::_exit(130);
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

int Usage(const std::string& message) {
  std::fprintf(stderr, "fwpush: %s (see --help)\n", message.c_str());
  return kBadUsage;
}

// What cannot be sent, or written, is a failure, not a usage error.
int Refuse(const std::string& message) {
  std::fprintf(stderr, "fwpush: %s\n", message.c_str());
  return kFailure;
}

// One block's times, in microseconds since the first send; -1: none yet.
struct BlockTiming {
  long long sent = -1;
  long long answered = -1;
};

class Pusher {
 public:
  Pusher(const Options& options, const std::vector<uint8_t>& image)
      : options_(options),
        blocks_(image.size() / kChunkDataSize),
        progress_(blocks_, options.quiet),
        timing_(blocks_),
        chunks_(blocks_ * kChunkMessageSize) {
    record_.owner = this;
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
    if (options_.json) PrintJson();
    return status;
  }

 private:
  enum class Phase { kConnecting, kSending, kAwaitingStatus, kDone };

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
    if (!changed_.wait_until(lock, Clock::now() + std::chrono::seconds(5), [&] { return connected_ || failed_; }) ||
        !connected_)
      return Fail("the broker on " + broker + " does not answer or refused user " + user +
                  " (is it running, and are the accounts generated?)");
    progress_.Note("connected, sending " + std::to_string(blocks_) + " blocks");
    const char* topics[] = {kChunkResponseTopic, kUpdateStatusTopic, kDowngradeVersionsTopic};
    MqttSubscribe(&record_, 0, 3, topics);
    if (!changed_.wait_until(lock, Clock::now() + std::chrono::seconds(5), [&] { return subscribed_ || failed_; }) ||
        !subscribed_)
      return Fail("the broker did not confirm the subscription");

    g_blocks_total.store(blocks_);
    SendBlock(0, 1);
    while (phase_ != Phase::kDone) {
      // Woken for the end and the deadlines; the progress is redrawn every
      // tenth of a second, never by the thread that sends.
      changed_.wait_until(lock, std::min(Deadline(), Clock::now() + std::chrono::milliseconds(100)),
                          [&] { return phase_ == Phase::kDone || failed_; });
      progress_.Show(done_);
      if (phase_ == Phase::kDone) break;
      if (failed_) {
        Finish(Fail(phase_ == Phase::kSending
                        ? "lost the broker while waiting for the answer to block " + std::to_string(under_way_)
                        : "lost the broker while waiting for the status"));
      } else if (Clock::now() >= Deadline()) {
        if (phase_ == Phase::kSending) NoAnswer();
        else Finish(Fail("no status from the device after the last block"));
      }
    }
    progress_.Show(done_);
    return result_;
  }

  // Under mutex_: what the phase waits for ends then.
  Clock::time_point Deadline() const { return phase_ == Phase::kSending ? answer_deadline_ : status_deadline_; }

  // Under mutex_. Publishes the block (a resend when attempt is 2); the last
  // block is done once sent, and the status is awaited.
  void SendBlock(size_t index, int attempt) {
    under_way_ = index;
    attempt_ = attempt;
    g_block_under_way.store(index);
    const bool last = index + 1 == blocks_;
    const Clock::time_point now = Clock::now();
    if (!started_) start_ = now, started_ = true;  // the times count from the first send
    timing_[index].sent = Microseconds(now);
    if (!MqttPublishRaw(&record_, 0, 0, kChunkPutTopic, chunks_.data() + index * kChunkMessageSize,
                        kChunkMessageSize)) {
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

  // Under mutex_: the block under way was not answered right (why says
  // what happened); it is sent once more, then the push gives up.
  void ResendOrGiveUp(const std::string& why) {
    const std::string block = std::to_string(under_way_);
    progress_.Line(why + (attempt_ == 1 ? ", sending it again" : ""));
    if (attempt_ == 1) SendBlock(under_way_, 2);
    else Finish(Fail("the device does not answer block " + block + " correctly (is the updater running and connected?)"));
  }

  // Under mutex_: the answer to the block under way did not come in time.
  void NoAnswer() { ResendOrGiveUp("no answer to block " + std::to_string(under_way_)); }

  // Under mutex_, on the callback thread.
  void TakeAnswer(const uint8_t* payload, int32_t size) {
    if (phase_ != Phase::kSending) return;  // a late answer to a block sent again
    if (size == 4 && LoadLittle32(payload) == crcs_[under_way_]) {
      timing_[under_way_].answered = Microseconds(Clock::now());
      done_ = under_way_ + 1;
      SendBlock(under_way_ + 1, 1);
      return;
    }
    ResendOrGiveUp("block " + std::to_string(under_way_) + " answered with a wrong CRC-32");
  }

  // Under mutex_, on the callback thread: the status ends the push.
  void TakeStatus(std::string status) {
    if (phase_ != Phase::kSending && phase_ != Phase::kAwaitingStatus) return;
    if (phase_ == Phase::kAwaitingStatus) timing_[blocks_ - 1].answered = Microseconds(Clock::now());
    progress_.Show(done_);
    progress_.EndLine();
    if (!options_.json) {
      std::printf("%s\n", status.c_str());
      std::fflush(stdout);
    }
    status_ = std::move(status);
    if (status_ == "Success" || status_ == "Restart") return Finish(kSuccess);
    // A failed write of the block before shows up while this one waits.
    failed_at_ = phase_ == Phase::kAwaitingStatus ? blocks_ - 1 : under_way_;
    const std::string where = phase_ == Phase::kAwaitingStatus
                                  ? "after the last block (" + std::to_string(blocks_ - 1) + ")"
                                  : "at block " + std::to_string(under_way_) + " of " + std::to_string(blocks_);
    progress_.Line("the update failed " + where + ": " + status_);
    Finish(kFailure);
  }

  void TakeVersions(std::string text) {
    if (phase_ == Phase::kDone) return;
    progress_.EndLine();
    if (!options_.json) {
      std::printf("versions: %s\n", text.c_str());
      std::fflush(stdout);
    }
    versions_ = std::move(text);
  }

  // Under mutex_.
  int Fail(const std::string& message) {
    if (phase_ == Phase::kSending) failed_at_ = under_way_;
    else if (phase_ == Phase::kAwaitingStatus) failed_at_ = blocks_ - 1;
    progress_.Line(message);
    return kFailure;
  }
  void Finish(int result) {
    if (phase_ == Phase::kDone) return;
    result_ = result;
    phase_ = Phase::kDone;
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
    for (size_t i = 0; i < timing_.size() && timing_[i].sent >= 0; ++i) {
      if (timing_[i].answered >= 0) std::fprintf(out, "%zu,%lld,%lld\n", i, timing_[i].sent, timing_[i].answered);
      else std::fprintf(out, "%zu,%lld,\n", i, timing_[i].sent);
    }
    std::fclose(out);
  }

  // {"status":..., "versions":..., "blocks":N, "failedAtBlock":...}; the
  // versions message is taken over as it came when it is one JSON object.
  void PrintJson() {
    std::string versions = "null";
    if (!versions_.empty()) {
      RecordVersionsMessage check(nullptr);
      if (check.FromJsonString(versions_.c_str(), static_cast<int>(versions_.size())) != 0) versions = versions_;
      else std::fprintf(stderr, "fwpush: the versions message is not a record versions object: %s\n", versions_.c_str());
    }
    std::printf("{\"status\":%s,\"versions\":%s,\"blocks\":%zu,\"failedAtBlock\":%s}\n",
                status_.empty() ? "null" : JsonString(status_).c_str(), versions.c_str(),
                blocks_, failed_at_ ? std::to_string(*failed_at_).c_str() : "null");
    std::fflush(stdout);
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
  int attempt_ = 1;
  size_t done_ = 0;  // blocks answered (the last one: sent)
  bool started_ = false;
  Clock::time_point start_;
  Clock::time_point answer_deadline_;
  Clock::time_point status_deadline_;
  int result_ = kFailure;
  std::string status_;
  std::string versions_;
  std::optional<size_t> failed_at_;
  Progress progress_;
  std::vector<BlockTiming> timing_;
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
  kTiming,
};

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
      {"timing", required_argument, nullptr, kTiming},
      {nullptr, 0, nullptr, 0},
  };
  *done = false;
  opterr = 0;  // the messages below say what was wrong
  for (;;) {
    const int id = getopt_long(argc, argv, ":h", kLongOptions, nullptr);
    if (id == -1) break;
    switch (id) {
      case kHelp:
        std::printf(kUsage, device_paths::kCredentialsDir);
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
        if (!ParseNumber(optarg, 1, 65535, &options->port)) return Usage("bad --port");
        break;
      case kAccount: options->account = optarg; break;
      case kCredentialsDir: options->credentials_dir = optarg; break;
      case kResponseTimeout:
        if (!ParseNumber(optarg, 1, 3600000, &options->response_timeout_ms)) return Usage("bad --response-timeout");
        break;
      case kStatusTimeout:
        if (!ParseNumber(optarg, 1, 3600000, &options->status_timeout_ms)) return Usage("bad --status-timeout");
        break;
      case kTiming: options->timing_path = optarg; break;
      default:  // '?' unknown, ':' without its value
        return Usage(std::string("unknown or incomplete option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) options->image_path = argv[optind++];
  if (optind < argc) return Usage("more than one image given");
  if (options->image_path.empty()) return Usage("no image given");
  if (options->account.empty() || options->account.find('/') != std::string::npos) return Usage("bad --account");
  if (options->host.empty()) return Usage("bad --host");
  return kSuccess;
}

// kSuccess when the image may be sent; what the service would refuse needs
// --force.
int CheckImage(const Options& options, const std::vector<uint8_t>& image) {
  const std::string path = "'" + options.image_path + "'";
  if (image.empty() || image.size() % kChunkDataSize != 0)
    return Refuse(path + " is not a whole number of 64 KiB blocks (build it with fwimage)");
  const size_t blocks = image.size() / kChunkDataSize;
  if (blocks > kMostBlocks) return Refuse("image too large");
  if (options.force) return kSuccess;
  if (blocks > kPartitionBlocks)
    return Refuse(path + " has " + std::to_string(blocks) + " blocks, more than the " +
                 std::to_string(kPartitionBlocks) + " of the fallback partition (--force sends it anyway)");
  const uint64_t stated = FirmwareHeaderFromBytes(image.data()).ImageChecksum();
  const uint64_t computed = ImageChecksumOf(image.data(), image.size());
  if (stated != computed) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "the image checksum in the header (0x%016llX) does not hold: the image's is 0x%016llX "
                  "(--force sends it anyway)",
                  static_cast<unsigned long long>(stated), static_cast<unsigned long long>(computed));
    return Refuse(path + ": " + message);
  }
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool done = false;
  if (const int status = ParseOptions(argc, argv, &options, &done); status != kSuccess || done) return status;

  std::vector<uint8_t> image;
  std::string error;
  if (!ReadWholeFile(options.image_path, &image, &error))
    return Refuse("cannot read '" + options.image_path + "': " + error);
  if (const int status = CheckImage(options, image); status != kSuccess) return status;
  if (!options.timing_path.empty()) {
    // Known to be writable before anything is sent.
    std::FILE* timing = std::fopen(options.timing_path.c_str(), "w");
    if (timing == nullptr) return Refuse("cannot write '" + options.timing_path + "': " + std::strerror(errno));
    std::fclose(timing);
  }

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  Pusher pusher(options, image);
  return pusher.Run();
}
