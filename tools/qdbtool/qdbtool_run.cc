#include "tools/qdbtool/qdbtool_run.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/check_json.h"
#include "app/command_line.h"
#include "app/json_record.h"
#include "app/json_text.h"
#include "app/progress_bar.h"
#include "app/write_access.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_side_file.h"
#include "engine/access/qdb_text.h"
#include "tools/qdbtool/password_source.h"
#include "tools/qdbtool/qdbtool_args.h"
#include "tools/qdbtool/reinsert_command.h"
#include "tools/qdbtool/salvage_command.h"
#include "tools/qdbtool/table_access.h"

namespace qdbtool {

using quan::CoverageJson;
using quan::ErrorJson;
using quan::EventJson;
using quan::LineJson;
using quan::NoteJson;
using quan::RecordJson;
namespace {

// Attempts at a password for one table before the open failure stands.
constexpr int kPasswordAttempts = 3;

// A repair line as a finding that was not fixed: the ", error fixed" part
// (and what follows it) goes.
std::string NotFixed(const std::string& line) {
  const size_t at = line.find(", error fixed");
  return at == std::string::npos ? line : line.substr(0, at);
}

// Engine texts are Windows-1252, but names taken from the command line reach
// them as the user typed them (UTF-8): a text that is already valid UTF-8
// stays as it is.
std::string DisplayText(const std::string& text) { return qdb::MessageToUtf8(text); }

class TToolRun {
 public:
  TToolRun(const TToolArgs& args, const TToolIO& io) : FArgs(args), FIO(io), FBar(*io.Err, io.ProgressBar) {}

  ~TToolRun() {
    // A backup folder that holds nothing (no backup, no side file) goes, and
    // so does the "Repair Backups" folder this run made for it when nothing
    // else is in it: a repair that wrote nothing leaves the folder as it was.
    std::error_code error;
    for (const auto& [directory, folder] : FBackupFolders) {
      std::filesystem::remove(folder, error);
      if (FMadeBackupsFolders.count(directory) != 0)
        std::filesystem::remove(std::filesystem::path(folder).parent_path(), error);
    }
  }

  int Run() {
    int worst = kExitClean;
    std::vector<std::string> tables = FArgs.Tables;
    if (FArgs.Command == TCommand::RestoreBackup) {
      try {
        tables = RestoreTargets();
      } catch (const qdb::Exception& e) {
        ReportError("", e.Message());
        return kExitError;
      }
    }
    for (const std::string& table : tables) {
      int code = kExitError;
      try {
        code = WithPasswords(table, [&] { return RunTable(table); });
      } catch (const qdb::EQdbEngineError& e) {
        // 11013 on a table: another program holds it, or this account may
        // not write what the command writes (told apart by the permissions).
        ReportError(table, e.Message() + (e.ErrorCode() == qdb::QDB_OSEACCES ? AccessDeniedNote(table) : std::string()));
      } catch (const qdb::Exception& e) {
        ReportError(table, e.Message());
      } catch (const std::exception& e) {
        ReportError(table, e.what());
      }
      FBar.Clear();
      if (code > worst) worst = code;
    }
    return worst;
  }

  void AddPassword(const std::string& password) {
    FAccess.AddPassword(password);
    FPasswords.push_back(password);
  }

 private:
  // Why a command was refused access to `table`: the first of the folder and
  // the table's files that this account may not write, for a command that
  // writes them; else another program's hold.
  std::string AccessDeniedNote(const std::string& table) const {
    const bool writes = FArgs.Command != TCommand::Info && FArgs.Command != TCommand::Verify &&
                        FArgs.Command != TCommand::Dump;
    if (writes) {
      const TTablePath path = SplitTablePath(table);
      const std::string note = quan::NoWritePermissionNote(
          quan::TableWritePaths(path.Directory, path.Name, {".dat", ".idx", ".blb"}));
      if (!note.empty()) return note;
    }
    return " (the table may be in use by another program)";
  }

