#include "tools/qdbtool/table_access.h"

#include <filesystem>
#include <map>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_side_file.h"
#include "engine/access/qdb_table.h"
#include "engine/access/qdb_text.h"

namespace qdbtool {

using namespace qdb;

// With ".dat", "/data/Jobs/Items.dat" gives the folder "/data/Jobs" and the name "Items", while
// "Items" alone gives "." and "Items". Another extension stays part of the name.
TTablePath SplitTablePath(const std::string& tablePath, const std::string& dataExtension) {
  const std::filesystem::path path(tablePath);
  TTablePath result;
  const std::string directory = path.parent_path().string();
  result.Directory = directory.empty() ? std::string(1, '.') : directory;
  result.Name = path.filename().string();
  // The strict comparison keeps a file name that consists of the extension alone, so the name
  // cannot become empty here.
  if (result.Name.size() > dataExtension.size() &&
      AnsiSameText(std::string_view(result.Name).substr(result.Name.size() - dataExtension.size()), dataExtension))
    result.Name.resize(result.Name.size() - dataExtension.size());
  return result;
}

// The components of one run: an engine of its own, its default session and
// one database component per table folder.
struct TTableAccess::TComponents {
  // Declared before Databases, so it is destroyed after them: each database component holds a
  // pointer to this engine.
  TQdbEngine Engine;
  std::map<std::string, std::unique_ptr<TQdbDatabase>> Databases;

  TQdbSession& Session() { return Engine.DefaultSession(); }

