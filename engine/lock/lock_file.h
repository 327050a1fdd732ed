// The lock file of a database directory and the directory-wide locks.
//
// Several processes (and several sessions inside one process) may use one
// database directory at the same time, with no server between them. They
// coordinate through byte-range locks far beyond the end of two files: the
// directory's lock file (this header) and each table's data file
// (record_locks.h). The offsets and the protocol below are shared with every
// other program that uses the same files; they must not change.
//
// LOCK FILE FORMAT ("qdb.lck" by default, engine setting LockTiming.LockFileName;
// created hidden, in memory when the directory is). All integers little-endian.
//
//   OFFSET SIZE MEANING
//        0    4 UpdateCount  Int32, incremented every time the list is rewritten;
//                            2147483647 is followed by 1 (never 0 or negative)
//        4    4 list length  Int32 = 4 + sum over the tables of (1 + name length)
//                            (the 4 counts the length field itself)
//        8  ... table list   in table-id order; per table 1 byte, the name
//                            length n (1 ... 255), then n bytes, the table
//                            name (no extension, no terminator)
//
//   A table's id is its 1-based position in the list. Ids are never reused or
//   renumbered while the file exists: the list only grows, at most
//   kMaxLockFileTables (4096) entries. Bytes beyond the list carry no data. The
//   file is rebuilt from the directory listing ("*" + data extension, in
//   listing order) only when it is missing.
//
// LOCK REGIONS (lock file). The offsets are those of lock_offsets.h, the set
// LockOffsets(engine) chooses for normal or large files. A region of length
// L at B covers B ... B+L-1. "id" is the table's id; "s" is a random slot
// s = max(1, r), r uniform in 0 ... 65534, chosen anew for every try.
//
//   OFFSET                                     SIZE                 MEANING (MODE)
//   FileLockByte - FileLockRange + s - 1       1                    lock-file read access (shared by chance)
//   FileLockByte - FileLockRange               FileLockRange        lock-file write access (exclusive)
//   TransLockByte - id                         1                    table transaction byte (exclusive)
//   TransLockByte - TransLockRange             TransLockRange       directory transaction: every table's
//                                                                   transaction byte (exclusive)
//   ReadLockByte - id * ReadLockRange + s - 1  1                    table read (shared by chance)
//   WriteLockByte - id * WriteLockRange        WriteLockRange       table write: the table's whole read
//                                                                   window (exclusive)
//   TransWriteLockByte - TransWriteLockRange   TransWriteLockRange  directory write: every table's window
//                                                                   (exclusive)
//
//   With normal files, table id 1 reads by locking one byte of 0xFFFDF001 ...
//   0xFFFEEFFE and writes by locking its whole window 0xFFFDF001 ...
//   0xFFFEEFFF. The record, table and semaphore locks lie in the data file
//   (record_locks.h).
//
// "Shared by chance": a reader locks one random byte of a window, so readers
// never block each other unless two pick the same byte (the second then tries
// another byte), while a writer, who needs the whole window, is refused as
// long as any reader holds a byte of it. Byte-range locks are non-blocking;
// every wait is a retry loop with plain sleeps, and no lock is held across a
// sleep except those named below.
//
// WHO TAKES WHAT, IN WHICH ORDER
//   * Lock-file read access: while the list is read outside an add (first
//     open). Lock-file write access: while a table is added (read list,
//     append, rewrite). Both are retried FLockFileRetryCount (32768) times,
//     FLockFileWaitTime (3) ms apart. Errors: 10221 / 10222 (read access
//     lock / unlock), 10223 / 10224 (write access lock / unlock), all naming
//     the database.
//   * Table read lock (TDataTableLocks): held for one read operation; a no-op
//     when this object already holds the read, write or transaction lock.
//     Retries: engine TableReadLockRetryCount / TableReadLockWaitTime. Errors
//     10225 / 10226.
//   * Table write lock: held for one insert, update or delete. Outside a
//     transaction the writer first takes the table's transaction byte (so a
//     transaction elsewhere keeps it out), then the window; both with
//     TableWriteLockRetryCount / TableWriteLockWaitTime. A window that cannot
//     be had releases the byte taken by the same call. Errors 10227 / 10228.
//   * Transaction, unrestricted: the directory transaction region (all
//     transaction bytes: every writer of the directory is kept out) from start
//     to the end of the transaction; at commit additionally the directory
//     write region (all windows: readers are kept out too) while the buffers
//     are written. Restricted to a list of tables: each listed table's
//     transaction byte, taken in table-id order (a fixed order, so two
//     restricted transactions cannot deadlock), and at commit each table's
//     window in turn. Transaction retries: TableTransLockRetryCount /
//     TableTransLockWaitTime for the start; the commit's write locks use the
//     write retries. Errors 10229 (cannot lock) / 10230 (cannot unlock),
//     naming the database. Inside a transaction: read locks are no-ops, write
//     locks skip the transaction byte, record and table unlocks are deferred
//     to the end of the transaction (record_locks.h).
//   * Lock ordering: lock-file access is never held while waiting for a table
//     lock; a transaction region is taken before any table window; a table's
//     transaction byte before its window.
//
// READ-ONLY FOR LOCKING. When the lock file cannot be created or opened, is
// marked read-only by the OS, or can only be opened read-only, the directory
// takes no lock at all (FReadOnly) and every lock request succeeds silently;
// the lock states are still tracked so that lock/unlock pairs stay balanced.
//
// IN-PROCESS. Every session has its own TDataDirectoryLocks with its own
// opener of the lock file; the shared base file's in-process lock table makes
// two sessions of one process conflict exactly like two processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/file/engine_file.h"
#include "engine/lock/lock_wait.h"
#include "engine/lock/table_locks.h"

