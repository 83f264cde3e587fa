// The real updater process on the simulated device with the real broker:
// images pushed with fwpush or chunk by chunk with the tools' client.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "core/crc.h"
#include "platform/ed25519_signer.h"
#include "simulated_device.h"
#include "support/file_contents.h"
#include "toolkit/image_signing.h"

namespace {

using namespace simulated_device;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The status for a block that passed the service's checks but could not be written: here one past
// the end of the partition, or one on a device without a fallback.
constexpr const char* kReflashFailed = "Error: Couldn't reflash block! Possible reason: firmware file is invalid.";

// The payload is raw bytes without a terminating zero, so its length has to come from the range.
std::string Text(const MqttTestMessage& m) { return std::string(m.payload.begin(), m.payload.end()); }

// Gives a test its own device and a second client that listens beside fwpush. Nothing starts until
// the test calls StartDevice, which leaves it free to choose the command line and to put keys in
// place.
class UpdateEndToEnd : public ::testing::Test {
 protected:
  // Callers wrap it in ASSERT_NO_FATAL_FAILURE: a failed ASSERT here ends
  // only this function, and the test would go on without a device.
  void StartDevice(bool with_fallback = true) {
    ASSERT_TRUE(device_.Start(with_fallback)) << device_.Log() << device_.broker().LogText();
    // Needs the running broker, and must come before the first push: the client sees the statuses
    // and responses sent after it has subscribed.
    tools_ = ToolsClient();
    ASSERT_NE(tools_, nullptr);
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "--- updater log ---\n%s\n", device_.Log().c_str());
  }

  // Runs fwpush on the image (with the given further options); returns its
  // exit status, its stdout in *out.
  int Push(const std::vector<uint8_t>& image, std::string* out, std::vector<std::string> options = {}) {
    const std::string path = Root() + "/image.bin";
    WriteBytes(path, image);
    ChildProcess fwpush;
    // fwpush's own limit of 60 s lies below the 120 s the test waits for it, so a missing status
    // ends as an error of fwpush and not as a hanging process.
    for (const char* arg : {"--status-timeout", "60000"}) options.push_back(arg);
    options.push_back(path);
    EXPECT_TRUE(fwpush.Start(Tool("fwpush"), options));
    EXPECT_TRUE(fwpush.WaitForExit(seconds(120)));
    // The exit of the process and the end of its output are separate events; without this wait the
    // last line could be missing from the text read next.
    fwpush.WaitForOutputEnd(seconds(5));
    *out = fwpush.Stdout();
    // A non-zero exit is no failure here, because several tests expect it. The message is printed
    // to explain an unexpected one.
    if (fwpush.ExitCode() != 0) std::fprintf(stderr, "fwpush: %s\n", fwpush.Stderr().c_str());
    return fwpush.ExitCode();
  }

  // The image as the fallback partition must hold it after the update.
  static std::vector<uint8_t> Finalised(std::vector<uint8_t> image) {
    // The sequence number, 41 + 1 = 42, is the one difference allowed between the image sent and
    // the partition. The rest, including the stored checksum, must be as sent.
    const uint32_t next = kRunningSequence + 1;
    std::memcpy(image.data() + kBootSequenceOffset, &next, 4);
    return image;
  }

  // Takes the next status message. A timeout gives a text no status has, so the caller's
  // comparison fails with a readable value and needs no check of its own.
  std::string Status(int timeout_ms = 30000) {
    MqttTestMessage m;
    return tools_->WaitForMessage(kUpdateStatusTopic, &m, timeout_ms) ? Text(m) : "(no status)";
  }

  Device device_;
  std::unique_ptr<MqttTestClient> tools_;
};

TEST_F(UpdateEndToEnd, FullImageEndsInSuccessWithTheNextBootSequenceNumber) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  // The header takes a block of its own before the payload, so five payload blocks make six in the
  // image. The last one starts at 5 * 65536 = 327680, the offset looked for in the log below.
  const std::vector<uint8_t> image = Image(5 * 65536);
  std::string out;
  ASSERT_EQ(Push(image, &out), 0);
  EXPECT_EQ(out, "Success\n");
  EXPECT_TRUE(ReadBytes(FallbackPartition()) == Finalised(image)) << "fallback partition differs from the image";
  // A plain update must publish no versions. fwpush has already received the final status, so a
  // short wait is enough.
  EXPECT_EQ(tools_->WaitForMessage(kDowngradeVersionsTopic, nullptr, 200), false);
  const std::string log = device_.Log();
  EXPECT_NE(log.find("[I] Updater::Updater. Selected fallback: '" + FallbackPartition() + "'"), std::string::npos);
  EXPECT_NE(log.find("[I] Updater:burn offset:327680, size:65536"), std::string::npos);
  EXPECT_NE(log.find("[I] Update is ok!"), std::string::npos);
  EXPECT_NE(log.find("[I] Updater:current SW version: 1.00.3 --> new SW version: 1.01.0"), std::string::npos);
}

