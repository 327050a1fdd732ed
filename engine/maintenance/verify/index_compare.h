// TIndexComparison: verify's comparison of the records with the indexes,
// done as one sort and one in-order walk per index instead of one descent per
// record and index.
//
// The record pass hands over every live record's key of each index 0 ...
// IndexCount and its text-index words, with the record's slot. Matches() then
// sorts the keys of each index (index_key_sorter.h; within the session's sort
// budget, through temporary files beyond it) and walks the index's leaves in
// order beside them. For every record key, the last leaf entry whose key is
// not above it must be equal to it and carry the record's slot: the entry a
// descent from the root would find. Two records with equal keys in one index
// (a unique index holding a duplicate, or two records under one RecordID)
// cannot both be found that way and fail the comparison. Entries the records
// do not account for are left to the structure pass, which counts the keys of
// every index but the text index; the text index's walk counts its entries
// itself, so that one more than the records' words is a mismatch too.
//
// The sort is skipped when it cannot change the answer: while the keys of an
// index are all in memory, one walk first looks every leaf entry's slot up
// among the records in the order they were added. When the leaf keys rise
// strictly and every record finds its own key under its own slot, every
// record key's last entry not above it is that entry, and the sorted walk
// would say the same. A page that cannot be read is a mismatch, as in the
// sorted walk; any other outcome (an entry out of order, a record not found)
// leaves the answer to the sort and walk above.
//
// Given the active slots, that walk also makes the structure pass's check of
// the tree (index_structure_pass.h): every page holds a key and is reached once,
// within 64 levels; every child's first key equals its separator; every leaf
// entry names an active slot; with key statistics every child's count is the
// one its parent states. A tree that passes keeps its key and page counts
// (TreeCounts()), so that the structure pass need not walk it again; one that
// fails leaves its check to the structure pass, as its comparison is left to
// the sorted walk.
//
// Keys beyond the budget: when the keys of the indexes would not fit the
// sort budget (the sorter would write runs and the one walk above could not
// be made) and the records can be read again (TRecordReplay), each record key
// is kept only as its 128-bit fingerprint (key_fingerprint.h) with the
// record's slot, which fit where the keys do not. The one walk then compares
// the fingerprint of each leaf entry with that of the record key under the
// entry's slot. Any outcome but a match or an unreadable page reads the
// records again, sorts that index's full keys and walks beside them as above,
// so the answer is the one the sorted walk gives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/cache/memory_arena.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key_sorter.h"
#include "engine/maintenance/verify/key_fingerprint.h"

namespace qdb {

class TIndexComparison {
 public:
  // The fingerprints of an index's record keys and the slots they belong
  // to: megabytes each for a large table, in large-memory units.
  using TPrints = std::vector<TKeyFingerprint, TChunkAllocator<TKeyFingerprint>>;
  using TNumbers = std::vector<int32_t, TChunkAllocator<int32_t>>;

  // Hands every record AddRecord() was given to `record`, in the same order,
  // with the same bytes and slots; may raise (the records cannot be read).
  using TRecordSink = std::function<void(const uint8_t* record, int32_t slotNumber)>;
  using TRecordReplay = std::function<void(const TRecordSink& record)>;

  // `withText`: the text index is compared too; `records`: about how many
  // records will be added (the key buffers take that size at once);
  // `replay`: the records can be read again (keys beyond the budget are then
  // kept as fingerprints).
  TIndexComparison(TIndexFile& index, int64_t sortMemory, bool withText, int64_t records = 0,
                   TRecordReplay replay = {});
  ~TIndexComparison();
  TIndexComparison(const TIndexComparison&) = delete;
  TIndexComparison& operator=(const TIndexComparison&) = delete;

  // The record's keys of indexes 0 ... IndexCount (BuildKey may raise).
  void AddRecord(const uint8_t* record, int32_t slotNumber);
  // One text-index key of the record.
  void AddTextKey(const uint8_t* key, int32_t slotNumber);
  // Sorts and walks; whether every record key was found. An error of a walk
  // (a damaged page) is a mismatch; an error of the sort's temporary files
  // or of reading the records again is raised.
  bool Matches();
  // The same, the trees checked on the way: `activeSlots[s]` for slots
  // 1 ... `slots`.
  bool Matches(const std::vector<bool>& activeSlots, int32_t slots);
  // After Matches(): the leaf keys and pages of index `slot` when its tree
  // passed the check during the walk.
  bool TreeCounts(int slot, int64_t& keys, int64_t& pages) const;

 private:
  struct TTreeCounts {
    bool Checked = false;
    int64_t Keys = 0, Pages = 0;
  };
  bool IndexMatches(int slot, TKeySorter& sorter);
  enum class TUnsorted { Matches, Mismatch, Undecided };
  TUnsorted MatchesUnsorted(int slot, const TKeySorter& sorter);
  TUnsorted MatchesFingerprints(int slot);
  template <typename TRecords>
  TUnsorted MatchesInOrder(int slot, const TRecords& records);
  std::unique_ptr<TKeySorter> SortReplayed(int slot);
  template <typename TEntry>
  bool WalkLeaves(int slot, int32_t page, int depth, int64_t& visits, TEntry& entry);
  template <typename TEntry>
  int64_t WalkChecked(int slot, int32_t page, int depth, TEntry& entry);

  TIndexFile& FIndex;
  int FCount;
  int64_t FShare = 0;  // the sort budget of one sorter
  std::vector<std::unique_ptr<TKeySorter>> FSorters;  // 0 ... IndexCount (none with fingerprints), then the text index
  // Keys beyond the budget: per index 0 ... IndexCount the fingerprints of
  // the record keys, and the records' slots, in the order they were added.
  TRecordReplay FReplay;
  bool FFingerprints = false;
  std::vector<TPrints> FPrints;  // per index
  TNumbers FNumbers;
  std::vector<uint8_t> FKey;  // scratch of AddRecord
  // The tree check of the walk (no check without active slots).
  const std::vector<bool>* FActiveSlots = nullptr;
  int32_t FSlots = 0;
  std::vector<TTreeCounts> FTrees;  // 0 ... IndexCount
  // Scratch of WalkChecked: pages reached, the separators down the path.
  std::vector<bool> FSeen;
  int64_t FPages = 0;
  bool FStatistics = false;
  size_t FKeySize = 0;
  std::vector<uint8_t> FSeparators;
};

}  // namespace qdb
