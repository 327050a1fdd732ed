// Record, table and semaphore locks of one table: the lock state a table
// object (TDataTable) owns for the cursors of its session.
//
// REGIONS (data file). The offsets are those of lock_offsets.h, the set
// LockOffsets(engine) chooses for normal or large files; RecordLockRange is
// the engine's record limit.
//
//   OFFSET                            SIZE             MEANING (MODE)
//   RecordLockByte - n                1                record n, n = 1 ... RecordLockRange (exclusive)
//   RecordLockByte - RecordLockRange  RecordLockRange  table lock: every record's byte (exclusive)
//   SemaphoreLockByte - k             1                semaphore k, k = 1 ... 1024 (exclusive)
//
//   With normal files, record 1 locks byte 0xFFFFFFFE of the data file.
//
// PROTOCOL
//   * Record lock (slot n): a table lock held by this object (also one whose
//     release is deferred by a transaction) covers every record: success
//     without locking. Slot 0 (or beyond the range) and a slot this object
//     already holds raise 10258. A slot whose unlock was deferred by the
//     transaction is simply taken back. Otherwise, unless the session's
//     StrictChangeDetection is on, the table read lock is taken first (its
//     change detection tells the caller whether the table changed); then the
//     record byte is tried. On failure the read lock is released before the
//     sleep and taken again before the next try: LockRetryCount retries
//     LockWaitTime ms apart, then 10258. A read lock taken by this call is
//     released when the call returns.
//   * Record unlock: 10242 when the slot is neither held nor deferred; inside
//     a transaction the byte stays locked and the slot is only marked deferred
//     (released at commit or rollback); otherwise the byte is released.
//   * Table lock: 10241 at once when this object holds the table lock or any
//     record lock (deferred ones included). A deferred table lock is taken
//     back. Otherwise LockRetryCount retries LockWaitTime ms apart, then
//     10241. Change detection runs unless a lock-file lock of the table is
//     held (that lock already ran it). Unlock: 10242 when not held; deferred
//     inside a transaction.
//   * Semaphores 1 ... 1024: out of range fails without touching the file;
//     lock retries like the table lock and reports failure instead of
//     raising; unlock reports whether the byte was released.
//   * No locking (directory read-only for locking, or data file opened
//     read-only): every request succeeds and only the bookkeeping changes.
//
// The cursor decides when to lock (pessimistic / optimistic protocol, tables
// opened exclusively take no locks at all); this object only keeps the state
// honest.
#pragma once

#include <bitset>
#include <cstdint>
#include <set>
#include <string>

#include "engine/lock/lock_settings.h"
#include "engine/lock/table_locks.h"

namespace qdb {

class TDataEngine;
class TEngineFile;

inline constexpr int32_t kMaxSemaphore = 1024;

class TRecordLockState {
 public:
  // `dataFile`: the table's open data file (the regions above).
  // `tableLocks`: the table's lock-file entry, null when it has none.
  // `detect`: the table's change detection (may be empty).
  TRecordLockState(TDataEngine& engine, TEngineFile& dataFile, std::string tableName,
                   const TSessionLockSettings& settings, TDataTableLocks* tableLocks, TChangeDetection detect);
  // Releases silently every byte still held.
  ~TRecordLockState();
  TRecordLockState(const TRecordLockState&) = delete;
  TRecordLockState& operator=(const TRecordLockState&) = delete;

  // Lock record `slot` (see above). Returns whether the table had changed.
  bool LockRecord(int32_t slot);
  void UnlockRecord(int32_t slot);
  // transactionOnly: release every deferred slot and a deferred table lock
  // (end of a transaction). Otherwise every locked slot and the table lock as
  // well - inside a transaction these only become deferred.
  void UnlockAll(bool transactionOnly);

  // Table lock. Returns whether the table had changed.
  bool LockTable();
  void UnlockTable();

  bool LockSemaphore(int32_t k);
  bool UnlockSemaphore(int32_t k);
  void UnlockAllSemaphores();
  bool SemaphoreIsLocked(int32_t k) const;

  // This object holds slot `slot` (through its record lock or the table lock).
  bool RecordIsLocked(int32_t slot) const;
  bool TableIsLocked() const noexcept { return FTableLock; }
  // 10241 when this object holds any record lock, deferred ones included.
  void CheckForRecordLock() const;
  bool HasRecordLocks() const noexcept { return !FRecordLocks.empty() || !FTransactionRecordLocks.empty(); }

  // Transaction bookkeeping: inside a transaction unlocks are deferred.
  void SetInTransaction(bool inTransaction) noexcept { FInTransaction = inTransaction; }
  bool InTransaction() const noexcept { return FInTransaction; }

  const std::set<int32_t>& RecordLocks() const noexcept { return FRecordLocks; }
  const std::set<int32_t>& TransactionRecordLocks() const noexcept { return FTransactionRecordLocks; }
  bool TransactionTableLock() const noexcept { return FTransactionTableLock; }
  // Tries made by the last LockRecord that had to try the byte (tests).
  int32_t LastLockAttempts() const noexcept { return FLastLockAttempts; }

  // Offsets in the data file.
  uint64_t RecordLockOffset(int32_t slot) const;
  uint64_t TableLockOffset() const;
  uint64_t SemaphoreLockOffset(int32_t k) const;

 private:
  bool LockingActive() const;
  bool ReleaseRecordByte(int32_t slot);
  bool ReleaseTableRegion();
  [[noreturn]] void Raise(uint16_t code) const;

  TDataEngine* FEngine;
  TEngineFile* FDataFile;
  std::string FTableName;
  const TSessionLockSettings* FSettings;
  TDataTableLocks* FTableLocks;
  TChangeDetection FDetect;

  // Slot sets (the "bitmaps"): memory follows the locks held, not the slot
  // numbers, which may reach FMaximumNumRecords.
  std::set<int32_t> FRecordLocks;             // locked by this object
  std::set<int32_t> FTransactionRecordLocks;  // unlocked, release deferred to the transaction end
  bool FTableLock = false;
  bool FTransactionTableLock = false;  // unlocked, release deferred
  std::bitset<kMaxSemaphore + 1> FSemaphoreLocks;
  bool FInTransaction = false;
  int32_t FLastLockAttempts = 0;
};

}  // namespace qdb
