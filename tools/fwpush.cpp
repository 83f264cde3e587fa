// fwpush: plays the service that sends a firmware image to the device. It
// connects to the device broker with the tools' account, sends the image one
// 64 KiB block at a time, checks each 4-byte answer against its own CRC-32
// of the block (one resend on a mismatch or a time-out), then waits for the
// status and prints it, and the record versions message when one comes.

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/file_io.h"
#include "core/little_endian.h"
#include "device_paths.h"
#include "platform/mqtt_client.h"
#include "update/update_service.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: fwpush [options] IMAGE\n"
    "\n"
    "Sends a firmware image (built by fwimage: whole 64 KiB blocks) to the update\n"
    "service through the device broker on 127.0.0.1:1883 and waits for its status.\n"
    "Exit status 0 for \"Success\" or \"Restart\", 1 for an error status or no answer,\n"
    "2 for bad usage or an unreadable image.\n"
    "\n"
    "  --account NAME         account of the tools (default DeviceTools); the user name\n"
    "                         is NAME_lcl\n"
    "  --credentials-dir DIR  folder of the secret file NAME_lcl.secret\n"
    "                         (default %s)\n"
    "  --response-timeout MS  wait for each block's answer (default 5000)\n"
    "  --status-timeout MS    wait for the status after the last block (default 120000)\n"
    "  --quiet                no progress\n"
    "The status goes to standard output, the record versions message too (a line\n"
    "\"versions: {...}\" before the status); progress goes to standard error.\n";

struct Options {
  std::string image_path;
  std::string account = "DeviceTools";
  std::string credentials_dir = device_paths::kCredentialsDir;
  int response_timeout_ms = 5000;
  int status_timeout_ms = 120000;
  bool quiet = false;
};

struct Received {
  std::string topic;
  std::vector<uint8_t> payload;
};

// What the client's callbacks report, handed to the main thread.
class Inbox {
 public:
  enum class Link { kConnecting, kConnected, kFailed };

  void SetLink(Link link) {
    std::lock_guard<std::mutex> lock(mutex_);
    link_ = link;
    changed_.notify_all();
  }
  void Subscribed() {
    std::lock_guard<std::mutex> lock(mutex_);
    subscribed_ = true;
    changed_.notify_all();
  }
  void Push(Received message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
    changed_.notify_all();
  }
  Link WaitForLink(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return link_ != Link::kConnecting; });
    return link_;
  }
  bool WaitForSubscription(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return subscribed_ || link_ == Link::kFailed; }) && subscribed_;
  }
  // The next message, or false at the deadline or when the link failed.
  bool Next(Received* out, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return !messages_.empty() || link_ == Link::kFailed; })) return false;
    if (messages_.empty()) return false;
    *out = std::move(messages_.front());
    messages_.pop_front();
    return true;
  }
  bool LinkFailed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return link_ == Link::kFailed;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Link link_ = Link::kConnecting;
  bool subscribed_ = false;
  std::deque<Received> messages_;
};

Inbox* InboxOf(MqttClientRecord* client) { return static_cast<Inbox*>(client->owner); }
void OnSubscribed(MqttClientRecord* client) { InboxOf(client)->Subscribed(); }
void OnConnected(MqttClientRecord* client) { InboxOf(client)->SetLink(Inbox::Link::kConnected); }
void OnFailed(MqttClientRecord* client) { InboxOf(client)->SetLink(Inbox::Link::kFailed); }
void OnMessage(MqttClientRecord* client, const MqttMessageRecord* message) {
  const uint8_t* bytes = static_cast<const uint8_t*>(message->payload);
  InboxOf(client)->Push({message->topic, std::vector<uint8_t>(bytes, bytes + message->size)});
}

// Closes the client before the inbox that its callbacks use goes.
class Client {
 public:
  explicit Client(Inbox* inbox) { record_.owner = inbox; }
  ~Client() { CloseMqttClient(&record_); }
  MqttClientRecord* record() { return &record_; }

 private:
  MqttClientRecord record_{};
};

