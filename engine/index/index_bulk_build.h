// TIndexBulkBuilder: builds one index of an index file bottom-up from its
// entries in ascending key order (a rebuild or a fresh copy of a table).
//
// The leaves are written left to right, each filled until the next entry
// would overflow it (for a compressed leaf: until its CompressedSize would
// pass the payload), and every level above is built the same way from the
// first key, page number and key count of each page closed below it. The
// pages of one level are linked through LeftNumber / RightNumber as they are
// allocated. When the entries end, the one page of the top level becomes the
// root (type 0, or 3 when it is the only leaf) and entry `slot` of RootPages
// names it.
//
// What the format fixes comes out as a sequence of inserts gives it: every
// internal entry carries its child's first key and (with key statistics) the
// number of leaf keys below it; every compressed leaf's prefix and trailing
// lengths and CompressedSize are those of its keys; pages come from the free
// chain (or the end of the file) as the tree algorithms take them. Only the
// fill of the pages differs: inserts leave pages about half full, the build
// fills them. Nothing that reads the file depends on the fill, and the first
// insert into a full page splits it as it would any page.
//
// REQUIRES: the index is empty (root 0), and the entries arrive in ascending
// order of the index's comparison. Memory: one pinned page per level.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/index_key_sorter.h"

namespace qdb {

class TIndexBulkBuilder {
 public:
  TIndexBulkBuilder(TIndexFile& file, int slot);
  ~TIndexBulkBuilder();
  TIndexBulkBuilder(const TIndexBulkBuilder&) = delete;
  TIndexBulkBuilder& operator=(const TIndexBulkBuilder&) = delete;

  // Appends the next leaf entry.
  void Add(const uint8_t* key, int32_t number);
  // Closes every level and sets the root (none for an index without entries).
  void Finish();

  int64_t Count() const noexcept { return FCount; }

 private:
  struct TLevel {
    TPageRef Page;         // the page being filled
    int32_t Pages = 0;     // pages of this level so far
  };
  // Appends an entry to `level`, opening a new page there when the current
  // one would overflow (and handing the closed page up to level + 1).
  void Append(size_t level, const uint8_t* key, int32_t number, int32_t count);
  void OpenPage(size_t level);
  // Hands the current page of `level` up: its first key, number and total.
  void CloseUpward(size_t level);

  TIndexFile& FFile;
  int FSlot;
  std::vector<TLevel> FLevels;  // 0 = the leaves
  int64_t FCount = 0;
  bool FFinished = false;
};

// A sorter for the keys of index `slot`: the index's comparison, its errors
// under the table's name, and its runs enciphered with the table's password
// when the table is encrypted.
std::unique_ptr<TKeySorter> NewIndexKeySorter(TIndexFile& file, int slot, int64_t memoryBudget);

// Builds index `slot` (empty) from the sorted entries of `sorter` (Finish()
// called), leaving out the entries whose number `skip` names. Returns the
// entries placed.
int64_t BuildIndexFromSorted(TIndexFile& file, int slot, TKeySorter& sorter,
                             const std::function<bool(int32_t number)>& skip = {});

}  // namespace qdb