namespace qdb {

inline constexpr int32_t kLockFileHeaderSize = 8;   // UpdateCount + list length
inline constexpr int32_t kMaxLockFileNameLength = 255;

// The UpdateCount that follows `count` (2147483647 -> 1; 0 or negative -> 1).
int32_t NextLockFileUpdateCount(int32_t count) noexcept;
// The whole file image for `names` (header + list), as written in one write.
std::vector<uint8_t> EncodeLockFileList(int32_t updateCount, const std::vector<std::string>& names);
// Parse the list bytes that follow the header (`length` - 4 bytes at `list`).
// Stops at the first entry that does not fit or is empty; at most
// kMaxLockFileTables names.
std::vector<std::string> DecodeLockFileList(const uint8_t* list, int64_t size);

// The lock file and the directory-wide locks of one database directory, as
// seen by one session (one object per session and directory).
class TDataDirectoryLocks final : public TLockRegions {
 public:
  // `directory` may end with a separator or not; `databaseName` names the
  // database in errors (the directory when empty).
  TDataDirectoryLocks(TDataEngine& engine, std::string directory, bool inMemory,
                      std::string databaseName = {});
  // Releases whatever this object still holds and closes the lock file.
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Opening the lock file (first use of the directory by the session):
  //   1. name = directory + LockTiming.LockFileName, hidden, in memory when the
  //      directory is;
  //   2. when it does not exist: create it, build the list from the data
  //      files of the directory ("*" + data extension, extension removed, in
  //      listing order), write it without locks, close. When creating fails
  //      because someone else created it meanwhile, go on with step 3; any
  //      other failure makes the directory read-only for locking;
  //   3. open it shared, up to kOpenAttempts attempts kOpenWaitTime ms apart;
  //      when it cannot be opened, or only read-only, or the OS marks it
  //      read-only, the directory is read-only for locking;
  //   4. when the list is still empty: take lock-file read access, read the
  //      list, release (without locks when read-only for locking).
  void OpenLockFile();
  // Releases every lock this object and its tables hold, forgets the list
  // and closes the file. REQUIRES: no table object is in use any more.
  void CloseLockFile();
  bool IsOpen() const noexcept { return FLockFile.IsOpen(); }

