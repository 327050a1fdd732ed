// A real child process (tests/helpers/qdb_upgrade_peer.cc) upgrades an
// older-format table and is killed (SIGKILL) before its N-th file change,
// for every N, the closing repair's included: afterwards the next open of
// the table leaves either exactly the old files or the whole new table (the
// old files under the upgrade extensions), no temporary table and no
// journal; an upgrade run then (straight after the kill, or after the open)
// ends with every record and value there and a clean verification.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "tests/engine/lock/peer_process.h"
#include "tests/engine/maintenance/upgrade/upgrade_test_support.h"

namespace qdb {
namespace {

using namespace upgradetest;

std::set<std::string> Names(const std::map<std::string, std::vector<uint8_t>>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

std::vector<TGoodsValues> ReadGoods(TQdbTable& table) {
  std::vector<TGoodsValues> rows;
  table.Open();
  for (table.First(); !table.Eof(); table.Next()) {
    TGoodsValues v;
    v.ID = table.FieldByName("ID").AsInteger();
    v.Code = table.FieldByName("Code").AsString();
    v.Notes = table.FieldByName("Notes").AsString();
    rows.push_back(v);
  }
  table.Close();
  return rows;
}

std::vector<TGoodsValues> Expected() {
  std::vector<TGoodsValues> rows;
  for (const TGoodsValues& e : ExpectedGoods()) rows.push_back({e.ID, e.Code, e.Notes, {}, 0, {}});
  return rows;
}

struct TKillCase {
  uint8_t Version;
  bool Encrypted;
};

TEST(MaintUpgradeKill, KilledAtEveryFileChangeTheTableIsOldOrWholeNew) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::set<std::string> upgradedNames = {"Goods.dat", "Goods.idx", "Goods.blb",
                                               "Goods.dup", "Goods.iup", "Goods.bup"};
  for (const TKillCase c : {TKillCase{2, false}, TKillCase{5, true}}) {
    int kills = 0, oldAfterKill = 0, newAfterKill = 0;
    bool completed = false;
    for (int n = 1; n < 3000 && !completed; ++n) {
      SCOPED_TRACE("version " + std::to_string(c.Version) + " killed at " + std::to_string(n));
      TOldTable oldTable;
      oldTable.Version = c.Version;
      oldTable.Encrypted = c.Encrypted;
      if (c.Version == 5) oldTable.StopWords = StopWords();
      TGoodsFixture f(oldTable);
      const auto before = FolderFiles(f.Folder());
      std::string answer;
      bool killed = false;
      {
        testing::TPeerProcess peer("qdb_upgrade_peer");
        ASSERT_EQ(peer.Send("ping"), "pong") << "the peer qdb_upgrade_peer did not start";
        answer = peer.Send("upgrade\t" + std::to_string(n) + "\t" + f.Folder() + "\tGoods\t" +
                           (c.Encrypted ? oldTable.Password : std::string("-")));
        killed = answer == "EOF" && peer.EndedBySignal(SIGKILL);
      }
      if (answer.rfind("ok", 0) == 0) {
        completed = true;
      } else {
        ASSERT_EQ(answer, "EOF") << "the peer was killed";
        ASSERT_TRUE(killed) << "the peer ended, but not by its own kill";
        ++kills;
      }
      if (!completed && n % 2 == 1) {
        // The next open finishes or undoes what the kill interrupted. An old
        // table then refuses to open as such (12035).
        try {
          f.Table.Open();
          f.Table.Close();
        } catch (const EQdbEngineError& e) {
          EXPECT_EQ(e.ErrorCode(), QDB_OLDVERSION);
        }
        const auto now = FolderFiles(f.Folder());
        if (now == before) {
          ++oldAfterKill;
        } else {
          ++newAfterKill;
          EXPECT_EQ(Names(now), upgradedNames);
          EXPECT_EQ(now.at("Goods.dup"), before.at("Goods.dat"));
          EXPECT_EQ(now.at("Goods.iup"), before.at("Goods.idx"));
          EXPECT_EQ(now.at("Goods.bup"), before.at("Goods.blb"));
          EXPECT_EQ(f.Table.VersionNum(), "4.00");
        }
      }
      // An upgrade now, straight after the kill or after the open, ends in
      // the whole new table.
      if (!completed) f.Table.UpgradeTable();
      EXPECT_EQ(Names(FolderFiles(f.Folder())), upgradedNames);
      EXPECT_EQ(f.Table.VersionNum(), "4.00");
      EXPECT_EQ(ReadGoods(f.Table), Expected());
      EXPECT_TRUE(f.Table.VerifyTable());
      if (HasFailure()) return;
    }
    std::printf("version %d: %d kills, %d old and %d new after the open\n", c.Version, kills, oldAfterKill,
                newAfterKill);
    EXPECT_TRUE(completed) << "no run got through";
    // Kills in the conversion, in the closing repair and in the swap.
    EXPECT_GT(kills, 20);
    EXPECT_GT(oldAfterKill, 5);
    EXPECT_GT(newAfterKill, 0);
  }
}

// The journal of an upgrade (flags 3: keep the old files, under the upgrade
// extensions), committed, with only the data file swapped: the next open
// finishes the swap into the upgrade copies. Written byte for byte as the
// protocol in table_swap.h draws it.
TEST(MaintUpgradeKill, ACommittedUpgradeJournalIsFinishedIntoTheUpgradeCopies) {
  TOldTable oldTable;
  TGoodsFixture f(oldTable);
  f.Table.UpgradeTable();  // Goods now "4.00"; Goods.dup/.iup/.bup the old files
  const auto upgraded = FolderFiles(f.Folder());
  namespace fs = std::filesystem;
  const std::string dir = f.Folder();
  for (const char* ext : {".idx", ".blb"}) fs::rename(f.Path(ext), dir + "991" + ext);
  fs::rename(f.Path(".iup"), f.Path(".idx"));
  fs::rename(f.Path(".bup"), f.Path(".blb"));
  datatest::WriteFileBytes(f.Path(".swap"), {'Q', 'S', 'W', 'J', 2, 3, 3, '9', '9', '1'});
  f.Table.Open();
  f.Table.Close();
  EXPECT_EQ(FolderFiles(f.Folder()), upgraded);
}

}  // namespace
}  // namespace qdb
