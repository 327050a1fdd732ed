// The table component's maintenance operations and header properties:
// verify writes nothing and reports damage that repair then fixes, the
// operations need a closed table, events are optional, progress follows the
// session's ProgressSteps, empty and optimize through the component, and
// the header of a closed table read without opening it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/access/component_test_support.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TComponentFixture;
using datatest::ErrorCodeOf;
using mainttest::TPartsTable;

// The Parts table of the maintenance tests behind a database component.
struct TPartsFixture {
  // Writes the table's files first, then points the database at the folder that holds them, so the
  // component finds the same Parts files that the tests patch and snapshot directly through
  // f.Parts.
  TPartsFixture() : Database(nullptr, &Engine), Table(nullptr, &Engine) {
    Parts.Create();
    Database.SetDatabaseName("PartsDatabase");
    Database.SetDirectory(std::filesystem::path(Parts.Path()).parent_path().string());
    Table.SetDatabaseName("PartsDatabase");
    Table.SetTableName("Parts");
    // EmptyTable on an open table needs this: a shared open gets QDB_NEEDEXCLACCESS. It also makes
    // Open fail while another component has the table open.
    Table.SetExclusive(true);
  }
  // Members are destroyed in reverse order. The components hold a pointer to Engine, so Engine
  // must stay declared before them, and the files of Parts outlast all three.
  TPartsTable Parts;
  TQdbEngine Engine;
  TQdbDatabase Database;
  TQdbTable Table;
};

TEST(ComponentMaintenance, VerifyWritesNothingAndRepairFixesWhatItFound) {
  TPartsFixture f;
  std::vector<std::string> log;
  f.Table.OnVerifyLog = [&](TQdbComponent* sender, const std::string& line) {
    EXPECT_EQ(sender, &f.Table);
    log.push_back(line);
  };
  auto before = f.Parts.Snapshot();
  EXPECT_TRUE(f.Table.VerifyTable());
  EXPECT_EQ(f.Parts.Snapshot(), before);
  EXPECT_EQ(log.size(), 2u);  // started and completed

  // The table really holds 5 records, so 99 in the header contradicts the data while the records
  // themselves stay intact.
  f.Parts.PatchInt32(f.Parts.DataPath(), kDataHdrRecordCountOffset, 99);
  // The patch changed the file, so the reference snapshot has to be taken again before checking
  // that a failing verify writes nothing.
  before = f.Parts.Snapshot();
  log.clear();
  EXPECT_FALSE(f.Table.VerifyTable());
  EXPECT_EQ(f.Parts.Snapshot(), before);
  EXPECT_NE(std::find(log.begin(), log.end(), "Invalid total record count of 99"), log.end());

  std::vector<std::string> repairLog;
  f.Table.OnRepairLog = [&](TQdbComponent*, const std::string& line) { repairLog.push_back(line); };
  // The result tells whether the table was found sound, not whether the repair worked: false here
  // means damage was found. The VerifyTable below shows that it was mended.
  EXPECT_FALSE(f.Table.RepairTable(true));
  EXPECT_GT(repairLog.size(), 2u);
  EXPECT_TRUE(f.Table.VerifyTable());
  EXPECT_FALSE(f.Table.Active());
  // Read with the table closed: the header count is back from 99 to the true 5.
  EXPECT_EQ(f.Table.PhysicalRecordCount(), 5);
}

TEST(ComponentMaintenance, WithoutEventsTheChecksStillRunAndReturnTheirResult) {
  TPartsFixture f;
  // This time the count is too low, 2 instead of 5. No handler is assigned in this test, so the
  // four results below are the sole outcome: damaged, damaged and repaired, sound, nothing left to
  // repair.
  f.Parts.PatchInt32(f.Parts.DataPath(), kDataHdrRecordCountOffset, 2);
  EXPECT_FALSE(f.Table.VerifyTable());
  EXPECT_FALSE(f.Table.RepairTable());
  EXPECT_TRUE(f.Table.VerifyTable());
  EXPECT_TRUE(f.Table.RepairTable());
}

