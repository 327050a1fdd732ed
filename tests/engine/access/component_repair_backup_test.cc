// The table component's additions to a repair: the backup taken before it
// writes (byte for byte, and a failed backup stops the repair with the table
// untouched), putting a backup back (refused while the table is in use or
// the backup is not complete), the notes of the records it changes, the deep
// verification and the coverage after a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/env/fault_env.h"
#include "engine/access/qdb_side_file.h"
#include "engine/codec/data_password.h"
#include "engine/maintenance/rewrite/table_backup.h"
#include "tests/engine/access/component_test_support.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

namespace fs = std::filesystem;
using componenttest::DatabaseErrorOf;
using datatest::ErrorCodeOf;
using mainttest::TPartsTable;

struct TPartsComponent {
  TPartsComponent() : Database(nullptr, &Engine), Table(nullptr, &Engine) {
    Parts.Create();
    Database.SetDatabaseName("PartsDatabase");
    Database.SetDirectory(Folder());
    Table.SetDatabaseName("PartsDatabase");
    Table.SetTableName("Parts");
  }
  std::string Folder() const { return fs::path(Parts.Path()).parent_path().string(); }
  // A failed checksum on slot 2: something for the repair to write.
  void Damage() { Parts.PatchInt32(Parts.DataPath(), TPartsTable::SlotOffset(2) + kRecordHashOffset, 0x1234); }
  TPartsTable Parts;
  TQdbEngine Engine;
  TQdbDatabase Database;
  TQdbTable Table;
};

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ComponentRepairBackup, TheBackupHoldsTheTableAsItWasAndPutsItBackByteForByte) {
  TPartsComponent f;
  f.Damage();
  const auto damaged = f.Parts.Snapshot();
  f.Table.RepairBackupFolder = f.Table.MakeRepairBackupFolder();
  EXPECT_TRUE(std::regex_match(f.Table.RepairBackupFolder,
                               std::regex(".*/Repair Backups/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}")))
      << f.Table.RepairBackupFolder;
  EXPECT_FALSE(f.Table.RepairTable());
  EXPECT_NE(f.Parts.Snapshot(), damaged) << "the repair wrote";
  EXPECT_EQ(FilesIn(f.Table.RepairBackupFolder),
            (std::vector<std::string>{"Parts.blb", "Parts.dat", "Parts.idx", "Parts.manifest"}));
  for (const auto& [path, bytes] : damaged)
    EXPECT_EQ(datatest::ReadFileBytes((fs::path(f.Table.RepairBackupFolder) / fs::path(path).filename()).string()),
              bytes)
        << path;
  EXPECT_EQ(BackupTables(f.Table.RepairBackupFolder), std::vector<std::string>{"Parts"});

  f.Table.RestoreRepairBackup(f.Table.RepairBackupFolder);
  EXPECT_EQ(f.Parts.Snapshot(), damaged);
  // A second folder of the same second gets its own name.
  const std::string second = f.Table.MakeRepairBackupFolder();
  EXPECT_NE(second, f.Table.RepairBackupFolder);
}

TEST(ComponentRepairBackup, ABackupThatFailsStopsTheRepairBeforeItWrites) {
  // Every write, create and flush of the backup in turn; the files, the
  // manifest last, are 4 of each, plus the folder's flush.
  const std::vector<std::pair<os::TEnvOp, int>> faults = {
      {os::TEnvOp::Write, 1}, {os::TEnvOp::Write, 2}, {os::TEnvOp::Write, 3}, {os::TEnvOp::Write, 4},
      {os::TEnvOp::Create, 1}, {os::TEnvOp::Create, 3}, {os::TEnvOp::Create, 4}, {os::TEnvOp::Flush, 2},
      {os::TEnvOp::Flush, 5}};
  for (const auto& [op, nth] : faults) {
    SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " #" + std::to_string(nth));
    TPartsComponent f;
    f.Damage();
    const auto damaged = f.Parts.Snapshot();
    f.Table.RepairBackupFolder = f.Table.MakeRepairBackupFolder();
    std::vector<std::string> log;
    f.Table.OnRepairLog = [&log](TQdbComponent*, const std::string& line) { log.push_back(line); };
    os::TFaultEnv env;
    {
      os::TScopedEnv scoped(env);
      env.FailNth(op, nth);
      EXPECT_NE(ErrorCodeOf([&] { f.Table.RepairTable(); }), 0);
      EXPECT_TRUE(env.Fired());
    }
    EXPECT_EQ(f.Parts.Snapshot(), damaged);
    EXPECT_EQ(FilesIn(f.Table.RepairBackupFolder), std::vector<std::string>{}) << "what was written is removed";
    EXPECT_EQ(log, std::vector<std::string>{}) << "the repair did not start";
  }
}

