// Step 4 of verify and repair (verify_repair.cc): one pass over every slot
// the data file holds, in physical order. Per slot the record ID; per active
// record the hash, the keys and text-index words for the index comparison,
// the highest auto-increment value and the blob fields (blob_chain_pass.h);
// per deleted record its place on the free chain and its blob fields. It
// leaves the active slots and count, the damaged slots, the highest values
// and the comparison in the check state.
#pragma once

#include <optional>
#include <vector>

#include "engine/maintenance/rewrite/span_hasher.h"
#include "engine/maintenance/verify/blob_chain_pass.h"
#include "engine/maintenance/verify/check_state.h"
#include "engine/record/record_hash.h"

namespace qdb {

class TRecordPass {
 public:
  explicit TRecordPass(TCheckState& state) : FState(state), FBlobChains(state) {}

  void Run();

 private:
  void CheckRecord(TRecordState& r, uint8_t status);
  void CheckRecordID(TRecordState& r);
  bool CompareIndexKeys(const TRecordState& r);
  bool CompareTextWords(const TRecordState& r, const std::vector<bool>& blobChanged);
  static void ReplayRecords(TCheckState& state, const TIndexComparison::TRecordSink& record);
  void WriteBack(const TRecordState& r);

  TCheckState& FState;
  TBlobChainPass FBlobChains;
  std::vector<int32_t> FRecordIDList;    // sorted ascending
  std::optional<TRecordHasher> FHasher;  // the record pass's hash, for the layout of the definitions
  TSpanHasher* FSpanHasher = nullptr;    // the record pass's hashes ahead of it, when they run
  std::vector<bool> FBlobChanged;        // per field: the blob check changed the value (scratch of CheckRecord)
  std::vector<size_t> FAutoIncFields;    // positions in the definitions
};

}  // namespace qdb
