#include "engine/maintenance/verify/index_compare.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/index/index_bulk_build.h"
#include "engine/index/index_path.h"

namespace qdb {

TIndexComparison::TIndexComparison(TIndexFile& index, int64_t sortMemory, bool withText, int64_t records,
                                   TRecordReplay replay)
    : FIndex(index), FCount(index.GetIndexCount()), FReplay(std::move(replay)) {
  const size_t sorters = static_cast<size_t>(FCount) + 1 + (withText ? 1 : 0);
  FShare = sortMemory / static_cast<int64_t>(sorters);
  // Fingerprints when some index's keys would be written in runs (an entry
  // of the sorter takes its key, the slot, a sort position and a 16-byte
  // prefix) and the fingerprints with the slots fit the budget of the
  // indexes together.
  const int64_t budget = std::max(FShare, TKeySorter::kMinimumBudget);
  const auto indexes = static_cast<int64_t>(FCount) + 1;
  bool spills = false;
  size_t widest = 0;
  for (int k = 0; k <= FCount; ++k) {
    const size_t size = FIndex.Format(k).KeySize;
    const int64_t perEntry = static_cast<int64_t>(size) + 4 + 4 + 16;
    spills = spills || records > std::max<int64_t>(4, budget / perEntry);
    widest = std::max(widest, size);
  }
  const int64_t printBytes = records * (indexes * static_cast<int64_t>(sizeof(TKeyFingerprint)) + 4);
  FFingerprints = FReplay && records > 0 && spills && printBytes <= FShare * indexes;
  for (size_t s = 0; s < sorters; ++s) {
    const bool text = s > static_cast<size_t>(FCount);
    FSorters.push_back(FFingerprints && !text
                           ? nullptr
                           : NewIndexKeySorter(FIndex, text ? kTextIndexSlot : static_cast<int>(s), FShare));
  }
  if (FFingerprints) {
    FPrints.resize(static_cast<size_t>(indexes));
    for (auto& prints : FPrints) prints.reserve(static_cast<size_t>(records));
    FNumbers.reserve(static_cast<size_t>(records));
    FKey.resize(widest);
  } else {
    for (int k = 0; k <= FCount; ++k) FSorters[static_cast<size_t>(k)]->Expect(records);
  }
}

TIndexComparison::~TIndexComparison() = default;

void TIndexComparison::AddRecord(const uint8_t* record, int32_t slotNumber) {
  if (FFingerprints) {
    for (int k = 0; k <= FCount; ++k) {
      FIndex.BuildKey(k, record, FKey.data());
      FPrints[static_cast<size_t>(k)].push_back(KeyFingerprint(FKey.data(), FIndex.Layout(k).KeySize()));
    }
    FNumbers.push_back(slotNumber);
    return;
  }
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
    if (!FSorters[s]) {
      // Fingerprints; in doubt, the full keys of the records read again.
      const TUnsorted unsorted = MatchesFingerprints(slot);
      TPrints().swap(FPrints[s]);
      bool matches = unsorted == TUnsorted::Matches;
      if (unsorted == TUnsorted::Undecided) matches = IndexMatches(slot, *SortReplayed(slot));
      if (!matches) return false;
      continue;
    }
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

// An entry handler that can say where its work on a leaf entry will read
// (Prefetch(number)) is told of every entry of a leaf before the first is
// handled: in an index in another order than the slots' each entry's record
// data lies anywhere in memory, and the reads then overlap instead of
// waiting one after another.
template <typename TEntry>
void PrefetchLeaf(const TPage& leaf, TEntry& entry) {
  if constexpr (requires(TEntry& e) { e.Prefetch(int32_t{}); }) {
    const int n = leaf.NumberOfKeys();
    for (int i = 1; i <= n; ++i) entry.Prefetch(leaf.GetRecordNumber(i));
  }
}

// The walk of WalkLeaves() with the structure pass's check of every page
// (index_compare.h); the leaf keys under `page`, or -1 at the first fault or
// when `entry(key, number, lastOfPage)` stops the walk (a key stays valid
// until the walk leaves its page).
// The most pages a read ahead of neighbouring children brings at once: a
// small part of the narrow cache a verification walks with.
constexpr int kChildRunPages = 32;

template <typename TEntry>
int64_t TIndexComparison::WalkChecked(int slot, int32_t page, int depth, TEntry& entry) {
  if (depth >= kMaxIndexDepth || page < 1 || page >= FIndex.NextEndingPage()) return -1;
  if (FSeen[static_cast<size_t>(page)]) return -1;
  FSeen[static_cast<size_t>(page)] = true;
  ++FPages;
  // Read ahead: a run of neighbouring children comes in one read (below).
  TPageRef p = FIndex.GetPage(nullptr, slot, page, 1, true);
  const int n = p->NumberOfKeys();
  if (n < 1) return -1;
  if (depth > 0 &&
      std::memcmp(FSeparators.data() + static_cast<size_t>(depth - 1) * FKeySize, p->GetKey(1), FKeySize) != 0)
    return -1;
  if (p->IsLeaf()) {
    const std::vector<bool>& active = *FActiveSlots;
    PrefetchLeaf(*p, entry);
    for (int i = 1; i <= n; ++i) {
      const int32_t record = p->GetRecordNumber(i);
      if (record < 1 || record > FSlots || !active[static_cast<size_t>(record)]) return -1;
      if (!entry(p->GetKey(i), record, i == n)) return -1;
    }
    return n;
  }
  int64_t total = 0;
  int runEnd = 0;  // the last child of the run the read-ahead hint covers
  for (int i = 1; i <= n; ++i) {
    std::memcpy(FSeparators.data() + static_cast<size_t>(depth) * FKeySize, p->GetKey(i), FKeySize);
    const int32_t child = p->GetRecordNumber(i);
    if (i > runEnd) {
      // Children with consecutive page numbers (a tree built bottom-up, an
      // optimized table) are read together, a bounded run at a time, so that
      // the pages read ahead outlast the walk of the subtrees before them.
      int count = 1;
      while (count < kChildRunPages && i + count <= n &&
             static_cast<int64_t>(p->GetRecordNumber(i + count)) == static_cast<int64_t>(child) + count)
        ++count;
      runEnd = i + count - 1;
      if (count > 1 && FIndex.FindBuffer(child) == nullptr) FIndex.SetReadAheadHint(child, count);
    }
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
    PrefetchLeaf(*p, entry);
    for (int i = 1; i <= n; ++i)
      if (!entry(p->GetKey(i), p->GetRecordNumber(i))) return false;
    return true;
  }
  for (int i = 1; i <= n; ++i)
    if (!WalkLeaves(slot, p->GetRecordNumber(i), depth + 1, visits, entry)) return false;
  return true;
}

// One walk of the leaves against the record keys in the order they were
// added (ascending slots, one key per record; `records` as TAddedKeys below):
// true only when the leaf keys rise strictly and every record key is met by
// an equal entry carrying its slot; Undecided leaves the decision to
// IndexMatches(). An error of a page read is a mismatch, as it is in
// IndexMatches(): the sorted walk reaches every page this walk reaches unless
// it stops at a mismatch first.
template <typename TRecords>
TIndexComparison::TUnsorted TIndexComparison::MatchesInOrder(int slot, const TRecords& records) {
  const size_t count = records.Count();
  const int32_t root = FIndex.GetRootPageNumber(slot);
  if (root == 0) return count == 0 ? TUnsorted::Matches : TUnsorted::Undecided;
  const size_t size = FIndex.Format(slot).KeySize;
  std::vector<uint8_t> previous(size);
  const uint8_t* previousKey = nullptr;  // in the current leaf, or `previous` after a leaf's last key
  std::vector<bool> found(count, false);
  size_t foundCount = 0;
  // The position of the record with slot `number`: slots rise with the
  // positions, so a table without deleted slots finds it at number - 1.
  // When the slots are exactly 1 ... count (they rise strictly, so the
  // first and the last tell) that needs no look at the slot list, which an
  // index in another order than the slots' would read at random.
  const bool dense = count > 0 && records.Number(0) == 1 && records.Number(count - 1) == static_cast<int64_t>(count);
  const auto position = [&](int32_t number) -> size_t {
    if (number < 1) return count;
    const size_t guess = static_cast<size_t>(number) - 1;
    if (dense) return guess < count ? guess : count;
    if (guess < count && records.Number(guess) == number) return guess;
    size_t low = 0, high = std::min(guess, count);
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (records.Number(middle) < number)
        low = middle + 1;
      else
        high = middle;
    }
    return low < count && records.Number(low) == number ? low : count;
  };
  const auto handle = [&](const uint8_t* key, int32_t number, bool lastOfPage) {
    if (previousKey != nullptr && records.Compare(previousKey, key) >= 0) return false;
    if (lastOfPage) {
      std::memcpy(previous.data(), key, size);
      previousKey = previous.data();
    } else {
      previousKey = key;
    }
    const size_t at = position(number);
    if (at < count && !found[at] && records.Equal(key, at)) {
      found[at] = true;
      ++foundCount;
    }
    return true;
  };
  // With the slots 1 ... count the record of a leaf entry is known without
  // a read: its key (or fingerprint) is fetched ahead.
  struct TEntry {
    decltype(handle)& Handle;
    const TRecords& Records;
    size_t Count;
    bool Dense;
    bool operator()(const uint8_t* key, int32_t number, bool lastOfPage) const {
      return Handle(key, number, lastOfPage);
    }
    void Prefetch(int32_t number) const noexcept {
      if (Dense && number >= 1 && static_cast<size_t>(number) <= Count)
        Records.Prefetch(static_cast<size_t>(number) - 1);
    }
  } entry{handle, records, count, dense};
  if (FActiveSlots == nullptr) {
    try {
      int64_t visits = 0;
      const auto copied = [&](const uint8_t* key, int32_t number) { return handle(key, number, true); };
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

namespace {

// The record keys of MatchesInOrder(): in memory in the sorter, ...
struct TAddedKeys {
  const TKeySorter& Sorter;
  size_t Count() const noexcept { return Sorter.AddedCount(); }
  int32_t Number(size_t i) const noexcept { return Sorter.AddedNumber(i); }
  bool Equal(const uint8_t* key, size_t i) const { return Sorter.CompareKeys(key, Sorter.AddedKey(i)) == 0; }
  void Prefetch(size_t i) const noexcept { __builtin_prefetch(Sorter.AddedKey(i)); }
  int Compare(const uint8_t* a, const uint8_t* b) const { return Sorter.CompareKeys(a, b); }
};

// ... or as fingerprints.
struct TPrintedKeys {
  const TIndexComparison::TPrints& Prints;
  const TIndexComparison::TNumbers& Numbers;
  const TKeyComparer& Comparer;
  size_t KeySize;
  size_t Count() const noexcept { return Numbers.size(); }
  int32_t Number(size_t i) const noexcept { return Numbers[i]; }
  bool Equal(const uint8_t* key, size_t i) const noexcept { return KeyFingerprint(key, KeySize) == Prints[i]; }
  void Prefetch(size_t i) const noexcept { __builtin_prefetch(&Prints[i]); }
  int Compare(const uint8_t* a, const uint8_t* b) const { return Comparer.Compare(a, b); }
};

}  // namespace

TIndexComparison::TUnsorted TIndexComparison::MatchesUnsorted(int slot, const TKeySorter& sorter) {
  if (sorter.AddedCount() != static_cast<size_t>(sorter.Count())) return TUnsorted::Undecided;
  return MatchesInOrder(slot, TAddedKeys{sorter});
}

// The walk of MatchesInOrder() on the fingerprints: a leaf entry whose
// fingerprint equals that of the record key under its slot is taken as that
// key (key_fingerprint.h); anything else is left to the full keys.
TIndexComparison::TUnsorted TIndexComparison::MatchesFingerprints(int slot) {
  const TPrints& prints = FPrints[static_cast<size_t>(slot)];
  if (prints.size() != FNumbers.size()) return TUnsorted::Undecided;
  return MatchesInOrder(slot, TPrintedKeys{prints, FNumbers, FIndex.Comparer(slot), FIndex.Layout(slot).KeySize()});
}

// The full keys of index `slot`, from the records read again in the order
// they were added, sorted.
std::unique_ptr<TKeySorter> TIndexComparison::SortReplayed(int slot) {
  std::unique_ptr<TKeySorter> sorter = NewIndexKeySorter(FIndex, slot, FShare);
  sorter->Expect(static_cast<int64_t>(FNumbers.size()));
  FReplay([&](const uint8_t* record, int32_t slotNumber) {
    FIndex.BuildKey(slot, record, sorter->KeySpace());
    sorter->Commit(slotNumber);
  });
  sorter->Finish();
  return sorter;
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
  int64_t entries = 0;
  const auto entry = [&](const uint8_t* key, int32_t number) {
    ++entries;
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
  // Every record key was found once; an entry more is one that no record's
  // words account for (another record ID, a word the record does not hold).
  // The structure pass counts the entries of the other indexes.
  if (slot == kTextIndexSlot && entries != sorter.Count()) return false;
  return true;
}

}  // namespace qdb
