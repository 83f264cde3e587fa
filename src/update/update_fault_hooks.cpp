/*
 * Keeps one process-wide pointer to the installed hooks, which each step or call site consults.
 */
#include "update/update_fault_hooks.h"

#include <atomic>

namespace {
std::atomic<const UpdateFaultHooks*> g_hooks{nullptr};
}  // namespace

void InstallUpdateFaultHooks(const UpdateFaultHooks* hooks) { g_hooks.store(hooks); }

void ReachedUpdateStep(UpdateStep step, uint32_t index) {
  // Loaded once, so the null test and the call use the same hooks.
  const UpdateFaultHooks* hooks = g_hooks.load();
  if (hooks && hooks->reached) hooks->reached(step, index);
}

int InjectedUpdateFailure(UpdateCall call, uint32_t index) {
  const UpdateFaultHooks* hooks = g_hooks.load();
  return hooks && hooks->failure ? hooks->failure(call, index) : 0;
}
