// TIndexTree: the B+-tree algorithms over one index of an index file: search
// with the path stack and logical positions, insert with splits, delete with
// leaf freeing, internal merges and redistribution and root collapse, and the
// cursor moves (first, last, next, prior, find, set to record number).
//
// Tree invariants (checked by the tests' walker):
//  * the key of an internal entry equals the first key of its child page;
//  * with statistics, an internal entry's subtree count equals the number of
//    leaf keys under its child;
//  * the pages of one level are doubly linked in key order through
//    LeftNumber / RightNumber, the ends 0;
//  * keys are in ascending order of the index's comparison, all leaves lie at
//    the same depth, and the depth never exceeds 64;
//  * the root is of type 0 (internal) or 3 (the only leaf); entry k of
//    RootPages is 0 exactly when index k has no keys; no page but the root is
//    empty.
//
// The tree works on page numbers: only the pages of the current step are
// pinned, and the path stack holds numbers and positions. A read operation
// that meets the table's change detection (TIndexRestart) starts again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/index_path.h"

namespace qdb {

class TIndexTree {
 public:
  // `cursor` is handed to the buffered file (change detection, read-ahead).
  TIndexTree(TIndexFile& file, int slot, TReadAheadHint* cursor = nullptr);

  // ---- search --------------------------------------------------------------
  // Descends to the leaf position of `key`: the matching entry, or the entry
  // after which the key belongs (0 = before the first). Returns whether an
  // entry compared equal (over `length` bytes). Fills the path and the
  // sequence number. An empty index gives an empty path and false.
  bool Search(const uint8_t* key, TIndexPath& path, size_t length = static_cast<size_t>(-1));
  // Positions on the first key >= `key` compared over `length` bytes (partial
  // keys: the rest of the key is ignored). Returns false when there is none
  // (the path is then empty).
  bool FindNearest(const uint8_t* key, TIndexPath& path, size_t length = static_cast<size_t>(-1));
  // Search of the whole key without the logical position (SequenceNumber
  // 0): the path an Insert of the same key starts from.
  bool Locate(const uint8_t* key, TIndexPath& path);
  // Whether a key equal to `key` (whole key) exists; its slot in `slotNumber`.
  bool FindKey(const uint8_t* key, int32_t* slotNumber = nullptr);

  // ---- changes -----------------------------------------------------
  // Inserts `key` with the record's slot number.
  void Insert(const uint8_t* key, int32_t slotNumber);
  // The same, at the position a Locate (or Search) of the same key found on
  // this index, unchanged since: the insert does not descend again.
  void Insert(const uint8_t* key, int32_t slotNumber, const TIndexPath& path);
  // Deletes the entry equal to `key` (8965 when there is none). With
  // `slotNumber` > 0 an entry of that slot is preferred among equal keys.
  void Delete(const uint8_t* key, int32_t slotNumber = 0);

  // ---- navigation -------------------------------------------------------------
  bool First(TIndexPath& path);
  bool Last(TIndexPath& path);
  // Move one key on; false at the end (the path is unchanged then).
  bool Next(TIndexPath& path);
  bool Prior(TIndexPath& path);
  // Positions on the key of rank `sequence` (1-based) through the subtree
  // counts: one path from the root. Without statistics it walks the leaves.
  bool SetToRecordNumber(int64_t sequence, TIndexPath& path);
  // Steps one key on (`delta` +1) or back (-1) like Next / Prior and hands
  // out the key and slot of the entry reached, reading them from the page
  // the step already holds (a scan takes one page per key, not three).
  // False at the end (the path is unchanged then).
  bool StepEntry(TIndexPath& path, int delta, uint8_t* key, int32_t* slotNumber);
  // Key and slot of the current entry in one page access (REQUIRES
  // path.OnKey()).
  void CurrentEntry(const TIndexPath& path, uint8_t* key, int32_t* slotNumber);
  // Key and slot of the current entry (REQUIRES path.OnKey()).
  void CurrentKey(const TIndexPath& path, uint8_t* key);
  int32_t CurrentRecordNumber(const TIndexPath& path);
  // Keys in the index: the root's subtree counts, or a walk of the leaves
  // without statistics.
  int64_t KeyCount();

  int Slot() const noexcept { return FSlot; }

 private:
  enum class TDescent { Exact, LowerBound };
  TPageRef Page(int32_t number, int32_t direction = 0, bool readAhead = false);
  // Binary search of one page. Exact: the search's position (matching
  // entry, or the last entry below the key, 0 = none). LowerBound: the last
  // entry strictly below the key on internal pages, the first entry >= the
  // key on a leaf (NumberOfKeys + 1 = none).
  void PrefetchKey(const uint8_t* key) const noexcept;
  int SearchPage(const TPage& page, const uint8_t* key, size_t length, TDescent mode, bool& equal) const;
  // `sequence` false: the logical position is not summed (SequenceNumber 0);
  // the writes and the exact finds do without it.
  bool Descend(const uint8_t* key, size_t length, TDescent mode, TIndexPath& path, bool sequence = true);
  void ComputeSequence(TIndexPath& path);
  // Steps the path one entry on (+1) or back (-1) at `level` and fixes the
  // levels above when the step crosses to a sibling page.
  bool StepLevel(TIndexPath& path, int level, int delta);
  bool EdgeDescend(TIndexPath& path, bool last);

  void InsertAt(const uint8_t* key, int32_t slotNumber, TIndexPath& path);
  void InsertIntoLeaf(const uint8_t* key, int32_t slotNumber, TIndexPath& path, TPageRef& leaf);
  void PropagateFirstKey(const TIndexPath& path, int level, const uint8_t* key);
  void SplitPage(TIndexPath& path, int level);
  void RemoveEmptyPage(TIndexPath& path, int level);
  void DeleteEntry(TIndexPath& path, int level, int position);
  void Rebalance(TIndexPath& path, int level);
  void CollapseRoot();
  void Unlink(TPage& page);
  void ProposeSiblingReadAhead(const TIndexPath& path, int level, int delta);

  TIndexFile& FFile;
  int FSlot;
  TReadAheadHint* FCursor;
  const TKeyComparer& FComparer;
  TPageFormat FFormat;
  std::vector<uint8_t> FScratch;
};

}  // namespace qdb
