#pragma once
// A test-only seam into the update: a test build of the service installs
// hooks that stop the process at a step of an update (so that a test can
// kill it there, as a power cut would) or make one system call of a block
// write fail. The device's build installs none; every call below is then one
// test of a null pointer.

#include <cstdint>

enum class UpdateStep : uint8_t {
  kBlockWritten,  // a block is on the medium (index: the block)
  kVerified,      // the whole partition verified; the stamp is not written yet
  kStamped,       // the stamp is on the medium; the status is not published yet
};

enum class UpdateCall : uint8_t {
  kWrite,     // the block's write
  kDataSync,  // making it durable
  kClose,     // closing the partition (a late write error)
};

struct UpdateFaultHooks {
  void (*reached)(UpdateStep step, uint32_t index);
  // The errno that the call is to fail with, or 0 to make it for real.
  int (*failure)(UpdateCall call, uint32_t index);
};

// Installs the hooks (or none with null) before the service starts.
void InstallUpdateFaultHooks(const UpdateFaultHooks* hooks);

void ReachedUpdateStep(UpdateStep step, uint32_t index);
int InjectedUpdateFailure(UpdateCall call, uint32_t index);
