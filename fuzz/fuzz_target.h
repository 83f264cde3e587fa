#pragma once
// A fuzz target's body, written once:
//
//   FUZZ_TARGET(storage_file_fuzz) { ... data, size ... return 0; }
//
// In the libFuzzer build the body is the entry point LLVMFuzzerTestOneInput.
// In the test build (UPDATER_FUZZ_REPLAY, any compiler) it registers under
// its name instead, and the replay test runs the seed corpus and every input
// that ever made a target fail through the same code.
//
// FUZZ_CHECK(condition) states what must hold for every input. In the
// libFuzzer build a broken check aborts, which libFuzzer keeps as a crash; in
// the test build it fails the input being replayed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using FuzzBody = int (*)(const uint8_t* data, size_t size);

#ifdef UPDATER_FUZZ_REPLAY

bool RegisterFuzzTarget(const char* name, FuzzBody body);
void FuzzCheckFailed(const char* condition, const char* file, int line);

#define FUZZ_TARGET(name)                                                                        \
  static int name##_Body(const uint8_t* data, size_t size);                                      \
  [[maybe_unused]] static const bool name##_registered = RegisterFuzzTarget(#name, &name##_Body); \
  static int name##_Body(const uint8_t* data, size_t size)

#else

inline void FuzzCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", file, line, condition);
  std::abort();
}

#define FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)

#endif

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : FuzzCheckFailed(#condition, __FILE__, __LINE__))