  // Add a table opened shared (exclusive opens and read-only files take no
  // entry): take lock-file write access, read the list, find the name
  // (case-insensitive); when missing check the limit (9480), append it with
  // id = count + 1 and rewrite the list; release (10223 / 10224).
  // Returns the table's lock object (owned by this directory object).
  // REQUIRES: the lock file is open.
  TDataTableLocks& AddDataTable(const std::string& tableName);
  // Index (0-based; id - 1) of the table, case-insensitive, or -1.
  int32_t FindDataTable(const std::string& tableName) const;
  // 9480 naming the database when the list is full.
  void CheckTableLimit() const;
  int32_t TableCount() const noexcept { return static_cast<int32_t>(FTables.size()); }
  TDataTableLocks& Table(int32_t index) const { return *FTables.at(static_cast<size_t>(index)); }
  int32_t UpdateCount() const noexcept { return FUpdateCount; }

  // Lock-file access (see the protocol above).
  void LockFileReadLock();     // 10221
  void LockFileReadUnlock();   // 10222
  void LockFileWriteLock();    // 10223
  void LockFileWriteUnlock();  // 10224
  // The list: reading (REQUIRES read or write access) appends a lock
  // object for every entry beyond those known, when UpdateCount changed;
  // write (REQUIRES write access) increments UpdateCount and writes the whole
  // list in one write, then flushes.
  void ReadList();
  void WriteList();

  // Directory transaction region (10229 / 10230), taken with the engine's
  // transaction retries.
  void TransactionLock();
  void TransactionUnlock();
  bool HoldsTransactionLock() const noexcept { return FTransactionLocked; }
  // Directory write region for a commit (10229 / 10230), write retries.
  void TransactionWriteLock();
  void TransactionWriteUnlock();
  bool HoldsTransactionWriteLock() const noexcept { return FTransactionWriteLocked; }

  // ---- TLockRegions ------------------------------------------------------------
  // Raw region lock on the lock file (false when refused; true without
  // touching the file when read-only for locking).
  bool LockRegion(bool lock, uint64_t length, uint64_t offset) override;
  [[noreturn]] void RaiseDatabaseError(uint16_t code) const override;
  TDataEngine& Engine() const noexcept override { return *FEngine; }
  bool ReadOnly() const noexcept override { return FReadOnly; }
  uint64_t NextLockSlot() override { return FSlots.Next(); }

  const std::string& Directory() const noexcept { return FDirectory; }
  const std::string& DatabaseName() const noexcept { return FDatabaseName; }
  bool InMemory() const noexcept { return FInMemory; }
  std::string LockFilePath() const;
  TEngineFile& LockFile() noexcept { return FLockFile; }
  // Slot of the held lock-file read access (0 = none).
  uint64_t ReadLockSlot() const noexcept { return FReadLockSlot; }

  // Opening and lock-file access timing (tests shorten them).
  static constexpr int32_t kOpenAttempts = 11;
  static constexpr int32_t kOpenWaitTime = 100;
  int32_t FLockFileRetryCount = 32768;
  int32_t FLockFileWaitTime = 3;

 private:
  bool CreateLockFile();
  void ReleaseAll() noexcept;
  TDataTableLocks& AppendTable(const std::string& name);

  TDataEngine* FEngine;
  std::string FDirectory;  // ends with '/'
  bool FInMemory;
  std::string FDatabaseName;
  TEngineFile FLockFile;
  std::vector<std::unique_ptr<TDataTableLocks>> FTables;
  int32_t FUpdateCount = 0;
  uint64_t FReadLockSlot = 0;
  bool FWriteAccess = false;
  bool FReadOnly = false;
  bool FTransactionLocked = false;
  bool FTransactionWriteLocked = false;
  TLockSlotGenerator FSlots;
};

}  // namespace qdb
