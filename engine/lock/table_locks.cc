#include "engine/lock/table_locks.h"

#include <cassert>
#include <cstring>

#include "engine/lock/lock_offsets.h"
#include "engine/lock/lock_wait.h"

namespace qdb {

TDataTableLocks::TDataTableLocks(TLockRegions& directory, std::string tableName, int32_t tableId)
    : FDirectory(&directory), FTableName(std::move(tableName)), FTableID(tableId) {
  // Ids start at 1 because offsets are counted downwards from a base: id 0 would address the base
  // byte itself.
  assert(FTableID >= 1 && FTableID <= kMaxLockFileTables);
}

TDataTableLocks::~TDataTableLocks() {
  TDataEngine& e = FDirectory->Engine();
  if (IsWriteLocked()) FDirectory->LockRegion(false, LockOffsets(e).WriteLockRange, ReadWindowStart());
  if (FReadLockSlot != 0) FDirectory->LockRegion(false, 1, ReadWindowStart() + FReadLockSlot - 1);
  if (FTransactionByteHeld) FDirectory->LockRegion(false, 1, TransactionByteOffset());
}

uint64_t TDataTableLocks::ReadWindowStart() const {
  const TDataEngine& e = FDirectory->Engine();
  return LockOffsets(e).ReadLockByte - static_cast<uint64_t>(FTableID) * LockOffsets(e).ReadLockRange;
}

uint64_t TDataTableLocks::TransactionByteOffset() const {
  return LockOffsets(FDirectory->Engine()).TransLockByte - static_cast<uint64_t>(FTableID);
}

void TDataTableLocks::RaiseTableError(uint16_t code) const {
  FDirectory->Engine().RaiseTableError(code, FTableName);
}

// ---- read lock -------------------------------------------------------------------------

bool TDataTableLocks::ReadLock() {
  // False also tells the guards not to release: the lock belongs to whoever took it earlier.
  if (!FLockStates.Empty()) return false;
  if (FDirectory->ReadOnly()) {
    FLockStates.Include(TLockState::Read);
    return true;
  }
  const TDataEngine& e = FDirectory->Engine();
  const uint64_t base = ReadWindowStart();
  uint64_t slot = 0;
  const bool ok = TryLockWithRetries(e.LockTiming.TableReadLockRetryCount, e.LockTiming.TableReadLockWaitTime, [&] {
    slot = FDirectory->NextLockSlot();
    // Slots count from 1, so slot 1 is the first byte of the window; 0 is kept to mean that no
    // byte is held.
    return FDirectory->LockRegion(true, 1, base + slot - 1);
  });
  if (!ok) RaiseTableError(QDB_READLOCK);
  FReadLockSlot = slot;
  FLockStates.Include(TLockState::Read);
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if (!IsReadLocked()) return;
  FLockStates.Exclude(TLockState::Read);
  const uint64_t slot = FReadLockSlot;
  FReadLockSlot = 0;
  if (slot == 0) return;  // read-only for locking: nothing was locked
  if (!FDirectory->LockRegion(false, 1, ReadWindowStart() + slot - 1)) RaiseTableError(QDB_READUNLOCK);
}

// ---- write lock ------------------------------------------------------------------------

bool TDataTableLocks::WriteLock(bool withTransactionByte) {
  if (IsWriteLocked()) return false;
  // Our own read byte lies inside the window: the window could never be had.
  if (IsReadLocked()) RaiseTableError(QDB_WRITELOCK);
  const TDataEngine& e = FDirectory->Engine();
  bool byteTaken = false;
  if (withTransactionByte && !FTransactionByteHeld && !IsTransactionLocked()) {
    const uint64_t offset = TransactionByteOffset();
    if (!TryLockWithRetries(e.LockTiming.TableWriteLockRetryCount, e.LockTiming.TableWriteLockWaitTime,
                            [&] { return FDirectory->LockRegion(true, 1, offset); }))
      RaiseTableError(QDB_WRITELOCK);
    FTransactionByteHeld = byteTaken = true;
  }
  const uint64_t window = ReadWindowStart();
  if (!TryLockWithRetries(e.LockTiming.TableWriteLockRetryCount, e.LockTiming.TableWriteLockWaitTime,
                          [&] { return FDirectory->LockRegion(true, LockOffsets(e).WriteLockRange, window); })) {
    if (byteTaken) {
      FTransactionByteHeld = false;
      FDirectory->LockRegion(false, 1, TransactionByteOffset());
    }
    RaiseTableError(QDB_WRITELOCK);
  }
  FLockStates.Include(TLockState::Write);
  return byteTaken;
}

void TDataTableLocks::WriteUnlock(bool withTransactionByte) {
  if (!IsWriteLocked()) return;
  const TDataEngine& e = FDirectory->Engine();
  FLockStates.Exclude(TLockState::Write);
  bool ok = FDirectory->LockRegion(false, LockOffsets(e).WriteLockRange, ReadWindowStart());
  if (withTransactionByte && FTransactionByteHeld && !IsTransactionLocked()) {
    FTransactionByteHeld = false;
    ok = FDirectory->LockRegion(false, 1, TransactionByteOffset()) && ok;
  }
  if (!ok) RaiseTableError(QDB_WRITEUNLOCK);
}

// ---- transaction byte ------------------------------------------------------------------

bool TDataTableLocks::TransactionLock() {
  bool newly = false;
  if (!FTransactionByteHeld) {
    const TDataEngine& e = FDirectory->Engine();
    const uint64_t offset = TransactionByteOffset();
    if (!TryLockWithRetries(e.LockTiming.TableTransLockRetryCount, e.LockTiming.TableTransLockWaitTime,
                            [&] { return FDirectory->LockRegion(true, 1, offset); }))
      FDirectory->RaiseDatabaseError(QDB_TRANSLOCK);
    FTransactionByteHeld = newly = true;
  }
  FLockStates.Include(TLockState::Transaction);
  return newly;
}

void TDataTableLocks::TransactionUnlock() {
  FLockStates.Exclude(TLockState::Transaction);
  // A write lock still relies on the byte, so it stays held here; WriteUnlock releases it later,
  // once the transaction state is gone.
  if (!FTransactionByteHeld || IsWriteLocked()) return;
  FTransactionByteHeld = false;
  if (!FDirectory->LockRegion(false, 1, TransactionByteOffset())) FDirectory->RaiseDatabaseError(QDB_TRANSUNLOCK);
}

void TDataTableLocks::SetTransactionLocked(bool locked) noexcept {
  if (locked)
    FLockStates.Include(TLockState::Transaction);
  else
    FLockStates.Exclude(TLockState::Transaction);
}

// ---- with change detection -------------------------------------------------------------

bool TDataTableLocks::ReadLockTable(const TChangeDetection& detect, bool* newlyTaken) {
  const bool newly = ReadLock();
  if (newlyTaken) *newlyTaken = newly;
  if (!newly || !detect) return false;
  try {
    return detect();
  } catch (...) {
    // A guard whose constructor throws never runs its destructor, so the lock must be released
    // here. A failing unlock is swallowed to let the error from detect through.
    try {
      ReadUnlock();
    } catch (...) {
    }
    throw;
  }
}

bool TDataTableLocks::WriteLockTable(const TChangeDetection& detect, bool* newlyTaken) {
  // Asked beforehand because WriteLock returns whether the transaction byte was taken, not the
  // window.
  const bool newly = !IsWriteLocked();
  WriteLock(!IsTransactionLocked());
  if (newlyTaken) *newlyTaken = newly;
  if (!newly || !detect) return false;
  try {
    return detect();
  } catch (...) {
    try {
      WriteUnlockTable();
    } catch (...) {
    }
    throw;
  }
}

// ---- list entry ------------------------------------------------------------------------

uint8_t* TDataTableLocks::WriteEntry(uint8_t* out) const {
  out[0] = static_cast<uint8_t>(FTableName.size());
  std::memcpy(out + 1, FTableName.data(), FTableName.size());
  return out + EntrySize();
}

int32_t TDataTableLocks::ReadEntry(const uint8_t* in, int64_t size, std::string& name) {
  if (size < 1) return 0;
  const int32_t n = in[0];
  // A length byte of 3 needs size 4 or more; with size 3 the entry is cut short, and name stays
  // untouched.
  if (n == 0 || 1 + n > size) return 0;
  name.assign(reinterpret_cast<const char*>(in + 1), static_cast<size_t>(n));
  return 1 + n;
}

// ---- guards ----------------------------------------------------------------------------

TTableReadLock::TTableReadLock(TDataTableLocks& locks, const TChangeDetection& detect) : FLocks(&locks) {
  FChanged = locks.ReadLockTable(detect, &FHeld);
}

TTableReadLock::~TTableReadLock() {
  if (!FHeld) return;
  // An exception leaving a destructor would end the program, so an unlock error is dropped; call
  // Release to see it.
  try {
    FLocks->ReadUnlock();
  } catch (...) {
  }
}

void TTableReadLock::Release() {
  if (!FHeld) return;
  FHeld = false;
  FLocks->ReadUnlock();
}

TTableWriteLock::TTableWriteLock(TDataTableLocks& locks, const TChangeDetection& detect) : FLocks(&locks) {
  FChanged = locks.WriteLockTable(detect, &FHeld);
}

TTableWriteLock::~TTableWriteLock() {
  if (!FHeld) return;
  try {
    FLocks->WriteUnlockTable();
  } catch (...) {
  }
}

void TTableWriteLock::Release() {
  if (!FHeld) return;
  // Cleared first, so that the destructor does not unlock again when the unlock below raises.
  FHeld = false;
  FLocks->WriteUnlockTable();
}

}  // namespace qdb
