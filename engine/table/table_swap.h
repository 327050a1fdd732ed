// The swap of a rewritten table: a fresh copy of a table, made beside it
// under a temporary name, takes the table's name, and the old files become
// backups or go. A crash or a failure at any point leaves a folder in which
// the table's name opens either the old table or the new one, and the next
// open of the table finishes or undoes the interrupted rewrite by itself.
//
// The rewrite journal "<table>.swap" lies beside the table's files:
//
//   offset  size  field
//        0     4  signature "QSWJ"
//        4     1  state: 1 building (the fresh files are being written),
//                 2 swapping (the fresh files are complete and on disk)
//        5     1  flags: bit 0 set when the old files are kept;
//                 bit 1 set when they are kept under the upgrade extensions
//                 (".dup", ".iup", ".bup": the old files of an upgrade from
//                 an older format) instead of the backup ones (".dbk",
//                 ".ibk", ".bbk"). Journals written before bit 1 existed
//                 have it clear and read as before.
//        6     1  n: length of the fresh table's name (1 ... 64)
//        7     n  the fresh table's name (decimal digits, no directory; its
//                 files lie in the table's folder)
//
// Protocol (disk tables; an in-memory table has no crash to survive and is
// swapped directly):
//  1. Begin: the journal is created in state 1, written, flushed, and the
//     folder flushed, before the first fresh file exists. The rewriting
//     process holds the journal open with an exclusive lock until the end;
//     that lock is how anyone else tells a live rewrite from a dead one.
//  2. The fresh table is written and closed with a forced flush (every fresh
//     file on disk); the folder is flushed.
//  3. Commit: the state byte becomes 2 (one byte, written and flushed). From
//     here on the rewrite is finished forwards, never undone.
//  4. For each of data, index and blob file, in that order, while the fresh
//     file exists: the table's file becomes the backup or the upgrade copy
//     (an older file of that name is deleted first) or is deleted, then the
//     fresh file is
//     renamed to the table's name. Every step can be repeated after a crash:
//     a fresh file that no longer exists has been moved, and a table file
//     met while the fresh file still exists is the old one.
//  5. The folder is flushed, the journal deleted, the folder flushed again.
//  A failure before step 3 deletes the fresh files and the journal (undo).
//
// Users: optimize (the fresh copy in index order; backups or none), the
// upgrade from an older format (the fresh table converted and repaired
// before the commit; the old files become the upgrade copies) and the
// restore of a repair backup (the backup's files written beside; the files
// they replace are deleted, a table file the backup does not hold stays).
//
// Recovery (every open of a disk table, before its files are opened): a
// journal that another descriptor holds locked belongs to a live rewrite and
// the open is refused as a table in use (11013). Otherwise a journal in
// state 1 has its fresh files and itself deleted (they are provably the
// rewrite's own: their name is in the journal, written before they were
// made); a journal in state 2 has steps 4 and 5 finished. A journal that is
// not whole (a crash while it was first written, before any fresh file
// existed) is deleted.
#pragma once

#include <string>
#include <vector>

namespace qdb {

class TDataEngine;

class TTableRewrite {
 public:
  // `tablePath` and `freshPath`: folder and name without extension; the
  // fresh table lies in the same folder. `tableName` names the errors.
  // `upgradeCopies` (with `keepBackups`): the old files take the upgrade
  // extensions instead of the backup ones.
  TTableRewrite(TDataEngine& engine, std::string tablePath, std::string freshPath, std::string tableName,
                bool inMemory, bool keepBackups, bool upgradeCopies = false);
  // A rewrite neither committed nor finished is undone (best effort).
  ~TTableRewrite();
  TTableRewrite(const TTableRewrite&) = delete;
  TTableRewrite& operator=(const TTableRewrite&) = delete;

  // Step 1. Raises the engine error of the journal's creation.
  void Begin();
  // Steps 2 (the folder flush) to 5. REQUIRES: the fresh table and the table
  // are closed. A failure leaves the journal committed for the next open.
  void Swap();
  // Swap(), and after a failure past its commit the recovery below at once:
  // a fault that passes does not leave the table half swapped until the
  // next open. Raises the error when the journal is still there.
  void SwapOrFinish();
  // Undo before the commit: the fresh files and the journal are deleted.
  // Returns whether everything went; what stays is removed by the next open.
  bool Abandon() noexcept;
  // Whether Swap() got past its commit (step 3): a failure after it is
  // finished forwards by RecoverTableRewrite, never undone.
  bool SwapCommitted() const noexcept { return FSwapCommitted; }

 private:
  void CloseJournal() noexcept;

  TDataEngine& FEngine;
  std::string FTablePath, FFreshPath, FTableName;
  bool FInMemory, FKeepBackups, FUpgradeCopies;
  int FJournal = -1;  // descriptor of the locked journal
  bool FCommitted = false;
  bool FSwapCommitted = false;
};

// The journal of the table at `tablePath`.
std::string RewriteJournalPath(const std::string& tablePath);

// The fresh tables that the whole journals in `directory` (with its
// separator) name: files of an interrupted rewrite, not tables of their own,
// which the next open of the journal's table removes or moves. Reads only.
std::vector<std::string> JournalledFreshTables(const std::string& directory);

// A name for a fresh table in `directory` (with its separator): the first
// temporary name (temporary_name.h) for which none of the table's data,
// index and blob files exists. Journals of older builds name their fresh
// tables with other digits (the first five of the thread's identifier and a
// counter); recovery reads any name of digits alike.
std::string FreshTableName(TDataEngine& engine, const std::string& directory, bool inMemory);

// Finishes or undoes an interrupted rewrite of the disk table at `tablePath`
// (see Recovery above). Raises 11013 while a rewrite is live and the engine
// error of a step that fails.
void RecoverTableRewrite(TDataEngine& engine, const std::string& tablePath, const std::string& tableName);

}  // namespace qdb
