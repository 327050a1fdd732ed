// The database builder: blank and sample databases are consistent by every
// rule of the logical checks, each injected fault breaks exactly its rules, and
// the archives are valid ZIP files with one entry per table file that open
// again as databases. The program itself is run as a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/table/data_table.h"
#include "app/app_schema.h"
#include "app/schema_writer.h"
#include "repair_tool/source/units/reference_repair.h"
#include "tests/repair_tool/schema_consistency.h"
#include "tests/repair_tool/schema_test_support.h"
#include "tools/quan_mkdb/db_builder.h"

namespace quan {
namespace {

namespace fs = std::filesystem;
using schematest::kJobsPassword;
using schematest::kLibraryPassword;
using schematest::TScratchDir;
using Tags = std::set<std::string>;

// ExitCode stays -1 if the pipe could not be opened, and is -1 if a signal ended the process. That
// matches neither 0 nor 1, the codes the tests expect.
struct TCommand {
  int ExitCode = -1;
  std::string Output;  // standard output and error
};

// Runs the command through the shell and waits for it. The output is read to its end before
// pclose, since a child that fills the pipe would block. Standard error is folded in, so the tests
// find error texts in the same string.
TCommand RunCommand(const std::string& command) {
  TCommand result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.Output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Shields blanks and shell characters in a path. The text itself must hold no single quote, which
// would end the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// args reaches the shell as it stands, so the caller quotes each path in it and leaves the command
// word and fault names bare.
TCommand Mkdb(const std::string& settings, const std::string& args) {
  return RunCommand(Quote(QUAN_MKDB_PATH) + " --settings " + Quote(settings) + " " + args);
}

// The sample is built once per test program and copied for each test.
class SampleDatabases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FTemplate = new TScratchDir;
    qdb::TDataEngine engine;
    mkdb::BuildSampleJobs(engine, *FTemplate / "Jobs", kJobsPassword, 1);
    mkdb::BuildSampleLibrary(engine, *FTemplate / "Library", kLibraryPassword, 1);
    mkdb::BuildArchives(engine, *FTemplate / "dbzips", {kJobsPassword, kLibraryPassword});
  }
  static void TearDownTestSuite() {
    delete FTemplate;
    FTemplate = nullptr;
  }
  void SetUp() override {
    fs::copy(*FTemplate / "Jobs", FDir / "Jobs");
    fs::copy(*FTemplate / "Library", FDir / "Library");
  }
  Tags JobsTags() { return schematest::JobsFindings(FEngine, FDir / "Jobs", kJobsPassword); }
  Tags LibraryTags() { return schematest::LibraryFindings(FEngine, FDir / "Library", kLibraryPassword); }
  size_t Count(const std::string& db, const char* table) {
    return schematest::ReadRows(FEngine, FDir / db, table, db == "Jobs" ? kJobsPassword : kLibraryPassword).size();
  }

