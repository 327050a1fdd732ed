// Verify and repair of one table. The checker below walks the table once in
// physical order, reports each finding with the record where it was found and
// keeps going; the passes are numbered as in the comment of Run().
#include "engine/maintenance/verify/verify_repair.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/maintenance/verify/free_chain_head.h"
#include "engine/maintenance/verify/header_checks.h"
#include "engine/maintenance/verify/index_compare.h"
#include "engine/maintenance/rewrite/index_rebuild.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/maintenance/verify/repair_undo.h"
#include "engine/maintenance/verify/run_coverage.h"
#include "engine/maintenance/rewrite/span_hasher.h"
#include "engine/maintenance/verify/unchanged_table.h"
#include "engine/blob/blob_buffer.h"
#include "engine/base/coding.h"
#include "engine/cache/data_engine.h"
#include "engine/record/data_header.h"
#include "engine/table/data_table.h"
#include "engine/index/index_key.h"
#include "engine/index/index_tree.h"
#include "engine/record/record.h"
#include "engine/record/record_fields.h"
#include "engine/record/record_hash.h"
#include "engine/index/text_index.h"

namespace qdb {
namespace {

// A record image is kept in a buffer that holds any field a definition can
// place (offsets are 16-bit, values at most 1025 bytes): a verification reads
// the slots with the record length the file states while damaged
// definitions may place fields beyond it.
constexpr size_t kImageCapacity = 65536 + 2048;

class TTableChecker {
 public:
  TTableChecker(TDataTable& table, TRepairContext& context, const TRepairOptions& options)
      : FTable(table),
        FData(table.DataFile()),
        FIndex(table.IndexFile()),
        FContext(context),
        FOptions(options),
        FVerify(options.VerifyOnly) {}

  bool Run();

 private:
  // Per-record working state.
  struct TRecordState {
    int32_t Number = 0;
    int32_t ID = 0;
    uint8_t* Image = nullptr;  // the slot, zero-padded (kImageCapacity bytes)
    // Where LoadSlot took the slot's bytes from (the reader's span or the
    // cache); valid until the reader reads another slot.
    const uint8_t* Source = nullptr;
    size_t Length = 0;         // the slot's bytes in the file
    bool Changed = false;
    bool TextValueChanged = false;  // a text-indexed memo lost its value
  };

  const char* Pick(const char* verify, const char* repair) const { return FVerify ? verify : repair; }
  std::string Where(const TRecordState& r) const {
    return "physical record # " + std::to_string(r.Number) + " (logical record ID of " + std::to_string(r.ID) + ")";
  }
  void Finding(const std::string& text, const std::string& suffix = ", error fixed") {
    FResult = false;
    FContext.Finding(text, suffix);
  }
  // The blob lines: prefix + "physical record # N (logical record ID of ID)";
  // the repair form adds ", error fixed". The line of a reference outside the
  // file has no blank before the parenthesis in its repair form.
  void BlobFinding(const std::string& prefix, const TRecordState& r, bool noBlank = false) {
    FResult = false;
    std::string repairText = prefix + Where(r) + ", error fixed";
    if (noBlank) repairText.erase(prefix.size() + std::string("physical record # ").size() + std::to_string(r.Number).size(), 1);
    FContext.FindingForms(prefix + Where(r), repairText);
  }

  void StopWithoutIndexFile();
  void StopOnUnfixableDefinitions();
  void CheckHeaders();
  void CheckTextIndexParameters();
  void RecordPass();
  void CheckRecord(TRecordState& r, uint8_t status);
  void CheckRecordID(TRecordState& r);
  bool CompareIndexKeys(const TRecordState& r);
  bool CompareTextWords(const TRecordState& r, const std::vector<bool>& blobChanged);
  bool CheckBlobField(TRecordState& r, const TFieldDefinition& field);
  int32_t CopyChain(int32_t first);
  bool Inflates(const std::vector<uint8_t>& stored) const;
  void StructurePass();
  bool CheckTree(int slot);
  int64_t CheckPage(int slot, int32_t page, const uint8_t* separator, int depth, std::set<int32_t>& seen,
                    bool statistics);
  void Rebuild();
  void DeleteDuplicate(TRecordState& r);
  template <class TVisit>
  void WalkChain(const uint8_t* image, const TFieldDefinition& field, TVisit&& visit);
  void CountChainHolders();
  void CheckCounters();
  void LoadSlot(TRecordState& r, TSlotReader& reader);
  void ReplayRecords(const TIndexComparison::TRecordSink& record);
  void WriteBack(const TRecordState& r);

  TDataTable& FTable;
  TDataFile& FData;
  TIndexFile& FIndex;
  TRepairContext& FContext;
  TRepairOptions FOptions;
  bool FVerify;

