#include "engine/maintenance/index_compare.h"

#include <cstring>

#include "engine/index/index_bulk_build.h"
#include "engine/index/index_tree.h"

namespace qdb {

TIndexComparison::TIndexComparison(TIndexFile& index, int64_t sortMemory, bool withText)
    : FIndex(index), FCount(index.GetIndexCount()) {
  const size_t sorters = static_cast<size_t>(FCount) + 1 + (withText ? 1 : 0);
  const int64_t share = sortMemory / static_cast<int64_t>(sorters);
  for (size_t s = 0; s < sorters; ++s)
    FSorters.push_back(NewIndexKeySorter(FIndex, s <= static_cast<size_t>(FCount) ? static_cast<int>(s) : kTextIndexSlot,
                                         share));
}

TIndexComparison::~TIndexComparison() = default;

void TIndexComparison::AddRecord(const uint8_t* record, int32_t slotNumber) {
  for (int k = 0; k <= FCount; ++k) {
    FKey.assign(FIndex.Layout(k).KeySize(), 0);
    FIndex.BuildKey(k, record, FKey.data());
    FSorters[static_cast<size_t>(k)]->Add(FKey.data(), slotNumber);
  }
}

void TIndexComparison::AddTextKey(const uint8_t* key, int32_t slotNumber) { FSorters.back()->Add(key, slotNumber); }

bool TIndexComparison::Matches() {
  for (size_t s = 0; s < FSorters.size(); ++s) {
    FSorters[s]->Finish();
    const int slot = s <= static_cast<size_t>(FCount) ? static_cast<int>(s) : kTextIndexSlot;
    const bool matches = IndexMatches(slot, *FSorters[s]);
    FSorters[s].reset();
    if (!matches) return false;
  }
  return true;
}

bool TIndexComparison::IndexMatches(int slot, TKeySorter& sorter) {
  const TKeyComparer& comparer = FIndex.Comparer(slot);
  const size_t size = FIndex.Format(slot).KeySize;
  std::vector<uint8_t> previous(size), leaf(size), candidate(size);
  bool havePrevious = false;
  bool merging = false;  // an error of the sort's own files is raised
  try {
    TIndexTree tree(FIndex, slot);
    TIndexPath path;
    bool onLeaf = tree.First(path);
    if (onLeaf) tree.CurrentKey(path, leaf.data());
    const uint8_t* key = nullptr;
    int32_t number = 0;
    for (;;) {
      merging = true;
      if (!sorter.Next(key, number)) break;
      merging = false;
      // Two records with equal keys: a descent finds one entry for both.
      if (havePrevious && comparer.Compare(previous.data(), key) == 0) return false;
      std::memcpy(previous.data(), key, size);
      havePrevious = true;
      // The last leaf entry not above the key.
      bool found = false;
      int32_t foundNumber = 0;
      while (onLeaf && comparer.Compare(leaf.data(), key) <= 0) {
        found = true;
        std::memcpy(candidate.data(), leaf.data(), size);
        foundNumber = tree.CurrentRecordNumber(path);
        onLeaf = tree.Next(path);
        if (onLeaf) tree.CurrentKey(path, leaf.data());
      }
      if (!found || comparer.Compare(candidate.data(), key) != 0 || foundNumber != number) return false;
    }
    return true;
  } catch (...) {
    if (merging) throw;
    return false;
  }
}

}  // namespace qdb
