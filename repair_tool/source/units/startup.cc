#include "repair_tool/source/units/startup.h"

#include <memory>
#include <utility>

#include "app/platform_folders.h"
#include "engine/access/qdb_errors.h"

namespace quan {
namespace {

struct TResolved {
  TInstallationSettings Installation;
  TSettingsPaths Paths;
  TDatabaseFolders Databases;
  TDatabaseModule Module;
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

void RegisterDatabaseModule(TDatabaseModule module) { Resolved().Module = std::move(module); }

// Without a registered database connection module (TDatabasesDM is not part of this
// build yet) opening fails, and the window opens in its failed-start state.
void OpenDatabasesAtStartup() {
  TResolved& r = Resolved();
  if (!r.Module.Open)
    throw qdb::Exception(
        "The database connection module is not available yet: the Jobs and Library "
        "databases were not opened.");
  r.Module.Open();
  r.DatabasesOpen = true;
}

void CloseDatabases() {
  TResolved& r = Resolved();
  if (r.DatabasesOpen && r.Module.Close) r.Module.Close();
  r.DatabasesOpen = false;
}

bool DatabasesOpen() { return Resolved().DatabasesOpen; }

const TInstallationSettings& InstallationSettings() { return Resolved().Installation; }
TInstallationKind InstallationKind() { return Resolved().Installation.Kind; }
const std::string& UserProductFolder() { return Resolved().Paths.UserProductFolder; }
const std::string& SharedProductFolder() { return Resolved().Paths.SharedProductFolder; }
const std::string& SettingsFolder() { return Resolved().Paths.SettingsFolder; }
const std::string& OptionsIniPath() { return Resolved().Paths.OptionsIniPath; }
const std::string& JobsFolder() { return Resolved().Databases.JobsFolder; }
const std::string& LibraryFolder() { return Resolved().Databases.LibraryFolder; }

double ReadFloat(int optionID) {
  static std::unique_ptr<TIniFile> options;
  if (!options) options = std::make_unique<TIniFile>(OptionsIniPath());
  return ReadFloatOption(OptionDefinitions(), *options, optionID);
}

}  // namespace quan