TEST_F(UpdateEndToEnd, KnownReleaseAndLowerSettingsVersionPublishVersionsThenRestart) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    const char* versions;
    bool auto_downgrade;
  };
  std::vector<uint8_t> known = Image(2 * 65536);
  // Gives the image the checksum of a known release. The place passed is that of the last eight
  // payload bytes, as many as a CRC-64 has.
  ASSERT_TRUE(SteerImageChecksum(&known, known.size() - 8, 0x3D112976F8EB2DC6));
  // Two ways to the same end. The first image is recognised by its checksum and publishes the
  // versions of its table row. The second has an unknown checksum but a lower settings version in
  // its header, 0x10240130, which comes back as 270795056; this way alone logs "Auto downgrade".
  const Case cases[] = {
      {"table checksum", known,
       "{\"settings\":270795056,\"networkSettings\":807600406,\"timeSettings\":5,\"callerAlias\":8,"
       "\"apartmentRange\":2686586920,\"route\":7,\"vLan\":6,\"periphBoardSettings\":270733829,\"nfcSettings\":3,"
       "\"digitalStates\":1,\"keypadSettings\":3,\"ukdSettings\":539168792,\"generalStates\":1,"
       "\"callerAliasSettings\":4045668609}",
       false},
      {"lower settings version", Image(65536, [](FirmwareHeader& h) { h.settings = 0x10240130; }),
       "{\"settings\":270795056,\"networkSettings\":807666710,\"timeSettings\":5,\"callerAlias\":539234344,"
       "\"apartmentRange\":2686586920,\"route\":7,\"vLan\":6,\"periphBoardSettings\":270733829,\"nfcSettings\":3,"
       "\"digitalStates\":1,\"keypadSettings\":539234308,\"ukdSettings\":539230502,\"generalStates\":1,"
       "\"callerAliasSettings\":539231524}",
       true},
  };
  for (const Case& c : cases) {
    // Emptied so that the comparison below can't pass on what the previous case wrote.
    WriteBytes(FallbackPartition(), {});
    // The log keeps growing over the cases. Searching from its present length keeps a line of an
    // earlier case from counting for this one.
    const size_t log_before = device_.Log().size();
    std::string out;
    ASSERT_EQ(Push(c.image, &out), 0) << c.name;
    EXPECT_EQ(out, std::string("versions: ") + c.versions + "\nRestart\n") << c.name;
    EXPECT_TRUE(ReadBytes(FallbackPartition()) == Finalised(c.image)) << c.name;
    EXPECT_EQ(device_.Log().find("[I] Auto downgrade", log_before) != std::string::npos, c.auto_downgrade) << c.name;
  }
  // The service's own status and response messages reach it too and change nothing:
  // a plain image afterwards still ends in "Success".
  WriteBytes(FallbackPartition(), {});
  std::string out;
  ASSERT_EQ(Push(Image(65536), &out), 0);
  EXPECT_EQ(out, "Success\n");
}