TEST(ComponentRepairBackup, RestoreIsRefusedForAnIncompleteBackupOrATableInUse) {
  TPartsComponent f;
  f.Damage();
  f.Table.RepairBackupFolder = f.Table.MakeRepairBackupFolder();
  f.Table.RepairTable();
  const auto repaired = f.Parts.Snapshot();
  const fs::path backup = f.Table.RepairBackupFolder;

  // In use: another open of the table (shared, as a program would).
  {
    TDataTable user(f.Parts.Engine(), f.Parts.Path());
    user.Open(f.Parts.Passwords());
    EXPECT_EQ(ErrorCodeOf([&] { f.Table.RestoreRepairBackup(backup.string()); }), QDB_OSEACCES);
    user.Close();
  }
  EXPECT_EQ(f.Parts.Snapshot(), repaired);

  // A copy that differs from its manifest, then no manifest at all.
  const auto index = datatest::ReadFileBytes((backup / "Parts.idx").string());
  f.Parts.PatchByte((backup / "Parts.idx").string(), 600, 0x55);
  EXPECT_NE(DatabaseErrorOf([&] { f.Table.RestoreRepairBackup(backup.string()); }).find("Parts.idx"),
            std::string::npos);
  datatest::WriteFileBytes((backup / "Parts.idx").string(), index);
  fs::remove(backup / "Parts.manifest");
  EXPECT_NE(DatabaseErrorOf([&] { f.Table.RestoreRepairBackup(backup.string()); }).find("no Parts.manifest"),
            std::string::npos);
  EXPECT_EQ(f.Parts.Snapshot(), repaired);
}

TEST(ComponentRepairBackup, NotesDeepLinesAndCoverageReachTheComponentsEvents) {
  TPartsComponent f;
  f.Damage();
  f.Parts.PatchInt32(f.Parts.DataPath(), TPartsTable::SlotOffset(5) + kRecordNumberOffset, 5);  // a free-chain loop
  std::vector<std::string> log;
  std::vector<TTableCoverage> coverages;
  f.Table.OnVerifyLog = f.Table.OnRepairLog = [&log](TQdbComponent*, const std::string& line) { log.push_back(line); };
  f.Table.OnCoverage = [&coverages](TQdbComponent*, const TTableCoverage& c) { coverages.push_back(c); };
  f.Table.DeepVerify = true;
  EXPECT_FALSE(f.Table.VerifyTable());
  EXPECT_NE(std::find(log.begin(), log.end(), "Deep: Free record chain loops back to physical record # 5"), log.end());
  ASSERT_EQ(coverages.size(), 1u);
  EXPECT_EQ(coverages[0].Table, "Parts");
  EXPECT_EQ(coverages[0].DeepFindings, 1);

  std::vector<TRepairNote> notes;
  f.Table.OnRepairNote = [&notes](TQdbComponent*, const TRepairNote& note) { notes.push_back(note); };
  log.clear();
  f.Table.RepairTable();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Table, "Parts");
  EXPECT_EQ(notes[0].Slot, 2);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Deep: ", 0) == 0; }), 0)
      << "the repair mended the chain, the deep walk after it says so";
  EXPECT_EQ(coverages.size(), 2u);
  f.Table.DeepVerify = false;
  EXPECT_TRUE(f.Table.VerifyTable());
}

}  // namespace
}  // namespace qdb

