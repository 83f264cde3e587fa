#include "power_cut_replay.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "update/firmware_header.h"

namespace {

constexpr size_t kSector = 512;
using Sector = std::array<uint8_t, kSector>;

// The references a bootable medium must equal: the new image, and the
// committed one when there is one.
struct References {
  std::vector<const uint8_t*> images;
  uint32_t running_sequence;

  bool Bootable(const uint8_t* sector0) const {
    uint32_t magic, sequence;
    std::memcpy(&magic, sector0 + offsetof(FirmwareHeader, magic), 4);
    std::memcpy(&sequence, sector0 + kBootSequenceOffset, 4);
    return magic == kFirmwareMagic && static_cast<int32_t>(sequence - running_sequence) > 0;
  }
  bool SameAs(size_t image, size_t sector, const uint8_t* content) const {
    return std::memcmp(images[image] + sector * kSector, content, kSector) == 0;
  }
};

// The sectors of the partition that a write touches, each as the cache holds
// it after the write (a write of part of a sector reaches the medium as the
// whole cached sector).
template <typename EachSector>
void ForEachWrittenSector(std::vector<uint8_t>* cache, const PartitionCall& call, EachSector each) {
  if (call.data.empty()) return;
  const size_t end = static_cast<size_t>(call.offset) + call.data.size();
  std::memcpy(cache->data() + call.offset, call.data.data(), call.data.size());
  for (size_t sector = static_cast<size_t>(call.offset) / kSector; sector * kSector < end; ++sector)
    each(sector, cache->data() + sector * kSector);
}

// A medium of known content, with the count of sectors that differ from
// each reference kept as sectors change.
class KnownMedium {
 public:
  KnownMedium(const std::vector<uint8_t>& content, const References& refs) : bytes_(content), refs_(refs) {
    differ_.assign(refs.images.size(), 0);
    for (size_t s = 0; s < bytes_.size() / kSector; ++s)
      for (size_t r = 0; r < refs.images.size(); ++r) differ_[r] += refs.SameAs(r, s, SectorAt(s)) ? 0u : 1u;
  }
  void Write(size_t sector, const uint8_t* content) {
    for (size_t r = 0; r < refs_.images.size(); ++r) differ_[r] -= refs_.SameAs(r, sector, SectorAt(sector)) ? 0u : 1u;
    std::memcpy(bytes_.data() + sector * kSector, content, kSector);
    for (size_t r = 0; r < refs_.images.size(); ++r) differ_[r] += refs_.SameAs(r, sector, SectorAt(sector)) ? 0u : 1u;
  }
  bool Bad() const {
    if (!refs_.Bootable(bytes_.data())) return false;
    for (size_t count : differ_)
      if (count == 0) return false;
    return true;
  }

 private:
  const uint8_t* SectorAt(size_t sector) const { return bytes_.data() + sector * kSector; }
  std::vector<uint8_t> bytes_;
  const References& refs_;
  std::vector<size_t> differ_;
};

// A medium whose sectors each hold one of several contents: the durable
// one, or one of the writes since (pending until a data sync, stuck for
// good after a failed one). The bootloader's answer over every mix is
// decided exactly without listing them: sector 0 decides whether the mix is
// taken, every other sector with one content counts against the references
// as on a known medium, and a mix with two or more undecided sectors (four
// media or more) cannot all be one of two references.
class UnsyncedMedium {
 public:
  UnsyncedMedium(const std::vector<uint8_t>& content, const References& refs)
      : durable_(content), refs_(refs), differ_(refs.images.size(), 0) {
    for (size_t s = 1; s < durable_.size() / kSector; ++s) Count(s, +1);
  }

  void Write(size_t sector, const uint8_t* content) {
    if (sector != 0) Count(sector, -1);
    Sector copy;
    std::memcpy(copy.data(), content, kSector);
    pending_[sector].push_back(copy);
    if (sector != 0) Count(sector, +1);
  }
  void DataSync(bool ok) {
    for (auto& [sector, contents] : pending_) {
      if (sector != 0) Count(sector, -1);
      if (ok) {
        std::memcpy(Durable(sector), contents.back().data(), kSector);
        stuck_.erase(sector);
      } else {
        stuck_[sector].insert(stuck_[sector].end(), contents.begin(), contents.end());
      }
    }
    std::map<size_t, std::vector<Sector>> resolved;
    resolved.swap(pending_);
    for (auto& entry : resolved)
      if (entry.first != 0) Count(entry.first, +1);
  }
  // A failed range sync: the kernel gave up on the range's pages, which may
  // hold any of their contents for good. The set of contents a sector may
  // hold does not change, so neither do the counts.
  void RangeFailed(uint64_t offset, uint64_t length) {
    for (auto it = pending_.lower_bound(static_cast<size_t>(offset / kSector));
         it != pending_.end() && it->first * kSector < offset + length;) {
      std::vector<Sector>& stuck = stuck_[it->first];
      stuck.insert(stuck.end(), it->second.begin(), it->second.end());
      it = pending_.erase(it);
    }
  }

