// fwpush, the sender of the tools: its command line, what it refuses to
// send (with --json as one object each), its JSON result and timing file
// against the real service, a service that stalls for longer than a block
// write should take, and what it says when interrupted.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_info.h"
#include "simulated_device.h"
#include "support/file_contents.h"
#include "support/listeners.h"
#include "support/temp_dir.h"

namespace {

using namespace simulated_device;
using std::chrono::seconds;

struct PushRun {
  int status;
  std::string out, err;
};

PushRun Fwpush(const std::vector<std::string>& args, seconds timeout = seconds(60)) {
  ChildProcess fwpush;
  if (!fwpush.Start(Tool("fwpush"), args)) return {-1, "", "could not start"};
  EXPECT_TRUE(fwpush.WaitForExit(timeout));
  fwpush.WaitForOutputEnd(seconds(5));
  return {fwpush.ExitCode(), fwpush.Stdout(), fwpush.Stderr()};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A stamped image of the default header, of whole blocks.
std::vector<uint8_t> Blocks(size_t count) { return Image(count * 65536 - 500); }

// Without a broker (port 1 refuses at once): what fwpush does with its
// command line and its image before it sends anything.
TEST(FwpushCommandLine, OptionsAndImagesAreCheckedBeforeSending) {
  TempDir dir;
  const std::string good = dir.File("good.img"), unstamped = dir.File("unstamped.img"),
                    large = dir.File("large.img"), dashed = dir.File("-dashed.img");
  WriteBytes(good, Blocks(1));
  WriteBytes(dashed, Blocks(1));
  WriteBytes(unstamped, BuildFirmwareImage(DefaultImageHeader(), std::vector<uint8_t>(1000, 7)));
  WriteBytes(large, Blocks(kPartitionBlocks + 1));
  const std::string no_broker = "the broker on 127.0.0.1:1 does not answer";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out, err;  // contained in the output
  } cases[] = {
      {"version", {"--version"}, 0, std::string("fwpush ") + build_info::kDescription + "\n", ""},
      {"help", {"--help"}, 0, "usage: fwpush [options] IMAGE", ""},
      {"unknown option", {"--bogus", good}, 2, "", "unknown or incomplete option --bogus"},
      {"option without its value", {good, "--timing"}, 2, "", "unknown or incomplete option --timing"},
      {"value to a flag", {"--quiet=1", good}, 2, "", "unknown or incomplete option --quiet=1"},
      {"port out of range", {"--port=65536", good}, 2, "", "bad --port"},
      {"no image", {"--quiet"}, 2, "", "no image given"},
      {"two images", {good, good}, 2, "", "more than one image given"},
      {"checksum does not hold", {"--port=1", unstamped}, 1, "", "the image checksum in the header"},
      {"too many blocks", {"--port=1", large}, 1, "", "has 228 blocks, more than the 227 of the fallback partition"},
      {"forced: checksum", {"--force", "--port=1", unstamped}, 1, "", no_broker},
      {"forced: size", {"--port", "1", "--force", large}, 1, "", no_broker},
      {"options after the image, -- before one", {"--port=1", "--", dashed}, 1, "", no_broker},
      {"json without a broker", {"--json", "--port=1", good}, 1,
       "{\"status\":null,\"versions\":null,\"blocks\":1,\"failedAtBlock\":null,\"passes\":0,\"error\":\"" +
           no_broker + " or refused user DeviceTools_lcl (is it running, and are the accounts generated?)\"}\n",
       no_broker},
  };
  for (const auto& c : cases) {
    const PushRun run = Fwpush(c.args);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    if (c.status == 1) {
      EXPECT_EQ(run.out, c.out) << c.name;
    } else {
      EXPECT_TRUE(Contains(run.out, c.out)) << c.name << ": " << run.out;
    }
    EXPECT_TRUE(Contains(run.err, c.err)) << c.name << ": " << run.err;
  }
}

// With --json every refusal is one JSON object on one line: no status, the
// image's blocks once its size is known, and the reason.
TEST(FwpushCommandLine, EveryRefusalWithJsonIsOneObject) {
  TempDir dir;
  const std::string good = dir.File("good.img"), unstamped = dir.File("unstamped.img"),
                    large = dir.File("large.img"), ragged = dir.File("ragged.img"), huge = dir.File("huge.img");
  WriteBytes(good, Blocks(1));
  WriteBytes(unstamped, BuildFirmwareImage(DefaultImageHeader(), std::vector<uint8_t>(1000, 7)));
  WriteBytes(large, Blocks(kPartitionBlocks + 1));
  WriteBytes(ragged, std::vector<uint8_t>(1000, 7));
  // 4 GiB that take no disk: refused by its size, never read.
  WriteBytes(huge, {});
  ASSERT_EQ(::truncate(huge.c_str(), off_t(1) << 32), 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string blocks, error;  // error: contained in the reason
  } cases[] = {
      {"bad usage", {"--port=0", good}, 2, "null", "bad --port"},
      {"missing image", {dir.File("missing.img")}, 1, "null", "No such file or directory"},
      {"a directory", {dir.path()}, 1, "null", "Is a directory"},
      {"not whole blocks", {ragged}, 1, "null", "is not a whole number of 64 KiB blocks"},
      {"checksum does not hold", {unstamped}, 1, "1", "the image checksum in the header"},
      {"too many blocks", {large}, 1, "228", "has 228 blocks, more than the 227 of the fallback partition"},
      {"too many even forced", {"--force", huge}, 1, "65536", "has 65536 blocks"},
      {"timing not writable", {"--timing", dir.File("no/such/folder.csv"), good}, 1, "1", "cannot write"},
      {"no broker", {"--port=1", good}, 1, "1", "the broker on 127.0.0.1:1 does not answer"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const PushRun run = Fwpush(args);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    const std::string head = "{\"status\":null,\"versions\":null,\"blocks\":" + c.blocks +
                             ",\"failedAtBlock\":null,\"passes\":0,\"error\":\"";
    EXPECT_EQ(run.out.substr(0, head.size()), head) << c.name << ": " << run.out;
    EXPECT_TRUE(Contains(run.out, c.error)) << c.name << ": " << run.out;
    EXPECT_EQ(Count(run.out, "\n"), 1u) << c.name << ": " << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 3), "\"}\n") << c.name << ": " << run.out;
  }
}

