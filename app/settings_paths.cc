#include "app/settings_paths.h"

#include "engine/access/qdb_errors.h"
#include "app/ini_file.h"
#include "app/platform_folders.h"

namespace quan {

using platform::ExcludeTrailingPathDelimiter;
using platform::IncludeTrailingPathDelimiter;

namespace {

constexpr const char* kQvantIni = "Qvant.INI";

// Removes every trailing separator but keeps a lone "/".
std::string WithoutTrailingDelims(std::string path) {
  while (path.size() > 1 && path.back() == platform::PathDelim) path.pop_back();
  return path;
}

// 1. JobsFolder ← UserProductFolder + "Jobs/", LibraryFolder ← + "Library/".
// 2. When Settings/Qvant.INI exists, [Settings] JobsDB and LibDB replace them; a key
//    that is present with an empty value gives an empty folder.
TDatabaseFolders LocateSolo(const TSettingsPaths& paths) {
  TDatabaseFolders f{paths.UserProductFolder + "Jobs/", paths.UserProductFolder + "Library/"};
  const std::string iniPath = paths.SettingsFolder + kQvantIni;
  if (platform::FileExists(iniPath)) {
    const TIniFile ini(iniPath);
    f.JobsFolder = ini.ReadString("Settings", "JobsDB", f.JobsFolder);
    f.LibraryFolder = ini.ReadString("Settings", "LibDB", f.LibraryFolder);
  }
  return f;
}

// 1. Root ← UserProductFolder without its separator, or [Settings] NetworkRoot of the
//    local Qvant.INI (without a trailing separator) when that key is present.
// 2. Take [Settings] JobsDB and LibDB from the same file where present.
// 3. Both present: they are the folders, nothing else is read.
// 4. Otherwise a folder whose key is missing becomes Root + "/Jobs" (or "/Library");
//    with a network root whose own Qvant.INI exists, that file's JobsDB / LibDB
//    replace the folders whose keys were missing locally.
TDatabaseFolders LocateTeamClient(const TSettingsPaths& paths) {
  const TIniFile local(paths.SettingsFolder + kQvantIni);
  std::string root = ExcludeTrailingPathDelimiter(paths.UserProductFolder);
  const auto networkRoot = local.Find("Settings", "NetworkRoot");
  if (networkRoot) root = WithoutTrailingDelims(*networkRoot);

  const auto jobs = local.Find("Settings", "JobsDB");
  const auto lib = local.Find("Settings", "LibDB");
  if (jobs && lib) return {*jobs, *lib};

  TDatabaseFolders f{jobs ? *jobs : root + "/Jobs", lib ? *lib : root + "/Library"};
  const std::string rootIni = root + "/" + kQvantIni;
  if (networkRoot && platform::FileExists(rootIni)) {
    const TIniFile shared(rootIni);
    if (!jobs) f.JobsFolder = shared.ReadString("Settings", "JobsDB", f.JobsFolder);
    if (!lib) f.LibraryFolder = shared.ReadString("Settings", "LibDB", f.LibraryFolder);
  }
  return f;
}

// 1. Base ← [InstallSettings] DatabaseDirectory of SharedProductFolder + "lib/
//    qvant_install.ini" (empty when missing), without a trailing separator.
// 2. The folders are Base + "/Jobs" and Base + "/Library".
// 3. Create both with their parents; a failure shows in the existence test. An empty
//    Base names folders at the root of the file system: those are not created, so
//    a broken installation is reported instead of filling the root.
TDatabaseFolders LocateHub(const TSettingsPaths& paths) {
  const TIniFile ini(paths.SharedProductFolder + "lib/qvant_install.ini");
  const std::string base = WithoutTrailingDelims(ini.ReadString("InstallSettings", "DatabaseDirectory", ""));
  const std::string dir = base == "/" ? std::string() : base;
  TDatabaseFolders f{dir + "/Jobs", dir + "/Library"};
  if (!dir.empty()) {
    platform::ForceDirectories(f.JobsFolder);
    platform::ForceDirectories(f.LibraryFolder);
  }
  return f;
}

}  // namespace

TSettingsPaths ComputeSettingsPaths(TInstallationKind kind, const std::string& userAppData,
                                    const std::string& commonAppData) {
  TSettingsPaths p;
  const std::string product = std::string("Quantiva/") + KindFolderName(kind) + "/";
  p.UserProductFolder = IncludeTrailingPathDelimiter(userAppData) + product;
  p.SharedProductFolder = IncludeTrailingPathDelimiter(commonAppData) + product;
  p.SettingsFolder = p.UserProductFolder + "Settings/";
  p.OptionsIniPath = p.SettingsFolder + "QvantOptions.INI";
  return p;
}

TDatabaseFolders LocateDatabaseFolders(TInstallationKind kind, const TSettingsPaths& paths) {
  TDatabaseFolders f;
  switch (kind) {
    case TInstallationKind::SoloEdition: f = LocateSolo(paths); break;
    case TInstallationKind::TeamClient: f = LocateTeamClient(paths); break;
    case TInstallationKind::HubEdition: f = LocateHub(paths); break;
  }
  f.JobsFolder = ExcludeTrailingPathDelimiter(f.JobsFolder);
  f.LibraryFolder = ExcludeTrailingPathDelimiter(f.LibraryFolder);
  return f;
}

TDatabaseFolders ComputeDatabaseFolders(TInstallationKind kind, const TSettingsPaths& paths) {
  const TDatabaseFolders f = LocateDatabaseFolders(kind, paths);
  const std::string edition = EditionName(kind);
  if (!platform::DirectoryExists(f.JobsFolder))
    throw qdb::Exception(edition + ": Jobs database folder <" + f.JobsFolder + "> does not exist.");
  if (!platform::DirectoryExists(f.LibraryFolder))
    throw qdb::Exception(edition + ": Library database folder <" + f.LibraryFolder +
                         "> does not exist.");
  return f;
}

const char* BlankZipFileName(TDatabaseId db) {
  return db == TDatabaseId::Jobs ? "BlankJobs.zip" : "BlankLibrary.zip";
}

// 1. A network folder made only of valid path characters (wildcards allowed): the
//    full form of folder + "/.." (its parent, with a separator), "DBZips/", the name.
// 2. Otherwise a Solo Edition: SharedProductFolder + "dbzips/" + the name.
// 3. Otherwise: folder + "/../DBZips/" + the name, the ".." left unresolved.
std::string BlankZipPath(TInstallationKind kind, const std::string& sharedProductFolder,
                         const std::string& databaseFolder, TDatabaseId db) {
  const std::string name = BlankZipFileName(db);
  if (platform::IsNetworkPath(databaseFolder) && platform::HasValidPathChars(databaseFolder, true))
    return IncludeTrailingPathDelimiter(platform::ExpandFileName(
               IncludeTrailingPathDelimiter(databaseFolder) + "..")) +
           "DBZips/" + name;
  if (kind == TInstallationKind::SoloEdition) return sharedProductFolder + "dbzips/" + name;
  return IncludeTrailingPathDelimiter(databaseFolder) + "../DBZips/" + name;
}

std::string RepairLogsFolderOf(const std::string& settingsFolder) {
  return settingsFolder + "Repair Logs";
}

}  // namespace quan
