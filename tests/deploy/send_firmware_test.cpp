// examples/send_firmware.py, the sender written from docs/protocol.md alone,
// against the real updater on the simulated device: what it reports and
// what the fallback partition holds afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "deploy_support.h"
#include "support/file_contents.h"
#include "update/simulated_device.h"

namespace {

using namespace deploy_test;
using namespace simulated_device;

// Debian's interpreter first: python3-paho-mqtt installs for it, and the
// python3 on PATH may be another one.
std::string PythonWithPaho() {
  // FindProgram gives "" when PATH and the system folders hold no python3, hence the check for an
  // empty name before it is run.
  for (const std::string& python : {std::string("/usr/bin/python3"), FindProgram("python3")}) {
    if (python.empty()) continue;
    // The import is the probe: an interpreter without the module ends with a non-zero code, and
    // the next candidate is tried.
    if (RunToEnd(python, {"-c", "import paho.mqtt.client"}).exit_code == 0) return python;
  }
  return "";
}

// Takes a copy, so the caller's image stays intact, and flips the lowest bit of its last byte; the
// size is unchanged. The image must not be empty, or size() - 1 wraps around.
std::vector<uint8_t> Damaged(std::vector<uint8_t> image) {
  image[image.size() - 1] ^= 0x01;
  return image;
}

std::vector<uint8_t> KnownRelease(std::vector<uint8_t> image) {
  // EXPECT rather than ASSERT: a fatal gtest assertion can only stand in a function that returns
  // void.
  EXPECT_TRUE(SteerImageChecksum(&image, image.size() - 8, 0x3D112976F8EB2DC6));
  return image;
}

TEST(ExampleSender, SendsImagesAndReportsWhatTheServiceSays) {
  const std::string python = PythonWithPaho();
  if (python.empty()) GTEST_SKIP() << "no python3 with paho-mqtt (Debian package python3-paho-mqtt)";
  Device device;
  ASSERT_TRUE(device.Start()) << device.Log() << device.broker().LogText();

  // Five blocks of 65536 bytes, 327680 in all.
  const std::vector<uint8_t> image = Image(5 * 65536);
  struct Case {
    const char* label;
    std::vector<uint8_t> image;
    int exit_code;
    std::string out;
    bool bootable;
  };
  const Case cases[] = {
      {"verified image", image, 0, "Success\n", true},
      {"a known earlier release", KnownRelease(image), 0,
       "versions: {\"settings\":270795056,\"networkSettings\":807600406,\"timeSettings\":5,\"callerAlias\":8,"
       "\"apartmentRange\":2686586920,\"route\":7,\"vLan\":6,\"periphBoardSettings\":270733829,\"nfcSettings\":3,"
       "\"digitalStates\":1,\"keypadSettings\":3,\"ukdSettings\":539168792,\"generalStates\":1,"
       "\"callerAliasSettings\":4045668609}\nRestart\n",
       true},
      {"damaged image", Damaged(image), 1, "Error: Bad firmware crc!\n", false},
  };
  const std::string path = Root() + "/send_firmware_image.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Emptied before each run: the images are equally long, so bytes left by the case before could
    // otherwise pass for this one's.
    WriteBytes(FallbackPartition(), {});
    WriteBytes(path, c.image);
    ChildProcess sender;
    ASSERT_TRUE(sender.Start(python, {std::string(UPDATER_SOURCE_DIR) + "/examples/send_firmware.py", "--host",
                                      "127.0.0.1", "--user", TestBroker::User(TestBroker::kToolsAccount),
                                      "--secret-file", TestBroker::SecretFile(TestBroker::kToolsAccount), path}));
    ASSERT_TRUE(sender.WaitForExit(std::chrono::seconds(180)));
    // The exit alone does not mean that the last output has been read, and the text is compared
    // whole below.
    sender.WaitForOutputEnd(std::chrono::seconds(5));
    EXPECT_EQ(sender.ExitCode(), c.exit_code) << sender.Stderr() << device.Log();
    EXPECT_EQ(sender.Stdout(), c.out) << sender.Stderr();

    const std::vector<uint8_t> partition = ReadBytes(FallbackPartition());
    // Must be fatal: the comparisons below read the partition at fixed offsets and up to the
    // image's length.
    ASSERT_EQ(partition.size(), c.image.size());
    if (c.bootable) {
      // The image, with the running firmware's boot sequence number plus one.
      std::vector<uint8_t> expected = c.image;
      // Both bootable cases expect the same number, though the second follows the first on one
      // device: it counts from the running firmware, not from the partition's last content.
      StoreLittle32(expected.data() + kBootSequenceOffset, kRunningSequence + 1);
      EXPECT_TRUE(partition == expected) << "the partition differs from the image";
      EXPECT_EQ(LoadLittle32(partition.data() + kBootSequenceOffset), 42u);
    } else {
      // Written, but block 0 carries no magic: never booted.
      EXPECT_EQ(LoadLittle32(partition.data() + 4), 0u);
      // Blocks 1 to 4, bytes 65536 to 327679, must match the image sent, including the flipped bit
      // in the last byte.
      EXPECT_TRUE(std::equal(partition.begin() + 65536, partition.end(), c.image.begin() + 65536));
    }
  }
}

}  // namespace
