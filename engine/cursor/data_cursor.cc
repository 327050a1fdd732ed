#include "engine/cursor/data_cursor.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/base/coding.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/index/index_page.h"
#include "engine/index/index_tree.h"

namespace qdb {

TDataCursor::TDataCursor(TDataDirectory& directory) : FDirectory(&directory) {}

// An exception must not leave a destructor, so a failure to close is dropped here; a caller that
// needs to know of it calls CloseCursor itself.
TDataCursor::~TDataCursor() {
  try {
    CloseCursor();
  } catch (...) {
  }
}

TSessionSettings& TDataCursor::Session() const noexcept { return FDirectory->Session(); }

TDataTable& TDataCursor::Table() const {
  RequireOpen();
  return *FTable;
}

void TDataCursor::RequireOpen() const {
  if (FTable == nullptr) FDirectory->Engine().RaiseTableError(QDB_NOCURRREC, FTableName);
}

// Either flag is enough to refuse: the cursor's own, taken when it was opened, or the one the
// shared table reports now.
void TDataCursor::RequireWritable() const {
  RequireOpen();
  if (FReadOnly || FTable->IsReadOnly()) FDirectory->Engine().RaiseTableError(QDB_OSEACCES, FTableName);
}

void TDataCursor::RequireExclusive() const {
  RequireOpen();
  if (!FExclusive) FDirectory->Engine().RaiseTableError(QDB_NEEDEXCLACCESS, FTableName);
}

int32_t TDataCursor::RecordLength() const { return Table().RecordLength(); }

bool TDataCursor::LockingActive() const { return FTable != nullptr && FTable->LocksActive(); }

TIndexTree* TDataCursor::Tree() const {
  assert(IndexOrder());
  if (!FTree || FTreeSlot != FPosition.IndexPos) {
    FTree = std::make_unique<TIndexTree>(FTable->IndexFile(), FPosition.IndexPos, const_cast<TDataCursor*>(this));
    FTreeSlot = FPosition.IndexPos;
  }
  return FTree.get();
}

// ---- open / close ------------------------------------------------------------------------

void TDataCursor::OpenCursor(const std::string& tableName, const TCursorOpenOptions& options) {
  if (FTable != nullptr) FDirectory->Engine().RaiseTableError(QDB_TABLEOPEN, FTableName);
  FTableName = tableName;
  TDataTable& table = FDirectory->OpenTable(tableName, options.Exclusive, options.ReadOnly, !options.ForRepair);
  FTable = &table;
  try {
    FExclusive = options.Exclusive;
    FReadOnly = table.IsReadOnly();
    const size_t length = static_cast<size_t>(table.RecordLength());
    FCurrentRecord.assign(length, 0);
    FLastRecord.assign(length, 0);
    FScratchRecord.assign(length, 0);
    FHasLastRecord = false;
    FBlobs = std::make_unique<TCursorBlobs>(table, this);
    FPosition.RangeInEffect = false;
    FFilter = nullptr;
    FPosition.IndexPos = kPhysicalOrder;
    ClearPosition(false);
    // A maintenance open leaves a missing index file missing: verify and
    // repair report it (the definitions it held are not known here).
    if (table.IndexFileMissing() && !options.ForRepair) table.RebuildPrimaryIndex();
    CopyStamps();
    if (!options.ForRepair) SetIndexPosition(kPrimaryIndexSlot);
  } catch (...) {
    FBlobs.reset();
    FTable = nullptr;
    FDirectory->CloseTable(table);
    throw;
  }
}

void TDataCursor::CloseCursor() {
  if (FTable == nullptr) return;
  TDataTable& table = *FTable;
  FTree.reset();
  FTreeSlot = -1;
  FBlobs.reset();
  FFilter = nullptr;
  FPosition.RangeInEffect = false;
  DropEditLock();
  FCurrentRecord.clear();
  FLastRecord.clear();
  FScratchRecord.clear();
  FTable = nullptr;
  if (!table.IsReadOnly() && table.IndexFile().IsOpen() && table.IndexFile().TextIndexParametersChanged()) {
    try {
      TDataTable::TOperationScope scope(table, true);
      table.IndexFile().WriteTextIndexParameters();
      table.Flush(false);
    } catch (...) {
      FDirectory->CloseTable(table);
      throw;
    }
  }
  FDirectory->CloseTable(table);
}

// ---- change detection -------------------------------------------------------------------

void TDataCursor::CopyStamps() {
  // An index file that is not open and a table without a blob file count as stamp 0. StampsDiffer
  // uses the same rule; if the two disagreed, each operation would see a change.
  FLastDataUpdateStamp = FTable->DataFile().UpdateStamp();
  FLastIndexUpdateStamp = FTable->IndexFile().IsOpen() ? FTable->IndexFile().UpdateStamp() : 0;
  FLastBlobUpdateStamp = FTable->HasBlobFile() ? FTable->BlobFile().UpdateStamp() : 0;
}

bool TDataCursor::StampsDiffer() const {
  return FLastDataUpdateStamp != FTable->DataFile().UpdateStamp() ||
         FLastIndexUpdateStamp != (FTable->IndexFile().IsOpen() ? FTable->IndexFile().UpdateStamp() : 0) ||
         FLastBlobUpdateStamp != (FTable->HasBlobFile() ? FTable->BlobFile().UpdateStamp() : 0);
}

void TDataCursor::Synchronise(bool changed) {
  if (!changed && !FPosition.Stale && !StampsDiffer()) return;
  FPosition.Stale = false;
  CopyStamps();
  ComputeRangeSequences();
  Reposition();
}

void TDataCursor::ClearPosition(bool atEnd) {
  FPosition.Place = atEnd ? TPlace::Eof : TPlace::Bof;
  FPosition.Path.Clear();
  FPosition.CurRecordNumber = 0;
  FPosition.SequenceNumber = 0;
}

// Re-positions on the current record after the table changed: in index order
// by searching the current key (a key that is gone leaves the cursor between
// its neighbours), in physical order the slot stays.
void TDataCursor::Reposition() {
  if (!IndexOrder() || (FPosition.Place != TPlace::OnKey && FPosition.Place != TPlace::Between)) {
    if (FPosition.Place == TPlace::Bof || FPosition.Place == TPlace::Eof) FPosition.Path.Clear();
    return;
  }
  auto tree = Tree();
  const bool found = tree->FindNearest(FPosition.CurrentKey.data(), FPosition.Path);
  if (!found) {
    FPosition.Path.Clear();
    FPosition.Place = TPlace::Between;  // past the last key
    return;
  }
  std::vector<uint8_t> key(FPosition.KeySize);
  tree->CurrentKey(FPosition.Path, key.data());
  if (FPosition.Place == TPlace::OnKey &&
      FTable->IndexFile().Comparer(FPosition.IndexPos).Compare(key.data(), FPosition.CurrentKey.data()) == 0) {
    FPosition.SequenceNumber = PathSequence(FPosition.Path);
    return;
  }
  FPosition.Place = TPlace::Between;
}

void TDataCursor::TakePathKey() {
  assert(FPosition.Path.OnKey());
  auto tree = Tree();
  FPosition.CurrentKey.resize(FPosition.KeySize);
  tree->CurrentKey(FPosition.Path, FPosition.CurrentKey.data());
  FPosition.CurRecordNumber = tree->CurrentRecordNumber(FPosition.Path);
  FPosition.SequenceNumber = PathSequence(FPosition.Path);
  FPosition.Place = TPlace::OnKey;
}

void TDataCursor::TakePathPosition(int32_t slot) {
  assert(FPosition.Path.OnKey());
  FPosition.CurRecordNumber = slot;
  FPosition.SequenceNumber = FPosition.Path.SequenceNumber;  // 0 without key statistics: counted when asked
  FPosition.Place = TPlace::OnKey;
}

int64_t TDataCursor::PathSequence(TIndexPath& path) {
  if (path.SequenceNumber > 0 || !path.OnKey()) return path.SequenceNumber;
  // An index without key statistics: count the keys before this one.
  auto tree = Tree();
  TIndexPath walk;
  int64_t n = 0;
  std::vector<uint8_t> key(FPosition.KeySize);
  for (bool more = tree->First(walk); more; more = tree->Next(walk)) {
    ++n;
    if (walk.LeafPage() == path.LeafPage() && walk.LeafPosition() == path.LeafPosition()) return n;
  }
  return 0;
}

// ---- order -------------------------------------------------------------------------------

void TDataCursor::SetIndexName(const std::string& name) {
  RequireOpen();
  const int slot = FTable->IndexFile().IndexExists(name);
  if (slot < 0) FDirectory->Engine().RaiseError(QDB_INVALIDINDEXNAME, {}, {}, {}, FTableName, {}, name);
  SetIndexPosition(slot);
}

std::string TDataCursor::IndexName() const {
  if (!IndexOrder() || FTable == nullptr) return {};
  return FTable->IndexFile().GetIndexDefinition(FPosition.IndexPos).IndexName;
}

// Selecting an order clears the range and keeps the current record: its key
// in the new index is searched.
void TDataCursor::SetIndexPosition(int position) {
  RequireOpen();
  TIndexFile& index = FTable->IndexFile();
  if (position != kPhysicalOrder && (position < 0 || position > index.GetIndexCount()))
    FDirectory->Engine().RaiseError(QDB_INVALIDINDEXNAME, {}, {}, {}, FTableName, {}, std::to_string(position));
  RunRead([&] {
    const bool hadRecord = FPosition.Place == TPlace::OnKey && FPosition.CurRecordNumber > 0;
    const int32_t slot = FPosition.CurRecordNumber;
    FPosition.IndexPos = position;
    FPosition.RangeInEffect = false;
    FPosition.HasBeginKey = FPosition.HasEndKey = false;
    FPosition.KeySize = IndexOrder() ? index.Layout(FPosition.IndexPos).KeySize() : 0;
    FPosition.BeginKey.assign(FPosition.KeySize, 0);
    FPosition.EndKey.assign(FPosition.KeySize, 0);
    ComputeRangeSequences();
    ClearPosition(false);
    if (!hadRecord) return 0;
    if (!IsLive(ReadSlot(slot, FScratchRecord.data()))) return 0;
    if (!IndexOrder()) {
      FPosition.CurRecordNumber = slot;
      FPosition.Place = TPlace::OnKey;
      return 0;
    }
    std::vector<uint8_t> key(FPosition.KeySize);
    index.BuildKey(FPosition.IndexPos, FScratchRecord.data(), key.data());
    PositionOnKey(key.data(), FPosition.KeySize);
    return 0;
  });
}

// Positions on the first key >= `key` over `length` bytes. Returns whether a
// key was reached (the cursor is then on it, else at the end).
bool TDataCursor::PositionOnKey(const uint8_t* key, size_t length) {
  auto tree = Tree();
  if (!tree->FindNearest(key, FPosition.Path, length)) {
    ClearPosition(true);
    return false;
  }
  TakePathKey();
  return true;
}

// ---- filters -----------------------------------------------------------------------------

void TDataCursor::SetFilter(TRecordFilter filter) {
  RequireOpen();
  FFilter = std::move(filter);
}

void TDataCursor::ClearFilter() { FFilter = nullptr; }

// ---- records -----------------------------------------------------------------------------

void TDataCursor::InitRecord(uint8_t* record) const { Table().InitRecord(record); }

// Reads the current record into FCurrentRecord; 0, or the status of a
// position without one.
uint16_t TDataCursor::ReadCurrent(uint8_t* out, int readAhead) {
  const size_t length = FCurrentRecord.size();
  if (FPosition.Place == TPlace::Bof || FPosition.Place == TPlace::Eof) {
    if (out != nullptr) std::memset(out, 0, length);
    return FPosition.Place == TPlace::Bof ? QDB_BOF : QDB_EOF;
  }
  if (FPosition.Place == TPlace::Between || FPosition.CurRecordNumber <= 0 ||
      !IsLive(ReadSlot(FPosition.CurRecordNumber, FCurrentRecord.data(), readAhead)))
    return QDB_NOCURRREC;
  if (out != nullptr) std::memcpy(out, FCurrentRecord.data(), length);
  return kCursorOk;
}

uint16_t TDataCursor::GetCurrentRecord(uint8_t* record, bool lock) {
  RequireOpen();
  const bool optimistic = Session().FLockSettings.LockProtocol == TLockProtocol::Optimistic;
  if (lock && !optimistic && LockingActive() && FPosition.Place == TPlace::OnKey && FPosition.CurRecordNumber > 0 &&
      FEditLockSlot != FPosition.CurRecordNumber) {
    // Taken before the operation's read lock, so that its retries never
    // wait holding the read lock (a writer elsewhere would wait for us).
    DropEditLock();
    FTable->LockRecord(FPosition.CurRecordNumber);
    FEditLockSlot = FPosition.CurRecordNumber;
  }
  return RunRead([&]() -> uint16_t {
    if (lock && FPosition.Place == TPlace::OnKey && FPosition.CurRecordNumber > 0) {
      const uint8_t status = ReadSlot(FPosition.CurRecordNumber, FCurrentRecord.data());
      const bool moved = FEditLockSlot != 0 && FEditLockSlot != FPosition.CurRecordNumber;
      const bool differs =
          !FExclusive && record != nullptr &&
          std::memcmp(record + kRecordHashOffset, FCurrentRecord.data() + kRecordHashOffset, kRecordHashSize) != 0;
      if (moved || !IsLive(status) || differs) {
        // A stale cache is no conflict: the operation runs again on fresh blocks.
        if (FTable->ChangeCount() != FAttemptChanges) return QDB_KEYORRECDELETED;
        DropEditLock();
        FHasLastRecord = false;
        FDirectory->Engine().RaiseTableError(QDB_KEYORRECDELETED, FTableName);
      }
      FLastRecord = FCurrentRecord;
      FHasLastRecord = true;
    }
    return ReadCurrent(record);
  });
}

void TDataCursor::DropEditLock() noexcept {
  if (FEditLockSlot == 0 || FTable == nullptr) return;
  const int32_t slot = FEditLockSlot;
  // Cleared before the unlock, so a failing unlock is not tried again for the same slot.
  FEditLockSlot = 0;
  try {
    if (FTable->RecordIsLocked(slot)) FTable->UnlockRecord(slot);
  } catch (...) {
  }
}

void TDataCursor::CancelRecord() {
  RequireOpen();
  // Only a pessimistic lock belongs to the edit being cancelled; under another protocol the edit
  // lock field is left alone.
  if (Session().FLockSettings.LockProtocol == TLockProtocol::Pessimistic) DropEditLock();
  if (FBlobs) FBlobs->FreeAllBlobs(true);
  FHasLastRecord = false;
}

int32_t TDataCursor::ProposeReadAhead(int32_t number, int32_t direction, int32_t limit) const {
  if (!IndexOrder()) return limit;
  if (FTable == nullptr || FPosition.Place != TPlace::OnKey || !FPosition.Path.OnKey()) return 1;
  // The leaf page was just read for the current key: look at it in the cache
  // only (no read, no pin).
  const auto* page = static_cast<const TPage*>(FTable->IndexFile().FindBuffer(FPosition.Path.LeafPage()));
  if (page == nullptr || !page->IsUnpacked() || !page->IsLeaf()) return 1;
  const int step = direction == 2 ? -1 : 1;
  int32_t count = 1;
  for (int pos = FPosition.Path.LeafPosition() + step; pos >= 1 && pos <= page->NumberOfKeys() && count < limit;
       pos += step) {
    if (page->GetRecordNumber(pos) != number + count * step) break;
    ++count;
  }
  return count;
}

// ---- bookmarks ---------------------------------------------------------------------------

std::vector<uint8_t> TDataCursor::GetBookmark() {
  RequireOpen();
  return RunRead([&] {
    if (FPosition.Place != TPlace::OnKey) return std::vector<uint8_t>{};
    if (IndexOrder()) return FPosition.CurrentKey;
    std::vector<uint8_t> bookmark(4);
    PutInt32LE(bookmark.data(), FPosition.CurRecordNumber);
    return bookmark;
  });
}

bool TDataCursor::SetToBookmark(const std::vector<uint8_t>& bookmark, bool nearOk) {
  RequireOpen();
  return RunRead([&] { return MoveToBookmark(bookmark, nearOk); });
}

bool TDataCursor::MoveToBookmark(const std::vector<uint8_t>& bookmark, bool nearOk) {
  if (!IndexOrder()) {
    if (bookmark.size() != 4) return false;
    const int32_t slot = GetInt32LE(bookmark.data());
    if (slot < 1 || slot >= FTable->DataFile().NextEndingRecord()) return false;
    FPosition.CurRecordNumber = slot;
    FPosition.Place = TPlace::OnKey;
    return IsLive(ReadSlot(slot, FScratchRecord.data()));
  }
  if (bookmark.size() != FPosition.KeySize) return false;
  const TPosition saved = FPosition;
  const bool reached = PositionOnKey(bookmark.data(), FPosition.KeySize);
  const bool exact = reached && CompareBookmarks(FPosition.CurrentKey, bookmark) == 0;
  if (exact || nearOk) return exact;
  FPosition = saved;
  Reposition();
  return false;
}

int TDataCursor::CompareBookmarks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  if (!IndexOrder()) {
    const int32_t x = GetInt32LE(a.data()), y = GetInt32LE(b.data());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const int c = Table().IndexFile().Comparer(FPosition.IndexPos).Compare(a.data(), b.data());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- locks -------------------------------------------------------------------------------

void TDataCursor::LockRecord(int32_t slot) {
  RequireOpen();
  // A true result is handled as a changed table: the cursor re-positions at once, so the caller
  // continues on current data.
  if (LockingActive() && FTable->LockRecord(slot)) Synchronise(true);
}

void TDataCursor::UnlockRecord(int32_t slot) {
  RequireOpen();
  if (!LockingActive()) return;
  // The edit lock is forgotten when its slot is released here, so DropEditLock does not later
  // release a lock taken anew on that slot.
  if (slot == FEditLockSlot) FEditLockSlot = 0;
  FTable->UnlockRecord(slot);
}

void TDataCursor::LockTable() {
  RequireOpen();
  if (LockingActive() && FTable->LockTable()) Synchronise(true);
}

void TDataCursor::UnlockTable() {
  RequireOpen();
  if (LockingActive()) FTable->UnlockTable();
}

bool TDataCursor::LockSemaphore(int32_t k) {
  RequireOpen();
  // With no locking active the request succeeds, but the number is still checked, so 0 fails on
  // exclusive and shared tables alike.
  return !LockingActive() ? (k >= 1 && k <= kMaxSemaphore) : FTable->LockSemaphore(k);
}

bool TDataCursor::UnlockSemaphore(int32_t k) {
  RequireOpen();
  return !LockingActive() ? (k >= 1 && k <= kMaxSemaphore) : FTable->UnlockSemaphore(k);
}

bool TDataCursor::RecordIsLocked(int32_t slot) const { return LockingActive() && FTable->RecordIsLocked(slot); }

// ---- flush -------------------------------------------------------------------------------

void TDataCursor::FlushBuffers() {
  RequireOpen();
  if (FTable->IsReadOnly()) return;
  TDataTable::TOperationScope scope(*FTable, true);
  FTable->Flush(true);
  // Takes over the stamps the flush leaves, so the next operation does not mistake this cursor's
  // own flush for a change.
  CopyStamps();
}

void TDataCursor::FlushOSBuffers() {
  RequireOpen();
  if (FTable->IsReadOnly() || Session().FForceBufferFlush) return;
  FTable->FlushOS();
}

}  // namespace qdb