class FwpushOnDevice : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(device_.Start()) << device_.Log() << device_.broker().LogText(); }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "--- updater log ---\n%s\n", device_.Log().c_str());
  }
  std::string Write(const std::vector<uint8_t>& image) {
    const std::string path = Root() + "/image.bin";
    WriteBytes(path, image);
    WriteBytes(FallbackPartition(), {});
    return path;
  }
  Device device_;
};

// failedAtBlock is the block whose write failed: a failed write shows up
// after the answer to the block after it, so while the block two after it
// awaits its answer; the last block's after the last block.
TEST_F(FwpushOnDevice, JsonResultTellsTheStatusTheVersionsAndTheFailedBlock) {
  std::vector<uint8_t> corrupted = Blocks(3);
  corrupted[2 * 65536 + 7] ^= 0x01;
  const auto result = [](const std::string& status, const std::string& versions, const std::string& failed_at,
                         const std::string& error, int blocks = 3) {
    return "{\"status\":" + status + ",\"versions\":" + versions + ",\"blocks\":" + std::to_string(blocks) +
           ",\"failedAtBlock\":" + failed_at + ",\"passes\":1,\"error\":" + error + "}\n";
  };
  const std::string reflash = "Error: Couldn't reflash block! Possible reason: firmware file is invalid.";
  const struct {
    const char* name;
    std::vector<uint8_t> image;
    std::vector<std::string> options, faults;
    int status;
    std::string json;
  } cases[] = {
      {"success", Blocks(3), {}, {}, 0, result("\"Success\"", "null", "null", "null")},
      {"restart with versions",
       Image(3 * 65536 - 500, [](FirmwareHeader& h) { h.settings = 0x10240130; }), {}, {}, 0,
       result("\"Restart\"",
              "{\"settings\":270795056,\"networkSettings\":807666710,"
              "\"timeSettings\":5,\"callerAlias\":539234344,\"apartmentRange\":2686586920,\"route\":7,\"vLan\":6,"
              "\"periphBoardSettings\":270733829,\"nfcSettings\":3,\"digitalStates\":1,\"keypadSettings\":539234308,"
              "\"ukdSettings\":539230502,\"generalStates\":1,\"callerAliasSettings\":539231524}",
              "null", "null")},
      {"verification failed: no block's write", corrupted, {"--force"}, {}, 1,
       result("\"Error: Bad firmware crc!\"", "null", "null",
              "\"the update failed after the last block (2): Error: Bad firmware crc!\"")},
      {"block 0's write failed", Blocks(4), {}, {"UPDATER_FAULT_FAIL=write:0:2"}, 1,
       result("\"" + reflash + "\"", "null", "0", "\"the update failed at block 2 of 4: " + reflash + "\"", 4)},
      {"block 1's write failed", Blocks(5), {}, {"UPDATER_FAULT_FAIL=write:1:2"}, 1,
       result("\"" + reflash + "\"", "null", "1", "\"the update failed at block 3 of 5: " + reflash + "\"", 5)},
      {"the last block's write failed", Blocks(3), {}, {"UPDATER_FAULT_FAIL=write:2:2"}, 1,
       result("\"" + reflash + "\"", "null", "2", "\"the update failed after the last block (2): " + reflash + "\"")},
  };
  for (const auto& c : cases) {
    if (!c.faults.empty()) {
      ASSERT_TRUE(device_.KillUpdater());
      ASSERT_TRUE(device_.StartUpdater(std::string(UPDATER_BINARY_DIR) + "/tests/updater-faults", c.faults));
    }
    std::vector<std::string> args = c.options;
    for (const std::string& arg : {std::string("--json"), std::string("--host=127.0.0.1"), std::string("--port"),
                                   std::string("1883"), Write(c.image)})
      args.push_back(arg);
    const PushRun run = Fwpush(args);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.json) << c.name;
    EXPECT_TRUE(Contains(run.err, "fwpush: connected, sending " + std::to_string(c.image.size() / 65536) + " blocks"))
        << c.name << ": " << run.err;
  }
}