TEST_F(UpdateEndToEnd, RejectedChunksGetTheirErrorAndNoResponse) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  const std::vector<uint8_t> image = Image(65536);
  const uint8_t* block0 = image.data();
  // Changes the header in a copy of block 0 and sends it as index 0, where the header is checked.
  // The image checksum is not stamped again, as these refusals come from the header fields before
  // any whole image exists.
  auto with_header = [&](void (*change)(FirmwareHeader&)) {
    std::vector<uint8_t> data(image.begin(), image.begin() + 65536);
    FirmwareHeader h = FirmwareHeaderFromBytes(data.data());
    change(h);
    FirmwareHeaderToBytes(h, data.data());
    return Chunk(0, 0, data.data());
  };
  // The values lie right beside the limits. A message is 8 bytes of head and 65536 of data, so
  // 65543 is one short and 65545 one too long. The size cases use index 1, which keeps the header
  // check out of play.
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    const char* status;
  } cases[] = {
      {"65543 bytes", Chunk(0, 1, block0, 65536, 65543), "Error: Bad chunk size!"},
      {"65545 bytes", Chunk(0, 1, block0, 65536, 65545), "Error: Bad chunk size!"},
      {"length field 65535", Chunk(0, 1, block0, 65535), "Error: Bad chunk size!"},
      {"empty payload", Chunk(0, 1, block0, 0, 0), "Error: Bad chunk size!"},
      {"index 228", Chunk(0, 228, block0), "Error: Out of range!"},
      {"index 0xFFFFFF", Chunk(2, 0xFFFFFF, block0), "Error: Out of range!"},
      {"wrong magic", with_header([](FirmwareHeader& h) { h.magic = 0xa694f08f; }), "Error: Block is invalid!"},
      {"first size 65535", with_header([](FirmwareHeader& h) { h.first_size = 65535; }), "Error: Block is invalid!"},
      {"first size 134217729", with_header([](FirmwareHeader& h) { h.first_size = 134217729; }),
       "Error: Block is invalid!"},
      {"second size 65535", with_header([](FirmwareHeader& h) { h.second_size = 65535; }), "Error: Block is invalid!"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tools_->Publish(kChunkPutTopic, c.chunk.data(), c.chunk.size())) << c.name;
    EXPECT_EQ(Status(10000), c.status) << c.name;
    // The status has arrived by now, so the chunk has been dealt with and 300 ms suffice to show
    // that no response follows.
    EXPECT_FALSE(tools_->WaitForMessage(kChunkResponseTopic, nullptr, 300)) << c.name << ": a response came";
  }
  // Has to stand before the chunks below, which are accepted and do write.
  EXPECT_TRUE(ReadBytes(FallbackPartition()).empty()) << "something was written";
  EXPECT_NE(device_.Log().find("[E] Bad chunk size!"), std::string::npos);
  EXPECT_NE(device_.Log().find("[E] Block is invalid!"), std::string::npos);

  // Header sizes at the bounds pass; block 227 passes the service's check, is
  // answered and then refused by the writer.
  std::vector<uint8_t> bounds = with_header([](FirmwareHeader& h) {
    // The lower bound in one field and the upper bound in the other; 65535 and 134217729 were
    // refused above.
    h.first_size = 65536;
    h.second_size = 134217728;
  });
  ASSERT_TRUE(tools_->Publish(kChunkPutTopic, bounds.data(), bounds.size()));
  MqttTestMessage response;
  ASSERT_TRUE(tools_->WaitForMessage(kChunkResponseTopic, &response, 10000));
  // The answer is the CRC-32 of the 65536 data bytes without the 8 bytes of head, sent low byte
  // first.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, bounds.data() + 8, 65536));
  EXPECT_EQ(response.payload, (std::vector<uint8_t>{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)}));
  const std::vector<uint8_t> block227 = Chunk(0, 227, block0);
  ASSERT_TRUE(tools_->Publish(kChunkPutTopic, block227.data(), block227.size()));
  // The response says that the block arrived, not that it was written: it comes although the write
  // then fails.
  EXPECT_TRUE(tools_->WaitForMessage(kChunkResponseTopic, nullptr, 10000));
  EXPECT_EQ(Status(10000), kReflashFailed);
  // 227 * 65536 = 14876672 is exactly the partition size, so block 226 is the last that fits and
  // block 227 would start at the end.
  EXPECT_NE(device_.Log().find("[E] Out of range!!! partition size = 14876672, write offset = 14876672"),
            std::string::npos);
}

TEST_F(UpdateEndToEnd, CorruptedImageEndsInBadFirmwareCrc) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  std::vector<uint8_t> image = Image(3 * 65536);
  // Flips one bit in the third block after the checksum was stamped. The header stays valid, so
  // the blocks are accepted one by one and the damage shows when the whole image is verified.
  image[2 * 65536 + 1000] ^= 0x10;
  std::string out;
  EXPECT_NE(Push(image, &out, {"--force"}), 0);  // fwpush itself refuses such an image
  EXPECT_EQ(out, "Error: Bad firmware crc!\n");
  EXPECT_NE(device_.Log().find("[E] Bad firmware crc!"), std::string::npos);
  // Beside it, for the field: both checksums, at debug severity.
  EXPECT_NE(device_.Log().find("[D] Updater::verifyPartition. CRC-64 expected 0x"), std::string::npos);
}