  int RunTable(const std::string& table) {
    switch (FArgs.Command) {
      case TCommand::Info: WriteTableInfo(FAccess.ReadInfo(table), *FIO.Out); return kExitClean;
      case TCommand::Verify: {
        std::optional<qdb::TTableCoverage> coverage;
        TMaintenanceSinks sinks = Sinks(table);
        sinks.Deep = FArgs.Deep;
        sinks.OnCoverage = [&coverage](const qdb::TTableCoverage& c) { coverage = c; };
        const bool sound = FAccess.VerifyTable(table, sinks);
        if (coverage) PrintSummary(*coverage);
        return sound ? kExitClean : kExitFaults;
      }
      case TCommand::Repair: return RepairTable(table);
      case TCommand::RestoreBackup: {
        FAccess.RestoreRepairBackup(table, FArgs.BackupFolder);
        const std::string name = SplitTablePath(table).Name;
        if (FArgs.Json)
          *FIO.Out << EventJson("restored", name, "folder", FArgs.BackupFolder) << std::endl;
        else
          *FIO.Out << "Table " << name << " restored from <" << FArgs.BackupFolder << ">" << std::endl;
        return kExitClean;
      }
      case TCommand::Optimize: {
        const int32_t copied = FAccess.OptimizeTable(table, FArgs.IndexName, FArgs.NoBackups,
                                                     [this](uint16_t percent) { FBar.Report("Optimizing", percent); });
        FBar.Clear();
        *FIO.Out << "Table " << table << " optimized: " << copied << " records" << std::endl;
        return kExitClean;
      }
      case TCommand::Empty: {
        // The records are gone for good: their files are kept as a repair
        // keeps them, and restore-backup brings them back.
        const std::string folder = RunBackupFolder(table);
        FAccess.EmptyTable(table, folder);
        *FIO.Out << "Backup of table " << SplitTablePath(table).Name << " in <" << folder << ">\n";
        *FIO.Out << "Table " << table << " emptied" << std::endl;
        return kExitClean;
      }
      case TCommand::Dump:
        FAccess.ForEachRecord(table, [this](const qdb::TFieldDefinitions& fields, const uint8_t* record,
                                            const TBlobReader& readBlob) {
          *FIO.Out << RecordJson(fields, record, readBlob) << '\n';
        });
        FIO.Out->flush();
        return kExitClean;
      case TCommand::Upgrade: FAccess.UpgradeTable(table, Sinks()); return kExitClean;
      case TCommand::ShowSideFile: return ShowSideFile(table);
      case TCommand::Salvage: return RunSalvageCommand({table, FArgs.Reference, FPasswords, FArgs.NoBackup}, *FIO.Out, *FIO.Err);
      case TCommand::Reinsert: return RunReinsertCommand({table, FArgs.Slots, FPasswords}, *FIO.Out, *FIO.Err);
      case TCommand::Help:
      case TCommand::Version: break;
    }
    return kExitClean;
  }

