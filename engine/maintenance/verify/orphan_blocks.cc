#include "engine/maintenance/verify/orphan_blocks.h"

#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/blob/blob_file.h"
#include "engine/record/data_file.h"
#include "engine/table/data_table.h"

namespace qdb {

int64_t ReclaimOrphanBlocks(TCheckState& state) {
  TDataTable& table = state.Table;
  if (state.Verify || !table.HasBlobFile() || state.BlobFields.empty()) return 0;
  TBlobFile& blobs = table.BlobFile();
  const int32_t blocks = blobs.NextEndingBlock() - 1;
  if (blocks <= 0) return 0;
  // Owners: 0 none, 1 a record's chain, 2 free.
  std::vector<uint8_t> owner(static_cast<size_t>(blocks) + 1, 0);
  const TFieldDefinitions& fields = table.FieldDefinitions();
  const size_t length = table.RecordLength();
  std::vector<uint8_t> record(length);
  const int32_t slots = table.DataFile().NextEndingRecord() - 1;
  // One forward scan of the slots (each OS read brings the following ones)
  // gathers the first blocks of the chains, those of live records first and
  // then those of deleted ones, each in slot and field order.
  std::vector<int32_t> liveHeads, deletedHeads;
  for (int32_t n = 1; n <= slots; ++n) {
    const bool live = IsLive(table.ReadRecord(n, record.data(), true, 1));
    for (const size_t p : state.BlobFields) {
      const TFieldDefinition& f = fields[p];
      if (static_cast<size_t>(f.Offset) + 9 > length) continue;
      (live ? liveHeads : deletedHeads).push_back(GetInt32LE(record.data() + f.Offset + 1 + kBlobReferenceBlockOffset));
    }
  }
  for (const std::vector<int32_t>* heads : {&liveHeads, &deletedHeads}) {
    for (int32_t block : *heads) {
      while (block >= 1 && block <= blocks && owner[static_cast<size_t>(block)] == 0) {
        owner[static_cast<size_t>(block)] = 1;
        TBlock* b = blobs.GetBlock(block);
        const int32_t next = b->NextNumber();
        blobs.PutBlock(b);
        block = next;
      }
    }
  }
  for (int32_t block = blobs.NextFreeBlock(); block != 0;) {
    if (block < 1 || block > blocks || owner[static_cast<size_t>(block)] != 0) return 0;
    owner[static_cast<size_t>(block)] = 2;
    TBlock* b = blobs.GetBlock(block);
    const int32_t next = b->NextNumber();
    blobs.PutBlock(b);
    block = next;
  }
  int64_t reclaimed = 0;
  for (int32_t block = blocks; block >= 1; --block) {
    if (owner[static_cast<size_t>(block)] != 0) continue;
    TBlock* b = blobs.GetBlock(block);
    b->SetNextNumber(blobs.NextFreeBlock());
    blobs.PutBlock(b);
    blobs.SetNextFreeBlockNumber(block);
    ++reclaimed;
  }
  if (reclaimed > 0) {
    state.Context.FindingForms(std::to_string(reclaimed) + " orphan blob blocks reachable from no record and not free",
                               std::to_string(reclaimed) + " orphan blob blocks returned to the free block chain");
    state.Result = false;
  }
  return reclaimed;
}

}  // namespace qdb
