// glibc's allocator behind wrappers: the executable's own definitions come
// before the C library's for the whole process, its own calls included.

#include "heap_call_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// Stubs so that callers still link under a sanitizer; a count of 0 here means nothing was
// measured.
bool HeapCallsCountable() { return false; }
void CountHeapCalls(bool) {}
unsigned long HeapCallsCounted() { return 0; }

#else

extern "C" {
// glibc's own entry points: calling malloc or free from the wrappers below would recurse without
// end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Constant-initialized, so allocations made before any dynamic initializer runs find both valid.
std::atomic<bool> g_on{false};
std::atomic<unsigned long> g_calls{0};

// Must not allocate itself, or it would re-enter the wrappers.
void Count() {
  if (g_on.load(std::memory_order_relaxed)) g_calls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool HeapCallsCountable() { return true; }
void CountHeapCalls(bool on) {
  // Zeroed before the switch goes on, so that calls from other threads just after it are not
  // wiped. Switching off keeps the count readable.
  if (on) g_calls.store(0);
  g_on.store(on);
}
unsigned long HeapCallsCounted() { return g_calls.load(); }

extern "C" {

void* malloc(size_t size) noexcept {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) noexcept {
  // Counts one call, even when the block has to move.
  Count();
  return __libc_realloc(pointer, size);
}
void free(void* pointer) noexcept {
  if (pointer != nullptr) Count();
  __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) noexcept {
  Count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  Count();
  void* pointer = __libc_memalign(alignment, size);
  // The error is the return value, and *out stays untouched.
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"

#endif
