// TQuanUpgHelper: the run of the upgrade helper `quan_tmc_upg`, which the
// product's installer starts with switches to prepare the database folders of
// a Solo Edition installation:
//
//   -v so        the edition; nothing happens beyond creating the database
//                folders unless it is given with exactly "so"
//   -i b | s     fill the folders from the blank or the sample archives
//   -u           bring the databases of an installed version 3 over and
//                upgrade every table to the current format (ignored with -i)
//
// Folders (`Shared` is the all-users product folder of a Solo Edition,
// <all-users application data>/Quantiva/Quantiva SO/):
//
//   DestJobsFolder      Shared + "Jobs/"
//   DestLibraryFolder   Shared + "Library/"
//   archive folder      Shared + "dbzips/"   BlankJobs.zip, BlankLibrary.zip,
//                                            SampleJobs.zip, SampleLibrary.zip
//
// The version-3 installation is found through the registry's uninstall key
// (registry_settings.h) and its "Qvant.INI"; the database passwords come from
// the installation settings file, never from the command line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "upgrade_helper/upgrade_switches.h"

namespace quan {

// Where the helper reads and writes; FromEnvironment gives the installed
// program's places.
struct TUpgHelperPaths {
  std::string Shared;                // ends with a separator
  std::string RegistryFile;          // registry_settings.h
  std::string InstallationSettings;  // installation_settings.h
  static TUpgHelperPaths FromEnvironment();
};

enum class TWhichDatabase { Jobs, Library };

// The uninstall key of the version-3 product, hive first.
inline constexpr const char* kV3UninstallKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "Quantiva Estimating System Version 3 (Solo Edition)";

class TQuanUpgHelper {
 public:
  TQuanUpgHelper(TUpgradeSwitches switches, TUpgHelperPaths paths)
      : FSwitches(std::move(switches)), FPaths(std::move(paths)) {}

  // Algorithm: the whole run.
  //  1. Create DestJobsFolder and DestLibraryFolder with their parents
  //     (always, even without switches).
  //  2. No "-v" with a value: stop. FEdition <- the value; not "so": stop.
  //  3. "-i" present: InstallDatabases with its value (possibly empty); stop.
  //  4. Otherwise "-u" present: CopyV3DBFiles, then UpgradeAllDatabases,
  //     whatever the copy found.
  // Errors are raised; the program prints them as one line.
  void RunUpgradeHelper();

  // Kind "b": BlankJobs.zip into DestJobsFolder, then BlankLibrary.zip into
  // DestLibraryFolder; "s": the sample archives; any other kind: nothing.
  // Entries keep their relative paths and replace existing files; index
  // entries "<Table>.IDX" take the engine's index file name.
  void InstallDatabases(const std::string& kind);

  // The version-3 program folder: the folder part of the uninstall key's
  // "DisplayIcon" text before the first comma, with a trailing separator;
  // empty when the key or value is missing.
  std::string FindV3InstallFolder() const;
  // The version-3 Jobs and Library folders: "JobsDB" and "LibDB" of the
  // program folder's "Qvant.INI" [Settings] when both are there (a trailing
  // separator added to a non-empty value), else the program folder's "Jobs/"
  // and "Library/" (relative to the current folder when the program folder
  // is empty).
  std::pair<std::string, std::string> GetV3DatabaseFolders() const;

  // Algorithm: copy the version-3 table files.
  //  1. Find the version-3 folders; create both destination folders.
  //  2. When both version-3 folders exist: every file directly in the Jobs
  //     folder whose extension is ".dat", ".idx" or ".blb" in any letter case
  //     is copied to DestJobsFolder, replacing an existing file; then the same
  //     for the Library. Returns whether both folders exist.
  //  The copy takes the engine's own extension (lower case), since the engine
  //  opens "<table>.dat" and this platform's file names are case-sensitive. A
  //  folder that holds one table file under two letter cases ("Jobs.DAT" and
  //  "jobs.dat", one file on the version-3 platform) is refused before
  //  anything of that folder is copied.
  bool CopyV3DBFiles();
  // UpgradeDatabase for Jobs, then for Library, then DeleteUpgradeBackups
  // for Jobs and for Library.
  void UpgradeAllDatabases();
  // Algorithm: upgrade one database.
  //  1. Folder <- DestJobsFolder or DestLibraryFolder.
  //  2. The table list: a session (automatic name, active) and a database
  //     component "gettablenames" with Folder as its directory, connected;
  //     the session's table names of it; both destroyed.
  //  3. A second session (automatic name, active) with this database's
  //     password, and a database component "upgradedatabase" on Folder, open.
  //  4. A query component on both whose text holds one line per table:
  //     UPGRADE TABLE IF EXISTS "<Folder><table>";
  //  5. The whole text is executed once; then the database is closed and
  //     the components destroyed.
  void UpgradeDatabase(TWhichDatabase which);
  // Deletes every file directly in the destination folder whose extension
  // is ".dup", ".iup" or ".bup" (any letter case).
  void DeleteUpgradeBackups(TWhichDatabase which);

  std::string DestJobsFolder() const { return FPaths.Shared + "Jobs/"; }
  std::string DestLibraryFolder() const { return FPaths.Shared + "Library/"; }
  std::string ArchiveFolder() const { return FPaths.Shared + "dbzips/"; }
  const std::string& Edition() const noexcept { return FEdition; }

 private:
  void CreateDestinationFolders() const;
  std::string Folder(TWhichDatabase which) const {
    return which == TWhichDatabase::Jobs ? DestJobsFolder() : DestLibraryFolder();
  }
  void ExtractArchive(const std::string& archive, const std::string& folder) const;

  TUpgradeSwitches FSwitches;
  TUpgHelperPaths FPaths;
  std::string FEdition;
};

// The statement that upgrades the table at `tablePath` (folder and table
// name): UPGRADE TABLE IF EXISTS "<path>"; with a double quote in the path
// doubled.
std::string UpgradeStatement(const std::string& tablePath);

// The one line that reports a failure: "<class name>: <message>".
std::string FailureLine(const std::exception& error);

}  // namespace quan
