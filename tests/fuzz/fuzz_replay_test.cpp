// Every input of fuzz/corpus/<target>/ and fuzz/regressions/<target>/ through
// that target's body, as the test compiler builds it: an input that once made
// a target fail keeps failing the normal suite until the fault is gone, and
// the seeds show that each target still takes its own input format.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_target.h"
#include "support/file_contents.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, FuzzBody>& Targets() {
  static std::map<std::string, FuzzBody> targets;
  return targets;
}

std::vector<std::string>& BrokenChecks() {
  static std::vector<std::string> broken;
  return broken;
}

const fs::path kFuzzDir = fs::path(UPDATER_SOURCE_DIR) / "fuzz";

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> SubfoldersOf(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  return names;
}

std::vector<std::string> TargetNames() {
  std::vector<std::string> names;
  for (const auto& [name, body] : Targets()) names.push_back(name);
  return names;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, SeedsAndRegressionsPassEveryCheck) {
  const FuzzBody body = Targets().at(GetParam());
  const std::vector<fs::path> seeds = FilesIn(kFuzzDir / "corpus" / GetParam());
  EXPECT_FALSE(seeds.empty()) << "no seed corpus in fuzz/corpus/" << GetParam();
  std::vector<fs::path> inputs = seeds;
  for (const fs::path& kept : FilesIn(kFuzzDir / "regressions" / GetParam())) inputs.push_back(kept);

  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    const std::vector<uint8_t> bytes = ReadBytes(input.string());
    // As libFuzzer passes it: an exact-size copy, never a null pointer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    BrokenChecks().clear();
    body(copy.get(), bytes.size());
    for (const std::string& broken : BrokenChecks()) ADD_FAILURE() << broken;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(TargetNames()),
                         [](const ::testing::TestParamInfo<std::string>& target) { return target.param; });

// A folder of inputs whose target is gone (or misnamed) would never run.
TEST(FuzzInputFolders, EachBelongsToATarget) {
  for (const char* kind : {"corpus", "regressions"}) {
    for (const std::string& name : SubfoldersOf(kFuzzDir / kind))
      EXPECT_EQ(Targets().count(name), 1u) << "fuzz/" << kind << "/" << name << " has no target";
  }
}

}  // namespace

bool RegisterFuzzTarget(const char* name, FuzzBody body) {
  Targets()[name] = body;
  return true;
}

void FuzzCheckFailed(const char* condition, const char* file, int line) {
  BrokenChecks().push_back(std::string(file) + ":" + std::to_string(line) + ": FUZZ_CHECK(" + condition + ")");
}
