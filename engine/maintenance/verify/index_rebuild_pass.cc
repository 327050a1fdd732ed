#include "engine/maintenance/verify/index_rebuild_pass.h"

#include <cstring>
#include <exception>
#include <string>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/blob/blob_buffer.h"
#include "engine/index/index_file.h"
#include "engine/maintenance/rewrite/index_rebuild.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/maintenance/rewrite/note_blobs.h"
#include "engine/record/data_file.h"
#include "engine/record/record.h"

namespace qdb {

// Algorithm: rebuild the indexes from the records.
//  1. Verification: the indexes are reported invalid (also when the rebuild
//     is forced, without changing the result).
//  2. Repair: the line (unless forced); the index file is emptied (the
//     definitions and the text-index parameters stay); every slot that is not
//     deleted gets its keys and words again. Of records whose keys clash in
//     a unique index, one whose hash failed in the record pass gives way to
//     one whose hash held, else the later slot gives way; it is deleted
//     (noted in the side file, its blobs truncated, onto the free chain); a
//     blob chain that a live record shares keeps its blocks and the
//     deleted slot lets go of it. The record count is left to the counter
//     check. Other errors are logged and the pass goes on.
//  3. When not forced: "Invalid indexes fixed" and the result is false.
void TIndexRebuildPass::Run() {
  const bool forced = FState.Options.ForceIndexRebuild;
  if (FState.Verify) {
    // Only a failed comparison is a finding; a forced rebuild is announced.
    if (!forced)
      FState.Finding("Indexes do not match record data and are invalid", "");
    else
      FState.Context.Log("Indexes do not match record data and are invalid");
    return;
  }
  if (!forced) FState.Finding("Indexes do not match record data and are invalid", ", starting to fix indexes");
  FState.Index.ClearIndexHeader();
  FState.Context.BeginStep(forced ? "Rebuilding indexes" : "Repairing indexes");
  TRebuildOptions rebuild;
  rebuild.Slots = FState.Slots;
  rebuild.ImageSize = FState.ImageExtent;
  rebuild.SortMemory = FState.Context.SortMemory;
  rebuild.DamagedSlots = &FState.DamagedSlots;
  const std::vector<TRebuildFinding> findings = RebuildIndexesBottomUp(FState.Table, rebuild);
  // The findings in physical order, each with the progress of its slot, as
  // a record-by-record rebuild reports them.
  std::vector<uint8_t> image(kImageCapacity);
  TSlotReader reader(FState.Data);
  auto next = findings.begin();
  for (int32_t n = 1; n <= FState.Slots; ++n) {
    for (; next != findings.end() && next->Number == n; ++next) {
      TRecordState r;
      r.Number = n;
      r.Image = image.data();
      try {
        FState.LoadSlot(r, reader);
        r.ID = GetInt32LE(r.Image + kRecordIDOffset);
        if (!next->Duplicate) {
          FState.Result = false;
          FState.Context.Log(std::string("Unexpected error '") + next->Message + "'" +
                             " during rebuild of index keys for " + FState.Where(r) + ", " + "continuing with repair");
        } else {
          PutInt32LE(r.Image + kRecordNumberOffset, n);
          DeleteDuplicate(r);
        }
      } catch (const std::exception& e) {
        if (FState.Context.NoteFailed()) throw;
        FState.Result = false;
        FState.Context.Log(std::string("Unexpected error '") + ErrorText(e) + "'" +
                           " during rebuild of index keys for " + FState.Where(r) + ", " + "continuing with repair");
      }
    }
    FState.Context.StepProgress(static_cast<int>(static_cast<int64_t>(n) * 100 / FState.Slots));
  }
  FState.Context.EndStep();
  if (!forced) {
    FState.Result = false;
    FState.Context.Log("Invalid indexes fixed");
  }
}

// Algorithm: delete a record whose key a kept record holds.
//  1. The line, and the record as it is to the side file, with the values
//     of its blob fields as they read before the chains are let go of
//     (note_blobs.h).
//  2. Each blob field whose chain holds a block that another live record's
//     chain holds too (the record is a copy of another slot, reference and
//     all): the chain is that record's, so it is left as it is and the
//     deleted slot's reference is cleared (NULL, no block). Truncating it
//     would give the kept record's first block a signature its record does
//     not carry, and its value would be unreadable.
//  3. The other blob values are truncated as a delete does (first block
//     kept, length 0, a new signature).
//  4. The slot is freed (Status 1, onto the free chain) with the blob
//     references of 2 and 3.
void TIndexRebuildPass::DeleteDuplicate(TRecordState& r) {
  FState.Result = false;
  const std::string line =
      "Error rebuilding index keys for " + FState.Where(r) + ", " + "error fixed but physical record deleted";
  FState.Context.Log(line);
  if (FState.Context.KeepsNotes() && FState.Data.BlobFieldCount() > 0) {
    // Without a blob file no value reads (Blocks 0).
    TNoteBlobFile file;
    if (FState.Table.HasBlobFile()) {
      file.Blocks = FState.Blocks;
      file.PayloadSize = FState.Table.BlobFile().PayloadSize();
      file.Block = BlobFileSource(FState.Table.BlobFile());
    }
    file.Engine = &FState.Table.Engine();
    file.Mended = [this, slot = r.Number](int32_t field) { return FState.Context.IsBlobValueMended(slot, field); };
    std::vector<TNoteBlob> blobs = ReadNoteBlobs(r.Image, FState.Fields, file);
    FState.Context.NoteRecord(r.Number, r.Image, r.Length, FState.Fields, line, &blobs);
  } else {
    FState.Context.NoteRecord(r.Number, r.Image, r.Length, FState.Fields, line);
  }
  if (FState.Data.BlobFieldCount() > 0 && FState.Table.HasBlobFile()) {
    if (FBlockHolders.empty()) CountChainHolders();
    for (const TFieldDefinition& d : FState.Fields) {
      if (d.DataType != kFieldTypeBlob) continue;
      bool shared = false;
      FState.WalkChain(r.Image, d, [&](int32_t block) {
        int32_t& holders = FBlockHolders[static_cast<size_t>(block)];
        if (holders > 1) shared = true;
        if (holders > 0) --holders;
      });
      if (!shared) continue;
      uint8_t* ref = r.Image + d.Offset;
      ref[0] = 0;
      PutInt32LE(ref + 1 + kBlobReferenceBlockOffset, 0);
    }
    TCursorBlobs blobs(FState.Table);
    blobs.DeleteAllBlobs(r.Image);
    blobs.WriteBackDirtyBlobs(r.Image);
    blobs.FreeAllBlobs(true);
  }
  TRecord* slot = FState.Data.GetRecord(r.Number);
  for (const TFieldDefinition& d : FState.Fields)
    if (d.DataType == kFieldTypeBlob) std::memcpy(slot->Data() + d.Offset, r.Image + d.Offset, 9);
  slot->SetDirty();
  FState.Data.FreeRecord(static_cast<TRecord*>(slot));
  FState.Data.PutRecord(slot);
  FState.ActiveSlots[static_cast<size_t>(r.Number)] = false;
  --FState.ActiveCount;
}

// How many live records' chains hold each block, as the record pass left
// the chains.
void TIndexRebuildPass::CountChainHolders() {
  FBlockHolders.assign(static_cast<size_t>(FState.Blocks) + 1, 0);
  FState.ForEachActiveSlot([this](TRecordState& r) {
    for (const size_t p : FState.BlobFields)
      FState.WalkChain(r.Image, FState.Fields[p],
                       [this](int32_t block) { ++FBlockHolders[static_cast<size_t>(block)]; });
  });
}

}  // namespace qdb
