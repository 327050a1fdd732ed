#include "engine/lock/record_locks.h"

#include <cassert>
#include <optional>

#include "engine/core/data_engine.h"
#include "engine/file/engine_file.h"
#include "engine/lock/lock_offsets.h"
#include "engine/lock/lock_wait.h"

namespace qdb {

TRecordLockState::TRecordLockState(TDataEngine& engine, TEngineFile& dataFile, std::string tableName,
                                   const TSessionLockSettings& settings, TDataTableLocks* tableLocks,
                                   TChangeDetection detect)
    : FEngine(&engine),
      FDataFile(&dataFile),
      FTableName(std::move(tableName)),
      FSettings(&settings),
      FTableLocks(tableLocks),
      FDetect(std::move(detect)) {}

// Deferred locks still own their bytes, so they are released along with the held ones. Results are
// ignored because a destructor must not raise. The data file and the table's lock entry are used
// here and must outlive this object.
TRecordLockState::~TRecordLockState() {
  if (!LockingActive()) return;
  for (int32_t slot : FRecordLocks) ReleaseRecordByte(slot);
  for (int32_t slot : FTransactionRecordLocks) ReleaseRecordByte(slot);
  if (FTableLock || FTransactionTableLock) ReleaseTableRegion();
  for (int32_t k = 1; k <= kMaxSemaphore; ++k)
    if (FSemaphoreLocks.test(static_cast<size_t>(k))) FDataFile->LockRegion(false, 1, SemaphoreLockOffset(k));
}

uint64_t TRecordLockState::RecordLockOffset(int32_t slot) const {
  return LockOffsets(*FEngine).RecordLockByte - static_cast<uint64_t>(slot);
}

uint64_t TRecordLockState::TableLockOffset() const { return LockOffsets(*FEngine).TableLockStart(); }

uint64_t TRecordLockState::SemaphoreLockOffset(int32_t k) const {
  return LockOffsets(*FEngine).SemaphoreLockByte - static_cast<uint64_t>(k);
}

// A directory without locking, or a data file that could only be opened
// read-only (its OS locks would be shared ones), takes no locks.
bool TRecordLockState::LockingActive() const {
  if (FTableLocks && FTableLocks->Directory().ReadOnly()) return false;
  return !FDataFile->ReadOnly();
}

void TRecordLockState::Raise(uint16_t code) const { FEngine->RaiseTableError(code, FTableName); }

bool TRecordLockState::ReleaseRecordByte(int32_t slot) {
  return FDataFile->LockRegion(false, 1, RecordLockOffset(slot));
}

bool TRecordLockState::ReleaseTableRegion() {
  return FDataFile->LockRegion(false, LockOffsets(*FEngine).RecordLockRange, TableLockOffset());
}

// ---- records ---------------------------------------------------------------------------

bool TRecordLockState::LockRecord(int32_t slot) {
  if (FTableLock || FTransactionTableLock) return false;
  if (slot <= 0 || static_cast<uint64_t>(slot) > LockOffsets(*FEngine).RecordLockRange || FRecordLocks.count(slot) != 0)
    Raise(QDB_RECLOCKFAILED);
  if (FTransactionRecordLocks.erase(slot) != 0) {  // release only deferred: take it back
    FRecordLocks.insert(slot);
    return false;
  }
  bool changed = false;
  if (LockingActive()) {
    const bool withReadLock = FTableLocks && !FSettings->StrictChangeDetection;
    const uint64_t offset = RecordLockOffset(slot);
    FLastLockAttempts = 0;
    for (int32_t attempt = 0;; ++attempt) {
      std::optional<TTableReadLock> readLock;
      if (withReadLock) {
        readLock.emplace(*FTableLocks, FDetect);
        changed = readLock->Changed() || changed;
      }
      ++FLastLockAttempts;
      if (FDataFile->LockRegion(true, 1, offset)) {
        FRecordLocks.insert(slot);
        FTransactionRecordLocks.erase(slot);
        if (readLock) readLock->Release();
        return changed;
      }
      if (readLock) readLock->Release();  // never sleep holding the read lock
      if (attempt >= FSettings->LockRetryCount) Raise(QDB_RECLOCKFAILED);
      SleepLockWait(FSettings->LockWaitTime);
    }
  }
  FRecordLocks.insert(slot);
  return changed;
}

void TRecordLockState::UnlockRecord(int32_t slot) {
  if (FRecordLocks.count(slot) == 0) {
    if (FTransactionRecordLocks.count(slot) != 0) return;  // already unlocked, release deferred
    if (FTableLock || FTransactionTableLock) return;       // covered by the table lock, nothing taken
    Raise(QDB_UNLOCKFAILED);
  }
  FRecordLocks.erase(slot);
  if (FInTransaction) {
    FTransactionRecordLocks.insert(slot);
    return;
  }
  if (LockingActive() && !ReleaseRecordByte(slot)) Raise(QDB_UNLOCKFAILED);
}

// Releases as much as it can and raises once at the end, so one failure neither keeps other bytes
// locked nor leaves stale entries in the sets.
void TRecordLockState::UnlockAll(bool transactionOnly) {
  bool ok = true;
  const bool active = LockingActive();
  if (!transactionOnly && FInTransaction) {
    // Inside a transaction releases wait for its end.
    FTransactionRecordLocks.insert(FRecordLocks.begin(), FRecordLocks.end());
    FRecordLocks.clear();
    if (FTableLock) {
      FTableLock = false;
      FTransactionTableLock = true;
    }
    return;
  }
  // The release call stands left of && on purpose: after a first failure, "ok && ..." would skip
  // the remaining releases.
  for (int32_t slot : FTransactionRecordLocks)
    if (active) ok = ReleaseRecordByte(slot) && ok;
  FTransactionRecordLocks.clear();
  if (!transactionOnly) {
    for (int32_t slot : FRecordLocks)
      if (active) ok = ReleaseRecordByte(slot) && ok;
    FRecordLocks.clear();
  }
  // The held and deferred flags are never both set and stand for the same region, so one release
  // serves either.
  const bool releaseTable = FTransactionTableLock || (!transactionOnly && FTableLock);
  if (releaseTable) {
    if (active) ok = ReleaseTableRegion() && ok;
    FTransactionTableLock = false;
    FTableLock = false;
  }
  if (!ok) Raise(QDB_UNLOCKFAILED);
}

// ---- table lock ------------------------------------------------------------------------

void TRecordLockState::CheckForRecordLock() const {
  if (HasRecordLocks()) Raise(QDB_LOCKED);
}

bool TRecordLockState::LockTable() {
  if (FTableLock) Raise(QDB_LOCKED);
  CheckForRecordLock();
  if (FTransactionTableLock) {  // released only in name: take it back
    FTransactionTableLock = false;
    FTableLock = true;
    return false;
  }
  if (LockingActive()) {
    const uint64_t offset = TableLockOffset();
    const uint64_t length = LockOffsets(*FEngine).RecordLockRange;
    if (!TryLockWithRetries(FSettings->LockRetryCount, FSettings->LockWaitTime,
                            [&] { return FDataFile->LockRegion(true, length, offset); }))
      Raise(QDB_LOCKED);
  }
  FTableLock = true;
  // A lock-file lock of this table already ran change detection.
  if (FTableLocks && FTableLocks->HoldsAnyLock()) return false;
  return FDetect ? FDetect() : false;
}

void TRecordLockState::UnlockTable() {
  if (!FTableLock) Raise(QDB_UNLOCKFAILED);
  FTableLock = false;
  if (FInTransaction) {
    FTransactionTableLock = true;
    return;
  }
  if (LockingActive() && !ReleaseTableRegion()) Raise(QDB_UNLOCKFAILED);
}

// Deferred locks do not count here, although LockRecord still treats a deferred table lock as
// covering every slot.
bool TRecordLockState::RecordIsLocked(int32_t slot) const {
  return FTableLock || FRecordLocks.count(slot) != 0;
}

// ---- semaphores ------------------------------------------------------------------------

bool TRecordLockState::LockSemaphore(int32_t k) {
  // The range check also guards the bitset, whose test() throws beyond its size; bit k stands for
  // semaphore k and bit 0 stays unused.
  if (k < 1 || k > kMaxSemaphore) return false;
  if (FSemaphoreLocks.test(static_cast<size_t>(k))) return false;  // ours already: a second lock is refused
  if (LockingActive()) {
    const uint64_t offset = SemaphoreLockOffset(k);
    if (!TryLockWithRetries(FSettings->LockRetryCount, FSettings->LockWaitTime,
                            [&] { return FDataFile->LockRegion(true, 1, offset); }))
      return false;
  }
  FSemaphoreLocks.set(static_cast<size_t>(k));
  return true;
}

// Semaphores are released at once even inside a transaction. The bit is cleared first, so after a
// failed release the semaphore no longer counts as held.
bool TRecordLockState::UnlockSemaphore(int32_t k) {
  if (k < 1 || k > kMaxSemaphore || !FSemaphoreLocks.test(static_cast<size_t>(k))) return false;
  FSemaphoreLocks.reset(static_cast<size_t>(k));
  return !LockingActive() || FDataFile->LockRegion(false, 1, SemaphoreLockOffset(k));
}

void TRecordLockState::UnlockAllSemaphores() {
  for (int32_t k = 1; k <= kMaxSemaphore; ++k)
    if (FSemaphoreLocks.test(static_cast<size_t>(k))) UnlockSemaphore(k);
}

bool TRecordLockState::SemaphoreIsLocked(int32_t k) const {
  return k >= 1 && k <= kMaxSemaphore && FSemaphoreLocks.test(static_cast<size_t>(k));
}

}  // namespace qdb
