// TDatabasesDM, the database connection module: owns the program's two database
// connections "JobsDatabase" and "LibraryDatabase" on the default session,
// registers the two database passwords with that session and proves both
// databases usable by opening their main tables ("Jobs", "Sections").
//
// Its checks produce the program's fatal start-up messages (the first %s is
// "Jobs" or "Library", the second the folder with a trailing separator):
//   M1 the table's version text or user version is not "4.00" and 1.0;
//   M2 the Jobs table opened read-only (its files cannot be written);
//   M3 another program holds the table exclusively (engine error 11013);
//   M4 any other engine error opening the table.
// A table that asks for a password (10498) or refuses the one given (10015)
// while the installation settings gave none for its database is reported in
// one line instead of M4: the problem the settings named (which file, which
// key), after "Fatal Error: The %s database in folder %s needs its password: ".
// The Library database may be read-only. A failed check leaves the module as it
// stood at the failure (connections made, passwords registered).
#pragma once

#include <string>
#include <utility>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_table.h"

namespace quan {

class TDatabasesDM {
 public:
  static constexpr const char* kJobsDatabaseName = "JobsDatabase";
  static constexpr const char* kLibraryDatabaseName = "LibraryDatabase";
  static constexpr const char* kExpectedVersion = "4.00";
  static constexpr unsigned kExpectedUserMajor = 1;
  static constexpr unsigned kExpectedUserMinor = 0;
  // The session's progress steps while the module is open (the engine's default is 20).
  static constexpr uint16_t kProgressSteps = 80;

  // Folders without a trailing separator; the passwords are the installation's.
  // The module works on the default session of `engine`.
  TDatabasesDM(std::string jobsFolder, std::string libraryFolder, std::string jobsPassword,
               std::string libraryPassword, qdb::TQdbEngine& engine = qdb::TQdbEngine::Default());
  ~TDatabasesDM();
  TDatabasesDM(const TDatabasesDM&) = delete;
  TDatabasesDM& operator=(const TDatabasesDM&) = delete;

  // Why the installation settings gave no password for each database (see
  // TInstallationSettings); empty: a password was given.
  void SetPasswordProblems(std::string jobs, std::string library) {
    FJobsPasswordProblem = std::move(jobs);
    FLibraryPasswordProblem = std::move(library);
  }

  void Open(bool readOnlyJobsDBIsOK, bool doNotAccessDBTables);
  void Close();

  const std::string& GetJobsDBPassword() const { return FJobsPassword; }
  const std::string& GetLibraryDBPassword() const { return FLibraryPassword; }

  qdb::TQdbDatabase dbJobs;
  qdb::TQdbTable tblJobTest;
  qdb::TQdbDatabase dbLibrary;
  qdb::TQdbTable tblLibTest;

 private:
  void CheckDatabase(qdb::TQdbTable& table, const char* name, const std::string& folder, bool jobs,
                     bool readOnlyIsOK);

  qdb::TQdbEngine& FEngine;
  std::string FJobsFolder;
  std::string FLibraryFolder;
  std::string FJobsPassword;
  std::string FJobsPasswordProblem;
  std::string FLibraryPasswordProblem;
  std::string FLibraryPassword;
  bool FDoNotAccessDBTables = false;
};

// The module of the running program, made from the resolved folders and the
// installation settings: the start-up's default database module (startup.h).
TDatabasesDM* DatabasesDM();

}  // namespace quan
