#include "core/local_log.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<const char*> g_stderr_ident{nullptr};
}  // namespace

void OpenLocalLogCopy(const char* ident) {
  openlog(ident, 0, LOG_USER);
  g_stderr_ident.store(ident, std::memory_order_release);
}

void CloseLocalLogCopy() {
  closelog();
  // closelog forgets the ident but not LOG_PERROR: glibc went on copying
  // under the program's name.
  if (g_stderr_ident.load(std::memory_order_acquire) != nullptr)
    g_stderr_ident.store(program_invocation_short_name, std::memory_order_release);
}

const char* LocalLogCopyIdent() { return g_stderr_ident.load(std::memory_order_acquire); }

void CopyLineToStderr(char* line, size_t length) {
  const int saved_errno = errno;
  const bool feed = length == 0 || line[length - 1] != '\n';
  const char saved = line[length];
  if (feed) line[length++] = '\n';
  for (size_t done = 0; done < length;) {
    const ssize_t wrote = ::write(STDERR_FILENO, line + done, length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  if (feed) line[length - 1] = saved;
  errno = saved_errno;
}

void LocalLog(int severity, const char* format, ...) noexcept {
  const int saved_errno = errno;
  char line[1024];
  const char* const ident = LocalLogCopyIdent();
  size_t head = 0;
  if (ident != nullptr) {
    const int n = std::snprintf(line, sizeof line / 2, "%s: ", ident);
    head = n > 0 ? std::min(static_cast<size_t>(n), sizeof line / 2 - 1) : 0;
  }
  va_list args;
  va_start(args, format);
  errno = saved_errno;  // for a %m in the format
  const int formatted = std::vsnprintf(line + head, sizeof line - head - 1, format, args);
  va_end(args);
  if (formatted < 0) line[head] = '\0';
  const size_t length = head + std::strlen(line + head);
  if (ident != nullptr) CopyLineToStderr(line, length);
  syslog(severity, "%s", line + head);
  errno = saved_errno;
}
