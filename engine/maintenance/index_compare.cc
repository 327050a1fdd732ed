#include "engine/maintenance/index_compare.h"

#include <algorithm>
#include <cstring>

#include "engine/index/index_bulk_build.h"
#include "engine/index/index_path.h"

namespace qdb {

TIndexComparison::TIndexComparison(TIndexFile& index, int64_t sortMemory, bool withText, int64_t records)
    : FIndex(index), FCount(index.GetIndexCount()) {
  const size_t sorters = static_cast<size_t>(FCount) + 1 + (withText ? 1 : 0);
  const int64_t share = sortMemory / static_cast<int64_t>(sorters);
  for (size_t s = 0; s < sorters; ++s)
    FSorters.push_back(NewIndexKeySorter(FIndex, s <= static_cast<size_t>(FCount) ? static_cast<int>(s) : kTextIndexSlot,
                                         share));
  for (int k = 0; k <= FCount; ++k) FSorters[static_cast<size_t>(k)]->Expect(records);
}

TIndexComparison::~TIndexComparison() = default;

void TIndexComparison::AddRecord(const uint8_t* record, int32_t slotNumber) {
  for (int k = 0; k <= FCount; ++k) {
    TKeySorter& sorter = *FSorters[static_cast<size_t>(k)];
    FIndex.BuildKey(k, record, sorter.KeySpace());
    sorter.Commit(slotNumber);
  }
}

void TIndexComparison::AddTextKey(const uint8_t* key, int32_t slotNumber) { FSorters.back()->Add(key, slotNumber); }

bool TIndexComparison::Matches() {
  FTrees.assign(static_cast<size_t>(FCount) + 1, TTreeCounts{});
  for (size_t s = 0; s < FSorters.size(); ++s) {
    const bool text = s > static_cast<size_t>(FCount);
    const int slot = text ? kTextIndexSlot : static_cast<int>(s);
    const TUnsorted unsorted = text ? TUnsorted::Undecided : MatchesUnsorted(slot, *FSorters[s]);
    bool matches = unsorted == TUnsorted::Matches;
    if (unsorted == TUnsorted::Undecided) {
      FSorters[s]->Finish();
      matches = IndexMatches(slot, *FSorters[s]);
    }
    FSorters[s].reset();
    if (!matches) return false;
  }
  return true;
}

bool TIndexComparison::Matches(const std::vector<bool>& activeSlots, int32_t slots) {
  FActiveSlots = &activeSlots;
  FSlots = slots;
  try {
    const bool matches = Matches();
    FActiveSlots = nullptr;
    return matches;
  } catch (...) {
    FActiveSlots = nullptr;
    throw;
  }
}

bool TIndexComparison::TreeCounts(int slot, int64_t& keys, int64_t& pages) const {
  if (slot < 0 || static_cast<size_t>(slot) >= FTrees.size() || !FTrees[static_cast<size_t>(slot)].Checked) return false;
  keys = FTrees[static_cast<size_t>(slot)].Keys;
  pages = FTrees[static_cast<size_t>(slot)].Pages;
  return true;
}

// The walk of WalkLeaves() with the structure pass's check of every page
// (index_compare.h); the leaf keys under `page`, or -1 at the first fault or
// when `entry(key, number, lastOfPage)` stops the walk (a key stays valid
// until the walk leaves its page).
template <typename TEntry>
int64_t TIndexComparison::WalkChecked(int slot, int32_t page, int depth, TEntry& entry) {
  if (depth >= kMaxIndexDepth || page < 1 || page >= FIndex.NextEndingPage()) return -1;
  if (FSeen[static_cast<size_t>(page)]) return -1;
  FSeen[static_cast<size_t>(page)] = true;
  ++FPages;
  TPageRef p = FIndex.GetPage(nullptr, slot, page);
  const int n = p->NumberOfKeys();
  if (n < 1) return -1;
  if (depth > 0 &&
      std::memcmp(FSeparators.data() + static_cast<size_t>(depth - 1) * FKeySize, p->GetKey(1), FKeySize) != 0)
    return -1;
  if (p->IsLeaf()) {
    const std::vector<bool>& active = *FActiveSlots;
    for (int i = 1; i <= n; ++i) {
      const int32_t record = p->GetRecordNumber(i);
      if (record < 1 || record > FSlots || !active[static_cast<size_t>(record)]) return -1;
      if (!entry(p->GetKey(i), record, i == n)) return -1;
    }
    return n;
  }
  int64_t total = 0;
  for (int i = 1; i <= n; ++i) {
    std::memcpy(FSeparators.data() + static_cast<size_t>(depth) * FKeySize, p->GetKey(i), FKeySize);
    const int32_t child = p->GetRecordNumber(i);
    const int32_t expected = p->GetLowerKeyCount(i);
    const int64_t keys = WalkChecked(slot, child, depth + 1, entry);
    if (keys < 0 || (FStatistics && keys != expected)) return -1;
    total += keys;
  }
  return total;
}

// Calls `entry(key, number)` for every leaf entry of the subtree of `page`
// in key order, walking down from the root as the structure pass does; a
// tree deeper than 64 levels or one that visits more pages than the file
// holds is a mismatch (false).
template <typename TEntry>
bool TIndexComparison::WalkLeaves(int slot, int32_t page, int depth, int64_t& visits, TEntry& entry) {
  if (depth >= kMaxIndexDepth || ++visits > FIndex.NextEndingPage() || page < 1 || page >= FIndex.NextEndingPage())
    return false;
  TPageRef p = FIndex.GetPage(nullptr, slot, page);
  const int n = p->NumberOfKeys();
  if (p->IsLeaf()) {
    for (int i = 1; i <= n; ++i)
      if (!entry(p->GetKey(i), p->GetRecordNumber(i))) return false;
    return true;
  }
  for (int i = 1; i <= n; ++i)
    if (!WalkLeaves(slot, p->GetRecordNumber(i), depth + 1, visits, entry)) return false;
  return true;
}

// One walk of the leaves against the record keys in the order they were
// added (ascending slots, one key per record): true only when the leaf keys
// rise strictly and every record key is met by an equal entry carrying its
// slot; Undecided leaves the decision to IndexMatches(). An error of a page
// read is a mismatch, as it is in IndexMatches(): the sorted walk reaches
// every page this walk reaches unless it stops at a mismatch first.
TIndexComparison::TUnsorted TIndexComparison::MatchesUnsorted(int slot, const TKeySorter& sorter) {
  const size_t count = sorter.AddedCount();
  if (count != static_cast<size_t>(sorter.Count())) return TUnsorted::Undecided;
  const int32_t root = FIndex.GetRootPageNumber(slot);
  if (root == 0) return count == 0 ? TUnsorted::Matches : TUnsorted::Undecided;
  const size_t size = FIndex.Format(slot).KeySize;
  std::vector<uint8_t> previous(size);
  const uint8_t* previousKey = nullptr;  // in the current leaf, or `previous` after a leaf's last key
  std::vector<bool> found(count, false);
  size_t foundCount = 0;
  // The position of the record with slot `number`: slots rise with the
  // positions, so a table without deleted slots finds it at number - 1.
  const auto position = [&](int32_t number) -> size_t {
    if (number < 1) return count;
    const size_t guess = static_cast<size_t>(number) - 1;
    if (guess < count && sorter.AddedNumber(guess) == number) return guess;
    size_t low = 0, high = std::min(guess, count);
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (sorter.AddedNumber(middle) < number)
        low = middle + 1;
      else
        high = middle;
    }
    return low < count && sorter.AddedNumber(low) == number ? low : count;
  };
  const auto entry = [&](const uint8_t* key, int32_t number, bool lastOfPage) {
    if (previousKey != nullptr && sorter.CompareKeys(previousKey, key) >= 0) return false;
    if (lastOfPage) {
      std::memcpy(previous.data(), key, size);
      previousKey = previous.data();
    } else {
      previousKey = key;
    }
    const size_t at = position(number);
    if (at < count && !found[at] && sorter.CompareKeys(key, sorter.AddedKey(at)) == 0) {
      found[at] = true;
      ++foundCount;
    }
    return true;
  };
  if (FActiveSlots == nullptr) {
    try {
      int64_t visits = 0;
      const auto copied = [&](const uint8_t* key, int32_t number) { return entry(key, number, true); };
      return WalkLeaves(slot, root, 0, visits, copied) && foundCount == count ? TUnsorted::Matches
                                                                              : TUnsorted::Undecided;
    } catch (...) {
      return TUnsorted::Mismatch;
    }
  }
  FSeen.assign(static_cast<size_t>(std::max(FIndex.NextEndingPage(), 1)), false);
  FPages = 0;
  FStatistics = !FIndex.GetIndexDefinition(slot).NoKeyStatistics;
  FKeySize = FIndex.Layout(slot).KeySize();
  FSeparators.assign(static_cast<size_t>(kMaxIndexDepth) * FKeySize, 0);
  int64_t keys = -1;
  try {
    keys = WalkChecked(slot, root, 0, entry);
  } catch (...) {
    return TUnsorted::Mismatch;
  }
  if (keys < 0 || foundCount != count) return TUnsorted::Undecided;
  FTrees[static_cast<size_t>(slot)] = TTreeCounts{true, keys, FPages};
  return TUnsorted::Matches;
}