  // A closed table component on the table of `tablePath`.
  std::unique_ptr<TQdbTable> Table(const std::string& tablePath) {
    const TTablePath path = SplitTablePath(tablePath, Engine.TableDataExtension());
    // The lookup inserts an empty slot first, so size() below already counts the new folder: the
    // first database is "qdbtool1", the second "qdbtool2". Entries are not removed, which keeps
    // the names unique. The key is the folder as spelled, so two spellings of one folder get two
    // components.
    std::unique_ptr<TQdbDatabase>& database = Databases[path.Directory];
    if (!database) {
      database = std::make_unique<TQdbDatabase>(nullptr, &Engine);
      database->SetDatabaseName("qdbtool" + std::to_string(Databases.size()));
      database->SetDirectory(path.Directory);
    }
    auto table = std::make_unique<TQdbTable>(nullptr, &Engine);
    table->SetDatabaseName(database->DatabaseName());
    table->SetTableName(path.Name);
    return table;
  }
};

TTableAccess::TTableAccess() : FComponents(std::make_unique<TComponents>()) {}

// Defined here because the unique_ptr needs the complete TComponents to delete it, and the header
// only declares that type.
TTableAccess::~TTableAccess() = default;

void TTableAccess::AddPassword(const std::string& password) { FComponents->Session().AddPassword(password); }

// `steps` must lie within 0 to 65535, the range that survives the cast.
void TTableAccess::SetProgressSteps(int steps) {
  FComponents->Session().SetProgressSteps(static_cast<uint16_t>(steps));
}

namespace {

// The sinks as a maintenance operation's log and stepped-progress events.
void Connect(const TMaintenanceSinks& sinks, TLogEvent& log, TSteppedProgressEvent& progress) {
  // The handlers hold a reference to `sinks`, not a copy. This works because the table is local to
  // the calling method and goes before the caller's sinks do. An empty sink leaves its event
  // unset.
  if (sinks.OnLog) log = [&sinks](TQdbComponent*, const std::string& line) { sinks.OnLog(line); };
  if (sinks.OnProgress)
    progress = [&sinks](TQdbComponent*, const std::string& step, uint16_t percent) { sinks.OnProgress(step, percent); };
}

// Shared by verify and repair; it must run before the operation starts, as the component reads
// these settings and events during the run.
void ConnectExtras(const TMaintenanceSinks& sinks, TQdbTable& table) {
  table.DeepVerify = sinks.Deep;
  table.RepairBackupFolder = sinks.BackupFolder;
  if (sinks.OnNote) table.OnRepairNote = [&sinks](TQdbComponent*, const TRepairNote& note) { sinks.OnNote(note); };
  if (sinks.OnCoverage)
    table.OnCoverage = [&sinks](TQdbComponent*, const TTableCoverage& coverage) { sinks.OnCoverage(coverage); };
}

}  // namespace

bool TTableAccess::VerifyTable(const std::string& tablePath, const TMaintenanceSinks& sinks) {
  const std::unique_ptr<TQdbTable> table = FComponents->Table(tablePath);
  Connect(sinks, table->OnVerifyLog, table->OnVerifyProgress);
  ConnectExtras(sinks, *table);
  return table->VerifyTable();
}

bool TTableAccess::RepairTable(const std::string& tablePath, bool forceIndexRebuild, const TMaintenanceSinks& sinks) {
  const std::unique_ptr<TQdbTable> table = FComponents->Table(tablePath);
  Connect(sinks, table->OnRepairLog, table->OnRepairProgress);
  ConnectExtras(sinks, *table);
  return table->RepairTable(forceIndexRebuild);
}

// Uses the log and progress sinks; the Deep, BackupFolder, OnNote and OnCoverage members have no
// effect on an upgrade.
void TTableAccess::UpgradeTable(const std::string& tablePath, const TMaintenanceSinks& sinks) {
  const std::unique_ptr<TQdbTable> table = FComponents->Table(tablePath);
  Connect(sinks, table->OnUpgradeLog, table->OnUpgradeProgress);
  table->UpgradeTable();
}

int32_t TTableAccess::OptimizeTable(const std::string& tablePath, const std::string& indexName, bool suppressBackups,
                                    const std::function<void(uint16_t percent)>& onProgress) {
  const std::unique_ptr<TQdbTable> table = FComponents->Table(tablePath);
  if (onProgress) table->OnOptimizeProgress = [&onProgress](TQdbComponent*, uint16_t percent) { onProgress(percent); };
  table->OptimizeTable(indexName, suppressBackups);
  // Read from the same component after the run, so that the count is that of the optimized table.
  return table->PhysicalRecordCount();
}

void TTableAccess::EmptyTable(const std::string& tablePath, const std::string& backupFolder) {
  const std::unique_ptr<TQdbTable> table = FComponents->Table(tablePath);
  table->BackupRepairFiles(backupFolder);
  try {
    table->EmptyTable();
  } catch (...) {
    // An empty that was refused (the table in use) or failed before it
    // wrote leaves the table as it was: the copy has nothing to undo and
    // goes. One that wrote part of its work keeps it.
    try {
      table->DropUnchangedRepairBackup(backupFolder);
    } catch (...) {
      // The copy stays; the table's error is the one to tell.
    }
    throw;
  }
}

std::string TTableAccess::MakeRepairBackupFolder(const std::string& tablePath) {
  return FComponents->Table(tablePath)->MakeRepairBackupFolder();
}

void TTableAccess::RestoreRepairBackup(const std::string& tablePath, const std::string& backupFolder) {
  FComponents->Table(tablePath)->RestoreRepairBackup(backupFolder);
}

std::vector<std::string> TTableAccess::ReadSideFile(const std::string& path, std::string& problem) {
  return ReadSideFileLines(FComponents->Session(), path, problem);
}

TTableInfo TTableAccess::ReadInfo(const std::string& tablePath) {
  const std::unique_ptr<TQdbTable> table = FComponents->Table(tablePath);
  // Must precede Open, which is what applies the mode.
  table->SetReadOnly(true);
  table->Open();
  TTableInfo info;
  info.Path = tablePath;
  info.Header = table->Header();
  // Replaces the value copied with the header by the component's own, the day count that
  // WriteTableInfo converts.
  info.Header.LastUpdated = table->LastUpdated();
  info.Fields = table->FieldDefs();
  info.Indexes = table->IndexDefs();
  info.TextIndex = table->TextIndexDef();
  table->Close();
  return info;
}

// The record pointer and the blob reader belong to the current row: a visitor must use them before
// it returns, since Next moves the buffer on and the reader refers to the local table.
void TTableAccess::ForEachRecord(const std::string& tablePath, const TRecordVisitor& visit) {
  const std::unique_ptr<TQdbTable> table = FComponents->Table(tablePath);
  table->SetReadOnly(true);
  table->Open();
  // Physical order: the engine cursor's slot order, which the data set's
  // navigation follows.
  table->UsePhysicalOrder();
  const TFieldDefinitions& fields = table->FieldDefs();
  // Finds the field component by field number rather than by position in the list; a definition
  // without a matching component reads as an empty string.
  const TBlobReader readBlob = [&table](const TFieldDefinition& field) {
    for (int i = 0; i < table->FieldCount(); ++i)
      if (table->Fields(i).FieldNo() == field.FieldNum) return table->ReadBlob(table->Fields(i));
    return std::string();
  };
  for (table->First(); !table->Eof(); table->Next()) visit(fields, table->ActiveBuffer(), readBlob);
  table->Close();
}

}  // namespace qdbtool
