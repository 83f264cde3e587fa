// The fwimage tool as a user runs it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "simulated_device.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

using simulated_device::Tool;

struct ToolRun {
  int status;
  std::string out, err;
};

ToolRun Fwimage(const std::vector<std::string>& args) {
  ChildProcess tool;
  EXPECT_TRUE(tool.Start(Tool("fwimage"), args));
  EXPECT_TRUE(tool.WaitForExit(std::chrono::seconds(60)));
  tool.WaitForOutputEnd(std::chrono::seconds(5));
  return {tool.ExitCode(), tool.Stdout(), tool.Stderr()};
}

class FwimageTest : public ::testing::Test {
 protected:
  TempDir temp_;
  std::string dir_ = temp_.path();
};

TEST_F(FwimageTest, BuildsImagesThatVerifyAndInfoTellsWhatTheServiceDecides) {
  const std::string payload = dir_ + "/payload", plain = dir_ + "/plain.img", known = dir_ + "/known.img",
                    older = dir_ + "/older.img", full = dir_ + "/full.img";
  WriteBytes(payload, std::vector<uint8_t>(100000, 0x5A));
  ASSERT_EQ(Fwimage({"build", "--payload", payload, "--out", plain}).status, 0);
  ASSERT_EQ(Fwimage({"build", "--payload", payload, "--out", known, "--checksum", "0x73AE29EF0DD60327"}).status, 0);
  ASSERT_EQ(Fwimage({"build", "--payload-size", "5000", "--out", older, "--settings-version", "v10240130",
                     "--version", "2.05.17"}).status, 0);
  ASSERT_EQ(Fwimage({"build", "--payload-size", "10", "--out", full, "--pad-to-partition"}).status, 0);

  const std::vector<uint8_t> image = ReadBytes(plain);
  ASSERT_EQ(image.size(), 2u * 65536);
  const FirmwareHeader header = FirmwareHeaderFromBytes(image.data());
  EXPECT_TRUE(IsAcceptableNewImageHeader(header));
  EXPECT_EQ(header.ImageChecksum(), ImageChecksumOf(image.data(), image.size()));
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 116, image.begin() + 116 + 100000), std::vector<uint8_t>(100000, 0x5A));
  EXPECT_EQ(ReadBytes(full).size(), 14876672u);

  const struct {
    std::string path;
    const char* expected;
  } infos[] = {
      {plain, "no record conversion needed"},
      {known, "0x73AE29EF0DD60327 (holds)"},
      {known, "known release 12 of the compatibility table"},
      {older, "auto downgrade"},
      {older, "2.05.17"},
  };
  for (const auto& info : infos) {
    const ToolRun run = Fwimage({"info", info.path});
    EXPECT_EQ(run.status, 0) << info.path;
    EXPECT_NE(run.out.find(info.expected), std::string::npos) << run.out;
  }

  std::vector<uint8_t> corrupt = image;
  corrupt[70000] ^= 1;
  WriteBytes(plain, corrupt);
  const ToolRun run = Fwimage({"info", plain});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("DOES NOT HOLD"), std::string::npos) << run.out;
}

// Bad usage exits 2, a file that cannot be read 1.
TEST_F(FwimageTest, RefusesBadUse) {
  const std::string huge = dir_ + "/huge";  // 4 GiB, sparse: read, it would take that much memory
  WriteBytes(huge, {});
  ASSERT_EQ(::truncate(huge.c_str(), off_t{4} << 30), 0);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"build", "--payload-size", "10"}, 2, "build needs --out FILE"},
      {{"build", "--out", dir_ + "/x"}, 2, "one of --payload FILE or --payload-size BYTES"},
      {{"build", "--payload-size", "10", "--out", dir_ + "/x", "--version", "1.2"}, 2, "expected MAJOR.MINOR.PATCH"},
      {{"build", "--payload-size", "10", "--out", dir_ + "/x", "--version", "99999999999.1.1"}, 2,
       "expected MAJOR.MINOR.PATCH"},
      {{"build", "--payload-size", "10", "--out", dir_ + "/x", "--route-version", "-1"}, 2, "bad value '-1'"},
      {{"build", "--payload-size", "10", "--out", dir_ + "/x", "--colour", "red"}, 2, "unknown option '--colour'"},
      {{"build", "--payload-size", "10", "--out", dir_ + "/x", "--checksum", "1", "--steer-offset", "48"}, 2,
       "cannot steer the checksum at offset 48 (the 8 bytes must lie after the 116-byte header"},
      {{"build", "--payload", dir_ + "/missing", "--out", dir_ + "/x"}, 1, "cannot read payload"},
      {{"info", dir_ + "/missing"}, 1, "cannot read"},
      {{"info", huge}, 1, "larger than 134217728 bytes"},
      {{"sign", dir_ + "/missing", dir_ + "/x"}, 2, "sign needs --key"},
      {{"keygen"}, 2, "keygen needs --out NAME"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Fwimage(c.args);
    EXPECT_EQ(run.status, c.status) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_EQ(Fwimage({"--help"}).status, 0);
}

