#include "diagnostics/log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/local_log.h"
#include "diagnostics/remote_syslog.h"

namespace {

// A block's line and every line the service logs fit; only a longer one
// takes memory from the heap.
constexpr size_t kLineBufferSize = 1024;

std::atomic<LogObserver> g_observer{nullptr};
std::atomic<int> g_observer_max_severity{kLogInfo};

const char* TagOf(int severity) {
  switch (severity) {
    case kLogCritical: return "[C] ";
    case kLogError: return "[E] ";
    case kLogInfo: return "[I] ";
    case kLogDebug: return "[D] ";
    default: return "";
  }
}

// One log line: "<ident>: " (when copied to standard error), the tag and the
// text, zero-terminated, on the stack unless it is longer.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  char* data() { return data_; }
  size_t capacity() const { return capacity_; }

  // Room for size bytes, of which the first `keep` stay; false without
  // memory, and then the buffer is as it was.
  bool Reserve(size_t size, size_t keep) {
    if (size <= capacity_) return true;
    std::unique_ptr<char[]> larger(new (std::nothrow) char[size]);
    if (!larger) return false;
    std::memcpy(larger.get(), data_, keep);
    heap_ = std::move(larger);
    data_ = heap_.get();
    capacity_ = size;
    return true;
  }

 private:
  char stack_[kLineBufferSize];
  std::unique_ptr<char[]> heap_;
  char* data_ = stack_;
  size_t capacity_ = kLineBufferSize;
};

}  // namespace

void SetLogObserver(LogObserver observer, int max_severity) {
  g_observer_max_severity.store(max_severity);
  g_observer.store(observer);
}

void OpenLocalLog(const char* ident) { OpenLocalLogCopy(ident); }

void CloseLocalLog() { CloseLocalLogCopy(); }

void LogMessage(int severity, const char* format, ...) {
  LineBuffer line;
  const char* const ident = LocalLogCopyIdent();
  const char* const tag = TagOf(severity);
  const size_t tag_length = std::strlen(tag);
  size_t prefix_length = ident != nullptr ? std::strlen(ident) + 2 : 0;  // "<ident>: "
  if (!line.Reserve(prefix_length + tag_length + 1, 0)) prefix_length = 0;  // no copy rather than no line
  char* data = line.data();
  if (prefix_length > 0) {
    std::memcpy(data, ident, prefix_length - 2);
    std::memcpy(data + prefix_length - 2, ": ", 2);
  }
  std::memcpy(data + prefix_length, tag, tag_length);
  const size_t head = prefix_length + tag_length;

  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int formatted = std::vsnprintf(data + head, line.capacity() - head, format, args);
  va_end(args);
  if (formatted < 0) {
    data[head] = '\0';
  } else if (head + static_cast<size_t>(formatted) >= line.capacity()) {
    // The local log keeps the whole line; only the remote side cuts it.
    // Without memory for it the line stays cut: no exception leaves a log call.
    const size_t size = head + static_cast<size_t>(formatted) + 1;
    if (line.Reserve(size, head)) {
      data = line.data();
      std::vsnprintf(data + head, size - head, format, again);
    }
  }
  va_end(again);

  const char* const text = data + head;
  // Up to a zero byte that the format put inside, as syslog() takes it.
  const size_t length = head + std::strlen(text);
  if (prefix_length > 0) CopyLineToStderr(data, length);
  syslog(severity, "%s", data + prefix_length);
  LogObserver observer = g_observer.load();
  if (observer && severity <= g_observer_max_severity.load()) observer(severity, text);
  RemoteSyslogForward(severity, text);
}
