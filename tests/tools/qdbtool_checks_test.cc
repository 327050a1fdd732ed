// qdbtool's additions to verify and repair, as a real child process on real
// tables: the summary line of a known table, a deep verify in JSON lines
// (every line parsed by python3's json module), and a repair whose backup and
// side file hold exactly what it changed and removed, put back byte for byte
// by restore-backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/maintenance/maint_test_support.h"
#include "tests/tools/tool_child.h"

namespace qdbtool {
namespace {

namespace fs = std::filesystem;
using namespace qdb;
using mainttest::TPartsTable;

// The JSON lines of `path`, each parsed by python3 and printed back as
// `expression` over the object `o` (one output line per input line).
std::string PythonOverJsonLines(const std::string& path, const std::string& expression,
                                const datatest::TTableDir& scratch) {
  const std::string script = "import json,sys\nfor line in open(sys.argv[1], encoding='utf-8'):\n"
                             "    o = json.loads(line)\n    print(" + expression + ")\n";
  const TToolResult r = RunTool(scratch, {"-c", script, path}, "/usr/bin/python3");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

class QdbToolChecks : public ::testing::Test {
 protected:
  TToolResult Tool(const std::vector<std::string>& args) { return RunTool(FScratch, args); }
  std::string Python(const std::string& path, const std::string& expression) {
    return PythonOverJsonLines(path, expression, FScratch);
  }
  datatest::TTableDir FScratch;
};

TEST_F(QdbToolChecks, EachVerifyEndsWithTheSummaryLineOfWhatItCovered) {
  TPartsTable parts;
  parts.Create();
  const TToolResult r = Tool({"verify", parts.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("\nSummary of table Parts: 6 slots (5 active, 1 deleted); keys: Primary 5, ByCode 5, ByQty 5, "
                       "Sys Text not counted; 6 blob chains in 9 blocks; 3 index pages checked; skipped: Sys Text "
                       "keys: words compared record by record, the tree is walked by a deep verification only\n"),
            std::string::npos)
      << r.Out;
  EXPECT_FALSE(fs::exists(fs::path(parts.Path()).parent_path() / "Repair Backups")) << "a verify makes no backup";
}

TEST_F(QdbToolChecks, ADeepVerifyInJsonLinesFindsAFreeChainLoopAndWritesNothing) {
  TPartsTable parts;
  parts.Create();
  parts.PatchInt32(parts.DataPath(), TPartsTable::SlotOffset(5) + kRecordNumberOffset, 5);
  const auto damaged = parts.Snapshot();
  const TToolResult plain = Tool({"verify", parts.Path()});
  EXPECT_EQ(plain.ExitCode, 0) << "the plain verify misses it: " << plain.Out;

  const TToolResult r = Tool({"verify", "--deep", "--json", parts.Path()});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_EQ(parts.Snapshot(), damaged);
  const std::string out = FScratch / "verify.jsonl";
  datatest::WriteFileBytes(out, std::vector<uint8_t>(r.Out.begin(), r.Out.end()));
  EXPECT_EQ(Python(out, "o['type'], o['table'], o.get('deep'), o.get('text') if o['type'] == 'finding' else "
                        "o.get('slots')"),
            "start Parts False None\n"
            "end Parts False None\n"
            "finding Parts True Deep: Free record chain loops back to physical record # 5\n"
            "summary Parts {'free_slots': 1, 'free_pages': 0, 'free_blocks': 0, 'findings': 1} 6\n");
}

TEST_F(QdbToolChecks, ARepairKeepsABackupAndASideFileOfWhatItChangedAndRestoreBringsItBack) {
  TPartsTable parts;
  parts.Create();
  parts.PatchInt32(parts.DataPath(), TPartsTable::SlotOffset(2) + kRecordHashOffset, 0x1234);
  parts.ChangeSlot(4, [](uint8_t* r) { r[mainttest::kCodeField + 2] = '3'; });  // ByCode "A3" twice
  const auto damaged = parts.Snapshot();

  const TToolResult r = Tool({"repair", parts.Path()});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  const fs::path backups = fs::path(parts.Path()).parent_path() / "Repair Backups";
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(backups)) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  const fs::path folder = runs[0];
  EXPECT_NE(r.Out.find("Backup of table Parts in <" + folder.string() + ">\n"), std::string::npos) << r.Out;
  const std::string side = (folder / "Parts.changes.jsonl").string();
  EXPECT_NE(r.Out.find("Records changed or deleted by the repair of table Parts, as read: <" + side + "> (2)\n"),
            std::string::npos)
      << r.Out;
  for (const auto& [path, bytes] : damaged)
    EXPECT_EQ(datatest::ReadFileBytes(folder / fs::path(path).filename()), bytes) << path;

  // The side file: the record whose checksum was re-stamped and the one the
  // unique index refused, with their fields as they were read.
  EXPECT_EQ(Python(side, "o['slot'], o['record_id'], o['fields']['Code'], o['fields']['Qty'], "
                         "o['fields']['Notes'] is not None, o['reason'].split(' for ')[0]"),
            "2 2 A2 20 True Checksum\n"
            "4 4 A3 40 True Error rebuilding index keys\n");
  EXPECT_EQ(parts.ReadAll().count(4), 0u);

  const TToolResult restored = Tool({"restore-backup", folder.string()});
  EXPECT_EQ(restored.ExitCode, 0) << restored.Err;
  EXPECT_EQ(restored.Out, "Table Parts restored from <" + folder.string() + ">\n");
  EXPECT_EQ(parts.Snapshot(), damaged) << "byte for byte";

  const TToolResult refused = Tool({"restore-backup", parts.Path()});
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Err.find("is not a folder of \"Repair Backups\""), std::string::npos) << refused.Err;
}

TEST_F(QdbToolChecks, ARepairWithoutBackupThatNotesNothingLeavesNoFolderBehind) {
  TPartsTable parts;
  parts.Create();
  const TToolResult r = Tool({"repair", "--no-backup", parts.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out.find("Backup of table"), std::string::npos);
  EXPECT_EQ(r.Out.find("Records changed"), std::string::npos) << "no record noted, no side file named";
  const fs::path backups = fs::path(parts.Path()).parent_path() / "Repair Backups";
  EXPECT_FALSE(fs::exists(backups)) << "the \"Repair Backups\" folder the run made is left behind";
  // One that was there before stays.
  fs::create_directory(backups);
  EXPECT_EQ(Tool({"repair", "--no-backup", parts.Path()}).ExitCode, 0);
  EXPECT_TRUE(fs::is_directory(backups));
}

// Whether any file below `folder` holds `text`.
bool AnyFileHolds(const fs::path& folder, const std::string& text) {
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && ReadText(e.path().string()).find(text) != std::string::npos) return true;
  return false;
}

TEST_F(QdbToolChecks, TheSideFileOfAnEncryptedTableIsEncipheredForItsOwnerAndQdbtoolShowsIt) {
  TPartsTable parts;
  parts.Password = "Secret7";
  parts.Create(false);
  {
    TDataTable table(parts.Engine(), parts.Path());
    table.Open(parts.Passwords());
    for (int n = 1; n <= 4; ++n) TPartsTable::Insert(table, n, "ZQXJW" + std::to_string(n));
    table.Close();
  }
  const fs::path folder = fs::path(parts.Path()).parent_path();
  ASSERT_FALSE(AnyFileHolds(folder, "ZQXJW")) << "the table itself keeps its plaintext enciphered";
  // Slot 4 becomes a copy of slot 2 (its enciphered bytes): record ID 2 and
  // key ZQXJW2 twice; the repair notes slot 4 twice over, as read.
  std::vector<uint8_t> data = datatest::ReadFileBytes(parts.DataPath());
  std::copy_n(data.begin() + TPartsTable::SlotOffset(2), mainttest::kPartsRecordLength,
              data.begin() + TPartsTable::SlotOffset(4));
  datatest::WriteFileBytes(parts.DataPath(), data);
  const std::string passwords = FScratch / "passwords";
  std::ofstream(passwords) << parts.Password << "\n";

  const TToolResult r = Tool({"--password-file", passwords, "repair", parts.Path()});
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(folder / "Repair Backups")) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  const fs::path side = runs[0] / "Parts.changes.qsf";
  ASSERT_TRUE(fs::exists(side)) << r.Out;
  EXPECT_FALSE(fs::exists(runs[0] / "Parts.changes.jsonl"));
  EXPECT_NE(r.Out.find("Records changed or deleted by the repair of table Parts, as read: <" + side.string() +
                       "> (2, enciphered with the table's key)\n"),
            std::string::npos)
      << r.Out;
  // No plaintext of the table anywhere below its folder; backups and side
  // file for their owner only.
  EXPECT_FALSE(AnyFileHolds(folder, "ZQXJW"));
  for (const fs::path& f : {folder / "Repair Backups", runs[0]})
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_all) << f;
  for (const auto& e : fs::directory_iterator(runs[0]))
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << e.path();

  // qdbtool shows it with the table's password, and refuses without one.
  const TToolResult shown = Tool({"--password-file", passwords, "show-side-file", side.string()});
  EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
  const std::vector<std::string> lines = shown.OutLines();
  ASSERT_EQ(lines.size(), 2u) << shown.Out;
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("\"slot\":4,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"Code\":\"ZQXJW2\""), std::string::npos) << line;
  }
  const TToolResult refused = Tool({"show-side-file", side.string()});
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Err.find("10498"), std::string::npos) << refused.Err;
}

}  // namespace
}  // namespace qdbtool
