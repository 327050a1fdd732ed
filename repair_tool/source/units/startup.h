// The program's resolved paths (set once during start-up, read-only afterwards)
// and the start-up steps that do not need the window.
#pragma once

#include <string>

#include "repair_tool/source/units/installation_settings.h"
#include "repair_tool/source/units/settings_paths.h"

namespace quan {

// Reads the installation settings file and computes UserProductFolder,
// SharedProductFolder, SettingsFolder and OptionsIniPath. Cannot fail.
void ResolveSettingsPaths();
// Computes JobsFolder and LibraryFolder; raises when either does not exist.
void ResolveDatabaseFolders();
// Opens the database connection module and proves both databases usable.
void OpenDatabasesAtStartup();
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

}  // namespace quan