class Progress {
 public:
  Progress(size_t blocks, bool quiet) : blocks_(blocks), quiet_(quiet), tty_(isatty(STDERR_FILENO)), start_(Clock::now()) {}
  void Block(size_t done) {
    if (quiet_) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double megabytes = double(done) * kChunkDataSize / 1e6;
    const double rate = seconds > 0 ? megabytes / seconds : 0;
    if (tty_) {
      constexpr int kWidth = 30;
      const int filled = int(kWidth * done / blocks_);
      std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu blocks  %.1f/%.1f MB  %.1f MB/s ", filled,
                   "##############################", kWidth - filled, "", done, blocks_, megabytes,
                   double(blocks_) * kChunkDataSize / 1e6, rate);
      if (done == blocks_) std::fputc('\n', stderr);
    } else if (done == blocks_ || done % 16 == 1) {
      std::fprintf(stderr, "fwpush: block %zu/%zu sent, %zu bytes, %.1f MB/s\n", done, blocks_,
                   done * size_t(kChunkDataSize), rate);
    }
  }
  void Line(const char* format, const std::string& text) {
    if (tty_ && !quiet_) std::fputc('\n', stderr);
    // The one "%s" of the message takes the text; a format that is not a
    // literal is never handed to printf.
    const char* at = std::strstr(format, "%s");
    std::fprintf(stderr, "%.*s%s%s", static_cast<int>(at ? at - format : static_cast<long>(std::strlen(format))), format,
                 at ? text.c_str() : "", at ? at + 2 : "");
  }

 private:
  size_t blocks_;
  bool quiet_, tty_;
  Clock::time_point start_;
};

bool ReadSecret(const std::string& path, std::string* secret) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, *secret);
  return !secret->empty();
}

bool ParseMs(const char* text, int* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno || *end || value <= 0 || value > 3600000) return false;
  *out = int(value);
  return true;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "fwpush: %s (see --help)\n", message.c_str());
  return 2;
}

std::string Text(const std::vector<uint8_t>& payload) { return std::string(payload.begin(), payload.end()); }

// An interrupted push leaves the partition holding part of an image whose
// block 0 the device keeps unbootable: say so, from the signal handler, with
// only async-signal-safe calls.
std::atomic<size_t> g_block_under_way{0};
std::atomic<size_t> g_blocks_total{0};

void WriteNumber(size_t value) {
  char digits[24];
  size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n > 0);
  (void)!::write(STDERR_FILENO, digits + n, sizeof digits - n);
}

