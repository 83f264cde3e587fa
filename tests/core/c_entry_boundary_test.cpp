// The noexcept boundary of entries from C code: results pass through, an
// escaping exception becomes the fallback and one local log line that names
// the entry point.
#include "core/c_entry_boundary.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// The local log copies every line to standard error (as the service's does).
class CEntryBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override { openlog("c_entry_boundary_test", LOG_PERROR, LOG_USER); }
  void TearDown() override { closelog(); }
};

TEST_F(CEntryBoundaryTest, EscapesBecomeTheFallbackAndOneLineNamingTheEntry) {
  struct Case {
    const char* label;
    std::function<int()> body;
    int result;
    const char* line;  // null: nothing logged
  };
  const Case cases[] = {
      {"result passes through", [] { return 7; }, 7, nullptr},
      {"standard exception", []() -> int { throw std::runtime_error("disk on fire"); }, -1,
       "[E] Entry::Point. Unexpected exception: disk on fire\n"},
      {"out of memory", []() -> int { throw std::bad_alloc(); }, -1,
       "[E] Entry::Point. Unexpected exception: std::bad_alloc\n"},
      {"not an exception class", []() -> int { throw 42; }, -1,
       "[E] Entry::Point. Unexpected exception: unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::internal::CaptureStderr();
    int result = RunCEntry("Entry::Point", -1, c.body);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    if (c.line == nullptr) {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_NE(logged.find(c.line), std::string::npos) << logged;
      EXPECT_EQ(logged.find(c.line), logged.rfind(c.line)) << "one line";
    }
  }
}

TEST_F(CEntryBoundaryTest, BodiesWithoutResultTellWhetherTheyReturned) {
  int runs = 0;
  EXPECT_TRUE(RunCEntry("Entry::Void", [&] { ++runs; }));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RunCEntry("Entry::Void", [&] {
    ++runs;
    throw std::logic_error("no");
  }));
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 2);
  EXPECT_NE(logged.find("[E] Entry::Void. Unexpected exception: no\n"), std::string::npos) << logged;
}

}  // namespace