TEST(ComponentMaintenance, OperationsOnAnOpenTableFailAndLeaveItOpen) {
  TPartsFixture f;
  f.Table.Open();
  // Moves off the first record, so that an operation which closed and reopened the table would
  // show up as a different ID further down.
  f.Table.Next();
  const int32_t id = f.Table.FieldByName("ID").AsInteger();
  const std::string open = "Cannot perform this operation on an open dataset";
  // DatabaseErrorOf returns the text of the error raised and "" when there was none, so one
  // comparison covers both the refusal and its wording.
  EXPECT_EQ(DatabaseErrorOf([&] { f.Table.VerifyTable(); }), open);
  EXPECT_EQ(DatabaseErrorOf([&] { f.Table.RepairTable(true); }), open);
  EXPECT_EQ(DatabaseErrorOf([&] { f.Table.OptimizeTable(); }), open);
  EXPECT_EQ(DatabaseErrorOf([&] { f.Table.UpgradeTable(); }), open);
  EXPECT_TRUE(f.Table.Active());
  EXPECT_EQ(f.Table.FieldByName("ID").AsInteger(), id);
  // The cursor must still move as well as stand still: from the second of 5 records it goes to the
  // third, which is not the end.
  f.Table.Next();
  EXPECT_FALSE(f.Table.Eof());
  f.Table.Close();
  // Closed, a current table's upgrade has nothing to do and raises nothing.
  EXPECT_EQ(DatabaseErrorOf([&] { f.Table.UpgradeTable(); }), "");
  EXPECT_EQ(f.Table.VersionNum(), "4.00");
}

TEST(ComponentMaintenance, ASharedOpenElsewhereRefusesTheExclusiveUses) {
  TPartsFixture f;
  // Shares the engine, so the database name set up by the fixture resolves for it too.
  // SetExclusive is not called, which makes this a shared open.
  TQdbTable other(nullptr, &f.Engine);
  other.SetDatabaseName("PartsDatabase");
  other.SetTableName("Parts");
  other.Open();
  EXPECT_EQ(ErrorCodeOf([&] { f.Table.VerifyTable(); }), QDB_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { f.Table.Open(); }), QDB_OSEACCES);  // the exclusive open is refused the same way
  EXPECT_FALSE(f.Table.Active());
  // The refusals must leave nothing behind: once the other open is gone, the same component
  // verifies without being set up again.
  other.Close();
  EXPECT_TRUE(f.Table.VerifyTable());
}

// Percentages of one step as the progress event saw them.
std::vector<int> Percents(const std::vector<std::pair<std::string, int>>& reports, const std::string& step) {
  std::vector<int> result;
  // The step text must match exactly, and the percentages keep the order in which they were
  // reported, so callers can compare the whole sequence.
  for (const auto& [text, percent] : reports)
    if (text == step) result.push_back(percent);
  return result;
}

TEST(ComponentMaintenance, ProgressFollowsTheSessionsProgressSteps) {
  TPartsFixture f;
  std::vector<std::pair<std::string, int>> reports;
  f.Table.OnVerifyProgress = [&](TQdbComponent*, const std::string& step, uint16_t percent) {
    reports.emplace_back(step, percent);
  };
  // The table is given no session of its own, so the engine's default session is the one whose
  // setting governs its events.
  TQdbSession& session = f.Engine.DefaultSession();
  const std::string records = "Verifying record, index, and BLOB data";
  // The step is 100 divided by the setting in whole numbers: 100 / 80 gives 1, and 100 / 20
  // further down gives 5. With a step of 1 nothing is held back, and the six reports are sixths of
  // 100 rounded down: 100 / 6 = 16, 200 / 6 = 33, up to 600 / 6 = 100.
  session.SetProgressSteps(80);  // a step of 1
  f.Table.VerifyTable();
  EXPECT_EQ(Percents(reports, records), (std::vector<int>{16, 33, 50, 66, 83, 100}));
  session.SetProgressSteps(101);  // ignored
  EXPECT_EQ(session.ProgressSteps(), 80);
  session.SetProgressSteps(0);  // a step of 100: each throttled step reports its final 100 only
  EXPECT_EQ(session.ProgressStep(), 100);
  // Without this the six percentages of the first run would still be in the list and the
  // comparison with a single 100 would fail.
  reports.clear();
  f.Table.VerifyTable();
  EXPECT_EQ(Percents(reports, records), (std::vector<int>{100}));
  EXPECT_EQ(Percents(reports, "Verifying index data"), (std::vector<int>{100}));
  session.SetProgressSteps(20);
  EXPECT_EQ(session.ProgressStep(), 5);
}

