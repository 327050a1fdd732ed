// Transactions of one session's database directory, at the lock level: which
// regions are taken and released when, and the bookkeeping that defers record
// and table unlocks to the end of the transaction. The table-level work
// (flushing, dropping caches, re-reading headers) is done by the tables
// through TTransactionTable. Regions and error codes: lock_file.h.
//
// START, unrestricted (every open table of the directory):
//   1. take the directory transaction region (transaction retries; 10229);
//   2. per open table: mark it transaction-locked (lock-file state, no byte)
//      and its record locks as in-transaction, then BeginTransaction();
//   tables opened later join through Join().
// START, restricted (a list of tables, already opened by the caller):
//   1. take each table's transaction byte in table-id order (a fixed order,
//      so two restricted starts cannot deadlock; 10229 on failure);
//   2. mark and begin each table as above. Tables opened later do not join.
//   A start that fails releases what it took and rolls back the tables
//   already started (RollbackTransaction, EndTransaction) before it raises.
// COMMIT:
//   unrestricted: take the directory write region (write retries; 10229),
//   CommitTransaction() every table, release the region (10230);
//   restricted: per table take its window (10229), CommitTransaction(),
//   release the window (10230).
//   Then, when the commit releases its locks: Finish (below). A commit that
//   keeps its locks has written everything but leaves the transaction open.
//   A failing flush releases the write region and leaves the transaction
//   open (the caller rolls back).
// ROLLBACK: RollbackTransaction() every table (drop the caches, shrink them,
//   re-read the headers), then Finish.
// FINISH: per table leave the in-transaction state, release the deferred
//   record and table locks, clear the transaction state (releasing the
//   table's transaction byte when restricted), EndTransaction(); then release
//   the directory transaction region (10230). Every release is attempted even
//   when one fails; the first failure is raised at the end.
// After a rollback or a releasing commit the directory closes every table
// that no cursor uses any more (the directory's work, not this object's).
#pragma once

#include <vector>

namespace qdb {

class TDataDirectoryLocks;
class TDataTableLocks;
class TRecordLockState;

// What a table takes part in a transaction with (implemented by the table).
class TTransactionTable {
 public:
  virtual ~TTransactionTable() = default;
  // The table's lock-file entry; null for a table opened exclusively.
  virtual TDataTableLocks* TransactionTableLocks() = 0;
  // The table's record lock state; may be null.
  virtual TRecordLockState* TransactionRecordLocks() = 0;
  // Enter the transaction: an exclusive table flushes first; then change
  // detection runs and buffer writes are held back from now on.
  virtual void BeginTransaction() = 0;
  // Commit: write every dirty buffer, header and definition, adjust the cache
  // sizes and, when asked, make the OS flush the files.
  virtual void CommitTransaction(bool forceOsFlush) = 0;
  // Rollback: drop every cached buffer, shrink the caches to their normal
  // capacity and re-read the file headers from disk.
  virtual void RollbackTransaction() = 0;
  // Leave transaction mode (after a releasing commit or a rollback).
  virtual void EndTransaction() = 0;
};

class TDirectoryTransaction {
 public:
  explicit TDirectoryTransaction(TDataDirectoryLocks& directory);
  // An open transaction is rolled back silently.
  ~TDirectoryTransaction();
  TDirectoryTransaction(const TDirectoryTransaction&) = delete;
  TDirectoryTransaction& operator=(const TDirectoryTransaction&) = delete;

  bool Active() const noexcept { return FActive; }
  bool Restricted() const noexcept { return FRestricted; }
  const std::vector<TTransactionTable*>& Tables() const noexcept { return FTables; }
  bool Contains(const TTransactionTable& table) const;

  // REQUIRES: no transaction active (the caller raises its own error).
  void Start(const std::vector<TTransactionTable*>& openTables);
  void StartRestricted(const std::vector<TTransactionTable*>& listedTables);
  // A table opened during an unrestricted transaction joins it. Returns
  // whether it joined (not in a restricted transaction, nor outside one).
  bool Join(TTransactionTable& table);
  void Commit(bool releaseLocks, bool forceOsFlush);
  void Rollback();

 private:
  void Enter(TTransactionTable& table);
  void Leave(TTransactionTable& table, bool& ok);
  void UndoStart(std::vector<TTransactionTable*>& started, const std::vector<TTransactionTable*>& bytesTaken);
  void Finish();

  TDataDirectoryLocks* FDirectory;
  std::vector<TTransactionTable*> FTables;
  bool FActive = false;
  bool FRestricted = false;
};

}  // namespace qdb
