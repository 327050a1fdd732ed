// TBlockMap: the cache's lookup from block number to its cached buffer. An
// open-addressing hash table with linear probing and backward-shift
// deletion: finding, adding and dropping a block cost the same whatever the
// number of cached blocks, where a list sorted by block number had to move
// every entry behind the changed one. Nothing of it reaches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cache/memory_arena.h"

namespace qdb {

class TBuffer;

class TBlockMap {
 public:
  // The buffer of block `number` (>= 1), or null.
  TBuffer* Find(int32_t number) const noexcept {
    if (FCount == 0) return nullptr;
    for (size_t i = Home(number);; i = (i + 1) & FMask) {
      const TSlot& s = FSlots[i];
      if (s.Number == number) return s.Buffer;
      if (s.Number == 0) return nullptr;
    }
  }

  // Adds block `number` (not yet present).
  void Insert(int32_t number, TBuffer* buffer) {
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
    size_t i = Home(number);
    while (FSlots[i].Number != 0) i = (i + 1) & FMask;
    FSlots[i] = {number, buffer};
    ++FCount;
  }

  // Adds block `number` unless it is present (then returns false and
  // changes nothing): one probe run for the check and the insert.
  bool InsertNew(int32_t number, TBuffer* buffer) {
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
    size_t i = Home(number);
    for (; FSlots[i].Number != 0; i = (i + 1) & FMask)
      if (FSlots[i].Number == number) return false;
    FSlots[i] = {number, buffer};
    ++FCount;
    return true;
  }

  // Drops block `number`; returns its buffer, or null when it was absent.
  TBuffer* Erase(int32_t number) noexcept {
    if (FCount == 0) return nullptr;
    size_t i = Home(number);
    while (FSlots[i].Number != number) {
      if (FSlots[i].Number == 0) return nullptr;
      i = (i + 1) & FMask;
    }
    TBuffer* found = FSlots[i].Buffer;
    // Backward shift: pull later entries of the probe run into the hole
    // when their home lies at or before it (cyclically).
    for (size_t j = (i + 1) & FMask; FSlots[j].Number != 0; j = (j + 1) & FMask) {
      const size_t home = Home(FSlots[j].Number);
      if (((j - home) & FMask) >= ((j - i) & FMask)) {
        FSlots[i] = FSlots[j];
        i = j;
      }
    }
    FSlots[i] = {};
    --FCount;
    return found;
  }

  void Clear() noexcept {
    FSlots.assign(FSlots.size(), TSlot{});
    FCount = 0;
  }
  size_t Size() const noexcept { return FCount; }

 private:
  struct TSlot {
    int32_t Number = 0;  // 0 = empty (block numbers start at 1)
    TBuffer* Buffer = nullptr;
  };

  // Fibonacci hashing of the block number's group of four (the top bits of
  // the product, which spread a run of consecutive groups over the table
  // without collisions), the number's last two bits placing it within the
  // group's four neighbouring slots: a scan or an append that meets blocks
  // in their order then finds four of them on one line of the processor's
  // cache, where spreading every number apart cost a cache miss per lookup.
  size_t Home(int32_t number) const noexcept {
    const uint64_t group = static_cast<uint32_t>(number) >> 2;
    return (static_cast<size_t>((group * 0x9E3779B97F4A7C15ull) >> FShift) << 2 | (static_cast<uint32_t>(number) & 3u)) &
           FMask;
  }
  void Grow() {
    TSlots old;
    old.swap(FSlots);
    FSlots.assign(old.empty() ? 64 : old.size() * 2, TSlot{});
    FMask = FSlots.size() - 1;
    FShift = 64 + 2;  // 64 - log2 of the group count (slots / 4)
    for (size_t n = FSlots.size(); n > 1; n >>= 1) --FShift;
    FCount = 0;
    for (const TSlot& s : old)
      if (s.Number != 0) Insert(s.Number, s.Buffer);
  }

  // A large cache's map spans megabytes: large-memory units.
  using TSlots = std::vector<TSlot, TChunkAllocator<TSlot>>;
  TSlots FSlots;
  size_t FMask = 0;
  int FShift = 64;  // 64 - log2 of the group count
  size_t FCount = 0;
};

}  // namespace qdb
