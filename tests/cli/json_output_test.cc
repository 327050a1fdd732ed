// The JSON lines of both programs, read by a strict parser: valid UTF-8 when
// a folder's name is Latin-1 bytes, one schema ("type", "time", "table"),
// restore-backup --json, and a run that cannot start told as one error
// object.
#include "tests/cli/cli_test_support.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace quan::clitest {
namespace {

using qdb::mainttest::TPartsTable;

// "Café Daten" as an older system names a folder: Latin-1 bytes, not UTF-8.
const std::string kLatin1Folder = "Caf\xe9 Daten";
const std::string kFolderAsRead = "Caf\xc3\xa9 Daten";

// A damaged Parts table (a record whose checksum fails) copied into `folder`.
std::string DamagedPartsIn(const std::string& folder) {
  TPartsTable parts;
  parts.Create();
  parts.PatchInt32(parts.DataPath(), TPartsTable::SlotOffset(2) + qdb::kRecordHashOffset, 0x1234);
  fs::create_directories(folder);
  for (const std::string& file : {parts.DataPath(), parts.IndexPath(), parts.BlobPath()})
    fs::copy_file(file, fs::path(folder) / fs::path(file).filename());
  return (fs::path(folder) / "Parts").string();
}

TEST(JsonOutput, ARepairInALatin1FolderWritesValidUtf8InOneSchemaAndRestoreBackupToo) {
  TScratchDir scratch;
  const std::string table = DamagedPartsIn(scratch / kLatin1Folder);
  const TChildResult repair = RunProgram(kQdbTool, {"repair", "--json", table});
  EXPECT_EQ(repair.ExitCode, 1) << repair.Errors;
  const TChildResult parsed =
      StrictJson(repair.Output, "o['type'], o['table'], o.get('folder', o.get('path', '-')), o['time']");
  ASSERT_EQ(parsed.ExitCode, 0) << parsed.Errors << repair.Output;
  const std::vector<std::string> lines = Lines(parsed.Output);
  ASSERT_EQ(lines.size(), Lines(repair.Output).size());
  std::vector<std::string> types;
  const std::string backups = scratch / kFolderAsRead + "/Repair Backups/";
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string type, name, where, time;
    in >> type >> name;
    std::getline(in >> std::ws, where);
    time = where.substr(where.rfind(' ') + 1);
    where = where.substr(0, where.rfind(' '));
    types.push_back(type);
    EXPECT_EQ(name, "Parts") << line;
    EXPECT_TRUE(std::regex_match(time, kIsoTime)) << line;
    if (type == "backup" || type == "side_file") {
      EXPECT_TRUE(where.starts_with(backups)) << line;
    }
  }
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "backup");
  EXPECT_EQ(types.back(), "summary");
  for (const char* type : {"start", "finding", "end", "side_file"})
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;

  // The backup folder as the file system names it (Latin-1), put back with
  // --json: one "restored" object.
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(scratch / kLatin1Folder + "/Repair Backups")) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  const TChildResult restored = RunProgram(kQdbTool, {"restore-backup", "--json", runs[0].string()});
  EXPECT_EQ(restored.ExitCode, 0) << restored.Errors;
  const TChildResult restoredParsed = StrictJson(restored.Output, "o['type'], o['table'], o['folder']");
  ASSERT_EQ(restoredParsed.ExitCode, 0) << restoredParsed.Errors;
  EXPECT_EQ(restoredParsed.Output,
            "restored Parts " + backups + runs[0].filename().string() + "\n");
}

TEST(JsonOutput, QuanDbCheckWritesTheSameSchemaAsValidUtf8ForALatin1Installation) {
  runtest::TInstallation install;
  ASSERT_EQ(install.Damage(install.LibraryFolder(), {"wrong-record-count"}), 0);
  TScratchDir scratch;
  const std::string folder = scratch / ("Inst " + kLatin1Folder);
  for (const char* part : {"user", "common"})
    fs::copy(fs::path(install.Root()) / part, folder, fs::copy_options::recursive | fs::copy_options::skip_existing);
  const TChildResult r = RunProgram(kDbCheck, {"--format", "json", "--library-only", "--installation", folder});
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  const TChildResult parsed =
      StrictJson(r.Output, "o['type'], o['kind'], o['indent'], o.get('table', '-'), o.get('folder', '-')");
  ASSERT_EQ(parsed.ExitCode, 0) << parsed.Errors << r.Output;
  const std::vector<std::string> lines = Lines(parsed.Output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "installation installation 0 - " + scratch / ("Inst " + kFolderAsRead));
  EXPECT_EQ(lines.back(), "message message 0 - -");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "log error 0 - -"), lines.end()) << parsed.Output;
  // Each summary names its table; the window's lines are "log".
  const auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(count("summary summary "), 16);
  EXPECT_EQ(count("summary summary 3 - "), 0) << "a summary without its table";
  // and the findings of the table that did not pass come under its line
  EXPECT_GT(count("finding finding "), 0) << parsed.Output;
  EXPECT_EQ(count("log ") + count("summary ") + count("start finding ") + count("finding finding ") +
                count("end finding ") + 2,
            static_cast<long>(lines.size()));
}

TEST(JsonOutput, ARunThatCannotStartIsOneErrorObjectOnStandardOutputWithItsExitCode) {
  runtest::TInstallation install;
  fs::remove_all(install.LibraryFolder());
  struct TCase {
    TProgram Program;
    std::vector<std::string> Args;
    int ExitCode;
    std::string Message;  // a part of it
  };
  const std::vector<TCase> cases = {
      {kDbCheck, {"--format", "json"}, 2, "Library database folder <" + install.LibraryFolder() + "> does not exist."},
      {kDbCheck, {"--format=json", "--bogus"}, 2, "unknown option --bogus"},
      {kQdbTool, {"verify", "--json"}, 2, "no table given"},
      {kQdbTool, {"verify", "--json", "--password-file", install.Root() + "/none", "t"}, 2, "password file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Program.Name) + " " + testing::PrintToString(c.Args));
    const TChildResult r = RunProgram(c.Program, c.Args, install.Environment());
    EXPECT_EQ(r.ExitCode, c.ExitCode);
    const TChildResult parsed = StrictJson(r.Output, "o['type'], 'table' in o, o['message']");
    ASSERT_EQ(parsed.ExitCode, 0) << parsed.Errors << r.Output;
    ASSERT_EQ(Lines(parsed.Output).size(), 1u) << r.Output;
    EXPECT_TRUE(parsed.Output.starts_with("error False ")) << parsed.Output;
    EXPECT_NE(parsed.Output.find(c.Message), std::string::npos) << parsed.Output;
    EXPECT_NE(r.Errors.find(c.Message), std::string::npos) << r.Errors;
  }
}

}  // namespace
}  // namespace quan::clitest