  // Algorithm: repair one table.
  //  1. The run's backup folder of the table's folder ("Repair Backups/<date
  //     time>", made once per folder and run, for its owner only) receives
  //     the table's files (unless --no-backup) and the side file (made on the
  //     first note; enciphered for an encrypted table, qdb_side_file.h).
  //  2. The repair writes each record it changes or deletes to the side file,
  //     flushed, before it writes the record; a note that cannot be written
  //     ends the repair with that error before the write.
  //  3. The lines are shown when the repair has finished: a repair that fails
  //     (a write, a note, the final close) has not fixed what its lines say,
  //     and they are shown as findings only. Then the backup, the side file
  //     and the summary.
  int RepairTable(const std::string& table) {
    const TTablePath path = SplitTablePath(table);
    const std::string folder = RunBackupFolder(table);
    qdb::TQdbSideFile side(folder, path.Name);
    // Each line with the moment the engine reported it.
    std::vector<std::pair<std::time_t, std::string>> lines;
    std::optional<qdb::TTableCoverage> coverage;
    TMaintenanceSinks sinks = Sinks(table);
    sinks.OnLog = [&lines](const std::string& line) { lines.emplace_back(std::time(nullptr), line); };
    sinks.Deep = FArgs.Deep;
    sinks.BackupFolder = FArgs.NoBackup ? std::string() : folder;
    sinks.OnNote = [&](const qdb::TRepairNote& note) {
      try {
        side.Append(note, NoteJson(note));
      } catch (const qdb::Exception& e) {
        throw qdb::Exception("The side file <" + (side.Path().empty() ? folder : side.Path()) +
                             "> could not be written whole (" + e.Message() +
                             "); the repair stopped before writing the record");
      }
    };
    sinks.OnCoverage = [&coverage](const qdb::TTableCoverage& c) { coverage = c; };
    bool sound = false;
    try {
      sound = FAccess.RepairTable(table, FArgs.ForceIndexRebuild, sinks);
    } catch (...) {
      FBar.Clear();
      FinishSideFile(path.Name, side);
      for (const auto& [when, line] : lines) PrintLine(path.Name, NotFixed(line), when);
      FIO.Out->flush();
      throw;
    }
    FBar.Clear();
    if (!sinks.BackupFolder.empty()) {
      if (FArgs.Json)
        *FIO.Out << EventJson("backup", path.Name, "folder", folder) << '\n';
      else
        *FIO.Out << "Backup of table " << path.Name << " in <" << folder << ">" << '\n';
    }
    for (const auto& [when, line] : lines) PrintLine(path.Name, line, when);
    FinishSideFile(path.Name, side);
    if (coverage) PrintSummary(*coverage);
    FIO.Out->flush();
    return sound && (!coverage || coverage->DeepFindings == 0) ? kExitClean : kExitFaults;
  }

  // The run's backup folder of the table's folder ("Repair Backups/<date
  // time>", made once per folder and run, for its owner only).
  std::string RunBackupFolder(const std::string& table) {
    const TTablePath path = SplitTablePath(table);
    std::string& folder = FBackupFolders[path.Directory];
    if (folder.empty()) {
      const bool backupsExisted =
          std::filesystem::exists(std::filesystem::path(path.Directory) / qdb::RepairBackupsFolderName());
      folder = FAccess.MakeRepairBackupFolder(table);
      if (!backupsExisted) FMadeBackupsFolders.insert(path.Directory);
    }
    return folder;
  }

  void FinishSideFile(const std::string& name, qdb::TQdbSideFile& side) {
    side.Close();
    if (side.Lines() == 0) return;
    if (FArgs.Json)
      *FIO.Out << quan::TJsonObject()
                      .Add("type", "side_file")
                      .Add("time", quan::IsoLocalTimeNow())
                      .Add("table", name)
                      .Add("path", side.Path())
                      .Add("records", side.Lines())
                      .Add("enciphered", side.Enciphered())
                      .Str()
               << "\n";
    else
      *FIO.Out << "Records changed or deleted by the repair of table " << name << ", as read: <" << side.Path()
               << "> (" << side.Lines() << (side.Enciphered() ? ", enciphered with the table's key" : "") << ")\n";
  }

  // show-side-file: every line of the file, then a line cut short, if any.
  int ShowSideFile(const std::string& file) {
    std::string problem;
    const std::vector<std::string> lines = FAccess.ReadSideFile(file, problem);
    for (const std::string& line : lines) *FIO.Out << line << '\n';
    FIO.Out->flush();
    if (!problem.empty()) {
      *FIO.Err << "qdbtool: " << problem << std::endl;
      return kExitFaults;
    }
    return kExitClean;
  }

  // restore-backup: the tables named, or every table the backup holds, in
  // the database folder the backup folder belongs to.
  std::vector<std::string> RestoreTargets() {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(FArgs.BackupFolder).lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();
    if (folder.parent_path().filename() != qdb::RepairBackupsFolderName())
      throw qdb::Exception("<" + FArgs.BackupFolder + "> is not a folder of \"" + qdb::RepairBackupsFolderName() + "\"");
    const fs::path database = folder.parent_path().parent_path();
    std::vector<std::string> names = FArgs.Tables.empty() ? qdb::RepairBackupTables(folder.string()) : FArgs.Tables;
    if (names.empty()) throw qdb::Exception("<" + FArgs.BackupFolder + "> holds no complete table backup");
    std::vector<std::string> tables;
    for (const std::string& name : names) tables.push_back((database / SplitTablePath(name).Name).string());
    return tables;
  }

