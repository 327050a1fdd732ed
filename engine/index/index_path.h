// TIndexPath: a position in one index tree, owned by the cursor that moves in
// it. It holds the search path (page number and entry position of every level,
// root first, at most 64 levels) and the logical position of the current key.
//
// On the leaf level Position is the current entry (1 ... NumberOfKeys); 0 means
// "before the first entry of the leaf" (only while a search result is not on
// a key). On the internal levels Position is the entry whose child the path
// follows. SequenceNumber is the 1-based rank of the current key in the index
// (1 + the subtree counts of the entries before the followed entry on every
// internal level + the entries before the current one on the leaf); it is 0
// when the index keeps no key statistics.
//
// A path stays valid while the tree is not changed; after an insert or a
// delete the owner positions it again (by key).
#pragma once

#include <array>
#include <cstdint>

namespace qdb {

constexpr int kMaxIndexDepth = 64;

struct TIndexPathLevel {
  int32_t Page = 0;
  int Position = 0;
};

struct TIndexPath {
  int Depth = 0;
  std::array<TIndexPathLevel, kMaxIndexDepth> Levels{};
  int64_t SequenceNumber = 0;

  bool OnKey() const noexcept { return Depth > 0 && Levels[Depth - 1].Position > 0; }
  int32_t LeafPage() const noexcept { return Depth > 0 ? Levels[Depth - 1].Page : 0; }
  int LeafPosition() const noexcept { return Depth > 0 ? Levels[Depth - 1].Position : 0; }
  // Copies `other` up to its depth (the levels below it carry nothing).
  void Assign(const TIndexPath& other) noexcept {
    Depth = other.Depth;
    SequenceNumber = other.SequenceNumber;
    for (int i = 0; i < other.Depth; ++i) Levels[i] = other.Levels[i];
  }
  void Clear() noexcept {
    Depth = 0;
    SequenceNumber = 0;
  }
};

}  // namespace qdb
