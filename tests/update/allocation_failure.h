#pragma once
// Linked into a test binary, replaces operator new so that one allocation
// can fail as it would with no memory left.

// The next operator new on the calling thread fails (std::bad_alloc, or null
// for the nothrow forms); the ones after it succeed again.
void FailNextAllocationOnThisThread();
