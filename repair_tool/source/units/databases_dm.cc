#include "repair_tool/source/units/databases_dm.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "app/platform_folders.h"
#include "app/write_access.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/run_texts.h"
#include "repair_tool/source/units/startup.h"

namespace quan {
namespace {

// "... The %s database in folder %s ...": the database's name and folder.
std::string Format(const char* pattern, const std::string& db, const std::string& folder) {
  return FillText(pattern, {db, folder});
}

// The first file of `table` in `folder` that has write permission for some
// account but not for this one; empty when there is none.
std::string UnwritableTableFile(const qdb::TQdbEngine& engine, const std::string& folder, const std::string& table) {
  for (const std::string& extension :
       {engine.TableDataExtension(), engine.TableIndexExtension(), engine.TableBlobExtension()}) {
    const std::string path = folder + table + extension;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) continue;
    if (!FirstUnwritablePath({path}).empty()) return path;
  }
  return {};
}

}  // namespace

TDatabasesDM::TDatabasesDM(std::string jobsFolder, std::string libraryFolder, std::string jobsPassword,
                           std::string libraryPassword, qdb::TQdbEngine& engine)
    : dbJobs(nullptr, &engine),
      tblJobTest(nullptr, &engine),
      dbLibrary(nullptr, &engine),
      tblLibTest(nullptr, &engine),
      FEngine(engine),
      FJobsFolder(std::move(jobsFolder)),
      FLibraryFolder(std::move(libraryFolder)),
      FJobsPassword(std::move(jobsPassword)),
      FLibraryPassword(std::move(libraryPassword)) {
  dbJobs.SetDatabaseName(kJobsDatabaseName);
  dbJobs.SetKeepConnection(false);
  dbLibrary.SetDatabaseName(kLibraryDatabaseName);
  dbLibrary.SetKeepConnection(false);
  tblJobTest.SetDatabaseName(kJobsDatabaseName);
  tblJobTest.SetTableName("Jobs");
  tblLibTest.SetDatabaseName(kLibraryDatabaseName);
  tblLibTest.SetTableName("Sections");
  tblJobTest.KeepMissingIndexFile = tblLibTest.KeepMissingIndexFile = true;
}

TDatabasesDM::~TDatabasesDM() {
  // Tables are closed before their databases. The try block lies inside the loop, so one failing
  // close neither skips the next table nor lets an exception leave the destructor.
  for (qdb::TQdbTable* table : {&tblJobTest, &tblLibTest}) try {
      table->Close();
    } catch (...) {
    }
  for (qdb::TQdbDatabase* database : {&dbJobs, &dbLibrary}) try {
      database->Close();
    } catch (...) {
    }
}

void TDatabasesDM::Open(bool readOnlyJobsDBIsOK, bool doNotAccessDBTables) {
  dbJobs.Close();
  dbJobs.SetDirectory(platform::IncludeTrailingPathDelimiter(FJobsFolder));
  dbJobs.Open();
  dbLibrary.Close();
  dbLibrary.SetDirectory(platform::IncludeTrailingPathDelimiter(FLibraryFolder));
  dbLibrary.Open();
  qdb::TQdbSession& session = FEngine.DefaultSession();
  // An empty private directory is the process's current directory.
  session.SetPrivateDir("");
  if (!FJobsPassword.empty()) session.AddPassword(FJobsPassword);
  if (!FLibraryPassword.empty()) session.AddPassword(FLibraryPassword);
  session.SetProgressSteps(kProgressSteps);
  FDoNotAccessDBTables = doNotAccessDBTables;
  if (doNotAccessDBTables) return;
  CheckDatabase(tblJobTest, "Jobs", FJobsFolder, true, readOnlyJobsDBIsOK);
  CheckDatabase(tblLibTest, "Library", FLibraryFolder, false, true);
}

void TDatabasesDM::CheckDatabase(qdb::TQdbTable& table, const char* name, const std::string& folder, bool jobs,
                                 bool readOnlyIsOK) {
  const std::string dir = platform::IncludeTrailingPathDelimiter(folder);
  try {
    const std::string version = table.VersionNum();
    const unsigned major = table.UserMajorVersion();
    const unsigned minor = table.UserMinorVersion();
    if (version != kExpectedVersion || major != kExpectedUserMajor || minor != kExpectedUserMinor) {
      char versions[160];
      std::snprintf(versions, sizeof versions, "%u.%u; Expected versions: %s & %u.%u)", major, minor,
                    kExpectedVersion, kExpectedUserMajor, kExpectedUserMinor);
      throw qdb::Exception(Format("Fatal Error: The %s database in folder %s is not compatible with this version "
                                  "of Quantiva.\r\n(Actual versions: ",
                                  name, dir) +
                           version + " & " + versions);
    }
    // A lost index file is the run's to find and to rebuild from the blank
    // database: an open here would make a fresh one without the secondary
    // indexes. The probe's open is left out; the physical phase reports it.
    if (table.IndexFileMissingOrCut()) return;
    if (jobs) table.SetReadOnly(false);
    table.Open();
    if (jobs && !readOnlyIsOK && table.ReadOnly()) {
      // Files that carry write permission, but not for this account: a
      // permissions problem, told as one (the Read-Only text is about files
      // that nobody may write).
      const std::string unwritable = UnwritableTableFile(FEngine, dir, table.TableName());
      if (!unwritable.empty())
        throw qdb::Exception(Format("Fatal Error: The files of the %s database in folder %s cannot be written by "
                                    "this account: no write permission for <",
                                    name, dir) +
                             unwritable + ">. Quantiva requires that they are writeable.");
      throw qdb::Exception(Format("Fatal Error: The files of the %s database in folder %s are set Read-Only. "
                                  "Quantiva requires that they are writeable. Please use Windows Explorer to "
                                  "remove the Read-Only attribute on all of these files.",
                                  name, dir));
    }
  } catch (const qdb::EQdbEngineError& e) {
    if (e.ErrorCode() == 11013)
      throw qdb::Exception(Format("Fatal Error: The %s database in folder %s is currently locked for "
                                  "maintenance. Please consult your system administrator and/or go and have a "
                                  "coffee and come back later.",
                                  name, dir));
    const std::string& passwordProblem = jobs ? FJobsPasswordProblem : FLibraryPasswordProblem;
    if ((e.ErrorCode() == 10498 || e.ErrorCode() == 10015) && !passwordProblem.empty())
      throw qdb::Exception(Format("Fatal Error: The %s database in folder %s needs its password: ", name, dir) +
                           passwordProblem);
    const std::string engineMessage = e.ErrorMessage().empty() ? e.Message() : e.ErrorMessage();
    throw qdb::Exception(Format("Fatal Error: The %s database in folder %s cannot be opened.\r\n\r\nThe error "
                                "codes are ",
                                name, dir) +
                         std::to_string(e.ErrorCode()) + " and " + std::to_string(e.OSErrorCode()) +
                         ".\r\n\r\nThe database engine error message is:\r\n" + qdb::MessageToUtf8(engineMessage));
  }
}

void TDatabasesDM::Close() {
  if (!FDoNotAccessDBTables) {
    tblJobTest.Close();
    tblLibTest.Close();
  }
  // The Library password stays registered: tables of the Library database may
  // still be read by the session's other users.
  if (!FJobsPassword.empty()) FEngine.DefaultSession().RemovePassword(FJobsPassword);
  dbJobs.Close();
  dbLibrary.Close();
}

}  // namespace quan