  bool Bad() const {
    std::vector<Sector> bootable;
    for (const Sector& c : Contents(0))
      if (refs_.Bootable(c.data())) bootable.push_back(c);
    if (bootable.empty()) return false;
    if (undecided_.size() >= 2 || (undecided_.size() == 1 && bootable.size() > 1)) return true;
    std::vector<Sector> other = undecided_.empty() ? std::vector<Sector>(1) : Contents(*undecided_.begin());
    for (const Sector& c0 : bootable) {
      for (const Sector& c : other) {
        bool some_reference = false;
        for (size_t r = 0; r < refs_.images.size() && !some_reference; ++r)
          some_reference = differ_[r] == 0 && refs_.SameAs(r, 0, c0.data()) &&
                           (undecided_.empty() || refs_.SameAs(r, *undecided_.begin(), c.data()));
        if (!some_reference) return true;
      }
    }
    return false;
  }

 private:
  uint8_t* Durable(size_t sector) { return durable_.data() + sector * kSector; }
  const uint8_t* Durable(size_t sector) const { return durable_.data() + sector * kSector; }

  // The distinct contents the sector may hold.
  std::vector<Sector> Contents(size_t sector) const {
    std::vector<Sector> all(1);
    std::memcpy(all[0].data(), Durable(sector), kSector);
    auto add = [&](const std::map<size_t, std::vector<Sector>>& from) {
      auto found = from.find(sector);
      if (found == from.end()) return;
      for (const Sector& c : found->second) {
        bool seen = false;
        for (const Sector& a : all) seen = seen || a == c;
        if (!seen) all.push_back(c);
      }
    };
    add(pending_);
    add(stuck_);
    return all;
  }
  // Adds (+1) or takes away (-1) what a sector other than 0 counts for.
  void Count(size_t sector, int sign) {
    if (Contents(sector).size() > 1) {
      if (sign > 0) undecided_.insert(sector);
      else undecided_.erase(sector);
      return;
    }
    for (size_t r = 0; r < refs_.images.size(); ++r)
      if (!refs_.SameAs(r, sector, Durable(sector))) differ_[r] = sign > 0 ? differ_[r] + 1 : differ_[r] - 1;
  }

  std::vector<uint8_t> durable_;
  const References& refs_;
  std::map<size_t, std::vector<Sector>> pending_, stuck_;
  std::set<size_t> undecided_;  // sectors but 0 with more than one content
  std::vector<size_t> differ_;  // per reference: decided sectors but 0 that differ
};

void Tally(CutPoints* cuts, bool bad) {
  ++cuts->total;
  if (bad) ++cuts->bad;
}

}  // namespace

bool ReadPartitionCalls(const std::string& path, std::vector<PartitionCall>* calls) {
  std::ifstream in(path, std::ios::binary);
  std::vector<PartitionCall> read;
  for (RecordedCall entry{}; in.read(reinterpret_cast<char*>(&entry), sizeof entry);) {
    const bool write = entry.kind == RecordedCall::kWrite;
    PartitionCall call{entry.kind, entry.ok != 0, entry.offset, std::vector<uint8_t>(write ? entry.size : 0u),
                       write ? 0u : uint64_t{entry.size}};
    if (write && entry.size > 0 && !in.read(reinterpret_cast<char*>(call.data.data()), static_cast<std::streamsize>(entry.size)))
      return false;
    read.push_back(std::move(call));
  }
  if (!in.eof()) return false;
  calls->swap(read);
  return true;
}

PowerCutReplay ReplayEveryCut(const std::vector<uint8_t>& initial, const std::vector<PartitionCall>& calls,
                              const std::vector<uint8_t>& new_image, const std::vector<uint8_t>& committed,
                              uint32_t running_sequence, size_t partition_size) {
  References refs{{new_image.data()}, running_sequence};
  if (!committed.empty()) refs.images.push_back(committed.data());
  std::vector<uint8_t> start = initial;
  start.resize(partition_size, 0);

  PowerCutReplay replay;
  {
    KnownMedium medium(start, refs);
    std::vector<uint8_t> cache = start;
    Tally(&replay.whole, medium.Bad());
    Tally(&replay.torn, medium.Bad());
    for (const PartitionCall& call : calls) {
      if (call.kind != RecordedCall::kWrite) continue;
      size_t sectors = 0;
      ForEachWrittenSector(&cache, call, [&](size_t sector, const uint8_t* content) {
        medium.Write(sector, content);
        Tally(&replay.torn, medium.Bad());
        ++sectors;
      });
      if (sectors == 0) Tally(&replay.torn, medium.Bad());
      Tally(&replay.whole, medium.Bad());
    }
  }
  UnsyncedMedium medium(start, refs);
  std::vector<uint8_t> cache = start;
  Tally(&replay.unsynced, medium.Bad());
  for (const PartitionCall& call : calls) {
    if (call.kind == RecordedCall::kWrite)
      ForEachWrittenSector(&cache, call, [&](size_t sector, const uint8_t* content) { medium.Write(sector, content); });
    else if (call.kind == RecordedCall::kDataSync)
      medium.DataSync(call.ok);
    else if (!call.ok)
      medium.RangeFailed(call.offset, call.length);
    Tally(&replay.unsynced, medium.Bad());
  }
  replay.final_medium = std::move(cache);
  return replay;
}
