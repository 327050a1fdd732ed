// The safety net of a repair run, kept by the controller for the window and
// quan_dbcheck alike:
//   * before the physical phase changes anything of a table (its index file
//     replaced from the blank archive, or the repair itself) the table's
//     files are copied into the run's backup folder of the database,
//     "Repair Backups/<yyyy-mm-dd hh-mm-ss>" (engine table_backup.h: the
//     manifest written last; the free space checked first, a disk that
//     cannot hold the copy refusing the table's repair); the folder is made
//     on the first table, for its owner only;
//   * every record the repair changes or deletes is written, as read, to the
//     table's side file in that folder before the repair writes it
//     (qdb_side_file.h: "<table>.changes.jsonl", or "<table>.changes.qsf"
//     enciphered with the key of an encrypted table); a note that cannot be
//     written ends the table's repair before the write;
//   * a table the repair left byte-identical keeps no copy;
//   * at the end of the database's block a run folder that holds nothing
//     goes, the newest KeepSets run folders remain (the oldest removed first,
//     never this run's), and the lines that say what was kept are returned
//     for the log.
// KeepSets comes from the options file, "QvantOptions.INI" [Repair]
// KeepBackupSets (default 5, at least 1).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/qdb_side_file.h"
#include "engine/access/qdb_table.h"

namespace quan {

inline constexpr int kDefaultKeepBackupSets = 5;

// KeepBackupSets of the options file at `optionsIniPath`.
int ReadKeepBackupSets(const std::string& optionsIniPath);

class TRunBackups {
 public:
  // `work` is the table component the physical phase repairs with.
  explicit TRunBackups(qdb::TQdbTable& work);
  ~TRunBackups();

  // Whether tables are copied before their repair (quan_dbcheck --no-backup
  // turns it off; the side files are kept all the same).
  bool Enabled = true;
  int KeepSets = kDefaultKeepBackupSets;

  // A run begins: nothing kept yet.
  void BeginRun();
  // The database whose tables follow (its folder).
  void BeginDatabase(const std::string& databaseFolder);
  // Before anything of `table` is replaced or repaired: the copy. Raises
  // (the table must then not be repaired) when it is refused.
  void BeforeTable(const std::string& table);
  // The work table's repair note; raises when the side file cannot be
  // written whole.
  void Note(const qdb::TRepairNote& note);
  // After the repair of `table` (also one that failed): its side file is
  // closed and its copy dropped when the table is byte-identical to it (past
  // the headers when the repair found nothing, `foundNothing`).
  void AfterTable(const std::string& table, bool foundNothing = false);
  // The database's block ends: the empty run folder goes, old run folders
  // are pruned; returns the lines for the log.
  std::vector<std::string> EndDatabase();
  // Where the run's backups went, for the summary ("" when none was kept).
  std::string SummaryText() const;
  // The run's backup folders that were kept (one per database at most), and
  // the side files its repairs wrote, in the order they were closed.
  const std::vector<std::string>& KeptFolders() const { return FKeptFolders; }
  const std::vector<std::string>& SideFilePaths() const { return FRunSideFiles; }

 private:
  std::string EnsureFolder();

  qdb::TQdbTable& FWork;
  std::string FDatabaseFolder;
  std::string FFolder;  // this run's folder of the database, "" until made
  std::vector<std::string> FCopied;  // tables whose copy was kept
  std::map<std::string, std::unique_ptr<qdb::TQdbSideFile>> FSideFiles;
  std::vector<std::string> FSideLines;
  std::vector<std::string> FKeptFolders;  // of the whole run
  std::vector<std::string> FRunSideFiles;  // of the whole run
};

}  // namespace quan