namespace qdb {
namespace {

// The side file's two forms: plain lines for a plain table; for an encrypted
// one, records enciphered with the table's key (equal lines differ on disk),
// read back with its password only, a record cut short at the end not read.
TEST(ComponentRepairBackup, TheSideFileIsPlainOrEncipheredWithTheTablesKeyAndReadsBack) {
  datatest::TTableDir dir;
  TQdbEngine engine;
  TQdbSession& session = engine.DefaultSession();
  TRepairNote note;
  note.Table = "Parts";
  {
    TQdbSideFile plain(dir / "", "Parts");
    plain.Append(note, "{\"a\":1}");
    plain.Append(note, "{\"b\":2}");
    EXPECT_EQ(plain.Path(), dir / "Parts.changes.jsonl");
    EXPECT_FALSE(plain.Enciphered());
  }
  std::string problem;
  EXPECT_EQ(ReadSideFileLines(session, dir / "Parts.changes.jsonl", problem),
            (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(fs::status(dir / "Parts.changes.jsonl").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  TDataPassword key(engine.DataEngine().Codec());
  key.Initialize("Secret7");
  note.TableKey = &key;
  const std::string line = "{\"Code\":\"ZQXJW2\",\"Notes\":\"a memo of some length\"}";
  {
    TQdbSideFile enciphered(dir / "", "Parts");
    enciphered.Append(note, line);
    enciphered.Append(note, line);
    EXPECT_TRUE(enciphered.Enciphered());
    TRepairNote plainNote;
    plainNote.Table = "Parts";
    EXPECT_THROW(enciphered.Append(plainNote, line), EDatabaseError) << "never a plain line in an enciphered file";
  }
  const std::string path = dir / "Parts.changes.qsf";
  const std::vector<uint8_t> bytes = datatest::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.substr(0, 8), "QDBSIDE1");
  EXPECT_EQ(text.find("ZQXJW"), std::string::npos);
  const size_t record = 4 + (line.size() + 8 + 7) / 8 * 8;
  ASSERT_EQ(bytes.size(), 24 + 2 * record);
  EXPECT_NE(text.substr(24 + 4, record - 4), text.substr(24 + record + 4, record - 4)) << "equal lines differ";

  EXPECT_EQ(ErrorCodeOf([&] { ReadSideFileLines(session, path, problem); }), QDB_NOTSUFFTABLERIGHTS);
  session.AddPassword("Secret7");
  EXPECT_EQ(ReadSideFileLines(session, path, problem), (std::vector<std::string>{line, line}));
  EXPECT_EQ(problem, "");
  datatest::WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end() - 3));
  EXPECT_EQ(ReadSideFileLines(session, path, problem), (std::vector<std::string>{line}));
  EXPECT_NE(problem.find("cut short"), std::string::npos);
}

// A copy whose table the repair left as it was is dropped; one whose table
// changed stays.
TEST(ComponentRepairBackup, ACopyOfATableLeftAsItWasIsDroppedAndOneOfAChangedTableStays) {
  TPartsComponent f;
  const std::string folder = f.Table.MakeRepairBackupFolder();
  f.Table.BackupRepairFiles(folder);
  EXPECT_TRUE(f.Table.RepairTable());  // sound: writes nothing
  EXPECT_TRUE(f.Table.DropUnchangedRepairBackup(folder));
  EXPECT_TRUE(FilesIn(folder).empty());

  f.Damage();
  f.Table.BackupRepairFiles(folder);
  EXPECT_FALSE(f.Table.RepairTable());
  EXPECT_FALSE(f.Table.DropUnchangedRepairBackup(folder, false));
  EXPECT_FALSE(f.Table.DropUnchangedRepairBackup(folder, true)) << "the records past the header changed";
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"Parts.blb", "Parts.dat", "Parts.idx", "Parts.manifest"}));
}

}  // namespace
}  // namespace qdb
