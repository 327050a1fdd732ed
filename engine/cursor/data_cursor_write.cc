// Cursor writes: append, modify and delete with the hooks, the locks of both
// record-locking protocols, and the re-positioning after the write.
//
// Every write runs inside the table write lock (in a transaction only change
// detection runs); the record lock of the written slot is held while the
// record is written. Duplicate keys (9729), validity failures (9730 - 9732)
// and optimistic conflicts (8708) are raised before anything is written, and
// every lock taken is released on every way out.
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/base/coding.h"
#include "engine/cursor/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/index/index_tree.h"

namespace qdb {
namespace {

// Holds a record lock taken for the duration of one write.
class TWriteRecordLock {
 public:
  TWriteRecordLock(TDataTable& table, int32_t slot, bool take) : FTable(table) {
    if (!take || !table.LocksActive() || table.RecordIsLocked(slot)) return;
    table.LockRecord(slot);
    FSlot = slot;
  }
  ~TWriteRecordLock() {
    if (FSlot == 0) return;
    try {
      FTable.UnlockRecord(FSlot);
    } catch (...) {
    }
  }
  TWriteRecordLock(const TWriteRecordLock&) = delete;
  TWriteRecordLock& operator=(const TWriteRecordLock&) = delete;

 private:
  TDataTable& FTable;
  int32_t FSlot = 0;
};

}  // namespace

void TDataCursor::CallTrigger(int kind, const uint8_t* oldRecord, const uint8_t* newRecord, int32_t slot) {
  TSessionSettings& session = Session();
  if (FSuppressTriggers || !session.FTriggerHook) return;
  session.FTriggerHook(static_cast<TTriggerKind>(kind), session, oldRecord, newRecord, slot, *this, *FDirectory);
}

// Runs one write; on failure the error hook chooses: re-raise (the default),
// abort silently, or run the whole operation again.
template <typename Operation>
void TDataCursor::RunWrite(int errorKind, const uint8_t* record, Operation&& operation) {
  for (;;) {
    try {
      operation();
      return;
    } catch (...) {
      TSessionSettings& session = Session();
      if (!session.FErrorHook) throw;
      TErrorAction action = TErrorAction::Fail;
      session.FErrorHook(static_cast<TErrorKind>(errorKind), session, action, std::current_exception(), record,
                         FPosition.CurRecordNumber, *this, *FDirectory);
      if (action == TErrorAction::Abort) return;
      if (action != TErrorAction::Retry) throw;
    }
  }
}

// After a write the cursor stands on the written record (or, when it was
// deleted, between its neighbours); the next operation re-synchronises.
void TDataCursor::PositionAfterWrite(int32_t slot, const uint8_t* record, bool refresh) {
  (void)refresh;  // the range is re-evaluated by the next operation in any case
  FPosition.Stale = true;
  FPosition.CurRecordNumber = slot;
  if (record == nullptr) {
    FPosition.Place = TPlace::Between;
    return;
  }
  FPosition.Place = TPlace::OnKey;
  if (IndexOrder()) {
    FPosition.CurrentKey.resize(FPosition.KeySize);
    FTable->IndexFile().BuildKey(FPosition.IndexPos, record, FPosition.CurrentKey.data());
  }
}

// The slot of the current record, which a modify or delete writes (8709
// without one).
int32_t TDataCursor::CurrentSlotToWrite() const {
  if (FPosition.Place != TPlace::OnKey || FPosition.CurRecordNumber <= 0)
    FDirectory->Engine().RaiseTableError(QDB_NOCURRREC, FTableName);
  return FPosition.CurRecordNumber;
}

// Under a write's locks the cursor, synchronised, must still stand on the
// record the write began on (8708 when another writer deleted it).
void TDataCursor::SynchroniseOnSlot(bool changed, int32_t slot) {
  Synchronise(changed);
  if (FPosition.Place != TPlace::OnKey || FPosition.CurRecordNumber != slot)
    FDirectory->Engine().RaiseTableError(QDB_KEYORRECDELETED, FTableName);
}

// Algorithm: append.
//  1. Trigger hook (before insert).
//  2. Table write lock (in a transaction only change detection).
//  3. Slot = the next free record number; its record lock.
//  4. - 6. The table inserts: scratch image, identifiers, validity, hash,
//     unique checks, slot, keys, words, blobs (TDataTable::InsertRecord).
//  7. The new record becomes current; the caller's image receives its slot
//     number; flush; the locks go; range re-evaluated.
//  8. Trigger hook (after insert); the error hook on failure.
void TDataCursor::AppendRecord(uint8_t* record, const TAppendOptions& options) {
  RequireWritable();
  RunWrite(0, record, [&] {
    CallTrigger(0, nullptr, record, 0);
    int32_t slot = 0;
    {
      // The new record replaces the position: no re-synchronisation first.
      TDataTable::TOperationScope scope(*FTable, true);
      const int32_t next = FTable->DataFile().GetNextFreeRecordNumber();
      TWriteRecordLock recordLock(*FTable, next, !FExclusive);
      TInsertOptions insert;
      insert.KeepOriginalNumber = options.KeepOriginalNumber;
      insert.KeepAutoIncValues = options.KeepAutoIncValues;
      insert.SuppressRecordIDs = FSuppressRecordIDs;
      insert.SkipKeyChecks = options.SkipKeyChecks;
      insert.ComputeHash = options.ComputeHash;
      insert.CachedUpdates = FCachedUpdates;
      slot = FTable->InsertRecord(record, FBlobs.get(), insert);
      PositionAfterWrite(slot, record, options.RefreshFilter);
    }
    FHasLastRecord = false;
    CallTrigger(1, nullptr, record, slot);
  });
}

// Algorithm: modify the current record.
//  1. Trigger hook (before update); table write lock.
//  2. Optimistic mode on a shared table: the hash of the record as read when
//     the edit began must still be stored in the slot (else 8708); the
//     record is locked for the post only. Pessimistic mode: the edit's lock
//     (taken now when the edit took none).
//  3. - 5. The table writes the record (TDataTable::ModifyRecord).
//  6. Current record = the written image; flush; the pessimistic lock goes
//     when asked, the optimistic one always; trigger hook (after update).
void TDataCursor::ModifyRecord(uint8_t* record, bool unlock, bool skipKeyChecks, bool refreshFilter) {
  RequireWritable();
  RunWrite(1, record, [&] {
    const int32_t slot = CurrentSlotToWrite();
    const std::vector<uint8_t> old = FHasLastRecord ? FLastRecord : FCurrentRecord;
    CallTrigger(2, old.data(), record, slot);
    {
      const bool optimistic = Session().FLockSettings.LockProtocol == TLockProtocol::Optimistic;
      const bool shared = !FExclusive;
      // The record lock before the write lock: its retries never hold the
      // write lock.
      TWriteRecordLock recordLock(*FTable, slot, shared);
      TDataTable::TOperationScope scope(*FTable, true);
      SynchroniseOnSlot(scope.Changed(), slot);
      const uint8_t* lastHash =
          shared && optimistic && FHasLastRecord ? FLastRecord.data() + kRecordHashOffset : nullptr;
      FTable->ModifyRecord(slot, record, lastHash, FBlobs.get(), skipKeyChecks, FCachedUpdates);
      if (!optimistic && unlock && FEditLockSlot == slot) DropEditLock();
      PositionAfterWrite(slot, record, refreshFilter);
    }
    FCurrentRecord.assign(record, record + FCurrentRecord.size());
    FHasLastRecord = false;
    CallTrigger(3, old.data(), record, slot);
  });
}

// Algorithm: delete the current record.
//  1. The last record takes the current one; trigger hook (before delete);
//     table write lock; record lock.
//  2. On a shared table the caller's hash must equal the slot's (else 8708);
//     no current record raises 8709.
//  3. The table removes keys, words and blobs and frees the slot.
//  4. Flush; locks released; the cursor stands between the neighbours;
//     trigger hook (after delete).
void TDataCursor::DeleteRecord(const uint8_t* record, bool refreshFilter) {
  RequireWritable();
  RunWrite(3, record, [&] {
    const int32_t slot = CurrentSlotToWrite();
    FLastRecord = FCurrentRecord;
    CallTrigger(4, FLastRecord.data(), nullptr, slot);
    {
      const bool shared = !FExclusive;
      TWriteRecordLock recordLock(*FTable, slot, shared);
      TDataTable::TOperationScope scope(*FTable, true);
      SynchroniseOnSlot(scope.Changed(), slot);
      const uint8_t* expected = shared && record != nullptr ? record + kRecordHashOffset : nullptr;
      FTable->DeleteRecord(slot, expected, FCachedUpdates);
      if (FEditLockSlot == slot) DropEditLock();
      FPosition.Place = TPlace::Between;
      PositionAfterWrite(slot, nullptr, refreshFilter);
    }
    FHasLastRecord = false;
    CallTrigger(5, FLastRecord.data(), nullptr, slot);
  });
}

}  // namespace qdb