  static TScratchDir* FTemplate;
  TScratchDir FDir;
  // Declared after FDir and so destroyed before it: the engine goes first, then the folder it
  // works in.
  qdb::TDataEngine FEngine;
};
TScratchDir* SampleDatabases::FTemplate = nullptr;

TEST_F(SampleDatabases, AreConsistentAndCoverEveryKindOfRecord) {
  // The depth loop further down has no stop of its own for a cycle and relies on the sample having
  // none, which is one of the rules checked here.
  EXPECT_EQ(JobsTags(), Tags{});
  EXPECT_EQ(LibraryTags(), Tags{});

  // What makes the sample worth checking: nested folders, user root folders,
  // every job level, master jobs, labour from the library, every resource type.
  const auto folders = schematest::ReadRows(FEngine, FDir / "Jobs", "Folders", kJobsPassword);
  std::map<int32_t, int32_t> parent;
  for (const TAppRow& f : folders) parent[f.GetInt("FolderID")] = f.GetInt("ParentID");
  int deepest = 0, roots = 0;
  for (const TAppRow& f : folders) {
    int depth = 0;
    // Depth is the number of parents above a folder: 0 at the top, 1 for its child, 2 for a
    // grandchild, so the sample needs three levels. A parent ID without a row would read as 0 from
    // the map and end the walk.
    for (int32_t p = f.GetInt("ParentID"); p != 0; p = parent[p]) ++depth;
    deepest = std::max(deepest, depth);
    roots += f.GetBool("IsUserRootFolder");
  }
  EXPECT_GE(deepest, 2);
  // The walker accepts a second root folder of the same name; equal counts rule that out for users
  // with distinct names.
  EXPECT_EQ(roots, static_cast<int>(Count("Jobs", "Users")));
  std::set<int32_t> levels;
  int masters = 0;
  for (const TAppRow& j : schematest::ReadRows(FEngine, FDir / "Jobs", "Jobs", kJobsPassword)) {
    levels.insert(j.GetInt("Level"));
    masters += j.GetBool("IsMasterJob");
  }
  EXPECT_EQ(levels, (std::set<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_GE(masters, 1);
  EXPECT_GT(Count("Jobs", "SubJobs"), 0u);
  // Rows with a library ID are exempt from the walker's labour-rate rule, so the sample needs at
  // least one to exercise that exception.
  bool fromLibrary = false;
  for (const TAppRow& l : schematest::ReadRows(FEngine, FDir / "Jobs", "Labour", kJobsPassword))
    fromLibrary = fromLibrary || l.GetInt("LibResID") != 0;
  EXPECT_TRUE(fromLibrary);
  for (const TResourceType& t : ResourceTypes()) {
    EXPECT_GT(Count("Jobs", t.ResourceTable), 0u) << t.ResourceTable;
    EXPECT_GT(Count("Library", t.ResourceTable), 0u) << t.ResourceTable;
    EXPECT_GT(Count("Library", t.ItemResourceTable), 0u) << t.ItemResourceTable;
    EXPECT_GT(Count("Library", t.CategoryTable), 0u) << t.CategoryTable;
  }
  std::set<std::string> supplierTypes;
  for (const TAppRow& s : schematest::ReadRows(FEngine, FDir / "Library", "Supplier", kLibraryPassword))
    supplierTypes.insert(s.GetText("ResType"));
  EXPECT_EQ(supplierTypes, (std::set<std::string>{"L", "M", "P", "S"}));
  EXPECT_EQ(Count("Jobs", "JobLocks"), 0u);
}

// The engine's verify (read-only) or repair (with a forced index rebuild) of one
// table, opened exclusively; its log lines in `log`. Returns the verdict; a
// table the engine refuses (an engine error) is not sound, the error's message
// the last line of `log`.
bool EngineCheck(qdb::TDataEngine& engine, const std::string& path, const std::string& password, bool verifyOnly,
                 std::vector<std::string>& log) {
  qdb::TDataTable table(engine, path);
  try {
    table.Open({password}, true, verifyOnly, false);
    qdb::TRepairContext context;
    context.VerifyOnly = verifyOnly;
    context.OnLog = [&log](const std::string& line) { log.push_back(line); };
    qdb::TRepairOptions options;
    options.VerifyOnly = verifyOnly;
    options.ForceIndexRebuild = !verifyOnly;
    const bool sound = qdb::RepairTable(table, context, options);
    table.Close();
    return sound;
  } catch (const qdb::EQdbEngineError& e) {
    table.Close();
    log.push_back(e.what());
    return false;
  }
}

// The physical phase's repair of one table, with the schema check against the
// database's blank archive `zip` (reference_repair.h).
quan::TReferenceRepair PhaseRepair(qdb::TDataEngine& engine, const std::string& folder, const std::string& table,
                                   const std::string& password, const std::string& zip, std::vector<std::string>& log) {
  qdb::TQdbEngine component(engine);
  component.DefaultSession().AddPassword(password);
  qdb::TQdbDatabase database(nullptr, &component);
  database.SetDatabaseName("MkdbRepair");
  database.SetDirectory(folder);
  qdb::TQdbTable work(nullptr, &component);
  work.SetDatabaseName("MkdbRepair");
  work.SetTableName(table);
  work.SetExclusive(true);
  return RepairTableWithReference(work, zip, [&log](uint16_t, const std::string& line) { log.push_back(line); });
}

std::map<std::string, std::vector<char>> TableFiles(const std::string& folder, const std::string& table) {
  std::map<std::string, std::vector<char>> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (!e.is_regular_file() || e.path().stem() != table) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

// The walker judges rows by the application's rules; here the engine judges the table files
// themselves. Rows can obey every application rule while an index or a checksum is bad.
TEST_F(SampleDatabases, EveryTableVerifiesClean) {
  for (TAppDatabase db : {TAppDatabase::Jobs, TAppDatabase::Library}) {
    for (const TTableInfoRec& t : TableList(db)) {
      SCOPED_TRACE(t.TableName);
      std::vector<std::string> log;
      EXPECT_TRUE(EngineCheck(FEngine, AppTablePath(FDir / DatabaseName(db), t.TableName),
                              db == TAppDatabase::Jobs ? kJobsPassword : kLibraryPassword, true, log))
          << ::testing::PrintToString(log);
    }
  }
}

TEST_F(SampleDatabases, EachFaultBreaksExactlyItsRules) {
  // Some faults break a second rule by their nature: a user root folder moved
  // down leaves its user without a top-level root folder, and so on.
  const std::map<std::string, Tags> expected = {
      {"no-superuser-account", {"superuser-account", "root-no-user"}},
      {"no-superuser-folder", {"superuser-folder", "user-no-root"}},
      {"root-folder-below-top", {"root-below-top", "user-no-root"}},
      {"folder-without-parent", {"folder-no-parent"}},
      {"folder-cycle", {"folder-cycle"}},
      {"empty-folders", {"superuser-folder", "user-no-root", "entry-no-folder"}},
      {"self-parented-folder", {"folder-cycle"}},
      {"folder-cycle-from-outside", {"folder-cycle"}},
      {"misnamed-superuser-folder", {"superuser-folder", "user-no-root", "root-no-user"}},
      {"negative-job-level", {"job-level"}},
      {"null-parent-root-folder", {"root-no-user"}},
      {"user-without-root-folder", {"user-no-root"}},
      {"root-folder-without-user", {"root-no-user"}},
      {"bad-job-level", {"job-level"}},
      {"orphan-resources", {"orphan-resource"}},
      {"orphan-items", {"orphan-item"}},
      {"orphan-resources-of-missing-job", {"orphan-resource"}},
      {"orphan-subjobs", {"orphan-subjob"}},
      {"entry-missing-folder", {"entry-no-folder"}},
      {"entry-missing-job", {"entry-no-job"}},
      {"job-in-no-folder", {"job-no-folder"}},
      {"wrong-labour-rate", {"labour-rate"}},
      {"broken-item-order", {"item-order"}},
      {"broken-resource-order", {"resource-order"}},
      {"broken-subjob-order", {"subjob-order"}},
      {"job-locks", {"job-locks"}},
      {"stale-job-locks", {"job-locks"}},
      {"missing-section", {"missing-section"}},
      {"bad-supplier-type", {"supplier-type"}},
      {"orphan-item-resources", {"orphan-item-resource"}},
  };
  // Each logical damage kind needs its entry in expected. The counts are compared before the loop,
  // so a kind added without its rules stops the test here, as does an entry left over from a kind
  // that is gone.
  size_t logicalKinds = 0;
  for (const mkdb::TDamageKind& kind : mkdb::DamageKinds()) logicalKinds += kind.Engine ? 0 : 1;
  ASSERT_EQ(expected.size(), logicalKinds);
  for (const mkdb::TDamageKind& kind : mkdb::DamageKinds()) {
    if (kind.Engine) continue;  // EachEngineFaultIsFoundByVerifyAndMendedByRepair
    SCOPED_TRACE(kind.Name);
    // A new folder for each kind keeps faults from adding up; otherwise the sets could not be
    // compared exactly.
    TScratchDir dir;
    const std::string db = kind.Jobs ? "Jobs" : "Library";
    fs::copy(*FTemplate / db, dir / db);
    std::ostringstream out;
    mkdb::InjectDamage(FEngine, dir / db, kind.Jobs ? kJobsPassword : kLibraryPassword, kind, out);
    // rfind with position 0 looks at the start alone, so the report must begin with the fault's
    // name and a colon.
    EXPECT_EQ(out.str().rfind(std::string(kind.Name) + ": ", 0), 0u) << out.str();
    const Tags tags = kind.Jobs ? schematest::JobsFindings(FEngine, dir / db, kJobsPassword)
                                : schematest::LibraryFindings(FEngine, dir / db, kLibraryPassword);
    // Equality works both ways: a rule that fails to fire and a rule that fires beyond its fault
    // are both errors.
    EXPECT_EQ(tags, expected.at(kind.Name));
  }
}

// The engine-level faults: the engine's verify of the damaged table reports
// exactly its finding, every other table stays sound, and a repair mends it.
// The damage of a table's layout and a deleted index file a plain repair
// refuses without a blank copy (the files as they were); the physical
// phase's repair, with its schema check against the blank archive, salvages
// the table.
TEST_F(SampleDatabases, EachEngineFaultIsFoundByVerifyAndMendedByRepair) {
  struct TExpected {
    std::string Table;
    std::string Finding;
    bool ThroughBlankCopy = false;
  };
  const std::map<std::string, TExpected> expected = {
      {"bad-record-checksum", {"Material", "Checksum for physical record # 1 (logical record ID of 1) is invalid"}},
      {"damaged-index-page", {"Items", "Invalid or corrupt text indexing parameters in index"}},
      {"blob-outside-file", {"Sections", "Invalid BLOB offset into BLOB file for physical record # 1"}},
      {"wrong-record-count", {"Supplier", "Invalid total record count of 15"}},
      {"damaged-field-count", {"Plant", "Invalid field count in table header", true}},
      {"damaged-field-type", {"SubCon", "Invalid field offset for field ItemID in table header", true}},
      // The engine's read-only open meets the missing file.
      {"deleted-index-file", {"Material", "Material.idx' does not exist", true}},
  };
  size_t engineKinds = 0;
  for (const mkdb::TDamageKind& kind : mkdb::DamageKinds()) {
    if (!kind.Engine) continue;
    ++engineKinds;
    SCOPED_TRACE(kind.Name);
    TScratchDir dir;
    const TAppDatabase db = kind.Jobs ? TAppDatabase::Jobs : TAppDatabase::Library;
    const std::string password = kind.Jobs ? kJobsPassword : kLibraryPassword;
    const std::string folder = dir / DatabaseName(db);
    const std::string zip = *FTemplate / (kind.Jobs ? "dbzips/BlankJobs.zip" : "dbzips/BlankLibrary.zip");
    fs::copy(*FTemplate / DatabaseName(db), folder);
    std::ostringstream out;
    mkdb::InjectDamage(FEngine, folder, password, kind, out);
    const TExpected& e = expected.at(kind.Name);
    // Verify, repair with a forced index rebuild, verify again.
    for (int pass = 0; pass < 3; ++pass) {
      const bool verifyOnly = pass != 1;
      for (const TTableInfoRec& t : TableList(db)) {
        std::vector<std::string> log;
        if (!verifyOnly && e.ThroughBlankCopy && t.TableName == e.Table) {
          // Without the archive the repair refuses the table, as before the check.
          const auto files = TableFiles(folder, t.TableName);
          EXPECT_FALSE(PhaseRepair(FEngine, folder, t.TableName, password, "", log).Passed);
          EXPECT_EQ(TableFiles(folder, t.TableName), files) << "a refused repair wrote";
          const quan::TReferenceRepair repair = PhaseRepair(FEngine, folder, t.TableName, password, zip, log);
          EXPECT_TRUE(repair.Passed) << ::testing::PrintToString(log);
          EXPECT_TRUE(repair.Salvaged);
          continue;
        }
        const bool sound = EngineCheck(FEngine, AppTablePath(folder, t.TableName), password, verifyOnly, log);
        if (!verifyOnly) continue;
        const std::string all = ::testing::PrintToString(log);
        const bool damaged = pass == 0 && t.TableName == e.Table;
        EXPECT_EQ(sound, !damaged) << "pass " << pass << ", " << t.TableName << ": " << all;
        if (damaged) {
          EXPECT_NE(all.find(e.Finding), std::string::npos) << all;
        }
      }
    }
  }
  EXPECT_EQ(engineKinds, expected.size());
}

TEST_F(SampleDatabases, ScaleMultipliesTheSampleAndStaysConsistent) {
  TScratchDir dir;
  qdb::TDataEngine engine;
  mkdb::BuildSampleJobs(engine, dir / "Jobs", kJobsPassword, 2);
  mkdb::BuildSampleLibrary(engine, dir / "Library", kLibraryPassword, 2);
  EXPECT_EQ(schematest::JobsFindings(engine, dir / "Jobs", kJobsPassword), Tags{});
  EXPECT_EQ(schematest::LibraryFindings(engine, dir / "Library", kLibraryPassword), Tags{});
  auto count = [&](const std::string& base, const std::string& db, const char* table) {
    return schematest::ReadRows(engine, base + "/" + db, table, db == "Jobs" ? kJobsPassword : kLibraryPassword)
        .size();
  };
  // Everything but the single SuperUser account, its folder and the status values doubles.
  EXPECT_EQ(count(dir.Path(), "Jobs", "Jobs"), 2 * count(FDir.Path(), "Jobs", "Jobs"));
  EXPECT_EQ(count(dir.Path(), "Jobs", "Labour"), 2 * count(FDir.Path(), "Jobs", "Labour"));
  // The SuperUser account is taken off on both sides before comparing: with 4 users at scale 1,
  // scale 2 would have to hold 2 * 3 + 1 = 7.
  EXPECT_EQ(count(dir.Path(), "Jobs", "Users") - 1, 2 * (count(FDir.Path(), "Jobs", "Users") - 1));
  EXPECT_EQ(count(dir.Path(), "Library", "Item_S"), 2 * count(FDir.Path(), "Library", "Item_S"));
}

// ---- the program ---------------------------------------------------------------------

class MkdbProgram : public ::testing::Test {
 protected:
  TScratchDir FDir;
  // The initialiser writes into FDir, which must therefore be declared above it.
  std::string FSettings = schematest::WriteInstallationSettings(FDir);
  qdb::TDataEngine FEngine;
};

TEST_F(MkdbProgram, BlankDatabasesHoldOnlyTheSuperUserAndAreConsistent) {
  // The first path receives the Jobs database and the second the Library database, whatever the
  // folders are called.
  const TCommand run = Mkdb(FSettings, "blank " + Quote(FDir / "Jobs") + " " + Quote(FDir / "Lib"));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  // Even a blank database must pass the rules that ask for a SuperUser account and its top-level
  // root folder, so an empty Jobs database would fail here.
  EXPECT_EQ(schematest::JobsFindings(FEngine, FDir / "Jobs", kJobsPassword), Tags{});
  for (const TAppTableDef& def : TableDefinitions(TAppDatabase::Jobs)) {
    const auto rows = schematest::ReadRows(FEngine, FDir / "Jobs", def.TableName, kJobsPassword);
    const std::string name = def.TableName;
    if (name == "Users" || name == "Folders") {
      ASSERT_EQ(rows.size(), 1u) << name;
      EXPECT_EQ(rows[0].GetText("Name"), "SuperUser");
    } else {
      EXPECT_TRUE(rows.empty()) << name;
    }
  }
  const auto users = schematest::ReadRows(FEngine, FDir / "Jobs", "Users", kJobsPassword);
  EXPECT_EQ(users[0].GetInt("Level"), 5);
  EXPECT_TRUE(users[0].GetBool("Administrator"));
  EXPECT_TRUE(users[0].GetText("Password").empty());
  for (const TAppTableDef& def : TableDefinitions(TAppDatabase::Library))
    EXPECT_TRUE(schematest::ReadRows(FEngine, FDir / "Lib", def.TableName, kLibraryPassword).empty()) << def.TableName;
}

TEST_F(MkdbProgram, ArchivesAreValidZipsWithOneEntryPerTableFileAndOpenAgain) {
  const TCommand run = Mkdb(FSettings, "archives " + Quote(FDir / "dbzips"));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  for (const char* name : {"BlankJobs", "BlankLibrary", "SampleJobs", "SampleLibrary"}) {
    SCOPED_TRACE(name);
    const std::string zip = FDir / ("dbzips/" + std::string(name) + ".zip");
    // unzip -t unpacks each entry without writing it, compares it with its stored checksum and
    // reports a fault through the exit code.
    const TCommand test = RunCommand("unzip -t " + Quote(zip));
    EXPECT_EQ(test.ExitCode, 0) << test.Output;
    const bool jobs = std::string(name).ends_with("Jobs");
    std::set<std::string> expected;
    // A table gives a .dat and an .IDX file, plus one .blb if it has a Memo field. A table with
    // two Memo fields inserts the .blb name twice, but the set keeps it once, so three entries are
    // expected.
    for (const TAppTableDef& def : TableDefinitions(jobs ? TAppDatabase::Jobs : TAppDatabase::Library)) {
      expected.insert(std::string(def.TableName) + ".dat");
      expected.insert(std::string(def.TableName) + ".IDX");
      for (const TAppField& f : def.Fields)
        if (f.Type == TAppFieldType::Memo) expected.insert(std::string(def.TableName) + ".blb");
    }
    // -Z1 prints bare entry names, one per line, so each line can go into the set unparsed.
    const TCommand list = RunCommand("unzip -Z1 " + Quote(zip));
    std::set<std::string> entries;
    std::istringstream in(list.Output);
    for (std::string line; std::getline(in, line);) entries.insert(line);
    EXPECT_EQ(entries, expected);

    // Extracted, with the index files under the engine's name, the database opens
    // and is consistent.
    const std::string folder = FDir / ("x/" + std::string(name));
    fs::create_directories(folder);
    ASSERT_EQ(RunCommand("unzip -q -d " + Quote(folder) + " " + Quote(zip)).ExitCode, 0);
    // The comparison is case-sensitive, so a renamed file that the running iteration meets again
    // no longer matches. The path is copied first because replace_extension changes the object it
    // is called on.
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".IDX") fs::rename(e.path(), fs::path(e.path()).replace_extension(".idx"));
    const Tags tags = jobs ? schematest::JobsFindings(FEngine, folder, kJobsPassword)
                           : schematest::LibraryFindings(FEngine, folder, kLibraryPassword);
    EXPECT_EQ(tags, Tags{});
  }
  EXPECT_FALSE(fs::exists(FDir / "dbzips/.quan_mkdb_work")) << "the work folder is removed";
}

TEST_F(MkdbProgram, DamagePrintsWhatItInjectedAndRefusesUnknownKinds) {
  ASSERT_EQ(Mkdb(FSettings, "sample " + Quote(FDir / "Jobs") + " " + Quote(FDir / "Lib")).ExitCode, 0);
  const TCommand run = Mkdb(FSettings, "damage --force " + Quote(FDir / "Jobs") + " job-locks bad-job-level");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("job-locks: Added a leftover lock"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("bad-job-level: Job 1 now has Level 0"), std::string::npos) << run.Output;
  EXPECT_EQ(schematest::JobsFindings(FEngine, FDir / "Jobs", kJobsPassword), (Tags{"job-locks", "job-level"}));

  const TCommand unknown = Mkdb(FSettings, "damage --force " + Quote(FDir / "Jobs") + " job-locks no-such-fault");
  EXPECT_EQ(unknown.ExitCode, 2) << "a wrong command line";
  EXPECT_NE(unknown.Output.find("unknown damage kind no-such-fault"), std::string::npos) << unknown.Output;
  EXPECT_EQ(schematest::ReadRows(FEngine, FDir / "Jobs", "JobLocks", kJobsPassword).size(), 2u)
      << "nothing is injected when a kind is unknown";
}

TEST_F(MkdbProgram, PasswordsComeOnlyFromTheSettingsFile) {
  // The file holds a Jobs password but no Library password, which the blank command needs for its
  // second database.
  std::ofstream(FDir / "NoLibrary.ini") << "[Databases]\nJobsPassword=" << kJobsPassword << "\n";
  const TCommand missing = Mkdb(FDir / "NoLibrary.ini", "blank " + Quote(FDir / "J") + " " + Quote(FDir / "L"));
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_NE(missing.Output.find("holds no Library database password"), std::string::npos) << missing.Output;
  EXPECT_EQ(missing.Output.find(kJobsPassword), std::string::npos) << "a password is never printed";
  // The Jobs folder is absent although its password was given, so the program looks for both
  // passwords before it creates the first database.
  EXPECT_FALSE(fs::exists(FDir / "J"));

  const TCommand noFile = Mkdb(FDir / "none.ini", "archives " + Quote(FDir / "z"));
  EXPECT_EQ(noFile.ExitCode, 1);
  EXPECT_NE(noFile.Output.find("does not exist"), std::string::npos) << noFile.Output;
}

}  // namespace
}  // namespace quan
