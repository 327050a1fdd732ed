// Putting a repair backup back is one crash-safe swap: the backup's files
// are written beside the table and swapped in through the rewrite journal.
// A fault at every file operation, a folder without room, and a real child
// process killed before each of its file changes: the table is afterwards
// either as it was or wholly the backup, with no file of the restore left.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/env/fault_env.h"
#include "engine/maintenance/rewrite/table_backup.h"
#include "tests/engine/access/component_test_support.h"
#include "tests/engine/lock/peer_process.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

namespace fs = std::filesystem;
using componenttest::DatabaseErrorOf;
using mainttest::TPartsTable;

// A repaired Parts table with the backup its repair took: Damaged is what
// the backup holds, Repaired what the table holds now.
struct TRestoreFixture {
  TRestoreFixture() : Database(nullptr, &Engine), Table(nullptr, &Engine) {
    Parts.Create();
    Database.SetDatabaseName("PartsDatabase");
    Database.SetDirectory(Folder());
    Table.SetDatabaseName("PartsDatabase");
    Table.SetTableName("Parts");
    Parts.PatchInt32(Parts.DataPath(), TPartsTable::SlotOffset(2) + kRecordHashOffset, 0x1234);
    Damaged = Files();
    Table.RepairBackupFolder = Table.MakeRepairBackupFolder();
    Table.RepairTable();
    Table.RepairBackupFolder.clear();
    Repaired = Files();
  }
  std::string Folder() const { return fs::path(Parts.Path()).parent_path().string(); }
  std::string Backup() const {
    for (const auto& e : fs::directory_iterator(fs::path(Folder()) / kRepairBackupsFolder)) return e.path().string();
    return {};
  }
  // The regular files of the database folder (the lock file aside).
  std::map<std::string, std::vector<uint8_t>> Files() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::directory_iterator(Folder()))
      if (e.is_regular_file() && e.path().filename() != "qdb.lck")
        files[e.path().filename().string()] = datatest::ReadFileBytes(e.path().string());
    return files;
  }
  TPartsTable Parts;
  TQdbEngine Engine;
  TQdbDatabase Database;
  TQdbTable Table;
  std::map<std::string, std::vector<uint8_t>> Damaged, Repaired;
};

TEST(ComponentRestoreBackup, AFaultAtEveryOperationLeavesTheTableAsItWasOrWhollyRestored) {
  int failed = 0, restored = 0;
  for (int64_t nth = 1;; ++nth) {
    SCOPED_TRACE("fault " + std::to_string(nth));
    TRestoreFixture f;
    ASSERT_NE(f.Damaged, f.Repaired);
    os::TFaultEnv env;
    bool threw = false, fired = false;
    {
      os::TScopedEnv scoped(env);
      env.FailNthAny(nth, ENOSPC);
      try {
        f.Table.RestoreRepairBackup(f.Backup());
      } catch (const EDatabaseError&) {
        threw = true;
      }
      fired = env.Fired();
    }
    if (threw) {
      ++failed;
      EXPECT_EQ(f.Files(), f.Repaired);
    } else {
      ++restored;
      EXPECT_EQ(f.Files(), f.Damaged);
    }
    if (HasFailure() || !fired) break;
    ASSERT_LT(nth, 500);
  }
  // Reads of the backup, writes and flushes of every file, the swap.
  EXPECT_GT(failed, 10);
  EXPECT_GE(restored, 2);
}

TEST(ComponentRestoreBackup, AFolderWithoutRoomForTheFilesRefusesBeforeAByteIsWritten) {
  TRestoreFixture f;
  os::TFaultEnv env;
  env.LimitAvailableSpace(20000);
  std::string message;
  {
    os::TScopedEnv scoped(env);
    message = DatabaseErrorOf([&] { f.Table.RestoreRepairBackup(f.Backup()); });
    EXPECT_EQ(env.Calls(os::TEnvOp::Create), 0u);
    EXPECT_EQ(env.Calls(os::TEnvOp::Write), 0u);
  }
  EXPECT_NE(message.find("Cannot restore table Parts: the folder "), std::string::npos) << message;
  EXPECT_NE(message.find(" has 20000 bytes free, and the restore needs "), std::string::npos) << message;
  EXPECT_EQ(f.Files(), f.Repaired);
  // With room it goes.
  f.Table.RestoreRepairBackup(f.Backup());
  EXPECT_EQ(f.Files(), f.Damaged);
}

TEST(ComponentRestoreBackup, KilledAtEveryFileChangeTheTableIsAsItWasOrWhollyRestored) {
  ::signal(SIGPIPE, SIG_IGN);
  int kills = 0, oldAfterKill = 0, restoredAfterKill = 0;
  bool completed = false;
  for (int n = 1; n < 500 && !completed; ++n) {
    SCOPED_TRACE("killed at " + std::to_string(n));
    TRestoreFixture f;
    std::string answer;
    bool killed = false;
    {
      testing::TPeerProcess peer("qdb_upgrade_peer");
      ASSERT_EQ(peer.Send("ping"), "pong") << "the peer qdb_upgrade_peer did not start";
      answer = peer.Send("restore\t" + std::to_string(n) + "\t" + f.Folder() + "\tParts\t" + f.Backup());
      killed = answer == "EOF" && peer.EndedBySignal(SIGKILL);
    }
    if (answer.rfind("ok", 0) == 0) {
      completed = true;
    } else {
      ASSERT_EQ(answer, "EOF") << "the peer was killed";
      ASSERT_TRUE(killed) << "the peer ended, but not by its own kill";
      ++kills;
      // The next open finishes or undoes the interrupted swap.
      TDataTable table(f.Parts.Engine(), f.Parts.Path());
      table.Open(f.Parts.Passwords(), true);
      table.Close();
      const auto now = f.Files();
      if (now == f.Repaired) {
        ++oldAfterKill;
      } else {
        ++restoredAfterKill;
        EXPECT_EQ(now, f.Damaged);
      }
      // A restore then puts the backup back.
      f.Table.RestoreRepairBackup(f.Backup());
    }
    EXPECT_EQ(f.Files(), f.Damaged);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(completed) << "no run got through";
  EXPECT_GT(kills, 5);
  EXPECT_GT(oldAfterKill, 2);
  EXPECT_GT(restoredAfterKill, 0);
}

}  // namespace
}  // namespace qdb
