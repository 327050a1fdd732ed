// Step 5 of verify and repair (verify_repair.cc): the blob fields of each
// record, checked inside the record pass (record_pass.h). It keeps the blocks
// of every chain walked so far in the run, so that a chain that two records
// share, or a link into a chain already checked, is found.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/maintenance/verify/check_state.h"

namespace qdb {

class TBlobChainPass {
 public:
  explicit TBlobChainPass(TCheckState& state) : FState(state) {}

  // Returns whether a repair changed the field's value (the reference, or
  // the length of its chain).
  bool CheckBlobField(TRecordState& r, const TFieldDefinition& field);

 private:
  int32_t CopyChain(int32_t first);
  bool Inflates(const std::vector<uint8_t>& stored) const;

  TCheckState& FState;
  std::vector<int32_t> FBlockOffsetList;  // sorted, per blob chain
  // Blocks of the chains walked so far in this run (index = block number).
  std::vector<bool> FChainedBlocks;
};

}  // namespace qdb
