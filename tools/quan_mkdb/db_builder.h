// Building Quantiva databases: blank and sample Jobs and Library databases,
// injected faults for the logical checks, and the installation's archives.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qdb {
class TDataEngine;
}

namespace quan::mkdb {

struct TPasswords {
  std::string Jobs;
  std::string Library;
};

// Reads the two database passwords from an installation settings file; raises
// qdb::Exception (naming the file, never a password) when one is missing.
TPasswords ReadPasswords(const std::string& settingsPath);

// The blank databases: every table of the lists, empty, except that the Jobs
// database holds the SuperUser account and its root folder (a new installation
// must be able to log in and passes the checks).
void BuildBlankJobs(qdb::TDataEngine& engine, const std::string& folder, const std::string& password);
void BuildBlankLibrary(qdb::TDataEngine& engine, const std::string& folder, const std::string& password);

// The sample databases, consistent by every logical check; `scale` copies of
// the sample's users, folders, jobs and library sections.
void BuildSampleJobs(qdb::TDataEngine& engine, const std::string& folder, const std::string& password, int scale);
void BuildSampleLibrary(qdb::TDataEngine& engine, const std::string& folder, const std::string& password,
                        int scale);

// Faults for the logical checks and for the engine, one per name. Each applies to one database.
struct TDamageKind {
  const char* Name;
  bool Jobs;  // else Library
  const char* Description;
  bool Engine = false;  // below the application's rules: the engine's verify finds it
};
const std::vector<TDamageKind>& DamageKinds();
const TDamageKind* FindDamageKind(const std::string& name);
// Injects `kind` into the database in `folder` and writes one line per change
// to `out`. Raises qdb::Exception when the database has nothing to damage.
void InjectDamage(qdb::TDataEngine& engine, const std::string& folder, const std::string& password,
                  const TDamageKind& kind, std::ostream& out);

// The engine-level kinds (a record whose checksum fails, a damaged index page, a
// blob chain outside its file, a wrong record count in the header, a damaged
// field count or field type, a deleted index file); false when `kind` is not
// one of them.
bool InjectEngineDamage(qdb::TDataEngine& engine, const std::string& folder, const std::string& password,
                        const std::string& kind, std::ostream& out);

// "<folder>/<name>" archive of the database in `dbFolder`: one entry per table
// file, the index file under TableName + ".IDX", the data and blob files under
// their own names. Written beside its target first, then renamed.
void WriteDatabaseArchive(const qdb::TDataEngine& engine, const std::string& dbFolder, bool jobs,
                          const std::string& zipPath);
// Builds "BlankJobs.zip", "BlankLibrary.zip", "SampleJobs.zip" and "SampleLibrary.zip" in `folder`.
void BuildArchives(qdb::TDataEngine& engine, const std::string& folder, const TPasswords& passwords);

}  // namespace quan::mkdb
