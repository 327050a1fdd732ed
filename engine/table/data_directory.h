// TDataDirectory: one database folder as used by one session. It shares one
// TDataTable per open table among the session's cursors, decides between
// exclusive and shared opens, keeps the folder's lock file (lock-file entries
// of shared tables) and runs the folder's transactions.
//
// OPEN RULES
//   * A table is opened once per directory object and shared by the cursors
//     of the session; each open counts one user.
//   * An exclusive open opens the table's files with no sharing: nobody else
//     (another session, another process) can open them, and no lock-file
//     entry or lock is ever taken for it. Asking for exclusive access to a
//     table this directory already has open, or opening a table it holds
//     exclusively, raises 11013 "Access denied to table or backup file" with
//     the cause "in use by another user of the table in this program" (the
//     OS error EBUSY behind it; engine_error.h).
//   * A shared open adds the table to the lock file (a table the OS marks
//     read-only takes no entry and no locks) and reads the headers again,
//     and checks them, under the table read lock: the first read, made
//     before the table's entry exists, may meet another program's write
//     half done.
//   * Closing the last user closes the table, except while the table takes
//     part in a transaction (it then stays open until the transaction ends)
//     and, for shared tables, when FKeepTablesOpen is set.
//
// TRANSACTIONS (locks: directory_transaction.h)
//   unrestricted: every open table, and tables opened later, take part;
//   restricted: only the listed tables (opened by the start, closed again at
//   its end). Commit writes every table's buffers; rollback drops them. After
//   a rollback, or a commit that releases its locks, every table that no
//   cursor uses any more is closed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/data_table.h"
#include "engine/lock/directory_transaction.h"
#include "engine/lock/lock_file.h"
#include "engine/table/session_settings.h"

namespace qdb {

class TDataDirectory {
 public:
  // `path`: the folder, with or without a trailing separator.
  TDataDirectory(TSessionSettings& session, std::string path, bool inMemory = false);
  // Rolls back an open transaction, closes every table and the lock file.
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TSessionSettings& Session() const noexcept { return *FSession; }
  TDataEngine& Engine() const noexcept;
  // The folder with a trailing separator.
  const std::string& Path() const noexcept { return FPath; }
  // The tables of an in-memory directory live in the engine's memory files.
  bool InMemory() const noexcept { return FInMemory; }
  TDataDirectoryLocks& Locks() noexcept { return FLocks; }

  // Algorithm: open a table for one more user.
  //  1. An open table of that name (case-insensitive): 11013 when either
  //     side is exclusive; otherwise one more user.
  //  2. Otherwise a new table object opens the files (the session's
  //     passwords; exclusive or shared; read-only when asked or marked so).
  //     A shared open that fails on what a read in the middle of another
  //     program's write can show (8961, 8962, 8963, 8965, 12036, 9217)
  //     goes on to step 3 and opens again there.
  //  3. Shared and not marked read-only: the lock file is opened on first
  //     use. When it could only be had read-only (or not at all) no lock
  //     would hold: a writable table is opened again read-only, a failed
  //     open of step 2 is raised. Otherwise, under the table read lock of
  //     its entry, the table opens again (after a failure in step 2) or
  //     reads its three headers again, a writable table gets its record
  //     locks attached, and the headers are checked; a failure there is
  //     raised.
  //  4. Inside an unrestricted transaction the table joins it.
  //  Any failure closes the files again.
  TDataTable& OpenTable(const std::string& tableName, bool exclusive = false, bool readOnly = false,
                        bool checkHeaders = true);
  // One user less (see the close rules above).
  void CloseTable(TDataTable& table);
  // The open table of that name, or null.
  TDataTable* FindTable(const std::string& tableName) const;
  int32_t TableUsers(const TDataTable& table) const;
  int32_t OpenTableCount() const noexcept { return static_cast<int32_t>(FTables.size()); }

  // Create a table (the table's own validation and clean-up). Inside a
  // transaction, or while a table of that name is open here, raises 10031.
  void CreateTable(const std::string& tableName, const TTableCreateParams& params);
  // Delete the table's files; 10031 when the table is open here.
  void DeleteTable(const std::string& tableName);

  // ---- transactions ---------------------------------------------------------------
  bool InTransaction() const noexcept { return FTransaction && FTransaction->Active(); }
  // Unrestricted: every open table and those opened later.
  void StartTransaction();
  // Restricted to the listed tables (opened shared when not open yet).
  void StartTransaction(const std::vector<std::string>& tableNames);
  void Commit(bool releaseLocks = true, bool forceOsFlush = false);
  void Rollback();

  // Shared tables stay open after their last user.
  bool FKeepTablesOpen = false;

 private:
  struct TOpenTable {
    std::unique_ptr<TDataTable> Table;
    int32_t Users = 0;
  };
  static std::string Key(const std::string& tableName);
  TOpenTable* Find(const TDataTable& table);
  void CloseUnused();
  void CloseEntry(const std::string& key) noexcept;
  void ReleaseTransactionTables() noexcept;
  void EnsureLockFile();

  TSessionSettings* FSession;
  std::string FPath;
  bool FInMemory;
  TDataDirectoryLocks FLocks;
  std::unique_ptr<TDirectoryTransaction> FTransaction;
  std::map<std::string, TOpenTable> FTables;
  std::vector<TDataTable*> FTransactionOpened;  // users added by a restricted start
};

}  // namespace qdb