TEST_F(UpdateEndToEnd, MissingFallbackFailsEveryBlock) {
  ASSERT_NO_FATAL_FAILURE(StartDevice(/*with_fallback=*/false));
  const std::vector<uint8_t> image = Image(2 * 65536);
  for (uint32_t index = 0; index < 3; ++index) {
    // Header block and two payload blocks; the last one is sent with flags 2.
    const std::vector<uint8_t> chunk = Chunk(index == 2 ? 2 : 0, index, image.data() + index * 65536);
    ASSERT_TRUE(tools_->Publish(kChunkPutTopic, chunk.data(), chunk.size()));
    if (index < 2) {
      EXPECT_TRUE(tools_->WaitForMessage(kChunkResponseTopic, nullptr, 10000)) << index;
    }
    EXPECT_EQ(Status(10000), kReflashFailed) << index;
  }
  // Three blocks, three statuses: the last block brings its write error and no further verdict on
  // the image.
  EXPECT_FALSE(tools_->WaitForMessage(kUpdateStatusTopic, nullptr, 300));
  const std::string log = device_.Log();
  EXPECT_NE(log.find("[E] Can't find burn partition in cmdline!"), std::string::npos);
  size_t count = 0;
  // Counts the lines, one for each block sent. Stepping on by one character keeps find() from
  // returning the same place again.
  for (size_t at = 0; (at = log.find("[E] Updater::reflashBlock64k. Fallback partition not defined!", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, 3u);
}

TEST_F(UpdateEndToEnd, StopSignalWaitsForTheRunningBlockWrite) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  const size_t blocks = 24;
  const std::vector<uint8_t> image = Image(blocks * 65536 - 200);
  // A burst of blocks, not waiting for the answers: the service writes one
  // after the other while the stop signal comes.
  for (uint32_t index = 0; index < blocks; ++index) {
    const std::vector<uint8_t> chunk = Chunk(0, index, image.data() + index * 65536);
    ASSERT_TRUE(tools_->Publish(kChunkPutTopic, chunk.data(), chunk.size()));
  }
  // Offset 131072 is that of block 2. Once it is logged, blocks 0 to 2 are written or being
  // written, which is why at least three whole blocks are expected below.
  ASSERT_TRUE(device_.updater().WaitForText(ChildProcess::Stream::kStderr, "Updater:burn offset:131072", seconds(30)));
  ASSERT_TRUE(device_.updater().Signal(SIGTERM));
  ASSERT_TRUE(device_.updater().WaitForExit(seconds(60)));
  // Exit code 0 shows that the service ended by itself after SIGTERM and was not killed by it.
  EXPECT_EQ(device_.updater().ExitCode(), 0);
  const std::vector<uint8_t> written = ReadBytes(FallbackPartition());
  ASSERT_GE(written.size(), 3u * 65536);
  EXPECT_EQ(written.size() % 65536, 0u) << "a block was cut short";
  // An interrupted update is never bootable: block 0 went to the medium
  // without its magic and with the running firmware's sequence number.
  std::vector<uint8_t> expected = image;
  std::fill(expected.begin() + 4, expected.begin() + 8, 0);
  std::memcpy(expected.data() + kBootSequenceOffset, &kRunningSequence, 4);
  // How many blocks are written before the service stops differs from run to run, so the
  // comparison covers as many as there are.
  expected.resize(written.size());
  EXPECT_TRUE(written == expected) << "a written block differs";
}

// Signed images on a device with trusted keys in its key folder.
class SignedUpdateEndToEnd : public UpdateEndToEnd {
 protected:
  // The private key is kept as a path because SignImage reads it from a file; the public key is
  // kept as text for Trust to write into the key folder.
  struct Key {
    std::string private_path, public_pem;
  };
  // The private key file lies beside the key folder, not in it, so a new key is not trusted until
  // a test passes its public part to Trust.
  Key MakeKey(const std::string& name) {
    Key key{Root() + "/" + name + ".key", {}};
    std::string private_pem;
    EXPECT_TRUE(GenerateEd25519Key(&private_pem, &key.public_pem));
    WriteText(key.private_path, private_pem);
    return key;
  }
  static void Trust(const std::string& file, const std::string& text) {
    // The folder is created on first use. A test that never calls Trust runs on a device without
    // one.
    std::filesystem::create_directories(device_paths::kTrustedKeysDir);
    WriteText(std::string(device_paths::kTrustedKeysDir) + "/" + file, text);
  }
  // Works on its own copy, so one unsigned image can serve several cases.
  static std::vector<uint8_t> Signed(std::vector<uint8_t> image, const Key& key) {
    std::string error;
    EXPECT_TRUE(SignImage(&image, key.private_path, &error)) << error;
    return image;
  }
  // The bootloader would take the fallback partition: magic and the next
  // sequence number on the medium.
  static bool FallbackPreferred() {
    const std::vector<uint8_t> block0 = ReadBytes(FallbackPartition());
    // An emptied partition holds no header to read and counts as not preferred.
    if (block0.size() < kFirmwareHeaderSize) return false;
    const FirmwareHeader h = FirmwareHeaderFromBytes(block0.data());
    return h.magic == kFirmwareMagic && h.boot_sequence == kRunningSequence + 1;
  }
  // Cleared before the test as well as after it: a run that was killed doesn't reach TearDown, and
  // keys left behind would make the service refuse unsigned images.
  void SetUp() override { std::filesystem::remove_all(device_paths::kTrustedKeysDir); }
  void TearDown() override {
    // The base class prints the service log of a failed test, so it must still be called.
    UpdateEndToEnd::TearDown();
    std::filesystem::remove_all(device_paths::kTrustedKeysDir);
  }
};

TEST_F(SignedUpdateEndToEnd, OnlyImagesSignedByATrustedKeyCommit) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  const Key trusted = MakeKey("trusted"), other = MakeKey("other");
  Trust("trusted.pem", trusted.public_pem);
  const std::vector<uint8_t> base = Image(2 * 65536);
  const auto last = static_cast<std::ptrdiff_t>(base.size());  // where a signature block begins

  std::vector<uint8_t> changed = Signed(base, trusted);
  // Byte 70000 lies in the first payload block. Stamping the checksum again afterwards makes the
  // CRC-64 fit, which leaves the signature to catch the change.
  changed[70000] ^= 1;
  StampImageChecksum(&changed);
  std::vector<uint8_t> truncated = Signed(base, trusted);
  // The image keeps its length, and the signature block its first 40 bytes; the rest is
  // overwritten with 0xFF.
  std::fill(truncated.begin() + last + 40, truncated.end(), 0xFF);  // cut inside the signature
  StampImageChecksum(&truncated);
  // Another seed gives another payload. Its signature is valid and by the trusted key, but for
  // different content; the copy below puts it at the end of the base image.
  const std::vector<uint8_t> another = Signed(Image(2 * 65536, [](FirmwareHeader&) {}, /*seed=*/9), trusted);
  std::vector<uint8_t> foreign_block = Signed(base, trusted);
  std::copy(another.end() - 65536, another.end(), foreign_block.end() - 65536);
  StampImageChecksum(&foreign_block);
  std::vector<uint8_t> known = Image(2 * 65536);
  // Steered before signing. The signed image is still expected to end in "Restart", so the
  // signature block must not hide a known release.
  ASSERT_TRUE(SteerImageChecksum(&known, known.size() - 8, 0x3D112976F8EB2DC6));

  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    const char* status;      // fwpush's output
    const char* log_line;    // the service's reason
  } cases[] = {
      {"signed", Signed(base, trusted), "Success\n", "[I] ImageSignature. Signed by key "},
      {"known release, signed", Signed(known, trusted), "Restart\n", "[I] ImageSignature. Signed by key "},
      {"unsigned", base, "Error: Bad firmware signature!\n", "[E] ImageSignature. No signature"},
      {"payload byte changed, CRC-64 recomputed", changed, "Error: Bad firmware signature!\n", "does not verify"},
      {"signed by another key", Signed(base, other), "Error: Bad firmware signature!\n",
       "[E] ImageSignature. Unknown key id "},
      {"truncated signature block", truncated, "Error: Bad firmware signature!\n", "does not verify"},
      {"signature block of another image", foreign_block, "Error: Bad firmware signature!\n", "does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(FallbackPartition(), {});
    const size_t log_before = device_.Log().size();
    std::string out;
    // Error statuses begin with "E", "Success" and "Restart" don't, so the first letter tells
    // whether the case must commit.
    const bool commits = c.status[0] != 'E';
    EXPECT_EQ(Push(c.image, &out) == 0, commits);
    EXPECT_NE(out.find(c.status), std::string::npos) << out;  // "Restart" after the versions message
    // A refused image may leave blocks on the partition; what counts is that the magic and
    // sequence number 42 are not both there.
    EXPECT_EQ(FallbackPreferred(), commits);
    if (commits) {
      EXPECT_TRUE(ReadBytes(FallbackPartition()) == Finalised(c.image));
    }
    const std::string log = device_.Log().substr(log_before);
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(log.find("[E] Bad firmware signature!") != std::string::npos, !commits) << log;
    // The key ids once per update, never a key.
    EXPECT_NE(log.find("[I] TrustedKeys. Signed images only, trusted key ids: "), std::string::npos) << log;
    EXPECT_EQ(log.find("PUBLIC KEY"), std::string::npos);
  }
}