TEST_F(FwpushOnDevice, TimingFileHasOneLinePerBlockInSendingOrder) {
  const std::string timing = Root() + "/timing.csv";
  const PushRun run = Fwpush({"--quiet", "--timing", timing, Write(Blocks(20))});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(timing);
  long long previous_answer = 0;
  size_t index = 0;
  for (std::string line; std::getline(in, line); ++index) {
    // index,sent,answered,pass,what
    std::istringstream fields(line);
    size_t block = 0, pass = 0;
    long long sent = -1, answered = -1;
    char comma1 = 0, comma2 = 0, comma3 = 0, comma4 = 0;
    std::string what;
    ASSERT_TRUE(fields >> block >> comma1 >> sent >> comma2 >> answered >> comma3 >> pass >> comma4 >> what) << line;
    EXPECT_EQ(block, index) << line;
    EXPECT_EQ(std::string() + comma1 + comma2 + comma3 + comma4, ",,,,") << line;
    EXPECT_EQ(pass, 1u) << line;
    EXPECT_EQ(what, index == 19 ? "final" : "block") << "the last block's answer is the status: " << line;
    if (index == 0) {
      EXPECT_EQ(sent, 0) << "times count from the first send";
    }
    // Each block goes out once the one before is answered.
    EXPECT_GE(sent, previous_answer) << line;
    EXPECT_GT(answered, sent) << line;
    previous_answer = answered;
  }
  EXPECT_EQ(index, 20u);
}

// A service that stops for longer than a block write should take (the old
// answer time-out was 5 s) delays its answer; fwpush waits for it and sends
// no block twice: 227 block writes and the final stamp of block 0.
TEST_F(FwpushOnDevice, AServiceThatStallsGetsEveryBlockOnce) {
  const std::string timing = Root() + "/stall.csv";
  ChildProcess fwpush;
  ASSERT_TRUE(fwpush.Start(Tool("fwpush"), {"--timing", timing, Write(Blocks(kPartitionBlocks))}));
  ASSERT_TRUE(device_.updater().WaitForText(ChildProcess::Stream::kStderr, "burn offset:131072,", seconds(60)));
  ASSERT_TRUE(device_.updater().Signal(SIGSTOP));
  std::this_thread::sleep_for(seconds(7));
  ASSERT_TRUE(device_.updater().Signal(SIGCONT));
  ASSERT_TRUE(fwpush.WaitForExit(seconds(240)));
  fwpush.WaitForOutputEnd(seconds(5));
  EXPECT_EQ(fwpush.ExitCode(), 0) << fwpush.Stderr();
  EXPECT_EQ(fwpush.Stdout(), "Success\n");
  ASSERT_TRUE(device_.updater().WaitForText(ChildProcess::Stream::kStderr, "Updater:current SW version", seconds(10)));
  EXPECT_EQ(Count(device_.Log(), "Updater:burn offset:"), size_t(kPartitionBlocks) + 1);
  // The stall shows in the timing file: one answer took the whole stop.
  std::ifstream in(timing);
  long long longest = 0;
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    long long sent = 0, answered = 0;
    char comma = 0;
    size_t block = 0;
    std::istringstream fields(line);
    if (fields >> block >> comma >> sent >> comma >> answered && block + 1 < kPartitionBlocks)
      longest = std::max(longest, answered - sent);
  }
  EXPECT_EQ(lines, size_t(kPartitionBlocks)) << "one line per send, each block sent once";
  EXPECT_GE(longest, 6000000) << "microseconds";
}

