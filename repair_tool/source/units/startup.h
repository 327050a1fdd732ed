// The program's resolved paths (set once during start-up, read-only afterwards)
// and the start-up steps that do not need the window.
#pragma once

#include <functional>
#include <string>

#include "app/installation_settings.h"
#include "app/options.h"
#include "app/settings_paths.h"

namespace quan {

// How a database connection module other than TDatabasesDM opens and closes both
// databases (tests register one); an empty registration restores TDatabasesDM.
struct TDatabaseModule {
  std::function<void()> Open;   // connects, registers the passwords, proves both usable
  std::function<void()> Close;  // closes both connections
};
void RegisterDatabaseModule(TDatabaseModule module);

// Reads the installation settings file and computes UserProductFolder,
// SharedProductFolder, SettingsFolder and OptionsIniPath. Cannot fail.
void ResolveSettingsPaths();
// Computes JobsFolder and LibraryFolder; raises when either does not exist.
void ResolveDatabaseFolders();
// Opens the database connection module and proves both databases usable (the
// module's test tables are closed again, the connections stay); raises with the
// module's message when that fails.
// `readOnlyJobsDBIsOK`: a Jobs database whose files this account can only
// read is accepted (quan_dbcheck's check-only mode, which writes no table).
void OpenDatabasesAtStartup(bool readOnlyJobsDBIsOK = false);
// Closes the database connection module if it exists.
void CloseDatabases();
bool DatabasesOpen();

const TInstallationSettings& InstallationSettings();
TInstallationKind InstallationKind();
const std::string& UserProductFolder();
const std::string& SharedProductFolder();
const std::string& SettingsFolder();
const std::string& OptionsIniPath();
const std::string& JobsFolder();
const std::string& LibraryFolder();

// ReadFloatOption over the program's option table and a copy of OptionsIniPath
// that is read on the first call and kept until the program ends (or until
// ResolveSettingsPaths runs again, which the program does only once).
double ReadFloat(int optionID);

}  // namespace quan
