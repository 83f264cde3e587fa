#include "core/stop_request.h"

#include <atomic>

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop-signal handler sets the stop request");
// Constant-initialised: valid for every thread from the first instruction on.
std::atomic<bool> g_stop_requested{false};

}  // namespace

void RequestStop() { g_stop_requested.store(true); }

bool StopRequested() { return g_stop_requested.load(); }