// A missing answer ends the pass; with --retries, once the late answer has
// come and nothing more for the answer time-out, the whole image goes again
// from block 0, marked as the second pass in the timing file. The worker
// hangs once, 4 s on block 1, so block 3's answer (it waits for block 1's
// write) is missing in the first pass.
TEST_F(FwpushOnDevice, WithRetriesAMissingAnswerSendsTheWholeImageAgain) {
  ASSERT_TRUE(device_.KillUpdater());
  ASSERT_TRUE(device_.StartUpdater(std::string(UPDATER_BINARY_DIR) + "/tests/updater-faults",
                                   {"UPDATER_FAULT_HANG_AT=block-written:1:4"}));
  const std::string timing = Root() + "/retry.csv";
  ChildProcess fwpush;
  ASSERT_TRUE(fwpush.Start(Tool("fwpush"), {"--json", "--response-timeout", "3000", "--retries", "1", "--timing",
                                            timing, Write(Blocks(6))}));
  ASSERT_TRUE(fwpush.WaitForText(ChildProcess::Stream::kStderr, "no answer to block 3 within 3000 ms", seconds(30)))
      << fwpush.Stderr();
  ASSERT_TRUE(fwpush.WaitForExit(seconds(60)));
  fwpush.WaitForOutputEnd(seconds(5));
  EXPECT_EQ(fwpush.ExitCode(), 0) << fwpush.Stderr();
  EXPECT_EQ(fwpush.Stdout(),
            "{\"status\":\"Success\",\"versions\":null,\"blocks\":6,\"failedAtBlock\":null,\"passes\":2,\"error\":null}\n");
  EXPECT_TRUE(Contains(fwpush.Stderr(), "sending the whole image again from block 0")) << fwpush.Stderr();
  // The second pass: every block once more, in order.
  std::ifstream in(timing);
  std::string second;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    if (fields.size() == 5 && fields[3] == "2") second += fields[0] + " ";
  }
  EXPECT_EQ(second, "0 1 2 3 4 5 ");
}

