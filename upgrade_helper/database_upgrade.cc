// The upgrade of a version-3 installation's databases: copying their table
// files into the destination folders, upgrading every table there through one
// script of UPGRADE TABLE statements per database, and removing the upgrade's
// backups.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "app/installation_settings.h"
#include "app/platform_folders.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_query.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_text.h"
#include "upgrade_helper/upgrade_helper.h"

namespace quan {
namespace {

namespace fs = std::filesystem;

std::string Lower(const std::string& text) { return qdb::AnsiLowerCase(text); }

// The files directly in `folder` whose extension (any letter case) is one of
// `extensions` (lower case, with the dot).
std::vector<fs::path> FilesWithExtensions(const std::string& folder, const std::vector<std::string>& extensions) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string extension = Lower(entry.path().extension().string());
    if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) files.push_back(entry.path());
  }
  if (ec) throw qdb::Exception("Cannot read the folder " + folder + ": " + ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

// Copies the table files of one version-3 folder; the copy takes the lower-case
// extension the engine opens.
void CopyTableFiles(const std::string& source, const std::string& destination) {
  const std::vector<fs::path> files = FilesWithExtensions(source, {".dat", ".idx", ".blb"});
  std::map<std::string, fs::path> targets;
  for (const fs::path& file : files) {
    const std::string target = file.stem().string() + Lower(file.extension().string());
    auto [at, fresh] = targets.emplace(Lower(target), file);
    if (!fresh)
      throw qdb::Exception("The version-3 folder " + source + " holds the table file " + target + " twice, as " +
                           at->second.filename().string() + " and " + file.filename().string() +
                           "; nothing was copied from it");
  }
  for (const auto& [key, file] : targets) {
    const fs::path target = fs::path(destination) / (file.stem().string() + Lower(file.extension().string()));
    std::error_code ec;
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
    if (ec) throw qdb::Exception("Cannot copy " + file.string() + " to " + target.string() + ": " + ec.message());
  }
}

// Closes and destroys the components of one step on every way out.
struct TStepComponents {
  qdb::TQdbSession Session;
  qdb::TQdbDatabase Database;
  TStepComponents() {
    Session.SetAutoSessionName(true);
    Session.Open();
    Database.SetSessionName(Session.SessionName());
  }
  ~TStepComponents() {
    try {
      Database.Close();
      Session.Close();
    } catch (...) {
    }
  }
};

}  // namespace

bool TQuanUpgHelper::CopyV3DBFiles() {
  const auto [jobs, library] = GetV3DatabaseFolders();
  CreateDestinationFolders();
  if (!platform::DirectoryExists(jobs) || !platform::DirectoryExists(library)) return false;
  CopyTableFiles(jobs, DestJobsFolder());
  CopyTableFiles(library, DestLibraryFolder());
  return true;
}

void TQuanUpgHelper::UpgradeAllDatabases() {
  UpgradeDatabase(TWhichDatabase::Jobs);
  UpgradeDatabase(TWhichDatabase::Library);
  DeleteUpgradeBackups(TWhichDatabase::Jobs);
  DeleteUpgradeBackups(TWhichDatabase::Library);
}

void TQuanUpgHelper::UpgradeDatabase(TWhichDatabase which) {
  const std::string folder = Folder(which);
  std::vector<std::string> tables;
  {
    TStepComponents list;
    list.Database.SetDatabaseName("gettablenames");
    list.Database.SetDirectory(folder);
    list.Database.Open();
    list.Session.GetTableNames("gettablenames", tables);
  }
  const TInstallationSettings settings = ReadInstallationSettings(FPaths.InstallationSettings);
  TStepComponents upgrade;
  upgrade.Session.AddPassword(which == TWhichDatabase::Jobs ? settings.JobsDBPassword : settings.LibraryDBPassword);
  upgrade.Database.SetDatabaseName("upgradedatabase");
  upgrade.Database.SetDirectory(folder);
  upgrade.Database.Open();
  // An empty folder gives an empty script, which the query component refuses
  // ("No SQL statement available"): there is nothing to upgrade, and that is
  // no failure of the run.
  if (tables.empty()) return;
  qdb::TQdbQuery query;
  query.SetSessionName(upgrade.Session.SessionName());
  query.SetDatabaseName("upgradedatabase");
  for (const std::string& table : tables) query.SQL.push_back(UpgradeStatement(folder + table));
  query.ExecSQL();
}

void TQuanUpgHelper::DeleteUpgradeBackups(TWhichDatabase which) {
  for (const fs::path& file : FilesWithExtensions(Folder(which), {".dup", ".iup", ".bup"})) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw qdb::Exception("Cannot delete " + file.string() + ": " + ec.message());
  }
}

std::string UpgradeStatement(const std::string& tablePath) {
  std::string quoted;
  for (char c : tablePath) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return "UPGRADE TABLE IF EXISTS \"" + quoted + "\";";
}

}  // namespace quan