  void PrintLine(const std::string& table, const std::string& line, std::time_t when = std::time(nullptr)) {
    if (FArgs.Json)
      *FIO.Out << LineJson(table, line, when) << '\n';
    else
      *FIO.Out << DisplayText(line) << '\n';
  }

  void PrintSummary(const qdb::TTableCoverage& coverage) {
    FBar.Clear();
    *FIO.Out << (FArgs.Json ? CoverageJson(coverage) : DisplayText(qdb::CoverageLine(coverage))) << std::endl;
  }

  TMaintenanceSinks Sinks(const std::string& table = {}) {
    TMaintenanceSinks sinks;
    const std::string name = SplitTablePath(table).Name;
    sinks.OnLog = [this, name](const std::string& line) {
      FBar.Clear();
      PrintLine(name, line);
      FIO.Out->flush();
    };
    sinks.OnProgress = [this](const std::string& step, uint16_t percent) { FBar.Report(DisplayText(step), percent); };
    return sinks;
  }

  // Runs `operation`; when it fails for want of a password and somebody can
  // answer a prompt, asks for one, adds it to the session and runs it again.
  template <typename F>
  int WithPasswords(const std::string& table, F&& operation) {
    for (int attempt = 1;; ++attempt) {
      try {
        return operation();
      } catch (const qdb::EQdbEngineError& e) {
        if (e.ErrorCode() != qdb::QDB_NOTSUFFTABLERIGHTS || !FIO.AskPassword || attempt > kPasswordAttempts) throw;
        FBar.Clear();
        const std::optional<std::string> password = FIO.AskPassword("Password for table " + table + ": ");
        if (!password || password->empty()) throw;
        FAccess.AddPassword(*password);
      }
    }
  }

  void ReportError(const std::string& table, const std::string& message) {
    FBar.Clear();
    if (FArgs.Json) *FIO.Out << ErrorJson(table.empty() ? table : SplitTablePath(table).Name, DisplayText(message)) << '\n';
    FIO.Out->flush();
    *FIO.Err << "qdbtool: " << DisplayText(message) << std::endl;
  }

  const TToolArgs& FArgs;
  const TToolIO& FIO;
  quan::TProgressBar FBar;
  TTableAccess FAccess;
  std::vector<std::string> FPasswords;  // the password file's, for the commands of their own files
  std::map<std::string, std::string> FBackupFolders;  // table folder -> this run's backup folder
  std::set<std::string> FMadeBackupsFolders;          // table folders whose "Repair Backups" this run made
};

}  // namespace

int RunQdbTool(const std::vector<std::string>& args, const TToolIO& io) {
  TToolArgs parsed;
  try {
    parsed = ParseToolArgs(args);
  } catch (const EUsageError& e) {
    if (AsksForJson(args)) *io.Out << ErrorJson("", e.Message()) << std::endl;
    *io.Err << "qdbtool: " << e.Message() << "\nTry 'qdbtool --help' for more information." << std::endl;
    return kExitError;
  }
  if (parsed.Command == TCommand::Help) {
    *io.Out << UsageText() << std::flush;
    return kExitClean;
  }
  if (parsed.Command == TCommand::Version) {
    *io.Out << quan::VersionText("qdbtool") << std::flush;
    return kExitClean;
  }
  TToolRun run(parsed, io);
  if (!parsed.PasswordFile.empty()) {
    try {
      for (const std::string& password : ReadPasswordFile(parsed.PasswordFile)) run.AddPassword(password);
    } catch (const qdb::Exception& e) {
      if (parsed.Json) *io.Out << ErrorJson("", DisplayText(e.Message())) << std::endl;
      *io.Err << "qdbtool: " << DisplayText(e.Message()) << std::endl;
      return kExitError;
    }
  }
  return run.Run();
}

}  // namespace qdbtool