// The output of a program run on a terminal of its own, until it ends.
class OnTerminal {
 public:
  bool Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = Tool("fwpush");
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid_ > 0;
  }
  ~OnTerminal() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) ::close(terminal_);
  }
  // Reads until text has come or the timeout.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Contains(output_, text) && std::chrono::steady_clock::now() < end) ReadSome(50);
    return Contains(output_, text);
  }
  // The exit status after the output's end.
  int Finish() {
    while (ReadSome(5000)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd p{terminal_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: the program and its terminal are gone
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int terminal_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// Interrupted while its progress bar is drawn, fwpush clears the bar's line
// and says where the push stopped.
TEST_F(FwpushOnDevice, InterruptOnATerminalClearsTheProgressBarAndSaysWhereItStopped) {
  ASSERT_TRUE(device_.KillUpdater());
  ASSERT_TRUE(device_.StartUpdater(std::string(UPDATER_BINARY_DIR) + "/tests/updater-faults",
                                   {"UPDATER_FAULT_STOP_AT=block-written:3"}));
  OnTerminal fwpush;
  ASSERT_TRUE(fwpush.Start({Write(Blocks(8))}));
  ASSERT_TRUE(device_.updater().WaitForText(ChildProcess::Stream::kStderr, "fault point reached: block-written:3",
                                            seconds(60)));
  ASSERT_TRUE(fwpush.WaitFor("/8 blocks", std::chrono::seconds(10))) << fwpush.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the bar is redrawn ten times a second
  ASSERT_EQ(::kill(fwpush.pid(), SIGINT), 0);
  EXPECT_EQ(fwpush.Finish(), 130);
  const std::string& out = fwpush.output();
  // The service answers a block once the one two before it is written:
  // block 5 is under way, or block 4 or 3 when the service stopped before
  // their answers went out.
  const std::string prefix = "fwpush: interrupted at block ";
  const size_t message = out.find(prefix);
  ASSERT_NE(message, std::string::npos) << out;
  const std::string block = out.substr(message + prefix.size(), 1);
  EXPECT_TRUE(block == "3" || block == "4" || block == "5") << out;
  EXPECT_EQ(out.substr(message + prefix.size() + 1),
            " of 8: the fallback partition now holds a partial image that will not be booted; send the whole image "
            "again\r\n");
  EXPECT_EQ(out.rfind("\r\033[K", message), message - 4) << "the bar's line is cleared first: " << out;
  EXPECT_NE(out.rfind("] " + block + "/8 blocks", message), std::string::npos) << out;
}

// Once the last block is out the device may still verify and commit the
// image: an interruption says so and waits on for the status; a second one
// stops the wait.
TEST_F(FwpushOnDevice, InterruptedAfterTheLastBlockItSaysTheDeviceMayCommit) {
  const std::string may_commit = "the last block was sent: the device may still verify and commit the image";
  const struct {
    const char* name;
    int interrupts;
    int status;
    std::string out, err;  // out: contained in it
  } cases[] = {
      {"once: waits for the status", 1, 0, "\"status\":\"Success\"",
       may_commit + "; waiting up to 120 s for its status (interrupt again to stop waiting)\n"},
      {"twice: stops waiting", 2, 130, "\"error\":\"interrupted: " + may_commit + "\"",
       may_commit + "; not waiting for its status\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(device_.KillUpdater());
    ASSERT_TRUE(device_.StartUpdater(std::string(UPDATER_BINARY_DIR) + "/tests/updater-faults",
                                     {"UPDATER_FAULT_STOP_AT=verified"}));
    ChildProcess fwpush;
    ASSERT_TRUE(fwpush.Start(Tool("fwpush"), {"--json", Write(Blocks(3))}));
    ASSERT_TRUE(device_.updater().WaitForText(ChildProcess::Stream::kStderr, "fault point reached: verified",
                                              seconds(60)));
    for (int i = 0; i < c.interrupts; ++i) {
      ASSERT_TRUE(fwpush.Signal(SIGINT));
      ASSERT_TRUE(fwpush.WaitForText(ChildProcess::Stream::kStderr, i == 0 ? "(interrupt again" : "not waiting",
                                     seconds(10)))
          << c.name << ": " << fwpush.Stderr();
    }
    // Stopped waiting, it ends before the service goes on.
    if (c.interrupts == 2) {
      ASSERT_TRUE(fwpush.WaitForExit(seconds(10)));
    }
    ASSERT_TRUE(device_.updater().ContinueOnceStopped());
    ASSERT_TRUE(fwpush.WaitForExit(seconds(60)));
    fwpush.WaitForOutputEnd(seconds(5));
    EXPECT_EQ(fwpush.ExitCode(), c.status) << c.name << ": " << fwpush.Stderr();
    EXPECT_TRUE(Contains(fwpush.Stdout(), c.out)) << c.name << ": " << fwpush.Stdout();
    EXPECT_TRUE(Contains(fwpush.Stderr(), "fwpush: interrupted: " + c.err)) << c.name << ": " << fwpush.Stderr();
    EXPECT_FALSE(Contains(fwpush.Stderr(), "partial image")) << c.name;
    if (c.status != 0) continue;
    // The device committed what fwpush said it might.
    const std::vector<uint8_t> block0 = ReadBytes(FallbackPartition());
    ASSERT_GE(block0.size(), 65536u);
    const FirmwareHeader header = FirmwareHeaderFromBytes(block0.data());
    EXPECT_EQ(header.magic, kFirmwareMagic);
    EXPECT_EQ(header.boot_sequence, kRunningSequence + 1);
  }
}

// Interrupted while it waits for the broker, nothing has been sent.
TEST(FwpushInterrupted, BeforeAnyBlockTheDeviceIsUnchanged) {
  uint16_t port = 0;
  const int silent = OpenLoopbackSocket(SOCK_STREAM, 4, &port);  // takes connections, never answers
  ASSERT_GE(silent, 0);
  TempDir dir;
  WriteBytes(dir.File("image.bin"), Blocks(2));
  ChildProcess fwpush;
  ASSERT_TRUE(fwpush.Start(Tool("fwpush"), {"--json", "--port", std::to_string(port), dir.File("image.bin")}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(fwpush.Signal(SIGTERM));
  ASSERT_TRUE(fwpush.WaitForExit(seconds(10)));
  fwpush.WaitForOutputEnd(seconds(5));
  ::close(silent);
  EXPECT_EQ(fwpush.ExitCode(), 130);
  EXPECT_TRUE(Contains(fwpush.Stderr(), "fwpush: interrupted before any block was sent: the device is unchanged\n"))
      << fwpush.Stderr();
  EXPECT_EQ(fwpush.Stdout(),
            "{\"status\":null,\"versions\":null,\"blocks\":2,\"failedAtBlock\":null,\"passes\":0,"
            "\"error\":\"interrupted before any block was sent\"}\n");
}

}  // namespace