void WriteText(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

void OnInterrupt(int) {
  WriteText("\nfwpush: interrupted at block ");
  WriteNumber(g_block_under_way.load());
  WriteText(" of ");
  WriteNumber(g_blocks_total.load());
  WriteText(": the fallback partition now holds a partial image that will not be booted;"
            " send the whole image again\n");
  ::_exit(130);
}

class Pusher {
 public:
  Pusher(const Options& options, const std::vector<uint8_t>& image)
      : options_(options), image_(image), blocks_(image.size() / kChunkDataSize), progress_(blocks_, options.quiet) {}

  int Run() {
    std::string secret;
    const std::string user = options_.account + "_lcl";
    const std::string secret_file = options_.credentials_dir + "/" + user + ".secret";
    if (!ReadSecret(secret_file, &secret))
      return Fail("cannot read the secret of account " + options_.account + " from " + secret_file);

    const std::string name = "fwpush-" + std::to_string(getpid());
    InitMqttClient(client_.record(), "127.0.0.1", 1883, name.c_str(), user.c_str(), secret.c_str(), nullptr,
                   OnSubscribed, OnConnected, OnFailed, nullptr, nullptr, OnMessage);
    if (inbox_.WaitForLink(Clock::now() + std::chrono::seconds(5)) != Inbox::Link::kConnected)
      return Fail("the broker on 127.0.0.1:1883 does not answer or refused user " + user +
                  " (is it running, and are the accounts generated?)");
    const char* topics[] = {kChunkResponseTopic, kUpdateStatusTopic, kDowngradeVersionsTopic};
    MqttSubscribe(client_.record(), 0, 3, topics);
    if (!inbox_.WaitForSubscription(Clock::now() + std::chrono::seconds(5)))
      return Fail("the broker did not confirm the subscription");

    g_blocks_total.store(blocks_);
    for (size_t index = 0; index < blocks_; ++index) {
      under_way_ = index;
      g_block_under_way.store(index);
      const int result = SendBlock(index);
      if (result != 0) return result;
      progress_.Block(index + 1);
    }
    return AwaitStatus();
  }

 private:
  int Fail(const std::string& message) {
    progress_.Line("fwpush: %s\n", message);
    return 1;
  }

  // 0 when the block was answered correctly (or is the last one).
  int SendBlock(size_t index) {
    const bool last = index + 1 == blocks_;
    std::vector<uint8_t> chunk(kChunkMessageSize);
    chunk[0] = last ? kLastBlockFlag : 0;
    StoreLittle32(chunk.data(), uint32_t(index) << 8 | chunk[0]);
    StoreLittle32(chunk.data() + 4, kChunkDataSize);
    const uint8_t* data = image_.data() + index * kChunkDataSize;
    std::memcpy(chunk.data() + kChunkHeaderSize, data, kChunkDataSize);
    const uint32_t expected = static_cast<uint32_t>(crc32(0, data, kChunkDataSize));

    for (int attempt = 1; attempt <= 2; ++attempt) {
      if (!MqttPublishRaw(client_.record(), 0, 0, kChunkPutTopic, chunk.data(), kChunkMessageSize))
        return Fail("lost the broker while sending block " + std::to_string(index));
      if (last) return 0;
      const auto deadline = Clock::now() + std::chrono::milliseconds(options_.response_timeout_ms);
      Received message;
      while (inbox_.Next(&message, deadline)) {
        if (message.topic == kChunkResponseTopic) {
          uint32_t answered = 0;
          if (message.payload.size() == 4)
            answered = LoadLittle32(message.payload.data());
          if (message.payload.size() == 4 && answered == expected) return 0;
          progress_.Line("fwpush: %s\n", "block " + std::to_string(index) + " answered with a wrong CRC-32" +
                                             (attempt == 1 ? ", sending it again" : ""));
          break;
        }
        if (int status = TakeSideMessage(message); status >= 0) return status;
      }
      if (inbox_.LinkFailed()) return Fail("lost the broker while waiting for the answer to block " + std::to_string(index));
      if (message.topic != kChunkResponseTopic)
        progress_.Line("fwpush: %s\n", "no answer to block " + std::to_string(index) +
                                           (attempt == 1 ? ", sending it again" : ""));
    }
    return Fail("the device does not answer block " + std::to_string(index) +
                " correctly (is the updater running and connected?)");
  }

  // A status or versions message while blocks are under way. Returns the
  // exit status when the update ended, else -1.
  int TakeSideMessage(const Received& message) {
    if (message.topic == kDowngradeVersionsTopic) {
      std::printf("versions: %s\n", Text(message.payload).c_str());
      std::fflush(stdout);
      return -1;
    }
    if (message.topic == kUpdateStatusTopic) {
      const std::string status = Text(message.payload);
      std::printf("%s\n", status.c_str());
      std::fflush(stdout);
      if (status == "Success" || status == "Restart") return 0;
      // A failed write of the block before shows up while this one waits.
      const std::string where = all_sent_ ? "after the last block (" + std::to_string(blocks_ - 1) + ")"
                                          : "at block " + std::to_string(under_way_) + " of " + std::to_string(blocks_);
      progress_.Line("fwpush: the update failed %s\n", where + ": " + status);
      return 1;
    }
    return -1;
  }

  int AwaitStatus() {
    all_sent_ = true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.status_timeout_ms);
    Received message;
    while (inbox_.Next(&message, deadline))
      if (int status = TakeSideMessage(message); status >= 0) return status;
    if (inbox_.LinkFailed()) return Fail("lost the broker while waiting for the status");
    return Fail("no status from the device after the last block");
  }

  const Options& options_;
  const std::vector<uint8_t>& image_;
  size_t blocks_;
  size_t under_way_ = 0;  // the block sent last
  bool all_sent_ = false;
  Progress progress_;
  Inbox inbox_;
  Client client_{&inbox_};
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool has_value = i + 1 < argc;
    if (option == "--help" || option == "-h") {
      std::printf(kUsage, device_paths::kCredentialsDir);
      return 0;
    } else if (option == "--quiet") {
      options.quiet = true;
    } else if (option == "--account" && has_value) {
      options.account = argv[++i];
    } else if (option == "--credentials-dir" && has_value) {
      options.credentials_dir = argv[++i];
    } else if (option == "--response-timeout" && has_value) {
      if (!ParseMs(argv[++i], &options.response_timeout_ms)) return Usage("bad --response-timeout");
    } else if (option == "--status-timeout" && has_value) {
      if (!ParseMs(argv[++i], &options.status_timeout_ms)) return Usage("bad --status-timeout");
    } else if (!option.empty() && option[0] == '-') {
      return Usage("unknown or incomplete option " + option);
    } else if (options.image_path.empty()) {
      options.image_path = option;
    } else {
      return Usage("more than one image given");
    }
  }
  if (options.image_path.empty()) return Usage("no image given");
  if (options.account.empty() || options.account.find('/') != std::string::npos) return Usage("bad --account");

  std::vector<uint8_t> image;
  std::string error;
  if (!ReadWholeFile(options.image_path, &image, &error))
    return Usage("cannot read '" + options.image_path + "': " + error);
  if (image.empty() || image.size() % kChunkDataSize != 0)
    return Usage("'" + options.image_path + "' is not a whole number of 64 KiB blocks (build it with fwimage)");
  if (image.size() / kChunkDataSize > 0x1000000) return Usage("image too large");

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  Pusher pusher(options, image);
  return pusher.Run();
}