TEST_F(SignedUpdateEndToEnd, KeysAreReadAtEachUpdate) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  const Key first = MakeKey("first"), second = MakeKey("second");
  // The same image is pushed again and again below while the key folder changes, so a different
  // result comes from the keys alone.
  const std::vector<uint8_t> by_second = Signed(Image(65536), second);
  std::string out;

  // Without keys a signed image commits like any other.
  ASSERT_EQ(Push(by_second, &out), 0);
  EXPECT_EQ(out, "Success\n");
  // Without a key folder the service logs nothing about keys.
  EXPECT_EQ(device_.Log().find("TrustedKeys."), std::string::npos);

  Trust("first.pem", first.public_pem);
  WriteBytes(FallbackPartition(), {});
  // The image is signed, but now there is a trusted key and it is not the one that signed it.
  EXPECT_NE(Push(by_second, &out), 0);
  EXPECT_EQ(out, "Error: Bad firmware signature!\n");
  EXPECT_FALSE(FallbackPreferred());

  // Added between two updates, without a restart: trusted at the next.
  Trust("second.pem", second.public_pem);
  WriteBytes(FallbackPartition(), {});
  ASSERT_EQ(Push(by_second, &out), 0);
  EXPECT_EQ(out, "Success\n");
  EXPECT_TRUE(FallbackPreferred());

  // Key files meant but none usable: refused, never taken unsigned.
  std::filesystem::remove_all(device_paths::kTrustedKeysDir);
  // Neither file gives a usable public key: one has the right frame around text that is no key,
  // the other holds a private key.
  Trust("broken.pem", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
  Trust("private.pem", ReadText(second.private_path));
  // The signed and the unsigned image must both be refused; otherwise a damaged key file would
  // turn the check off.
  for (const std::vector<uint8_t>& image : {by_second, Image(65536)}) {
    WriteBytes(FallbackPartition(), {});
    EXPECT_NE(Push(image, &out), 0);
    EXPECT_EQ(out, "Error: Bad firmware signature!\n");
    EXPECT_FALSE(FallbackPreferred());
  }
  const std::string log = device_.Log();
  EXPECT_NE(log.find("[E] TrustedKeys. Ignored " + std::string(device_paths::kTrustedKeysDir) + "/broken.pem"),
            std::string::npos);
  EXPECT_NE(log.find("[E] TrustedKeys. No usable key in "), std::string::npos);
  // The private key was put in the folder by mistake, and its text must not reach the log with the
  // complaint about it.
  EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos);
}

