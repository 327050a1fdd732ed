// Where the check-and-repair program finds its folders.
//
// The installation kind picks the product folder ("Quantiva SO", "Quantiva TMC",
// "Quantiva TMS") below the per-user and the all-users application-data folders,
// and the rule by which the Jobs and Library database folders are found. The
// product folders and the settings folder end with a separator; the two database
// folders never do.
//
// The Compute* functions are pure (folders in, paths out) so that every rule can
// be tried on a scratch folder; startup.h keeps the process-wide results.
#pragma once

#include <string>

#include "app/installation_settings.h"

namespace quan {

struct TSettingsPaths {
  std::string UserProductFolder;    // <user app data>/Quantiva/<kind folder>/
  std::string SharedProductFolder;  // <common app data>/Quantiva/<kind folder>/
  std::string SettingsFolder;       // UserProductFolder + "Settings/"
  std::string OptionsIniPath;       // SettingsFolder + "QvantOptions.INI"
};

struct TDatabaseFolders {
  std::string JobsFolder;
  std::string LibraryFolder;
};

enum class TDatabaseId { Jobs, Library };

TSettingsPaths ComputeSettingsPaths(TInstallationKind kind, const std::string& userAppData,
                                    const std::string& commonAppData);

// The database folders of `kind` as the settings files give them, without any
// existence test. A Hub Edition's folders are created (with their parents) here.
TDatabaseFolders LocateDatabaseFolders(TInstallationKind kind, const TSettingsPaths& paths);

// LocateDatabaseFolders, then the existence test: raises qdb::Exception with
// "%s: Jobs database folder <%s> does not exist." (or the Library one).
TDatabaseFolders ComputeDatabaseFolders(TInstallationKind kind, const TSettingsPaths& paths);

// "BlankJobs.zip" or "BlankLibrary.zip".
const char* BlankZipFileName(TDatabaseId db);
// Where the blank-database archive of a database in `databaseFolder` lies.
std::string BlankZipPath(TInstallationKind kind, const std::string& sharedProductFolder,
                         const std::string& databaseFolder, TDatabaseId db);

// SettingsFolder + "Repair Logs".
std::string RepairLogsFolderOf(const std::string& settingsFolder);

}  // namespace quan