// The record keys (sorted) beside the leaf entries (in order): each record
// key is settled by the last leaf entry not above it, which must equal it
// and carry its slot.
bool TIndexComparison::IndexMatches(int slot, TKeySorter& sorter) {
  const size_t size = FIndex.Format(slot).KeySize;
  std::vector<uint8_t> previous(size), candidate(size);
  const uint8_t* record = nullptr;
  int32_t recordNumber = 0, candidateNumber = 0;
  bool haveRecord = false, havePrevious = false, haveCandidate = false;
  bool merging = false;  // inside the sorter: its errors are the run's, not the index's
  // The next record key; two equal record keys cannot both be found.
  const auto nextRecord = [&]() {
    if (haveRecord) {
      std::memcpy(previous.data(), record, size);
      havePrevious = true;
    }
    merging = true;
    haveRecord = sorter.Next(record, recordNumber);
    merging = false;
    return !(haveRecord && havePrevious && sorter.CompareKeys(previous.data(), record) == 0);
  };
  const auto settle = [&]() {
    if (!haveCandidate || candidateNumber != recordNumber || sorter.CompareKeys(candidate.data(), record) != 0)
      return false;
    return nextRecord();
  };
  const auto entry = [&](const uint8_t* key, int32_t number) {
    while (haveRecord && sorter.CompareKeys(key, record) > 0)
      if (!settle()) return false;
    std::memcpy(candidate.data(), key, size);
    candidateNumber = number;
    haveCandidate = true;
    return true;
  };
  if (!nextRecord()) return false;
  const int32_t root = FIndex.GetRootPageNumber(slot);
  if (root != 0) {
    bool walked = false;
    try {
      int64_t visits = 0;
      walked = WalkLeaves(slot, root, 0, visits, entry);
    } catch (...) {
      // A damaged page is a mismatch; the sort's own files fail the run.
      if (merging) throw;
    }
    if (!walked) return false;
  }
  while (haveRecord)
    if (!settle()) return false;
  return true;
}

}  // namespace qdb