// fwpush says clearly which side does not answer.
TEST(FwpushWithoutDevice, ReportsTheMissingBrokerAndTheMissingService) {
  const std::string path = Root() + "/lonely.bin";
  // No Device is started in this test, so nothing else has created the root folder before the
  // image is written.
  std::system(("mkdir -p '" + Root() + "'").c_str());
  WriteBytes(path, Image(70000));  // two blocks: the first one waits for its answer
  struct Case {
    const char* name;
    bool broker;
    const char* message;
  } cases[] = {
      {"no broker", false, "the broker on 127.0.0.1:1883 does not answer"},
      {"no service", true, "no answer to block 0 within 300 ms (is the updater running and connected?)"},
  };
  for (const Case& c : cases) {
    // A new broker for each case. In the first it is constructed but not started, so nothing
    // listens on the port.
    TestBroker broker;
    if (c.broker) {
      ASSERT_TRUE(broker.Start());
    }
    ChildProcess fwpush;
    // The short timeout keeps the test quick and appears in the expected message as "within 300
    // ms".
    ASSERT_TRUE(fwpush.Start(Tool("fwpush"), {"--response-timeout", "300", path}));
    ASSERT_TRUE(fwpush.WaitForExit(seconds(30))) << c.name << ": " << fwpush.Stderr();
    fwpush.WaitForOutputEnd(seconds(5));
    EXPECT_EQ(fwpush.ExitCode(), 1) << c.name;
    EXPECT_NE(fwpush.Stderr().find(c.message), std::string::npos) << c.name << ": " << fwpush.Stderr();
  }
}

}  // namespace