// `info` exits 1 for every image the service would refuse, not only for a
// checksum that does not hold, and names each reason.
TEST_F(FwimageTest, InfoFailsForEveryImageTheServiceRefuses) {
  const std::string image = dir_ + "/image.img";
  const std::vector<std::string> build = {"build", "--payload-size", "1000", "--out", image};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), build.begin(), build.end());
    return more;
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    size_t cut;  // bytes cut off the built image
    bool flip;   // one payload byte changed after the build
    const char* reason;
  } cases[] = {
      {"bad magic", with({"--magic", "0x12345678"}), 0, false, "bad magic 0x12345678"},
      {"first size too small", with({"--first-size", "65535"}), 0, false,
       "first size 65535 is outside 65536..134217728"},
      {"second size too large", with({"--second-size", "134217729"}), 0, false, "second size 134217729 is outside"},
      {"not whole blocks", build, 1, false, "not a whole number of 64 KiB blocks"},
      {"larger than the partition", with({"--pad-to", std::to_string(228 * 65536)}), 0, false,
       "larger than the fallback partition (227 blocks"},
      {"checksum does not hold", build, 0, true, "image checksum does not hold (computed 0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Fwimage(c.args).status, 0);
    std::vector<uint8_t> bytes = ReadBytes(image);
    bytes.resize(bytes.size() - c.cut);
    if (c.flip) bytes[1000] ^= 1;
    WriteBytes(image, bytes);
    const ToolRun run = Fwimage({"info", image});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(std::string("REFUSED by the update service: ") + c.reason), std::string::npos) << run.out;
  }
  ASSERT_EQ(Fwimage(with({"--pad-to-partition"})).status, 0);
  const ToolRun full = Fwimage({"info", image});
  EXPECT_EQ(full.status, 0) << "227 blocks fit: " << full.out;
  EXPECT_NE(full.out.find("the update service takes the image"), std::string::npos) << full.out;
}

// Keys and signed images as a maker makes them, checked as a device with
// those keys would check them.
TEST_F(FwimageTest, SignsImagesThatInfoChecksAgainstAKeyFolder) {
  const std::string keys = dir_ + "/keys", maker = dir_ + "/maker", stranger = dir_ + "/stranger";
  ASSERT_EQ(::mkdir(keys.c_str(), 0755), 0);
  const ToolRun made = Fwimage({"keygen", "--out", maker});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(Fwimage({"keygen", "--out", stranger}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat((maker + ".key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadText(maker + ".key").find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(ReadText(maker + ".pem").find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
  EXPECT_EQ(Fwimage({"keygen", "--out", maker}).status, 1) << "a key pair was replaced";
  WriteText(keys + "/maker.pem", ReadText(maker + ".pem"));
  const std::string key_id = made.out.substr(0, 16);

  const std::string plain = dir_ + "/plain.img", built = dir_ + "/built.img", resigned = dir_ + "/resigned.img",
                    full = dir_ + "/full.img", by_stranger = dir_ + "/stranger.img";
  ASSERT_EQ(Fwimage({"build", "--payload-size", "70000", "--out", plain}).status, 0);
  ASSERT_EQ(Fwimage({"build", "--payload-size", "70000", "--out", built, "--sign", maker + ".key"}).status, 0);
  ASSERT_EQ(Fwimage({"sign", "--key", maker + ".key", plain, resigned}).status, 0);
  ASSERT_EQ(Fwimage({"build", "--payload-size", "10", "--out", full, "--pad-to-partition", "--sign", maker + ".key"})
                .status, 0);
  ASSERT_EQ(Fwimage({"sign", "--key", stranger + ".key", built, by_stranger}).status, 0);  // replaces the block
  EXPECT_EQ(Fwimage({"sign", "--key", maker + ".pem", plain, dir_ + "/x"}).status, 1) << "signed with a public key";

  // Signing adds one block and keeps the checksum; both ways give the same image.
  const std::vector<uint8_t> unsigned_image = ReadBytes(plain), signed_image = ReadBytes(built);
  EXPECT_EQ(signed_image.size(), unsigned_image.size() + 65536);
  EXPECT_EQ(FirmwareHeaderFromBytes(signed_image.data()).ImageChecksum(),
            FirmwareHeaderFromBytes(unsigned_image.data()).ImageChecksum());
  EXPECT_TRUE(ReadBytes(resigned) == signed_image);
  EXPECT_EQ(ReadBytes(full).size(), 14876672u);
  EXPECT_EQ(ReadBytes(by_stranger).size(), signed_image.size());

  const struct {
    std::string image;
    int status;
    std::string expected;
  } infos[] = {
      {built, 0, "signed, key id " + key_id + "; against the keys in " + keys + ": verifies"},
      {full, 0, "verifies"},
      {plain, 1, "REFUSED by the update service: signature: no signature"},
      {by_stranger, 1, "REFUSED by the update service: signature: unknown key id"},
  };
  for (const auto& info : infos) {
    const ToolRun run = Fwimage({"info", "--keys", keys, info.image});
    EXPECT_EQ(run.status, info.status) << run.out;
    EXPECT_NE(run.out.find(info.expected), std::string::npos) << run.out;
  }
  // Without keys a signed image is taken as any other, and says who signed it.
  const ToolRun without = Fwimage({"info", built});
  EXPECT_EQ(without.status, 0);
  EXPECT_NE(without.out.find("signed, key id " + key_id + "\n"), std::string::npos) << without.out;
}

}  // namespace
