// The copy of the local log on standard error: byte for byte what glibc's
// syslog() wrote with LOG_PERROR, which operators and the process tests read.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/log.h"

namespace {

struct Line {
  int severity;
  const char* tag;  // the local log's tag of the severity
  std::string text;
};

const std::vector<Line>& Lines() {
  static const std::vector<Line> lines = {
      {kLogCritical, "[C] ", "\n\n/*************    Updater start    ***********************/"},
      {kLogInfo, "[I] ", "Updater:burn offset:65536, size:65536"},
      {kLogError, "[E] ", "Burn failed!!!"},
      {kLogDebug, "[D] ", "Updater::reflashBlock64k. Block 3 at offset 196608: pwrite failed: No space left"},
      {kLogInfo, "[I] ", "a text that ends with its own line feed\n"},
      {kLogInfo, "[I] ", ""},
      {kLogInfo, "[I] ", std::string(3000, 'x')},  // longer than the log call's own buffer
  };
  return lines;
}

// What body writes to standard error, run in a child so that the log's
// process-wide state stays there.
std::string StderrOf(void (*body)()) {
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) return "tmpfile failed";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::fileno(capture), STDERR_FILENO);
    body();
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "the child failed";
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

// The lines through glibc's own copy, as the service once opened its log;
// after closelog the copy goes on under the program's name.
void WithLogPerror() {
  openlog("Updater", LOG_PERROR, LOG_USER);
  for (const Line& line : Lines()) syslog(line.severity, "%s%s", line.tag, line.text.c_str());
  closelog();
  syslog(kLogInfo, "%s%s", "[I] ", "after the log was closed");
}

void WithLogMessage() {
  OpenLocalLog("Updater");
  for (const Line& line : Lines()) LogMessage(line.severity, "%s", line.text.c_str());
  CloseLocalLog();
  LogMessage(kLogInfo, "%s", "after the log was closed");
}

TEST(LogStderrTest, CopyIsByteForByteWhatLogPerrorWrote) {
  const std::string expected = StderrOf(WithLogPerror);
  ASSERT_EQ(expected.find("Updater: [C] \n\n/*************    Updater start"), 0u) << expected;
  ASSERT_NE(expected.find("\nUpdater: [I] Updater:burn offset:65536, size:65536\n"), std::string::npos);
  EXPECT_EQ(StderrOf(WithLogMessage), expected);
}

TEST(LogStderrTest, NothingReachesStandardErrorBeforeTheLogIsOpened) {
  EXPECT_EQ(StderrOf([] { LogMessage(kLogInfo, "%s", "not copied"); }), "");
}

}  // namespace
