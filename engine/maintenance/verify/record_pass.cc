#include "engine/maintenance/verify/record_pass.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/text_index.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/record/data_file.h"
#include "engine/record/data_header.h"
#include "engine/record/record.h"
#include "engine/record/record_fields.h"

namespace qdb {

// Algorithm: the record pass, N = 1 ... slots.
//  1. The record ID must be non-zero and not met before; otherwise a new one
//     (verification: the next value of the verification counter, in memory
//     only; repair: the table's next record ID).
//  2. An active record: the hash, the count, the keys in every index (while
//     the indexes look valid and the rebuild is not forced), the highest
//     auto-increment value, the blob fields, the text-index words.
//  3. A deleted record: a repair puts it on the free chain; its blob fields
//     are checked.
//  4. An error on the record is logged and the pass goes on.
//  5. A changed record is written back (repair). Progress by slot.
void TRecordPass::Run() {
  FRecordIDList.clear();
  FRecordIDList.reserve(static_cast<size_t>(FState.Slots));
  FState.ActiveSlots.assign(static_cast<size_t>(FState.Slots) + 1, false);
  FState.VerifyIDCounter = FState.Data.LastRecordID();
  FState.Context.BeginStep(
      FState.Pick("Verifying record, index, and BLOB data", "Repairing record, index, and BLOB data"));
  FState.NewIDs.clear();
  if (!FState.Options.ForceIndexRebuild && FState.IndexValid) {
    // A verification changes nothing, so its records can be read again for
    // the comparison as the record pass had them.
    TIndexComparison::TRecordReplay replay;
    if (FState.Verify)
      replay = [&state = FState](const TIndexComparison::TRecordSink& record) { ReplayRecords(state, record); };
    FState.Comparison = std::make_unique<TIndexComparison>(FState.Index, FState.Context.SortMemory,
                                                           !FState.TextFields.empty(), FState.Slots, std::move(replay));
  }
  std::vector<uint8_t> image(kImageCapacity);
  // The hashes of the slots are computed by the span hasher's threads (the
  // pass takes its share of the parts they have not reached) when the slot's
  // bytes are all the hash covers (the definitions give the file's record
  // length); the hasher outlives the reader that shares its spans.
  // The hash leaves blob fields out when the definitions have any: the
  // corrected ones, which a verification does not store in the header.
  std::optional<TSpanHasher> spanHasher;
  const bool hasBlobs = std::any_of(FState.Fields.begin(), FState.Fields.end(),
                                    [](const TFieldDefinition& f) { return f.DataType == kFieldTypeBlob; });
  // A thread per four parts of the table at most: a small table starts one.
  const int threads = static_cast<int>(std::min<int64_t>(TSpanHasher::DefaultThreads(),
                                        std::max<int64_t>(1, FState.Slots / (4 * TSpanHasher::kPartRecords))));
  if (FState.RecordLength == static_cast<size_t>(FState.Data.RecordLength()))
    spanHasher.emplace(FState.Fields, hasBlobs, FState.RecordLength, threads);
  TSlotReader reader(FState.Data);
  if (spanHasher && spanHasher->Running()) {
    FSpanHasher = &*spanHasher;
    reader.ShareSpans(FSpanHasher);
  }
  struct TForget {
    TSpanHasher*& Hasher;
    ~TForget() { Hasher = nullptr; }
  } forget{FSpanHasher};
  FHasher.reset();
  FAutoIncFields.clear();
  FState.BlobFields.clear();
  for (size_t p = 0; p < FState.Fields.size(); ++p) {
    if (FState.Fields[p].IsAutoInc()) FAutoIncFields.push_back(p);
    if (FState.Fields[p].DataType == kFieldTypeBlob) FState.BlobFields.push_back(p);
  }
  for (int32_t n = 1; n <= FState.Slots; ++n) {
    TRecordState r;
    r.Number = n;
    r.Image = image.data();
    FState.Context.ClearPendingReasons();
    try {
      FState.LoadSlot(r, reader);
      const uint8_t status = r.Image[kRecordStatusOffset];
      r.ID = GetInt32LE(r.Image + kRecordIDOffset);
      CheckRecord(r, status);
    } catch (const std::exception& e) {
      FState.Result = false;
      FState.Context.Log(std::string("Unexpected error '") + ErrorText(e) + "'" +
                         FState.Pick(" during verification for ", " during repair for ") + FState.Where(r) + ", " +
                         FState.Pick("continuing with verification", "continuing with repair"));
    }
    // A slot that comes out as it was read (a deleted slot put back on the
    // free chain in its place) is neither noted nor written.
    if (r.Changed && std::memcmp(reader.Read(n), r.Image, r.Length) == 0) r.Changed = false;
    if (!FState.Verify && (r.Changed || FState.Context.HasPendingReasons())) {
      try {
        // The record as read goes to the side file before it is written; a
        // note that cannot be kept ends the repair before the write.
        FState.Context.NoteRecord(n, reader.Read(n), r.Length, FState.Fields);
        if (r.Changed) WriteBack(r);
      } catch (const std::exception& e) {
        if (FState.Context.NoteFailed()) throw;
        FState.Result = false;
        FState.Context.Log(std::string("Unexpected error '") + ErrorText(e) + "'" + " during repair for " +
                           FState.Where(r) + ", " + "continuing with repair");
      }
    }
    FState.Context.StepProgress(static_cast<int>(static_cast<int64_t>(n) * 100 / FState.Slots));
  }
  FState.Context.EndStep();
}

// The records whose keys a verification's record pass gave the comparison,
// as it gave them: every active slot in order, its record ID replaced where
// the pass replaced it and its slot number stamped. The comparison is made
// only when every active record's keys were added (the indexes still look
// valid), and a verification writes no record.
void TRecordPass::ReplayRecords(TCheckState& state, const TIndexComparison::TRecordSink& record) {
  auto replaced = state.NewIDs.begin();
  state.ForEachActiveSlot([&](TRecordState& r) {
    const int32_t n = r.Number;
    while (replaced != state.NewIDs.end() && replaced->first < n) ++replaced;
    if (replaced != state.NewIDs.end() && replaced->first == n) PutInt32LE(r.Image + kRecordIDOffset, replaced->second);
    PutInt32LE(r.Image + kRecordNumberOffset, n);
    record(r.Image, n);
  });
}

void TRecordPass::WriteBack(const TRecordState& r) {
  TRecord* slot = FState.Data.GetRecord(r.Number);
  // A slot whose bytes come out as they were (a deleted slot put back on the
  // free chain in its place) is not written.
  if (std::memcmp(slot->Data(), r.Image, r.Length) != 0) {
    std::memcpy(slot->Data(), r.Image, r.Length);
    slot->SetDirty();
  }
  FState.Data.PutRecord(slot);
}

void TRecordPass::CheckRecordID(TRecordState& r) {
  // IDs mostly rise with the slots: a new highest ID needs no search.
  auto at = !FRecordIDList.empty() && r.ID > FRecordIDList.back()
                ? FRecordIDList.end()
                : std::lower_bound(FRecordIDList.begin(), FRecordIDList.end(), r.ID);
  if (r.ID == 0 || (at != FRecordIDList.end() && *at == r.ID)) {
    FState.Finding("Record ID " + std::to_string(r.ID) + " for physical record # " + std::to_string(r.Number) +
                   " is invalid");
    if (FState.Verify) {
      FState.VerifyIDCounter = IncrementIdentifier(FState.VerifyIDCounter);
      r.ID = FState.VerifyIDCounter;
      FState.NewIDs.emplace_back(r.Number, r.ID);
    } else {
      r.ID = IncrementIdentifier(FState.Data.LastRecordID());
      FState.Data.SetLastRecordID(r.ID);
      r.Changed = true;
    }
    PutInt32LE(r.Image + kRecordIDOffset, r.ID);
    at = std::lower_bound(FRecordIDList.begin(), FRecordIDList.end(), r.ID);
  }
  if (at == FRecordIDList.end() || *at != r.ID) FRecordIDList.insert(at, r.ID);
  FState.HighestRecordID = std::max(FState.HighestRecordID, r.ID);
}

void TRecordPass::CheckRecord(TRecordState& r, uint8_t status) {
  CheckRecordID(r);
  const TFieldDefinitions& fields = FState.Fields;
  const bool hasBlobs = !FState.BlobFields.empty();
  if (!IsLive(status) && FState.Options.RecoverDeletedRecords && !FState.Verify) {
    r.Image[kRecordStatusOffset] = kRecordStatusActive;
    status = kRecordStatusActive;
    r.Changed = true;
    FState.Recovered = true;
  }
  std::vector<bool>& blobChanged = FBlobChanged;
  blobChanged.assign(fields.size(), false);
  if (IsLive(status)) {
    PutInt32LE(r.Image + kRecordNumberOffset, r.Number);
    // A cached-updates cursor changes records without restamping their hash
    // (Status 3), so only the hash of an active record is checked.
    if (!FHasher) FHasher.emplace(fields, hasBlobs, FState.RecordLength);
    // The hash covers the fields only, which the checks above leave as read:
    // the one of the slot's bytes in the span is the image's.
    TMD5Digest hash;
    if (FSpanHasher == nullptr || r.Source == nullptr || !FSpanHasher->Take(r.Source, hash))
      hash = FHasher->Compute(r.Image);
    if (status != kRecordStatusCachedUpdate &&
        std::memcmp(hash.data(), r.Image + kRecordHashOffset, kRecordHashSize) != 0) {
      FState.Finding("Checksum for " + FState.Where(r) + " is invalid and " + "the data is most likely corrupted");
      if (FState.DamagedSlots.size() != static_cast<size_t>(FState.Slots) + 1)
        FState.DamagedSlots.assign(static_cast<size_t>(FState.Slots) + 1, false);
      FState.DamagedSlots[static_cast<size_t>(r.Number)] = true;
      if (!FState.Verify) {
        std::memcpy(r.Image + kRecordHashOffset, hash.data(), kRecordHashSize);
        r.Changed = true;
      }
    }
    ++FState.ActiveCount;
    FState.ActiveSlots[static_cast<size_t>(r.Number)] = true;
    if (!FState.Options.ForceIndexRebuild && FState.IndexValid && !CompareIndexKeys(r)) FState.IndexValid = false;
    for (const size_t p : FAutoIncFields) {
      const TFieldDefinition& f = fields[p];
      if (r.Image[f.Offset] == 0) continue;
      const int32_t value = GetFieldInt32(f, r.Image);
      if (value != 0) FState.HighestAutoInc = std::max(FState.HighestAutoInc, value);
    }
    if (hasBlobs)
      for (const size_t p : FState.BlobFields) blobChanged[p] = FBlobChains.CheckBlobField(r, fields[p]);
    if (!FState.Options.ForceIndexRebuild && FState.IndexValid && !CompareTextWords(r, blobChanged))
      FState.IndexValid = false;
  } else {
    if (!FState.Verify) {
      int32_t head = FState.Data.NextFreeRecord();
      if (head == FState.Slots + 1) head = 0;
      r.Image[kRecordStatusOffset] = kRecordStatusDeleted;
      PutInt32LE(r.Image + kRecordNumberOffset, head);
      FState.Data.SetNextFreeRecordNumber(r.Number);
      r.Changed = true;
    }
    if (hasBlobs)
      for (const size_t p : FState.BlobFields) FBlobChains.CheckBlobField(r, fields[p]);
  }
}

// The record's key in every index goes to the comparison (index_compare.h),
// which finds each as a descent from the root would: the entry equal to it,
// carrying the record's slot.
bool TRecordPass::CompareIndexKeys(const TRecordState& r) {
  try {
    FState.Comparison->AddRecord(r.Image, r.Number);
    return true;
  } catch (...) {
    return false;
  }
}

// Every word the text index would hold for the record must be there with the
// record's slot. A memo whose value the blob check changed no longer matches
// the index.
bool TRecordPass::CompareTextWords(const TRecordState& r, const std::vector<bool>& blobChanged) {
  if (FState.TextFields.empty()) return true;
  try {
    const TFieldDefinitions& fields = FState.Fields;
    const TTextIndexParameters& parameters = FState.Index.TextIndexParameters();
    uint8_t key[kTextIndexKeySize];
    for (int p : FState.TextFields) {
      const TFieldDefinition& f = fields[static_cast<size_t>(p)];
      if (blobChanged[static_cast<size_t>(p)]) return false;
      std::string text = f.DataType == kFieldTypeVarChar ? GetFieldText(f, r.Image)
                                                         : FState.Table.GetMemoText(nullptr, f, r.Image, true);
      const auto words = ExtractTextWords(text, static_cast<uint16_t>(f.FieldNum), parameters, FState.Index.Collation(),
                                          &FState.Table);
      for (const std::string& word : words) {
        BuildTextIndexKey(static_cast<uint16_t>(f.FieldNum), word, r.ID, key);
        FState.Comparison->AddTextKey(key, r.Number);
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qdb
