// TDataTableLocks: the lock-file locks of one listed table, as held by one
// session's directory object (lock_file.h documents the regions and the
// protocol). One object per entry of the lock file's list; owned by
// TDataDirectoryLocks through the narrow TLockRegions.
//
//   read lock          1 random byte of the table's window (shared by chance)
//   write lock         the whole window, after the table's transaction byte
//                      unless the table is inside a transaction
//   transaction lock   the table's transaction byte (restricted transactions)
//
// FLockStates tracks what this object holds; the transaction state is also
// set without the byte while an unrestricted transaction (directory region)
// covers the table. When the directory is read-only for locking the states are
// tracked but no byte is ever locked.
//
// Change detection: every read or write lock that is newly taken must run the
// table's change detection (re-read the data file header, drop the caches when
// its update stamp moved). The ...Table forms and the guards below do that
// through a callback and report whether the table had changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/data_engine.h"

namespace qdb {

// Tables a lock file lists at most; a table's id (1 ... this) picks its lock
// windows.
inline constexpr int32_t kMaxLockFileTables = 4096;

// What the locks of one table need from the lock file of their directory
// (TDataDirectoryLocks, lock_file.h, implements it).
class TLockRegions {
 public:
  virtual ~TLockRegions() = default;
  // Lock or unlock `length` bytes at `offset` of the lock file: false when
  // refused; true without touching the file when read-only for locking.
  virtual bool LockRegion(bool lock, uint64_t length, uint64_t offset) = 0;
  // No lock is ever taken: every lock request succeeds silently.
  virtual bool ReadOnly() const noexcept = 0;
  // A random read-lock slot (lock_wait.h).
  virtual uint64_t NextLockSlot() = 0;
  // Raise `code` naming the database.
  [[noreturn]] virtual void RaiseDatabaseError(uint16_t code) const = 0;
  virtual TDataEngine& Engine() const noexcept = 0;
};

// The table's change detection: returns true when the table had changed (and
// its caches were dropped).
using TChangeDetection = std::function<bool()>;

enum class TLockState : uint8_t { Read = 1, Write = 2, Transaction = 4 };

struct TLockStates {
  uint8_t Bits = 0;
  bool Has(TLockState s) const noexcept { return (Bits & static_cast<uint8_t>(s)) != 0; }
  void Include(TLockState s) noexcept { Bits = static_cast<uint8_t>(Bits | static_cast<uint8_t>(s)); }
  void Exclude(TLockState s) noexcept { Bits = static_cast<uint8_t>(Bits & ~static_cast<uint8_t>(s)); }
  bool Empty() const noexcept { return Bits == 0; }
};

class TDataTableLocks {
 public:
  TDataTableLocks(TLockRegions& directory, std::string tableName, int32_t tableId);
  // Releases silently whatever is still held.
  ~TDataTableLocks();
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  TLockRegions& Directory() const noexcept { return *FDirectory; }
  const std::string& TableName() const noexcept { return FTableName; }
  int32_t TableID() const noexcept { return FTableID; }
  TLockStates LockStates() const noexcept { return FLockStates; }
  bool IsReadLocked() const noexcept { return FLockStates.Has(TLockState::Read); }
  bool IsWriteLocked() const noexcept { return FLockStates.Has(TLockState::Write); }
  bool IsTransactionLocked() const noexcept { return FLockStates.Has(TLockState::Transaction); }
  // Any lock-file lock of this table is held.
  bool HoldsAnyLock() const noexcept { return !FLockStates.Empty(); }
  bool HoldsTransactionByte() const noexcept { return FTransactionByteHeld; }
  // Slot s of the held read byte (0 = none).
  uint64_t ReadLockSlot() const noexcept { return FReadLockSlot; }

  // Read lock: a no-op (false) when the read, write or transaction lock is
  // held. Otherwise tries random bytes of the window, a new byte for every
  // try, with the engine's read retries; 10225 when none can be had.
  // Returns whether the lock was newly taken.
  bool ReadLock();
  // Releases the held byte (10226 on failure); nothing when none is held.
  void ReadUnlock();

