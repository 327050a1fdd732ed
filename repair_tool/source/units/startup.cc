#include "repair_tool/source/units/startup.h"

#include "engine/access/database_error.h"
#include "repair_tool/source/units/platform_folders.h"

namespace quan {
namespace {

struct TResolved {
  TInstallationSettings Installation;
  TSettingsPaths Paths;
  TDatabaseFolders Databases;
  bool DatabasesOpen = false;
};

TResolved& Resolved() {
  static TResolved resolved;
  return resolved;
}

}  // namespace

void ResolveSettingsPaths() {
  TResolved& r = Resolved();
  r.Installation =
      ReadInstallationSettings(InstallationSettingsPath(platform::CommonAppDataFolder()));
  r.Paths = ComputeSettingsPaths(r.Installation.Kind, platform::UserAppDataFolder(),
                                 platform::CommonAppDataFolder());
}

void ResolveDatabaseFolders() {
  TResolved& r = Resolved();
  r.Databases = ComputeDatabaseFolders(r.Installation.Kind, r.Paths);
}

// The database connection module (TDatabasesDM) is not part of this build yet, so
// opening the databases fails here and the window opens in its failed-start state.
void OpenDatabasesAtStartup() {
  throw qdb::Exception(
      "The database connection module is not available yet: the Jobs and Library "
      "databases were not opened.");
}

void CloseDatabases() { Resolved().DatabasesOpen = false; }

bool DatabasesOpen() { return Resolved().DatabasesOpen; }

const TInstallationSettings& InstallationSettings() { return Resolved().Installation; }
TInstallationKind InstallationKind() { return Resolved().Installation.Kind; }
const std::string& UserProductFolder() { return Resolved().Paths.UserProductFolder; }
const std::string& SharedProductFolder() { return Resolved().Paths.SharedProductFolder; }
const std::string& SettingsFolder() { return Resolved().Paths.SettingsFolder; }
const std::string& OptionsIniPath() { return Resolved().Paths.OptionsIniPath; }
const std::string& JobsFolder() { return Resolved().Databases.JobsFolder; }
const std::string& LibraryFolder() { return Resolved().Databases.LibraryFolder; }

}  // namespace quan