  bool FDataValid = true, FIndexValid = true, FBlobValid = true, FResult = true;
  int32_t FSlots = 0;
  int32_t FBlocks = 0;
  std::vector<int32_t> FRecordIDList;  // sorted ascending
  std::vector<int32_t> FBlockOffsetList;  // sorted, per blob chain
  // Blocks of the chains walked so far in this run (index = block number).
  std::vector<bool> FChainedBlocks;
  std::vector<bool> FActiveSlots;
  // Slots whose record hash did not hold when read (index = slot).
  std::vector<bool> FDamagedSlots;
  // Per blob block: the chains of live records that hold it (counted at the
  // rebuild's first duplicate; empty before).
  std::vector<int32_t> FBlockHolders;
  int64_t FActiveCount = 0;
  int32_t FHighestRecordID = 0;
  int32_t FHighestAutoInc = 0;
  int32_t FVerifyIDCounter = 0;
  int32_t FStartLastRecordID = 0;
  bool FRecovered = false;
  std::vector<int> FTextFields;  // field positions (0-based) of text-indexed fields
  TFieldDefinitions FFields;     // the definitions as the repair leaves them
  std::unique_ptr<TIndexComparison> FComparison;  // the record keys, while the indexes look valid
  size_t FRecordLength = 0;      // the record length of FFields
  size_t FImageExtent = 0;       // the image bytes a slot or a definition reaches
  std::optional<TRecordHasher> FHasher;  // the record pass's hash, for the layout of FFields
  TSpanHasher* FSpanHasher = nullptr;    // the record pass's hashes ahead of it, when they run
  std::vector<bool> FBlobChanged;        // per field: the blob check changed the value (scratch of CheckRecord)
  std::vector<size_t> FAutoIncFields, FBlobFields;  // positions in FFields, for the record pass
  // A verification's record IDs replaced by the verification counter
  // (slot, ID), in slot order.
  std::vector<std::pair<int32_t, int32_t>> FNewIDs;
  // Per index: keys and pages of a tree the comparison's walk checked (-1: not checked).
  std::vector<std::pair<int64_t, int64_t>> FCheckedTrees;
};

// Algorithm: verify or repair the table.
//  1. Preconditions (exclusive; a repair not read-only). The start line and
//     the header step at 0.
//  2. The header checks of the three files: DataValid, IndexValid, BlobValid;
//     the result starts as their conjunction. In a verification the
//     in-memory ending counters are restored at the end.
//  3. The text-index parameters must be readable; otherwise the text index
//     is invalid and a repair stores the default parameters. Header step 100.
//  4. The record pass over every slot the data file holds (by its size).
//  5. The blob chains of each record (inside the record pass).
//  6. The index structure pass while the indexes still look valid.
//  7. The index rebuild when forced or when the indexes are invalid.
//  8. The header counters: next record ID, next auto-increment value,
//     record count.
//  9. The end line; the result.
bool TTableChecker::Run() {
  const std::string table = FTable.TableName();
  FContext.VerifyOnly = FVerify;
  FContext.Log(std::string(Pick("Verification of table ", "Repair of table ")) + table + " " + "started at " +
               LogDateTimeText());
  StopWithoutIndexFile();
  if (!FVerify) StopOnUnfixableDefinitions();
  // A repair that finds nothing leaves the files as they are (see
  // unchanged_table.h): the snapshot of what they hold, taken before the
  // header checks rewrite the headers.
  std::optional<TUnchangedTable> unchanged;
  if (!FVerify && !FOptions.ForceIndexRebuild) unchanged.emplace(FTable);
  // The walk and the rebuild meet each index page once, and a verification
  // each blob block once: those caches recycle what is done with
  // (maintenance_io.h). A repair's blob cache keeps its budget, so that
  // the blocks it mends are written with the rest at the close.
  TNarrowScanCaches narrow(FTable, FVerify);
  const int findingsBefore = FContext.FindingCount();
  const int32_t dataEnding = FData.NextEndingRecord();
  const int32_t indexEnding = FIndex.NextEndingPage();
  const int32_t blobEnding = FTable.HasBlobFile() ? FTable.BlobFile().NextEndingBlock() : 0;
  const bool dataDirty = FData.HeaderIsDirty();
  const bool indexDirty = FIndex.HeaderIsDirty();
  try {
    CheckHeaders();
    RecordPass();
    StructurePass();
    if (FOptions.ForceIndexRebuild || !FIndexValid) Rebuild();
    CheckCounters();
    CoverRun(FContext, FTable, FSlots, FActiveCount, FOptions.ForceIndexRebuild, FIndexValid, FVerify);
  } catch (...) {
    if (FVerify) {
      FData.SetEndingCounter(dataEnding);
      FIndex.SetEndingCounter(indexEnding);
      if (FTable.HasBlobFile()) FTable.BlobFile().SetEndingCounter(blobEnding);
    }
    throw;
  }
  if (FVerify) {
    // A verification leaves the in-memory headers as it found them.
    FData.FreeBuffers();
    FIndex.FreeBuffers();
    FData.SetEndingCounter(dataEnding);
    FIndex.SetEndingCounter(indexEnding);
    FData.SetHeaderDirty(dataDirty);
    FIndex.SetHeaderDirty(indexDirty);
    if (FTable.HasBlobFile()) {
      FTable.BlobFile().FreeBuffers();
      FTable.BlobFile().SetEndingCounter(blobEnding);
    }
  }
  if (unchanged && FResult && !FRecovered && FContext.FindingCount() == findingsBefore && unchanged->StillMatches())
    unchanged->Restore();
  FContext.Log(std::string(Pick("Verification of table ", "Repair of table ")) + table + " " + "completed at " +
               LogDateTimeText());
  return FResult;
}

// An index file that is missing or shorter than its header and definitions
// (the table opened without it, data_table.h) has lost what no record tells:
// which indexes the table has, their key fields, uniqueness and order.
// Rebuilding from the records could only invent an index file with the
// automatic primary index, which would drop the unique key and every
// secondary index for good. So both runs log the line (its repair form says
// that it cannot be fixed) and fail with 8961 before anything is read or
// written; the files stay as they are. A caller that knows the definitions
// (an index file of the same table from a blank database) puts that file in
// place first; the repair then rebuilds its indexes from the records.
void TTableChecker::StopWithoutIndexFile() {
  if (FIndex.IsOpen()) return;
  FContext.Finding("Index file missing or shorter than its header and index definitions", kCannotBeFixed);
  FTable.Engine().RaiseTableError(QDB_HEADERCORRUPT, FTable.TableName());
}

// A field definition that cannot be fixed (an unknown type, a string of
// length 0) leaves no layout to repair the records by: recomputing offsets
// and the record length from it would cut the data file and lose every
// record; an index count that the definition slots contradict would drop
// indexes. So before a repair writes anything, the field and index
// definitions are checked as a verification would (which changes nothing);
// any such finding is logged in its repair form and the repair fails with
// 8961, the files as they were.
void TTableChecker::StopOnUnfixableDefinitions() {
  TRepairContext probe;
  probe.VerifyOnly = true;
  // The checks count the file's slots and pages into the in-memory ending
  // counters; the probe leaves them as stored, so that the repair's own
  // header checks still see (and report) a stored count that is wrong.
  const int32_t dataEnding = FData.NextEndingRecord();
  const int32_t indexEnding = FIndex.NextEndingPage();
  RepairDataFileHeader(FTable, probe, nullptr, FOptions.FixBlobSignatures);
  RepairIndexFileHeader(FTable, probe);
  FData.SetEndingCounter(dataEnding);
  FIndex.SetEndingCounter(indexEnding);
  if (probe.UnfixableLines().empty()) return;
  for (const std::string& line : probe.UnfixableLines()) FContext.Finding(line, "");
  FTable.Engine().RaiseTableError(QDB_HEADERCORRUPT, FTable.TableName());
}

void TTableChecker::CheckHeaders() {
  const std::string step = Pick("Verifying headers", "Repairing headers");
  FContext.ReportProgress(step, 0);
  FStartLastRecordID = FData.LastRecordID();
  const int32_t freeHead = FData.NextFreeRecord();
  RepairHeaders(FTable, FContext, FDataValid, FIndexValid, FBlobValid, &FFields, FOptions.FixBlobSignatures);
  uint32_t running = kRecordFieldsOffset;
  for (const TFieldDefinition& f : FFields) running += f.DataSize + 1u;
  FRecordLength = std::min<size_t>(RoundRecordLength(running), kImageCapacity);
  FImageExtent = std::max<size_t>(FRecordLength, FData.RecordLength());
  for (const TFieldDefinition& f : FFields)
    FImageExtent = std::max<size_t>(FImageExtent, static_cast<size_t>(f.Offset) + f.DataSize + 1u);
  FImageExtent = std::min(FImageExtent, kImageCapacity);
  FResult = FDataValid && FIndexValid && FBlobValid;
  // The passes below address every slot and block the files hold.
  FSlots = DataSlotsInFile(FTable);
  FBlocks = BlobBlocksInFile(FTable);
  FData.SetEndingCounter(FSlots + 1);
  if (FTable.HasBlobFile()) FTable.BlobFile().SetEndingCounter(FBlocks + 1);
  if (!CheckFreeChainHead(FTable, FContext, freeHead, FSlots)) FDataValid = FResult = false;
  CheckTextIndexParameters();
  FContext.ReportProgress(step, 100);
  const TIndexDefinition& text = FIndex.GetIndexDefinition(kTextIndexSlot);
  for (int i = 0; i < text.KeyFieldCount && i < kMaxKeyFields && text.KeyFields[i] != 0; ++i) {
    const auto& fields = FFields;
    for (size_t p = 0; p < fields.size(); ++p)
      if (fields[p].FieldNum == text.KeyFields[i] &&
          (fields[p].DataType == kFieldTypeVarChar ||
           (fields[p].DataType == kFieldTypeBlob && fields[p].SubType == kSubTypeMemo)))
        FTextFields.push_back(static_cast<int>(p));
  }
}

void TTableChecker::CheckTextIndexParameters() {
  try {
    // A chain that starts outside the file cannot be read. The header check
    // leaves this pointer to this step, so that verification and repair
    // report the same finding and the repair stores the defaults.
    const int32_t first = FIndex.GetDataRootPageNumber(kTextIndexSlot);
    if (first < 0 || first > IndexPagesInFile(FTable)) FTable.Engine().RaiseTableError(QDB_INDEXCORRUPT, FTable.TableName());
    FIndex.TextIndexParameters();
  } catch (const std::exception&) {
    FIndexValid = false;
    Finding("Invalid or corrupt text indexing parameters in index");
    if (!FVerify) {
      FIndex.SetDataRootPageNumber(kTextIndexSlot, 0);
      FIndex.SetTextIndexParameters(TTextIndexParameters::Defaults());
    }
  }
}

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
void TTableChecker::RecordPass() {
  FRecordIDList.clear();
  FRecordIDList.reserve(static_cast<size_t>(FSlots));
  FActiveSlots.assign(static_cast<size_t>(FSlots) + 1, false);
  FVerifyIDCounter = FData.LastRecordID();
  FContext.BeginStep(Pick("Verifying record, index, and BLOB data", "Repairing record, index, and BLOB data"));
  FNewIDs.clear();
  if (!FOptions.ForceIndexRebuild && FIndexValid) {
    // A verification changes nothing, so its records can be read again for
    // the comparison as the record pass had them.
    TIndexComparison::TRecordReplay replay;
    if (FVerify) replay = [this](const TIndexComparison::TRecordSink& record) { ReplayRecords(record); };
    FComparison =
        std::make_unique<TIndexComparison>(FIndex, FContext.SortMemory, !FTextFields.empty(), FSlots, std::move(replay));
  }
  std::vector<uint8_t> image(kImageCapacity);
  // The hashes of the slots ahead are computed on a second thread when the
  // slot's bytes are all the hash covers (the definitions give the file's
  // record length); the hasher outlives the reader that shares its spans.
  // The hash leaves blob fields out when the definitions have any: the
  // corrected ones, which a verification does not store in the header.
  std::optional<TSpanHasher> spanHasher;
  const bool hasBlobs = std::any_of(FFields.begin(), FFields.end(),
                                    [](const TFieldDefinition& f) { return f.DataType == kFieldTypeBlob; });
  if (FRecordLength == static_cast<size_t>(FData.RecordLength())) spanHasher.emplace(FFields, hasBlobs, FRecordLength);
  TSlotReader reader(FData);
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
  FBlobFields.clear();
  for (size_t p = 0; p < FFields.size(); ++p) {
    if (FFields[p].IsAutoInc()) FAutoIncFields.push_back(p);
    if (FFields[p].DataType == kFieldTypeBlob) FBlobFields.push_back(p);
  }
  for (int32_t n = 1; n <= FSlots; ++n) {
    TRecordState r;
    r.Number = n;
    r.Image = image.data();
    FContext.ClearPendingReasons();
    try {
      LoadSlot(r, reader);
      const uint8_t status = r.Image[kRecordStatusOffset];
      r.ID = GetInt32LE(r.Image + kRecordIDOffset);
      CheckRecord(r, status);
    } catch (const std::exception& e) {
      FResult = false;
      FContext.Log(std::string("Unexpected error '") + ErrorText(e) + "'" +
                   Pick(" during verification for ", " during repair for ") + Where(r) + ", " +
                   Pick("continuing with verification", "continuing with repair"));
    }
    // A slot that comes out as it was read (a deleted slot put back on the
    // free chain in its place) is neither noted nor written.
    if (r.Changed && std::memcmp(reader.Read(n), r.Image, r.Length) == 0) r.Changed = false;
    if (!FVerify && (r.Changed || FContext.HasPendingReasons())) {
      try {
        // The record as read goes to the side file before it is written; a
        // note that cannot be kept ends the repair before the write.
        FContext.NoteRecord(n, reader.Read(n), r.Length, FFields);
        if (r.Changed) WriteBack(r);
      } catch (const std::exception& e) {
        if (FContext.NoteFailed()) throw;
        FResult = false;
        FContext.Log(std::string("Unexpected error '") + ErrorText(e) + "'" + " during repair for " + Where(r) +
                     ", " + "continuing with repair");
      }
    }
    FContext.StepProgress(static_cast<int>(static_cast<int64_t>(n) * 100 / FSlots));
  }
  FContext.EndStep();
}

// The slot's bytes into the image; the rest of the image that the
// definitions reach is zero.
void TTableChecker::LoadSlot(TRecordState& r, TSlotReader& reader) {
  r.Length = FData.RecordLength();
  std::memset(r.Image, 0, FImageExtent);
  r.Source = reader.Read(r.Number);
  std::memcpy(r.Image, r.Source, r.Length);
}

// The records whose keys a verification's record pass gave the comparison,
// as it gave them: every active slot in order, its record ID replaced where
// the pass replaced it and its slot number stamped. The comparison is made
// only when every active record's keys were added (the indexes still look
// valid), and a verification writes no record.
void TTableChecker::ReplayRecords(const TIndexComparison::TRecordSink& record) {
  std::vector<uint8_t> image(kImageCapacity);
  TSlotReader reader(FData);
  auto replaced = FNewIDs.begin();
  for (int32_t n = 1; n <= FSlots; ++n) {
    if (!FActiveSlots[static_cast<size_t>(n)]) continue;
    TRecordState r;
    r.Number = n;
    r.Image = image.data();
    LoadSlot(r, reader);
    while (replaced != FNewIDs.end() && replaced->first < n) ++replaced;
    if (replaced != FNewIDs.end() && replaced->first == n) PutInt32LE(r.Image + kRecordIDOffset, replaced->second);
    PutInt32LE(r.Image + kRecordNumberOffset, n);
    record(r.Image, n);
  }
}

void TTableChecker::WriteBack(const TRecordState& r) {
  TRecord* slot = FData.GetRecord(r.Number);
  // A slot whose bytes come out as they were (a deleted slot put back on the
  // free chain in its place) is not written.
  if (std::memcmp(slot->Data(), r.Image, r.Length) != 0) {
    std::memcpy(slot->Data(), r.Image, r.Length);
    slot->SetDirty();
  }
  FData.PutRecord(slot);
}

void TTableChecker::CheckRecordID(TRecordState& r) {
  // IDs mostly rise with the slots: a new highest ID needs no search.
  auto at = !FRecordIDList.empty() && r.ID > FRecordIDList.back()
                ? FRecordIDList.end()
                : std::lower_bound(FRecordIDList.begin(), FRecordIDList.end(), r.ID);
  if (r.ID == 0 || (at != FRecordIDList.end() && *at == r.ID)) {
    Finding("Record ID " + std::to_string(r.ID) + " for physical record # " + std::to_string(r.Number) +
            " is invalid");
    if (FVerify) {
      FVerifyIDCounter = IncrementIdentifier(FVerifyIDCounter);
      r.ID = FVerifyIDCounter;
      FNewIDs.emplace_back(r.Number, r.ID);
    } else {
      r.ID = IncrementIdentifier(FData.LastRecordID());
      FData.SetLastRecordID(r.ID);
      r.Changed = true;
    }
    PutInt32LE(r.Image + kRecordIDOffset, r.ID);
    at = std::lower_bound(FRecordIDList.begin(), FRecordIDList.end(), r.ID);
  }
  if (at == FRecordIDList.end() || *at != r.ID) FRecordIDList.insert(at, r.ID);
  FHighestRecordID = std::max(FHighestRecordID, r.ID);
}

void TTableChecker::CheckRecord(TRecordState& r, uint8_t status) {
  CheckRecordID(r);
  const TFieldDefinitions& fields = FFields;
  const bool hasBlobs = !FBlobFields.empty();
  if (!IsLive(status) && FOptions.RecoverDeletedRecords && !FVerify) {
    r.Image[kRecordStatusOffset] = kRecordStatusActive;
    status = kRecordStatusActive;
    r.Changed = true;
    FRecovered = true;
  }
  std::vector<bool>& blobChanged = FBlobChanged;
  blobChanged.assign(fields.size(), false);
  if (IsLive(status)) {
    PutInt32LE(r.Image + kRecordNumberOffset, r.Number);
    // A cached-updates cursor changes records without restamping their hash
    // (Status 3), so only the hash of an active record is checked.
    if (!FHasher) FHasher.emplace(fields, hasBlobs, FRecordLength);
    // The hash covers the fields only, which the checks above leave as read:
    // the one of the slot's bytes in the span is the image's.
    TMD5Digest hash;
    if (FSpanHasher == nullptr || r.Source == nullptr || !FSpanHasher->Take(r.Source, hash))
      hash = FHasher->Compute(r.Image);
    if (status != kRecordStatusCachedUpdate &&
        std::memcmp(hash.data(), r.Image + kRecordHashOffset, kRecordHashSize) != 0) {
      Finding("Checksum for " + Where(r) + " is invalid and " + "the data is most likely corrupted");
      if (FDamagedSlots.size() != static_cast<size_t>(FSlots) + 1)
        FDamagedSlots.assign(static_cast<size_t>(FSlots) + 1, false);
      FDamagedSlots[static_cast<size_t>(r.Number)] = true;
      if (!FVerify) {
        std::memcpy(r.Image + kRecordHashOffset, hash.data(), kRecordHashSize);
        r.Changed = true;
      }
    }
    ++FActiveCount;
    FActiveSlots[static_cast<size_t>(r.Number)] = true;
    if (!FOptions.ForceIndexRebuild && FIndexValid && !CompareIndexKeys(r)) FIndexValid = false;
    for (const size_t p : FAutoIncFields) {
      const TFieldDefinition& f = fields[p];
      if (r.Image[f.Offset] == 0) continue;
      const int32_t value = GetFieldInt32(f, r.Image);
      if (value != 0) FHighestAutoInc = std::max(FHighestAutoInc, value);
    }
    if (hasBlobs)
      for (const size_t p : FBlobFields) blobChanged[p] = CheckBlobField(r, fields[p]);
    if (!FOptions.ForceIndexRebuild && FIndexValid && !CompareTextWords(r, blobChanged)) FIndexValid = false;
  } else {
    if (!FVerify) {
      int32_t head = FData.NextFreeRecord();
      if (head == FSlots + 1) head = 0;
      r.Image[kRecordStatusOffset] = kRecordStatusDeleted;
      PutInt32LE(r.Image + kRecordNumberOffset, head);
      FData.SetNextFreeRecordNumber(r.Number);
      r.Changed = true;
    }
    if (hasBlobs)
      for (const size_t p : FBlobFields) CheckBlobField(r, fields[p]);
  }
}

// The record's key in every index goes to the comparison (index_compare.h),
// which finds each as a descent from the root would: the entry equal to it,
// carrying the record's slot.
bool TTableChecker::CompareIndexKeys(const TRecordState& r) {
  try {
    FComparison->AddRecord(r.Image, r.Number);
    return true;
  } catch (...) {
    return false;
  }
}

// Every word the text index would hold for the record must be there with the
// record's slot. A memo whose value the blob check changed no longer matches
// the index.
bool TTableChecker::CompareTextWords(const TRecordState& r, const std::vector<bool>& blobChanged) {
  if (FTextFields.empty()) return true;
  try {
    const TFieldDefinitions& fields = FFields;
    const TTextIndexParameters& parameters = FIndex.TextIndexParameters();
    uint8_t key[kTextIndexKeySize];
    for (int p : FTextFields) {
      const TFieldDefinition& f = fields[static_cast<size_t>(p)];
      if (blobChanged[static_cast<size_t>(p)]) return false;
      std::string text = f.DataType == kFieldTypeVarChar ? GetFieldText(f, r.Image)
                                                         : FTable.GetMemoText(nullptr, f, r.Image, true);
      const auto words = ExtractTextWords(text, static_cast<uint16_t>(f.FieldNum), parameters, FIndex.Collation(),
                                          &FTable);
      for (const std::string& word : words) {
        BuildTextIndexKey(static_cast<uint16_t>(f.FieldNum), word, r.ID, key);
        FComparison->AddTextKey(key, r.Number);
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Algorithm: check one blob field of a record. Returns whether a repair
// changed the field's value (the reference, or the length of its chain).
//  1. A reference outside 1 ... blocks: reported; a repair clears it.
//  2. No reference on a field that is not NULL: reported; a repair makes the
//     field NULL.
//  3. Otherwise walk the chain from the first block:
//     0. A first block in a chain walked for an earlier slot: reported and
//        not walked again. With the record's signature the record shares
//        that chain: a repair gives a live record a copy of it (CopyChain,
//        the value unchanged) and clears a deleted slot's reference; with
//        another signature a repair clears the reference.
//     1. The first block's signature must be the record's; with
//        FixBlobSignatures the block is re-stamped instead, else the walk
//        fails and a repair clears the reference.
//     2. Total = the first block's TotalLength; accumulated = 0; a repair
//        clears the first block's PrevNumber.
//     3. While Total > 0 and the block has a next block: while accumulated <
//        Total the block's Length must be min(payload, Total - accumulated);
//        the next number must lie in 1 ... blocks and not be in the chain
//        already. A violation is reported, a repair ends the chain there,
//        and the walk stops. Otherwise accumulated grows by the Length and a
//        repair links the next block back.
//     4. The last block's Length (at most a payload) is added while
//        accumulated is below Total, also after an early stop. A difference
//        from Total is reported; a repair sets TotalLength to accumulated,
//        so the value reads back whole, or, for a compressed field (whose
//        cut value could not be uncompressed), clears the reference.
//  4. A repair writes the reference back; no reference makes the field NULL.
bool TTableChecker::CheckBlobField(TRecordState& r, const TFieldDefinition& field) {
  uint8_t* ref = r.Image + field.Offset;
  int32_t block = GetInt32LE(ref + 1 + kBlobReferenceBlockOffset);
  const int32_t signature = GetInt32LE(ref + 1 + kBlobReferenceSignatureOffset);
  const bool notNull = ref[0] != 0;
  const bool repair = !FVerify;
  bool valueChanged = false;
  const int32_t original = block;
  if (block != 0 && (block < 0 || block > FBlocks)) {
    BlobFinding("Invalid BLOB offset into BLOB file for ", r, true);
    block = 0;
  } else if (block == 0 && notNull) {
    BlobFinding("Invalid BLOB offset into BLOB file for ", r, true);
    block = 0;
  } else if (block != 0) {
    TBlobFile& blobs = FTable.BlobFile();
    const int32_t payload = blobs.PayloadSize();
    FBlockOffsetList.clear();
    if (FChainedBlocks.size() != static_cast<size_t>(FBlocks) + 1) FChainedBlocks.assign(static_cast<size_t>(FBlocks) + 1, false);
    TBlock* first = blobs.GetBlock(block);
    struct TPut {
      TBlobFile& F;
      TBlock*& B;
      ~TPut() {
        if (B != nullptr) F.PutBlock(B);
      }
    };
    TPut putFirst{blobs, first};
    bool walk = true;
    // A first block that the chain of an earlier slot holds: this record
    // shares that chain (a slot copied over another, reference and all).
    // The chain was checked with its first record and is not walked again:
    // a walk from here would cut it at its second block, under the other
    // record. Which of the two the value belongs to nothing tells, so a
    // live record keeps it in a copy of its own and a deleted slot lets go
    // of it. With another signature it is not this record's at all.
    const bool chainedBefore = FChainedBlocks[static_cast<size_t>(block)];
    if (chainedBefore && first->Signature() == signature) {
      BlobFinding("Invalid BLOB offset in BLOB file for ", r);
      walk = false;
      if (repair) {
        const bool live = IsLive(r.Image[kRecordStatusOffset]);
        blobs.PutBlock(first);
        first = nullptr;
        if (live) {
          block = CopyChain(block);
          PutInt32LE(ref + 1 + kBlobReferenceBlockOffset, block);
          r.Changed = true;
          return false;  // the value reads as before
        }
        block = 0;
      }
    } else if (chainedBefore) {
      BlobFinding("Invalid BLOB offset in BLOB file for ", r);
      block = 0;
      walk = false;
    } else if (first->Signature() != signature) {
      if (FOptions.FixBlobSignatures) {
        if (repair) first->SetSignature(signature);
      } else {
        BlobFinding("Invalid BLOB offset in BLOB file for ", r);
        block = 0;
        walk = false;
      }
    }
    if (walk) {
      const int32_t total = first->TotalLength();
      int64_t accumulated = 0;
      // A compressed value is read whole so that it can be inflated below.
      const bool compressed = field.Compression != 0 && total > 0;
      std::vector<uint8_t> stored;
      auto keep = [&](const TBlock* b, int64_t length) {
        if (!compressed || length <= 0) return;
        const size_t at = stored.size();
        stored.resize(at + static_cast<size_t>(length));
        b->GetBlockData(0, static_cast<int32_t>(length), stored.data() + at);
      };
      if (repair && first->PrevNumber() != 0) first->SetPrevNumber(0);
      FBlockOffsetList.push_back(block);
      TBlock* current = first;
      TBlock* held = nullptr;  // the current block when it is not the first
      TPut putHeld{blobs, held};
      while (total > 0 && current->NextNumber() != 0) {
        const char* fault = nullptr;
        if (accumulated < total &&
            current->Length() != std::min<int64_t>(payload, total - accumulated)) {
          fault = "Invalid block size in BLOB file for ";
        }
        const int32_t next = current->NextNumber();
        if (fault == nullptr && (next < 1 || next > FBlocks)) fault = "Invalid intra-block pointer in BLOB file for ";
        // A pointer into a chain that an earlier record owns: following it
        // would make this repair cut or relink a chain already checked.
        if (fault == nullptr && FChainedBlocks[static_cast<size_t>(next)])
          fault = "Invalid intra-block pointer in BLOB file for ";
        auto at = std::lower_bound(FBlockOffsetList.begin(), FBlockOffsetList.end(), next);
        if (fault == nullptr && at != FBlockOffsetList.end() && *at == next)
          fault = "Recursive intra-block pointer in BLOB file for ";
        if (fault != nullptr) {
          BlobFinding(fault, r);
          if (repair) current->SetNextNumber(0);
          break;
        }
        FBlockOffsetList.insert(at, next);
        if (accumulated < total) {
          keep(current, std::min<int64_t>({current->Length(), payload, total - accumulated}));
          accumulated += current->Length();
        }
        TBlock* following = blobs.GetBlock(next);
        if (repair && following->PrevNumber() != current->Number()) following->SetPrevNumber(current->Number());
        if (held != nullptr) blobs.PutBlock(held);
        held = following;
        current = following;
      }
      if (accumulated < total) {
        keep(current, std::min<int64_t>({current->Length(), payload, total - accumulated}));
        accumulated += std::min<int32_t>(current->Length(), payload);
      }
      FContext.CoverBlobChain(FBlockOffsetList.size());
      for (const int32_t b : FBlockOffsetList) FChainedBlocks[static_cast<size_t>(b)] = true;
      if (accumulated == total && compressed && !Inflates(stored)) {
        // The chain is whole but its bytes are no compressed stream: the
        // value cannot be read, so it is emptied as a cut one is.
        BlobFinding("Invalid compressed BLOB data in BLOB file for ", r);
        block = 0;
        valueChanged = true;
      } else if (accumulated != total) {
        BlobFinding("BLOB size mismatch in BLOB file for ", r);
        // A compressed value cut short cannot be uncompressed: it is emptied
        // as for a foreign signature. A plain value keeps what was found.
        if (field.Compression != 0)
          block = 0;
        else if (repair)
          first->SetTotalLength(static_cast<int32_t>(accumulated));
        valueChanged = true;
      }
    }
  }
  if (block != original || (block == 0 && notNull)) valueChanged = true;
  if (repair) {
    PutInt32LE(ref + 1 + kBlobReferenceBlockOffset, block);
    if (block == 0) ref[0] = 0;
    if (block != original || (block == 0 && notNull)) r.Changed = true;
  }
  return valueChanged;
}

// A copy of the chain that starts at `first`, appended at the end of the
// blob file: each block's payload and length, the first block's signature
// and total length, linked anew. Only the blocks that hold the value are
// copied. Returns the copy's first block.
int32_t TTableChecker::CopyChain(int32_t first) {
  TBlobFile& blobs = FTable.BlobFile();
  const int32_t payload = blobs.PayloadSize();
  std::vector<uint8_t> bytes(static_cast<size_t>(payload));
  std::set<int32_t> met;
  int32_t source = first, start = 0, previous = 0;
  int64_t total = 0, accumulated = 0;
  while (source >= 1 && source <= FBlocks && met.insert(source).second) {
    TBlock* from = blobs.GetBlock(source);
    const int32_t length = std::min<int32_t>(from->Length(), payload);
    from->GetBlockData(0, length, bytes.data());
    const int32_t next = from->NextNumber();
    const int32_t signature = from->Signature();
    if (start == 0) total = from->TotalLength();
    blobs.PutBlock(from);
    const int32_t number = blobs.NextEndingBlock();
    TBlock* to = blobs.GetBlock(number);
    if (length > 0) to->PutBlockData(0, length, bytes.data());
    to->SetPrevNumber(previous);
    if (start == 0) {
      to->SetSignature(signature);
      to->SetTotalLength(static_cast<int32_t>(total));
      start = number;
    }
    blobs.PutBlock(to);
    if (previous != 0) {
      TBlock* link = blobs.GetBlock(previous);
      link->SetNextNumber(number);
      blobs.PutBlock(link);
    }
    previous = number;
    accumulated += length;
    if (accumulated >= total) break;
    source = next;
  }
  return start;
}

bool TTableChecker::Inflates(const std::vector<uint8_t>& stored) const {
  try {
    std::vector<uint8_t> plain;
    FTable.Engine().Decompress(stored.data(), static_cast<int32_t>(stored.size()), plain);
    return true;
  } catch (const EQdbEngineError&) {
    return false;
  }
}

void TTableChecker::StructurePass() {
  // The comparison's walk checks the trees too; a tree it passed keeps its
  // counts for CheckTree().
  FCheckedTrees.assign(static_cast<size_t>(FIndex.GetIndexCount()) + 1, {-1, -1});
  if (FComparison) {
    if (FIndexValid && !FComparison->Matches(FActiveSlots, FSlots)) FIndexValid = false;
    if (FIndexValid)
      for (size_t k = 0; k < FCheckedTrees.size(); ++k)
        FComparison->TreeCounts(static_cast<int>(k), FCheckedTrees[k].first, FCheckedTrees[k].second);
    FComparison.reset();
  }
  if (!FIndexValid || FOptions.ForceIndexRebuild) return;
  FContext.BeginStep(Pick("Verifying index data", "Repairing index data"));
  const int count = FIndex.GetIndexCount();
  for (int k = 0; k <= count && FIndexValid; ++k) {
    if (!CheckTree(k)) FIndexValid = false;
    if (count > 0) FContext.StepProgress(k * 100 / count);
  }
  FContext.EndStep();
}

// An index of a table with active records: every page holds a key, every
// child's first key equals its separator, every leaf entry names an active
// slot, and (with key statistics) the counts add up, at the root to the
// active count. An index of a table without active records must be empty.
bool TTableChecker::CheckTree(int slot) {
  try {
    const int32_t root = FIndex.GetRootPageNumber(slot);
    if (FActiveCount == 0) return root == 0;
    if (root == 0) return false;
    const auto& [checkedKeys, checkedPages] = FCheckedTrees[static_cast<size_t>(slot)];
    if (checkedKeys >= 0) {
      FContext.CoverIndex(FIndex.IndexDisplayName(slot), checkedKeys, checkedPages);
      return checkedKeys == FActiveCount;
    }
    std::set<int32_t> seen;
    const bool statistics = !FIndex.GetIndexDefinition(slot).NoKeyStatistics;
    const int64_t keys = CheckPage(slot, root, nullptr, 0, seen, statistics);
    if (keys >= 0) FContext.CoverIndex(FIndex.IndexDisplayName(slot), keys, static_cast<int64_t>(seen.size()));
    return keys >= 0 && keys == FActiveCount;
  } catch (...) {
    return false;
  }
}

// Returns the leaf keys under `page`, or -1 on a fault.
int64_t TTableChecker::CheckPage(int slot, int32_t page, const uint8_t* separator, int depth,
                                 std::set<int32_t>& seen, bool statistics) {
  if (depth >= kMaxIndexDepth || page < 1 || page >= FIndex.NextEndingPage() || !seen.insert(page).second)
    return -1;
  TPageRef p = FIndex.GetPage(nullptr, slot, page);
  const size_t size = FIndex.Layout(slot).KeySize();
  const int n = p->NumberOfKeys();
  if (n < 1) return -1;
  if (separator != nullptr && std::memcmp(separator, p->GetKey(1), size) != 0) return -1;
  if (p->IsLeaf()) {
    for (int i = 1; i <= n; ++i) {
      const int32_t record = p->GetRecordNumber(i);
      if (record < 1 || record > FSlots || !FActiveSlots[static_cast<size_t>(record)]) return -1;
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
void TTableChecker::Rebuild() {
  const bool forced = FOptions.ForceIndexRebuild;
  if (FVerify) {
    // Only a failed comparison is a finding; a forced rebuild is announced.
    if (!forced)
      Finding("Indexes do not match record data and are invalid", "");
    else
      FContext.Log("Indexes do not match record data and are invalid");
    return;
  }
  if (!forced) Finding("Indexes do not match record data and are invalid", ", starting to fix indexes");
  FIndex.ClearIndexHeader();
  FContext.BeginStep(forced ? "Rebuilding indexes" : "Repairing indexes");
  TRebuildOptions rebuild;
  rebuild.Slots = FSlots;
  rebuild.ImageSize = FImageExtent;
  rebuild.SortMemory = FContext.SortMemory;
  rebuild.DamagedSlots = &FDamagedSlots;
  const std::vector<TRebuildFinding> findings = RebuildIndexesBottomUp(FTable, rebuild);
  // The findings in physical order, each with the progress of its slot, as
  // a record-by-record rebuild reports them.
  std::vector<uint8_t> image(kImageCapacity);
  TSlotReader reader(FData);
  auto next = findings.begin();
  for (int32_t n = 1; n <= FSlots; ++n) {
    for (; next != findings.end() && next->Number == n; ++next) {
      TRecordState r;
      r.Number = n;
      r.Image = image.data();
      try {
        LoadSlot(r, reader);
        r.ID = GetInt32LE(r.Image + kRecordIDOffset);
        if (!next->Duplicate) {
          FResult = false;
          FContext.Log(std::string("Unexpected error '") + next->Message + "'" + " during rebuild of index keys for " +
                       Where(r) + ", " + "continuing with repair");
        } else {
          PutInt32LE(r.Image + kRecordNumberOffset, n);
          DeleteDuplicate(r);
        }
      } catch (const std::exception& e) {
        if (FContext.NoteFailed()) throw;
        FResult = false;
        FContext.Log(std::string("Unexpected error '") + ErrorText(e) + "'" + " during rebuild of index keys for " +
                     Where(r) + ", " + "continuing with repair");
      }
    }
    FContext.StepProgress(static_cast<int>(static_cast<int64_t>(n) * 100 / FSlots));
  }
  FContext.EndStep();
  if (!forced) {
    FResult = false;
    FContext.Log("Invalid indexes fixed");
  }
}

// Algorithm: delete a record whose key a kept record holds.
//  1. The line, and the record as it is to the side file.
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
void TTableChecker::DeleteDuplicate(TRecordState& r) {
  FResult = false;
  const std::string line = "Error rebuilding index keys for " + Where(r) + ", " + "error fixed but physical record deleted";
  FContext.Log(line);
  FContext.NoteRecord(r.Number, r.Image, r.Length, FFields, line);
  if (FData.BlobFieldCount() > 0 && FTable.HasBlobFile()) {
    if (FBlockHolders.empty()) CountChainHolders();
    for (const TFieldDefinition& d : FFields) {
      if (d.DataType != kFieldTypeBlob) continue;
      bool shared = false;
      WalkChain(r.Image, d, [&](int32_t block) {
        int32_t& holders = FBlockHolders[static_cast<size_t>(block)];
        if (holders > 1) shared = true;
        if (holders > 0) --holders;
      });
      if (!shared) continue;
      uint8_t* ref = r.Image + d.Offset;
      ref[0] = 0;
      PutInt32LE(ref + 1 + kBlobReferenceBlockOffset, 0);
    }
    TCursorBlobs blobs(FTable);
    blobs.DeleteAllBlobs(r.Image);
    blobs.WriteBackDirtyBlobs(r.Image);
    blobs.FreeAllBlobs(true);
  }
  TRecord* slot = FData.GetRecord(r.Number);
  for (const TFieldDefinition& d : FFields)
    if (d.DataType == kFieldTypeBlob) std::memcpy(slot->Data() + d.Offset, r.Image + d.Offset, 9);
  slot->SetDirty();
  FData.FreeRecord(static_cast<TRecord*>(slot));
  FData.PutRecord(slot);
  FActiveSlots[static_cast<size_t>(r.Number)] = false;
  --FActiveCount;
}

// Calls `visit` with each block of the chain that `field` of `image` starts,
// following the links as far as they lead inside the file (beyond the
// value's length too: those blocks are the chain's), at most once per
// block.
template <class TVisit>
void TTableChecker::WalkChain(const uint8_t* image, const TFieldDefinition& field, TVisit&& visit) {
  TBlobFile& blobs = FTable.BlobFile();
  int32_t block = GetInt32LE(image + field.Offset + 1 + kBlobReferenceBlockOffset);
  std::set<int32_t> met;
  while (block >= 1 && block <= FBlocks && met.insert(block).second) {
    visit(block);
    TBlock* b = blobs.GetBlock(block);
    const int32_t next = b->NextNumber();
    blobs.PutBlock(b);
    block = next;
  }
}

// How many live records' chains hold each block, as the record pass left
// the chains.
void TTableChecker::CountChainHolders() {
  FBlockHolders.assign(static_cast<size_t>(FBlocks) + 1, 0);
  std::vector<uint8_t> image(kImageCapacity);
  TSlotReader reader(FData);
  for (int32_t n = 1; n <= FSlots; ++n) {
    if (!FActiveSlots[static_cast<size_t>(n)]) continue;
    TRecordState r;
    r.Number = n;
    r.Image = image.data();
    LoadSlot(r, reader);
    for (const size_t p : FBlobFields)
      WalkChain(r.Image, FFields[p], [this](int32_t block) { ++FBlockHolders[static_cast<size_t>(block)]; });
  }
}

// Algorithm: the header counters.
//  1. Next record ID. Verification: the verification counter below the
//     highest record ID, or at 2,147,483,647. Repair: LastRecordID below the
//     highest record ID, or 2,147,483,647 at the start; it becomes the
//     highest record ID.
//  2. LastAutoIncID below the highest auto-increment value or at
//     2,147,483,647; a repair sets it to the highest value.
//  3. RecordCount against the active count.
void TTableChecker::CheckCounters() {
  if (FVerify) {
    if (FVerifyIDCounter < FHighestRecordID || FVerifyIDCounter == INT32_MAX)
      Finding("Invalid next available record ID of " + std::to_string(FVerifyIDCounter));
  } else if (FData.LastRecordID() < FHighestRecordID || FStartLastRecordID == INT32_MAX) {
    Finding("Invalid next available record ID of " + std::to_string(FData.LastRecordID()));
    FData.SetLastRecordID(FHighestRecordID);
  }
  const int32_t autoInc = FData.LastAutoIncID();
  if (autoInc < FHighestAutoInc || autoInc == INT32_MAX) {
    Finding("Invalid next available auto-increment value of " + std::to_string(autoInc));
    if (!FVerify) FData.SetLastAutoIncID(FHighestAutoInc);
  }
  if (FRecovered) {
    FContext.Log("Record count adjusted to reflect undeleted records");
    FData.SetRecordCount(static_cast<int32_t>(FActiveCount));
  } else if (FData.RecordCount() != FActiveCount) {
    Finding("Invalid total record count of " + std::to_string(FData.RecordCount()));
    if (!FVerify) FData.SetRecordCount(static_cast<int32_t>(FActiveCount));
  }
}

}  // namespace

bool RepairTable(TDataTable& table, TRepairContext& context, const TRepairOptions& options) {
  if (!table.IsOpen()) table.Engine().RaiseTableError(QDB_TABLEOPEN, table.TableName());
  if (!table.IsExclusive()) table.Engine().RaiseTableError(QDB_NEEDEXCLACCESS, table.TableName());
  if (!options.VerifyOnly && table.IsReadOnly()) table.Engine().RaiseTableError(QDB_OSEACCES, table.TableName());
  TRepairOptions effective = options;
  if (effective.RecoverDeletedRecords) effective.ForceIndexRebuild = true;
  TTableChecker checker(table, context, effective);
  if (effective.VerifyOnly) return checker.Run();
  // A repair that fails part-way leaves the files as they were.
  return RunRepairOrUndo(table, [&checker] { return checker.Run(); });
}

}  // namespace qdb
