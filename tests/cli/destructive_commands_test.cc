// The commands that replace or remove data: quan_mkdb blank, sample and damage
// refuse a folder that holds tables unless --force (the files stay byte for
// byte); qdbtool empty keeps a copy of the table's files as a repair does,
// which restore-backup puts back, and leaves none when it is refused.
#include "tests/cli/cli_test_support.h"
#include "tests/engine/maintenance/maint_test_support.h"
#include "tests/repair_tool/schema_consistency.h"

namespace quan::clitest {
namespace {

using qdb::mainttest::TPartsTable;

// Every file of the folders, by path.
std::map<std::string, std::string> FolderBytes(const std::vector<std::string>& folders) {
  std::map<std::string, std::string> bytes;
  for (const std::string& folder : folders)
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        bytes[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
  return bytes;
}

TEST(DestructiveCommands, QuanMkdbRefusesAFolderThatHoldsTablesUnlessForced) {
  TScratchDir scratch;
  const std::string settings = schematest::WriteInstallationSettings(scratch);
  const std::string jobs = scratch / "Jobs", library = scratch / "Library";
  ASSERT_EQ(RunProgram(kMkdb, {"--settings", settings, "sample", jobs, library}).ExitCode, 0);
  const auto before = FolderBytes({jobs, library});
  struct TCase {
    std::vector<std::string> Args;
    std::string Refused;  // the folder named
    std::string Does;
  };
  const std::vector<TCase> cases = {
      {{"blank", jobs, library}, jobs, "blank would overwrite them"},
      {{"sample", "--scale", "2", scratch / "New", library}, library, "sample would overwrite them"},
      {{"damage", jobs, "job-locks"}, jobs, "damage would damage them"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    std::vector<std::string> args = {"--settings", settings};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TChildResult r = RunProgram(kMkdb, args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Errors, "quan_mkdb: <" + c.Refused + "> already holds tables; " + c.Does +
                            " (--force to do so)\nTry 'quan_mkdb --help' for more information.\n");
    EXPECT_TRUE(FolderBytes({jobs, library}) == before) << "a refused command changed a file";
    EXPECT_FALSE(fs::exists(scratch / "New")) << "nothing is built when one folder is refused";
  }
  // A folder whose tables have upper-case names is refused all the same.
  fs::create_directories(scratch / "Upper");
  std::ofstream(scratch / "Upper/JOBS.DAT") << "x";
  EXPECT_EQ(RunProgram(kMkdb, {"--settings", settings, "blank", scratch / "Upper", scratch / "L2"}).ExitCode, 2);

  const TChildResult damaged = RunProgram(kMkdb, {"--settings", settings, "damage", "--force", jobs, "job-locks"});
  EXPECT_EQ(damaged.ExitCode, 0) << damaged.Errors;
  EXPECT_NE(damaged.Output.find("job-locks: "), std::string::npos) << damaged.Output;
  const TChildResult blank = RunProgram(kMkdb, {"--settings", settings, "blank", "--force", jobs, library});
  EXPECT_EQ(blank.ExitCode, 0) << blank.Errors;
  qdb::TDataEngine engine;
  EXPECT_EQ(schematest::ReadRows(engine, jobs, "JobLocks", runtest::kJobsPassword).size(), 0u)
      << "--force replaced the tables with blank ones";
}

TEST(DestructiveCommands, QdbtoolEmptyKeepsABackupThatRestoreBackupPutsBack) {
  TPartsTable parts;
  parts.Create();
  const auto before = parts.Snapshot();
  const fs::path backups = fs::path(parts.Path()).parent_path() / "Repair Backups";

  const TChildResult emptied = RunProgram(kQdbTool, {"empty", parts.Path()});
  EXPECT_EQ(emptied.ExitCode, 0) << emptied.Errors;
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(backups)) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(emptied.Output, "Backup of table Parts in <" + runs[0].string() + ">\nTable " + parts.Path() +
                                " emptied\n");
  for (const auto& [path, bytes] : before)
    EXPECT_EQ(qdb::datatest::ReadFileBytes(runs[0] / fs::path(path).filename()), bytes) << path;
  EXPECT_TRUE(parts.ReadAll().empty());

  const TChildResult restored = RunProgram(kQdbTool, {"restore-backup", runs[0].string()});
  EXPECT_EQ(restored.ExitCode, 0) << restored.Errors;
  EXPECT_EQ(parts.Snapshot(), before);
}

TEST(DestructiveCommands, QdbtoolEmptyOfATableInUseLeavesItAndNoBackup) {
  TPartsTable parts;
  parts.Create();
  const auto before = parts.Snapshot();
  const fs::path folder = fs::path(parts.Path()).parent_path();
  runtest::TTableHolder holder(folder.string(), "Parts", "");
  ASSERT_EQ(holder.Answer(), "ok");
  const TChildResult r = RunProgram(kQdbTool, {"empty", parts.Path()});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Errors.find("in use by another program"), std::string::npos) << r.Errors;
  EXPECT_EQ(r.Output, "");
  EXPECT_FALSE(fs::exists(folder / "Repair Backups")) << "a refused empty keeps no copy";
  holder.Release();
  EXPECT_EQ(parts.Snapshot(), before);
}

}  // namespace
}  // namespace quan::clitest