  // Write lock: a no-op when already write locked. With the flag (outside a
  // transaction) the transaction byte is taken first unless held; then the
  // window. When the window cannot be had, the byte taken by this call is
  // released and 10227 raised. Returns whether the transaction byte was newly
  // taken. REQUIRES: not read locked by this object (the read byte lies
  // inside the window; asking anyway raises 10227 at once).
  bool WriteLock(bool withTransactionByte);
  // Releases the window and, with the flag and when held outside a
  // transaction, the transaction byte (10228 on failure).
  void WriteUnlock(bool withTransactionByte);

  // The table's transaction byte (restricted transaction): 10229 when it
  // cannot be had with the transaction retries. Returns whether newly taken.
  bool TransactionLock();
  // Releases the byte when held and clears the transaction state (10230).
  void TransactionUnlock();
  // Mark the table as covered by an unrestricted transaction (no byte).
  void SetTransactionLocked(bool locked) noexcept;

  // Read / write lock with change detection: newly taken locks run `detect`.
  // Return whether the table had changed. The write form takes the
  // transaction byte unless the table is inside a transaction.
  bool ReadLockTable(const TChangeDetection& detect, bool* newlyTaken = nullptr);
  void ReadUnlockTable() { ReadUnlock(); }
  bool WriteLockTable(const TChangeDetection& detect, bool* newlyTaken = nullptr);
  void WriteUnlockTable() { WriteUnlock(!IsTransactionLocked()); }

  // The table's entry in the lock file's list: 1 length byte + name bytes.
  int32_t EntrySize() const noexcept { return 1 + static_cast<int32_t>(FTableName.size()); }
  // Writes the entry at `out` (EntrySize() bytes); returns the byte after it.
  uint8_t* WriteEntry(uint8_t* out) const;
  // Reads one entry of `size` bytes at `in` into `name`; returns the bytes
  // used, 0 when no complete, non-empty entry is there.
  static int32_t ReadEntry(const uint8_t* in, int64_t size, std::string& name);

  // Lock offsets of this table (lock file).
  uint64_t ReadWindowStart() const;        // ReadLockByte - id * ReadLockRange
  uint64_t TransactionByteOffset() const;  // TransLockByte - id

 private:
  [[noreturn]] void RaiseTableError(uint16_t code) const;

  TLockRegions* FDirectory;
  std::string FTableName;
  int32_t FTableID;
  TLockStates FLockStates;
  uint64_t FReadLockSlot = 0;
  bool FTransactionByteHeld = false;
};

// Holds the table read lock for one operation when it was newly taken and
// releases it on every way out. Changed() tells what change detection found.
class TTableReadLock {
 public:
  TTableReadLock(TDataTableLocks& locks, const TChangeDetection& detect);
  ~TTableReadLock();
  TTableReadLock(const TTableReadLock&) = delete;
  TTableReadLock& operator=(const TTableReadLock&) = delete;
  bool Changed() const noexcept { return FChanged; }
  bool NewlyTaken() const noexcept { return FHeld; }
  // Release now (raises 10226 on failure); the destructor then does nothing.
  void Release();

 private:
  TDataTableLocks* FLocks;
  bool FHeld = false;
  bool FChanged = false;
};

// The same for the table write lock.
class TTableWriteLock {
 public:
  TTableWriteLock(TDataTableLocks& locks, const TChangeDetection& detect);
  ~TTableWriteLock();
  TTableWriteLock(const TTableWriteLock&) = delete;
  TTableWriteLock& operator=(const TTableWriteLock&) = delete;
  bool Changed() const noexcept { return FChanged; }
  bool NewlyTaken() const noexcept { return FHeld; }
  void Release();  // raises 10228 on failure

 private:
  TDataTableLocks* FLocks;
  bool FHeld = false;
  bool FChanged = false;
};

}  // namespace qdb
