/*
 * Runs a transaction over a set of tables by driving their locks and their begin, commit, rollback
 * and end steps in a fixed order. Start and StartRestricted fill FTables and set FActive last, so
 * a failed start leaves the object inactive. Commit and Rollback then work through FTables, and
 * Finish empties it and releases the locks. FRestricted, set at the start, decides throughout
 * whether the directory's regions or the tables' own locks are used.
 */
#include "engine/lock/directory_transaction.h"

#include <algorithm>
#include <cassert>
#include <exception>

#include "engine/lock/lock_file.h"
#include "engine/lock/record_locks.h"
#include "engine/lock/table_locks.h"

namespace qdb {

TDirectoryTransaction::TDirectoryTransaction(TDataDirectoryLocks& directory) : FDirectory(&directory) {}

// A destructor must not let an exception out, so errors of the rollback are dropped here.
TDirectoryTransaction::~TDirectoryTransaction() {
  if (!FActive) return;
  try {
    Rollback();
  } catch (...) {
  }
}

bool TDirectoryTransaction::Contains(const TTransactionTable& table) const {
  return std::find(FTables.begin(), FTables.end(), &table) != FTables.end();
}

// Used by the unrestricted paths, Start and Join. The lock states are marked before
// BeginTransaction, so they already hold while the table begins.
void TDirectoryTransaction::Enter(TTransactionTable& table) {
  if (TDataTableLocks* locks = table.TransactionTableLocks(); locks && !FRestricted)
    locks->SetTransactionLocked(true);
  if (TRecordLockState* records = table.TransactionRecordLocks()) records->SetInTransaction(true);
  table.BeginTransaction();
}

// Leaves the transaction for one table; `ok` turns false on a failed release.
void TDirectoryTransaction::Leave(TTransactionTable& table, bool& ok) {
  if (TRecordLockState* records = table.TransactionRecordLocks()) {
    // The state is cleared before UnlockAll, because unlocks are deferred while a transaction is
    // on.
    records->SetInTransaction(false);
    try {
      records->UnlockAll(true);
    } catch (...) {
      ok = false;
    }
  }
  if (TDataTableLocks* locks = table.TransactionTableLocks()) {
    if (FRestricted) {
      try {
        locks->TransactionUnlock();
      } catch (...) {
        ok = false;
      }
    } else {
      locks->SetTransactionLocked(false);
    }
  }
  table.EndTransaction();
}

// Takes back a start that failed part way, latest table first. Each step has its own try block, so
// one failure neither stops the rest nor hides the error that the caller is about to rethrow.
void TDirectoryTransaction::UndoStart(std::vector<TTransactionTable*>& started,
                                      const std::vector<TTransactionTable*>& bytesTaken) {
  for (auto it = started.rbegin(); it != started.rend(); ++it) {
    TTransactionTable& t = **it;
    if (TRecordLockState* records = t.TransactionRecordLocks()) records->SetInTransaction(false);
    if (TDataTableLocks* locks = t.TransactionTableLocks(); locks && !FRestricted) locks->SetTransactionLocked(false);
    try {
      t.RollbackTransaction();
    } catch (...) {
    }
    try {
      t.EndTransaction();
    } catch (...) {
    }
  }
  started.clear();
  // Holds only tables whose lock entry exists and whose byte this start took, so the pointer needs
  // no test. Start passes an empty list, as it takes no table bytes.
  for (TTransactionTable* t : bytesTaken) {
    try {
      t->TransactionTableLocks()->TransactionUnlock();
    } catch (...) {
    }
  }
  if (!FRestricted) {
    try {
      FDirectory->TransactionUnlock();
    } catch (...) {
    }
  }
}

void TDirectoryTransaction::Start(const std::vector<TTransactionTable*>& openTables) {
  assert(!FActive);
  FRestricted = false;
  // Taken outside the try block: if it fails, no table has been entered and there is nothing to
  // undo.
  FDirectory->TransactionLock();
  std::vector<TTransactionTable*> started;
  TTransactionTable* current = nullptr;
  try {
    for (TTransactionTable* t : openTables) {
      current = t;
      Enter(*t);
      started.push_back(t);
    }
  } catch (...) {
    // A table that threw inside Enter is not in `started` yet but may be half entered, so it is
    // added for the undo. The comparison keeps a table that was already added from being undone
    // twice.
    if (current && (started.empty() || started.back() != current)) started.push_back(current);
    UndoStart(started, {});
    throw;
  }
  FTables = openTables;
  FActive = true;
}

void TDirectoryTransaction::StartRestricted(const std::vector<TTransactionTable*>& listedTables) {
  assert(!FActive);
  FRestricted = true;
  std::vector<TTransactionTable*> ordered = listedTables;
  // Table-id order; tables without an entry (exclusive) take no byte.
  auto id = [](TTransactionTable* t) {
    TDataTableLocks* locks = t->TransactionTableLocks();
    return locks ? locks->TableID() : INT32_MAX;
  };
  std::stable_sort(ordered.begin(), ordered.end(), [&](auto* a, auto* b) { return id(a) < id(b); });
  std::vector<TTransactionTable*> bytesTaken;
  std::vector<TTransactionTable*> started;
  TTransactionTable* current = nullptr;
  try {
    // The bytes of the whole list are taken before the first table begins. If one cannot be had,
    // `current` is still null and no table needs a rollback.
    for (TTransactionTable* t : ordered) {
      TDataTableLocks* locks = t->TransactionTableLocks();
      // Only a true result is noted for the undo; a byte held before this start must not be
      // released by it.
      if (locks && locks->TransactionLock()) bytesTaken.push_back(t);
    }
    for (TTransactionTable* t : ordered) {
      current = t;
      if (TRecordLockState* records = t->TransactionRecordLocks()) records->SetInTransaction(true);
      t->BeginTransaction();
      started.push_back(t);
    }
  } catch (...) {
    if (current && (started.empty() || started.back() != current)) started.push_back(current);
    UndoStart(started, bytesTaken);
    // Bytes that were held before the start keep their holder, but the
    // transaction state set by TransactionLock goes.
    for (TTransactionTable* t : ordered)
      if (TDataTableLocks* locks = t->TransactionTableLocks()) locks->SetTransactionLocked(false);
    throw;
  }
  FTables = ordered;
  FActive = true;
}

bool TDirectoryTransaction::Join(TTransactionTable& table) {
  // The Contains test keeps a table from being entered twice and listed twice in FTables.
  if (!FActive || FRestricted || Contains(table)) return false;
  Enter(table);
  FTables.push_back(&table);
  return true;
}

void TDirectoryTransaction::Commit(bool releaseLocks, bool forceOsFlush) {
  assert(FActive);
  if (!FRestricted) {
    FDirectory->TransactionWriteLock();
    try {
      // One write region covers the commits of the whole set, whereas the restricted branch below
      // opens and closes a window for each table in turn.
      for (TTransactionTable* t : FTables) t->CommitTransaction(forceOsFlush);
    } catch (...) {
      // An error from the unlock is dropped so that the commit's own error reaches the caller.
      // FActive stays true, which Rollback requires.
      try {
        FDirectory->TransactionWriteUnlock();
      } catch (...) {
      }
      throw;
    }
    FDirectory->TransactionWriteUnlock();
  } else {
    for (TTransactionTable* t : FTables) {
      TDataTableLocks* locks = t->TransactionTableLocks();
      if (locks) {
        try {
          locks->WriteLock(false);
        } catch (const EQdbEngineError&) {
          FDirectory->RaiseDatabaseError(QDB_TRANSLOCK);
        }
      }
      try {
        t->CommitTransaction(forceOsFlush);
      } catch (...) {
        if (locks) {
          try {
            locks->WriteUnlock(false);
          } catch (...) {
          }
        }
        throw;
      }
      if (locks) {
        try {
          locks->WriteUnlock(false);
        } catch (const EQdbEngineError&) {
          FDirectory->RaiseDatabaseError(QDB_TRANSUNLOCK);
        }
      }
    }
  }
  // Without the release, FTables and FActive stay as they are, so a later Commit or Rollback
  // covers the same tables again.
  if (releaseLocks) Finish();
}

void TDirectoryTransaction::Rollback() {
  assert(FActive);
  // The first error is kept while the other tables are still rolled back, and it is raised only
  // after Finish has released the locks.
  std::exception_ptr first;
  for (TTransactionTable* t : FTables) {
    try {
      t->RollbackTransaction();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  Finish();
  if (first) std::rethrow_exception(first);
}

void TDirectoryTransaction::Finish() {
  bool ok = true;
  std::exception_ptr first;
  // An exception that escapes Leave is stored, while a failed release inside it only clears `ok`.
  // The next table is left in either case.
  for (TTransactionTable* t : FTables) {
    try {
      Leave(*t, ok);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  // Reset before anything is raised, so that even after an error the object can start again and
  // the destructor does not roll back a second time.
  FTables.clear();
  FActive = false;
  if (!FRestricted) {
    try {
      FDirectory->TransactionUnlock();
    } catch (...) {
      ok = false;
    }
  }
  // A stored exception takes precedence; the general unlock error is raised only when there is
  // none.
  if (first) std::rethrow_exception(first);
  if (!ok) FDirectory->RaiseDatabaseError(QDB_TRANSUNLOCK);
}

}  // namespace qdb
