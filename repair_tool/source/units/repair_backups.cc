#include "repair_tool/source/units/repair_backups.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/check_json.h"
#include "app/ini_file.h"
#include "engine/access/qdb_errors.h"

namespace quan {
namespace {

namespace fs = std::filesystem;

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

int ReadKeepBackupSets(const std::string& optionsIniPath) {
  const double keep = TIniFile(optionsIniPath).ReadFloat("Repair", "KeepBackupSets", kDefaultKeepBackupSets);
  return keep >= 1 && keep <= 10000 ? static_cast<int>(keep) : kDefaultKeepBackupSets;
}

TRunBackups::TRunBackups(qdb::TQdbTable& work) : FWork(work) {}

TRunBackups::~TRunBackups() = default;

void TRunBackups::BeginRun() {
  FKeptFolders.clear();
  FRunSideFiles.clear();
  FDatabaseFolder.clear();
  FFolder.clear();
}

void TRunBackups::BeginDatabase(const std::string& databaseFolder) {
  FDatabaseFolder = databaseFolder;
  FFolder.clear();
  FCopied.clear();
  FSideFiles.clear();
  FSideLines.clear();
}

std::string TRunBackups::EnsureFolder() {
  if (FFolder.empty()) FFolder = FWork.MakeRepairBackupFolder();
  return FFolder;
}

void TRunBackups::BeforeTable(const std::string& table) {
  const std::string folder = EnsureFolder();
  if (!Enabled) return;
  FWork.BackupRepairFiles(folder);
  FCopied.push_back(table);
}

void TRunBackups::Note(const qdb::TRepairNote& note) {
  const std::string folder = EnsureFolder();
  std::unique_ptr<qdb::TQdbSideFile>& side = FSideFiles[note.Table];
  if (!side) side = std::make_unique<qdb::TQdbSideFile>(folder, note.Table);
  try {
    side->Append(note, NoteJson(note));
  } catch (const qdb::Exception& e) {
    throw qdb::Exception("The side file <" + (side->Path().empty() ? folder : side->Path()) +
                         "> could not be written whole (" + e.Message() +
                         "); the repair stopped before writing the record");
  }
}

void TRunBackups::AfterTable(const std::string& table, bool foundNothing) {
  if (const auto side = FSideFiles.find(table); side != FSideFiles.end()) {
    side->second->Close();
    if (side->second->Lines() > 0) FRunSideFiles.push_back(side->second->Path());
    if (side->second->Lines() > 0)
      FSideLines.push_back("Records changed or deleted by the repair of table <" + table + ">, as read: <" +
                           side->second->Path() + "> (" + std::to_string(side->second->Lines()) +
                           (side->second->Enciphered() ? ", enciphered with the table's key)" : ")"));
    FSideFiles.erase(side);
  }
  const auto copied = std::find(FCopied.begin(), FCopied.end(), table);
  if (copied == FCopied.end() || FFolder.empty()) return;
  try {
    // A note means the repair changed a record: its copy stays.
    const bool noted = std::find_if(FSideLines.begin(), FSideLines.end(), [&](const std::string& line) {
                         return line.find("table <" + table + ">") != std::string::npos;
                       }) != FSideLines.end();
    if (FWork.DropUnchangedRepairBackup(FFolder, foundNothing && !noted)) FCopied.erase(copied);
  } catch (const std::exception&) {
    // The copy stays: keeping one too many never loses anything.
  }
}

std::vector<std::string> TRunBackups::EndDatabase() {
  std::vector<std::string> lines;
  for (auto& [table, side] : FSideFiles) {
    side->Close();
    if (side->Lines() > 0) FRunSideFiles.push_back(side->Path());
  }
  FSideFiles.clear();
  std::error_code error;
  if (!FFolder.empty() && fs::is_empty(FFolder, error)) {
    fs::remove(FFolder, error);
    FFolder.clear();
  }
  if (!FCopied.empty())
    lines.push_back("Repair backup of " + std::string(FCopied.size() == 1 ? "table " : "tables ") + Joined(FCopied) +
                    " kept in <" + FFolder + ">");
  else if (Enabled)
    lines.push_back("No table was changed by the repair: no repair backup was kept");
  lines.insert(lines.end(), FSideLines.begin(), FSideLines.end());
  if (!FFolder.empty()) FKeptFolders.push_back(FFolder);
  if (!FDatabaseFolder.empty()) {
    const std::vector<std::string> removed = qdb::PruneRepairBackupFolders(FDatabaseFolder, KeepSets, FFolder);
    if (!removed.empty())
      lines.push_back("Older repair backups removed (the newest " + std::to_string(KeepSets) + " are kept): " +
                      Joined(removed));
  }
  FCopied.clear();
  FSideLines.clear();
  return lines;
}

std::string TRunBackups::SummaryText() const {
  if (FKeptFolders.empty()) return {};
  return "Repair backups and side files were kept in <" + Joined(FKeptFolders) + ">.";
}

}  // namespace quan