TEST(ComponentMaintenance, OptimizeKeepsTheRecordsAndLeavesBackups) {
  TPartsFixture f;
  std::vector<int> percents;
  f.Table.OnOptimizeProgress = [&](TQdbComponent*, uint16_t percent) { percents.push_back(percent); };
  const auto before = f.Parts.ReadAll();
  // Passing false as the second argument goes with the .dbk file that is expected beside the table
  // afterwards.
  f.Table.OptimizeTable("ByCode", false);
  EXPECT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::filesystem::exists(f.Parts.Path() + ".dbk"));
  std::vector<int32_t> ids;
  for (const auto& [slot, values] : f.Parts.ReadAll()) ids.push_back(values.ID);
  EXPECT_EQ(ids.size(), before.size());
  // An unknown index name raises an error, and the verify after it shows that the failed call left
  // the table sound.
  EXPECT_EQ(ErrorCodeOf([&] { f.Table.OptimizeTable("NoSuchIndex", true); }), QDB_INVALIDINDEXNAME);
  EXPECT_TRUE(f.Table.VerifyTable());
}

TEST(ComponentMaintenance, EmptyTableOnAnOpenExclusiveTableAndOnAClosedOne) {
  TPartsFixture f;
  // The counter is 6 although the table holds 5 records, so it cannot be confused with a record
  // count.
  EXPECT_EQ(f.Table.LastAutoIncValue(), 6);  // read from the closed table's header
  f.Table.Open();
  EXPECT_EQ(f.Table.LastAutoIncValue(), 6);
  // Puts the table in edit state on purpose: EmptyTable has to end the pending edit and return to
  // browse state.
  f.Table.Edit();
  f.Table.EmptyTable();
  EXPECT_EQ(f.Table.State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(f.Table.IsEmpty());
  EXPECT_EQ(f.Table.RecordCount(), 0);
  f.Table.Append();
  f.Table.FieldByName("Code").SetAsString("N1");
  f.Table.Post();
  // Emptying also resets the auto-increment counter. Had it kept its value of 6, the new record
  // would get 7 instead of 1.
  EXPECT_EQ(f.Table.FieldByName("ID").AsInteger(), 1);
  f.Table.Close();
  EXPECT_EQ(f.Table.PhysicalRecordCount(), 1);
  // The same call on the closed table: the component needs no Open from the caller, and the header
  // count drops from 1 to 0.
  f.Table.EmptyTable();
  EXPECT_EQ(f.Table.PhysicalRecordCount(), 0);
  EXPECT_TRUE(f.Table.VerifyTable());

  // Shared: the engine refuses.
  TQdbTable shared(nullptr, &f.Engine);
  shared.SetDatabaseName("PartsDatabase");
  shared.SetTableName("Parts");
  // This open succeeds because f.Table was closed above; while that one was open exclusively, a
  // shared open would be refused.
  shared.Open();
  EXPECT_EQ(ErrorCodeOf([&] { shared.EmptyTable(); }), QDB_NEEDEXCLACCESS);
}

TEST(ComponentHeader, ClosedTablePropertiesComeFromTheDataFileHeader) {
  TComponentFixture f;
  TTableCreateParams params = cursortest::ItemsTableParams();
  params.UserMajorVersion = 2;
  params.UserMinorVersion = 7;
  params.Description = "Job items";
  // The TDataTable is a temporary that is gone at the end of this statement, so the file count of
  // 0 checked below is not disturbed by the creation.
  TDataTable(f.Engine.DataEngine(), f.TablePath("Items")).Create(params);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  EXPECT_EQ(table.VersionNum(), "4.00");
  EXPECT_EQ(table.UserMajorVersion(), 2);
  EXPECT_EQ(table.UserMinorVersion(), 7);
  EXPECT_EQ(table.Description(), "Job items");
  EXPECT_FALSE(table.Encrypted());
  EXPECT_TRUE(table.Exists());
  // The full name is the folder plus the table name, without a file extension.
  EXPECT_EQ(table.FullTableName(), f.Folder() + "Items");
  EXPECT_GT(table.TableSize(), 512);
  EXPECT_EQ(table.PhysicalRecordCount(), 0);
  // The header read leaves no file open and takes no lock-file entry.
  EXPECT_EQ(f.Engine.DataEngine().PhysicalFileCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(f.Folder() + "qdb.lck"));
  EXPECT_FALSE(table.Active());

  TQdbTable missing(nullptr, &f.Engine);
  f.Attach(missing, "Missing");
  // A missing table is a plain false for Exists, while reading a header property of it raises the
  // system's "no such file" error.
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(ErrorCodeOf([&] { missing.VersionNum(); }), QDB_OSENOENT);
}

TEST(ComponentHeader, OlderFormatHeaderIsReadWithoutOpeningTheTable) {
  TComponentFixture f;
  // Built by hand, since the engine reads the current format only. Fields not set below stay zero,
  // and multi-byte values are stored low byte first.
  std::vector<uint8_t> header(127 + 768, 0);
  header[8] = 5;  // format "3.00"
  PutUInt16LE(header.data() + 107, 3);
  PutUInt16LE(header.data() + 109, 1);
  PutInt32LE(header.data() + 17, 41);  // last record ID, the auto-increment counter too
  // Just the data file is written. The properties below need no index or BLOB file beside it.
  datatest::WriteFileBytes(f.TablePath("Old.dat"), header);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table, "Old");
  EXPECT_EQ(table.VersionNum(), "3.00");
  EXPECT_EQ(table.UserMajorVersion(), 3);
  EXPECT_EQ(table.UserMinorVersion(), 1);
  EXPECT_EQ(table.LastAutoIncValue(), 41);
  EXPECT_EQ(f.Engine.DataEngine().PhysicalFileCount(), 0);
  // Opening it is another matter: the engine reads the current format only.
  EXPECT_EQ(ErrorCodeOf([&] { table.Open(); }), QDB_OLDVERSION);

  const std::vector<std::pair<uint8_t, std::string>> versions = {
      {0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"}, {4, "2.00"}, {5, "3.00"}};
  for (const auto& [byte, text] : versions) {
    header[8] = byte;
    datatest::WriteFileBytes(f.TablePath("Old.dat"), header);
    // The same component is asked each time while the file changes underneath, so the header has
    // to be read again on each call and not kept from the first one.
    EXPECT_EQ(table.VersionNum(), text);
  }
  // 7 is outside the list above, and an unknown version byte is reported as a bad signature, not
  // as an old version.
  header[8] = 7;
  datatest::WriteFileBytes(f.TablePath("Old.dat"), header);
  EXPECT_EQ(ErrorCodeOf([&] { table.VersionNum(); }), QDB_BADSIGNATURE);
}

TEST(ComponentHeader, ABadSignatureFailsWith12036) {
  TComponentFixture f;
  f.CreateItems();
  std::vector<uint8_t> bytes = datatest::ReadFileBytes(f.TablePath("Items.dat"));
  // XOR with 0xFF flips each bit, so the byte is certain to differ whatever the signature holds.
  bytes[kDataHdrFileSignatureOffset] ^= 0xFF;
  datatest::WriteFileBytes(f.TablePath("Items.dat"), bytes);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  // The property asked for is itself undamaged; the signature is checked before its value is
  // returned.
  EXPECT_EQ(ErrorCodeOf([&] { table.UserMajorVersion(); }), QDB_BADSIGNATURE);
}

// A table whose files the OS will not open for writing opens read-only, and
// ReadOnly says so afterwards. Root ignores permissions, so the open runs in
// a child process that drops to an unprivileged user.
TEST(ComponentTableAccess, ReadOnlyIsCopiedBackWhenTheFilesAreNotWritable) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TComponentFixture f;
  f.CreateItems(1, 2);
  ::chmod(f.Folder().c_str(), 0755);
  // The files belong to root, so mode 0644 leaves user 65534 with read access and no write access.
  // The folder's 0755 lets that user enter it.
  for (const char* file : {"Items.dat", "Items.idx", "Items.blb"}) ::chmod(f.TablePath(file).c_str(), 0644);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    if (::access(f.TablePath("Items.dat").c_str(), R_OK) != 0) ::_exit(20);
    // Assertions made in the child would not reach the parent's test result, so the outcome
    // travels as an exit code: 10 user switch failed, 11 exception, 12 ReadOnly not set, 13 wrong
    // record count, 14 edit not refused, 20 folder unreachable, 0 success.
    int code = 0;
    try {
      TQdbEngine engine;
      TQdbTable table(nullptr, &engine);
      table.SetDatabaseName(f.Folder());
      table.SetTableName("Items");
      // Asks for write access explicitly, so a true ReadOnly after Open can only come from the
      // open itself.
      table.SetReadOnly(false);
      table.Open();
      if (!table.ReadOnly()) code = 12;
      else if (table.RecordCount() != 2) code = 13;
      else if (DatabaseErrorOf([&] { table.Edit(); }) != "Cannot modify a read-only dataset") code = 14;
      table.Close();
    } catch (...) {
      code = 11;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit code has a meaning only if the child ended normally; a child killed by a signal stops
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "the scratch directory is not reachable for user 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qdb
