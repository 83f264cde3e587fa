#pragma once
// Replays a recorded update at every cut point and asks the bootloader's
// question at each: would it take the partition (block 0 with the magic and
// a boot sequence number above the running one, compared in serial-number
// arithmetic) and then boot anything but exactly the new image or the one
// committed before?
//
// Three models of what a cut leaves on the medium:
//   whole     every call landed whole, in order, up to the cut
//   torn      the same, and the last call torn after any 512-byte sector
//   unsynced  a write not yet followed by a successful data sync may have
//             reached the medium in any subset of its sectors; after a failed
//             data sync its sectors stay old-or-new until rewritten and synced;
//             a range sync makes nothing durable (it flushes no device cache),
//             and after a failed one its range's sectors stay old-or-new too
// A flash that reorders writes across a successful data sync is not modelled.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "partition_call_record.h"

struct PartitionCall {
  RecordedCall::Kind kind;
  bool ok;
  uint64_t offset;
  std::vector<uint8_t> data;  // a write: the bytes it wrote
  uint64_t length = 0;        // a range sync: how far from offset
};

// The calls of a log written by the recording build; false when it cannot
// be read whole.
bool ReadPartitionCalls(const std::string& path, std::vector<PartitionCall>* calls);

struct CutPoints {
  size_t bad = 0;
  size_t total = 0;
};

struct PowerCutReplay {
  CutPoints whole, torn, unsynced;
  std::vector<uint8_t> final_medium;  // after every call, as the cache holds it
};

// initial: the partition before the update (shorter: zero beyond); the new
// image and the committed one (empty: none) as the bootloader would find
// them stamped; every image is partition_size bytes.
PowerCutReplay ReplayEveryCut(const std::vector<uint8_t>& initial, const std::vector<PartitionCall>& calls,
                              const std::vector<uint8_t>& new_image, const std::vector<uint8_t>& committed,
                              uint32_t running_sequence, size_t partition_size);
