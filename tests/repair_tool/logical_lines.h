// What the tests of the logical checks expect and inspect: the titles of the
// Jobs and Library checks in their run order, the lines of a logical phase with
// given findings, a record of either database through the engine's default
// session, and a Jobs-only or Library-only run of the real check run.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/access/qdb_table.h"
#include "repair_tool/source/units/databases_dm.h"
#include "repair_tool/source/units/repair_log.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {

inline const char* const kJobsTitles[] = {
    "Checking Job Folders structure",
    "Checking User Accounts",
    "Checking Jobs",
    "Checking for Orphan Resource Records",
    "Checking for Orphan Item Records",
    "Checking for Orphan Sub-Job Entries",
    "Checking Folder Contents",
    "Checking Labour Resource Records",
    "Checking User-Modifiable Record Ordering Sequences - Items",
    "Checking User-Modifiable Record Ordering Sequences - Material Resources",
    "Checking User-Modifiable Record Ordering Sequences - Labour Resources",
    "Checking User-Modifiable Record Ordering Sequences - Plant Resources",
    "Checking User-Modifiable Record Ordering Sequences - SubCon Resources",
    "Checking User-Modifiable Record Ordering Sequences - Sub-Jobs",
    "Checking Job Locks table"};

inline const char* const kLibraryTitles[] = {"Checking for Records not in any Section", "Checking Supplier records",
                                             "Checking for Orphan Item Resource Records"};

// The findings of the checks: title → the lines below it.
using TFindings = std::map<std::string, std::vector<TRecordedLine>>;

// A finding and a repair at the indent of a check's own lines.
inline TRecordedLine E(const std::string& text) { return {2, lkError, text}; }
inline TRecordedLine R(const std::string& text, uint16_t indent = 2) { return {indent, lkRepair, text}; }

// The lines of a database's logical phase: each title at indent 1 followed by
// its findings, then the closing error line when errors remain.
inline std::vector<TRecordedLine> PhaseLines(std::span<const char* const> titles, const std::string& database,
                                             const TFindings& findings, bool errorsRemain) {
  std::vector<TRecordedLine> lines;
  for (const char* title : titles) {
    lines.push_back({1, lkSectionTitle, title});
    if (auto f = findings.find(title); f != findings.end()) lines.insert(lines.end(), f->second.begin(), f->second.end());
  }
  if (errorsRemain) lines.push_back({0, lkError, "The " + database + " database contains errors"});
  return lines;
}

// A table of the Jobs or Library database, open, as the engine's default session sees it.
class TDbRecord {
 public:
  explicit TDbRecord(const std::string& table, TAppDatabase db = TAppDatabase::Jobs) {
    FTable.SetDatabaseName(db == TAppDatabase::Jobs ? TDatabasesDM::kJobsDatabaseName
                                                    : TDatabasesDM::kLibraryDatabaseName);
    FTable.SetTableName(table);
    FTable.Open();
  }
  bool Find(const std::string& fields, const qdb::TQdbVariant& values) {
    return FTable.Locate(fields, values, {qdb::TLocateOption::loCaseInsensitive});
  }
  qdb::TQdbField& operator[](const std::string& field) { return FTable.FieldByName(field); }
  qdb::TQdbTable& Table() { return FTable; }

 private:
  qdb::TQdbTable FTable;
};

// Runs of one database on the installation; each returns its logical phase.
struct TDatabaseRunner {
  TInstallation Install;
  TRecordingView View;

  std::vector<TRecordedLine> RunJobs(TRunMode mode, TCheckRun** running = nullptr) {
    View.Run = {true, false, mode, false};
    TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
    if (running != nullptr) *running = &run;
    run.StartCheck();
    return View.LogicalPhase(kJobsTitles[0], "Jobs");
  }
  std::vector<TRecordedLine> RunLibrary(TRunMode mode) {
    View.Run = {false, true, mode, false};
    TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
    run.StartCheck();
    return View.LogicalPhase(kLibraryTitles[0], "Library");
  }
};

}  // namespace quan::runtest
