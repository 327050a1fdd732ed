// Step 6 of verify and repair (verify_repair.cc): the index comparison's
// verdict on the record pass's keys, then, while the indexes still look
// valid, the tree of every index: every page holds a key, every child's
// first key equals its separator, every leaf entry names an active slot,
// and (with key statistics) the counts add up.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "engine/maintenance/verify/check_state.h"

namespace qdb {

class TIndexStructurePass {
 public:
  explicit TIndexStructurePass(TCheckState& state) : FState(state) {}

  void Run();

 private:
  bool CheckTree(int slot);
  int64_t CheckPage(int slot, int32_t page, const uint8_t* separator, int depth, std::set<int32_t>& seen,
                    bool statistics);

  TCheckState& FState;
  // Per index: keys and pages of a tree the comparison's walk checked (-1: not checked).
  std::vector<std::pair<int64_t, int64_t>> FCheckedTrees;
};

}  // namespace qdb
