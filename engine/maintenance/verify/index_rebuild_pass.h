// Step 7 of verify and repair (verify_repair.cc): the index rebuild, when it
// is forced or the indexes are invalid. A verification only reports it; a
// repair empties the index file, rebuilds every index from the records
// (index_rebuild.h) and deletes the records whose keys clash in a unique
// index.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/maintenance/verify/check_state.h"

namespace qdb {

class TIndexRebuildPass {
 public:
  explicit TIndexRebuildPass(TCheckState& state) : FState(state) {}

  void Run();

 private:
  void DeleteDuplicate(TRecordState& r);
  void CountChainHolders();

  TCheckState& FState;
  // Per blob block: the chains of live records that hold it (counted at the
  // rebuild's first duplicate; empty before).
  std::vector<int32_t> FBlockHolders;
};

}  // namespace qdb
