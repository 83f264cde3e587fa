#pragma once
// The announcing side of the shared-memory segments, for the simulator and
// the tests that play the device's other services: creates or replaces the
// object "/Name" with the given bytes, or removes it.

#include <cstddef>
#include <string>

// Creates (or truncates and refills) the segment with exactly `size` bytes.
// On failure returns false and describes the reason in *error.
bool AnnounceSharedSegment(const char* name, const void* bytes, size_t size, std::string* error);
// Removes the segment; a segment that does not exist counts as removed.
bool WithdrawSharedSegment(const char* name, std::string* error);
