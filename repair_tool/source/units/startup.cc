#include "repair_tool/source/units/startup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/platform_folders.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "repair_tool/source/units/databases_dm.h"

namespace quan {
namespace {

struct TResolved {
  TInstallationSettings Installation;
  TSettingsPaths Paths;
  TDatabaseFolders Databases;
  TDatabaseModule Module;
  std::unique_ptr<TDatabasesDM> DM;
  bool DatabasesOpen = false;
  // The options file as first read, kept until the settings paths are resolved again.
  std::unique_ptr<TIniFile> Options;
};

TResolved& Resolved() {
  // The engine is made first so that it outlives a module left open at exit.
  static qdb::TQdbEngine& engine [[maybe_unused]] = qdb::TQdbEngine::Default();
  static TResolved resolved;
  return resolved;
}

}  // namespace

void ResolveSettingsPaths() {
  TResolved& r = Resolved();
  r.Installation =
      ReadInstallationSettings(InstallationSettingsPath(platform::CommonAppDataFolder()));
  for (const std::string& warning : r.Installation.Warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  r.Paths = ComputeSettingsPaths(r.Installation.Kind, platform::UserAppDataFolder(),
                                 platform::CommonAppDataFolder());
  // A copy of the options belongs to the options file it was read from.
  r.Options.reset();
}

void ResolveDatabaseFolders() {
  TResolved& r = Resolved();
  r.Databases = ComputeDatabaseFolders(r.Installation.Kind, r.Paths);
}

void RegisterDatabaseModule(TDatabaseModule module) { Resolved().Module = std::move(module); }

// The database connection module: TDatabasesDM over the resolved folders and the
// installation's passwords, unless another module was registered (tests).
void OpenDatabasesAtStartup(bool readOnlyJobsDBIsOK) {
  TResolved& r = Resolved();
  if (r.Module.Open) {
    r.Module.Open();
  } else {
    r.DM.reset();
    r.DM = std::make_unique<TDatabasesDM>(r.Databases.JobsFolder, r.Databases.LibraryFolder,
                                          r.Installation.JobsDBPassword, r.Installation.LibraryDBPassword);
    r.DM->SetPasswordProblems(r.Installation.JobsPasswordProblem, r.Installation.LibraryPasswordProblem);
    // A failed Open leaves what it opened open. The engine's operating-system
    // layer is made on the first file the module opens, after this module's
    // holder: a module still open at exit is closed by a handler registered
    // now, which runs before that layer goes.
    struct TCloseAtExit {
      TCloseAtExit() { std::atexit([] { CloseDatabases(); }); }
    };
    try {
      r.DM->Open(readOnlyJobsDBIsOK, false);
    } catch (...) {
      static TCloseAtExit closeAtExit;
      throw;
    }
    static TCloseAtExit closeAtExit;
    // Proven usable; the connections stay, the test tables close again.
    r.DM->tblJobTest.Close();
    r.DM->tblLibTest.Close();
  }
  r.DatabasesOpen = true;
}

void CloseDatabases() {
  TResolved& r = Resolved();
  if (r.DatabasesOpen && r.Module.Close) r.Module.Close();
  if (r.DM) {
    r.DM->Close();
    r.DM.reset();
  }
  r.DatabasesOpen = false;
}

TDatabasesDM* DatabasesDM() { return Resolved().DM.get(); }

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
  TResolved& r = Resolved();
  if (!r.Options) r.Options = std::make_unique<TIniFile>(r.Paths.OptionsIniPath);
  return ReadFloatOption(OptionDefinitions(), *r.Options, optionID);
}

}  // namespace quan
