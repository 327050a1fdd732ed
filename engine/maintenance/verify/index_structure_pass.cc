#include "engine/maintenance/verify/index_structure_pass.h"

#include <cstring>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/index_tree.h"

namespace qdb {

void TIndexStructurePass::Run() {
  // The comparison's walk checks the trees too; a tree it passed keeps its
  // counts for CheckTree().
  FCheckedTrees.assign(static_cast<size_t>(FState.Index.GetIndexCount()) + 1, {-1, -1});
  if (FState.Comparison) {
    if (FState.IndexValid && !FState.Comparison->Matches(FState.ActiveSlots, FState.Slots)) FState.IndexValid = false;
    if (FState.IndexValid)
      for (size_t k = 0; k < FCheckedTrees.size(); ++k)
        FState.Comparison->TreeCounts(static_cast<int>(k), FCheckedTrees[k].first, FCheckedTrees[k].second);
    FState.Comparison.reset();
  }
  if (!FState.IndexValid || FState.Options.ForceIndexRebuild) return;
  FState.Context.BeginStep(FState.Pick("Verifying index data", "Repairing index data"));
  const int count = FState.Index.GetIndexCount();
  for (int k = 0; k <= count && FState.IndexValid; ++k) {
    if (!CheckTree(k)) FState.IndexValid = false;
    if (count > 0) FState.Context.StepProgress(k * 100 / count);
  }
  FState.Context.EndStep();
}

// An index of a table with active records: every page holds a key, every
// child's first key equals its separator, every leaf entry names an active
// slot, and (with key statistics) the counts add up, at the root to the
// active count. An index of a table without active records must be empty.
bool TIndexStructurePass::CheckTree(int slot) {
  try {
    const int32_t root = FState.Index.GetRootPageNumber(slot);
    if (FState.ActiveCount == 0) return root == 0;
    if (root == 0) return false;
    const auto& [checkedKeys, checkedPages] = FCheckedTrees[static_cast<size_t>(slot)];
    if (checkedKeys >= 0) {
      FState.Context.CoverIndex(FState.Index.IndexDisplayName(slot), checkedKeys, checkedPages);
      return checkedKeys == FState.ActiveCount;
    }
    std::set<int32_t> seen;
    const bool statistics = !FState.Index.GetIndexDefinition(slot).NoKeyStatistics;
    const int64_t keys = CheckPage(slot, root, nullptr, 0, seen, statistics);
    if (keys >= 0)
      FState.Context.CoverIndex(FState.Index.IndexDisplayName(slot), keys, static_cast<int64_t>(seen.size()));
    return keys >= 0 && keys == FState.ActiveCount;
  } catch (...) {
    return false;
  }
}

// Returns the leaf keys under `page`, or -1 on a fault.
int64_t TIndexStructurePass::CheckPage(int slot, int32_t page, const uint8_t* separator, int depth,
                                       std::set<int32_t>& seen, bool statistics) {
  if (depth >= kMaxIndexDepth || page < 1 || page >= FState.Index.NextEndingPage() || !seen.insert(page).second)
    return -1;
  TPageRef p = FState.Index.GetPage(nullptr, slot, page);
  const size_t size = FState.Index.Layout(slot).KeySize();
  const int n = p->NumberOfKeys();
  if (n < 1) return -1;
  if (separator != nullptr && std::memcmp(separator, p->GetKey(1), size) != 0) return -1;
  if (p->IsLeaf()) {
    for (int i = 1; i <= n; ++i) {
      const int32_t record = p->GetRecordNumber(i);
      if (record < 1 || record > FState.Slots || !FState.ActiveSlots[static_cast<size_t>(record)]) return -1;
    }
    return n;
  }
  int64_t total = 0;
  for (int i = 1; i <= n; ++i) {
    std::vector<uint8_t> key(p->GetKey(i), p->GetKey(i) + size);
    const int32_t child = p->GetRecordNumber(i);
    const int32_t expected = p->GetLowerKeyCount(i);
    const int64_t keys = CheckPage(slot, child, key.data(), depth + 1, seen, statistics);
    if (keys < 0) return -1;
    if (statistics && keys != expected) return -1;
    total += keys;
  }
  return total;
}

}  // namespace qdb
