// A real child process (tests/helpers/qdb_salvage_peer.cc) salvages an
// encrypted table whose FieldCount is damaged and is killed (SIGKILL) before
// its N-th file change, for every N: afterwards the folder holds the damaged
// table as it was, or (once the swap had committed) the salvaged one, which
// the next open finishes; in both cases a new salvage gets every record back.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "engine/table/table_swap.h"
#include "tests/engine/lock/peer_process.h"
#include "tests/engine/maintenance/salvage/salvage_test_support.h"

namespace qdb::salvagetest {
namespace {

TEST(MaintSalvageKill, KilledAtEveryFileChangeTheTableIsAsItWasOrSalvaged) {
  ::signal(SIGPIPE, SIG_IGN);
  int kills = 0, asItWas = 0, salvaged = 0;
  for (int n = 1; n < 2000; ++n) {
    SCOPED_TRACE("killed at " + std::to_string(n));
    TSalvageCase c(true);
    const auto records = c.Contents();
    std::vector<uint8_t> file = datatest::ReadFileBytes(c.DataPath());
    LayoutDamages()[0].Apply(c, file);
    datatest::WriteFileBytes(c.DataPath(), file);
    const auto damaged = FolderBytes(c.Folder());
    std::string answer;
    bool killed = false;
    {
      testing::TPeerProcess peer("qdb_salvage_peer");
      ASSERT_EQ(peer.Send("ping"), "pong") << "the peer qdb_salvage_peer did not start";
      answer = peer.Send("salvage\t" + std::to_string(n) + "\t" + c.Folder() + "\tParts\t" + c.Reference() +
                         "\tParts7pw");
      killed = answer == "EOF" && peer.EndedBySignal(SIGKILL);
    }
    if (answer.rfind("ok", 0) == 0) {
      EXPECT_EQ(c.Contents(), records);
      break;
    }
    ASSERT_TRUE(killed) << answer;
    ++kills;
    // What the next open of the table does first.
    RecoverTableRewrite(c.DataEngine(), c.Path(), c.Name());
    if (FolderBytes(c.Folder()) == damaged) {
      ++asItWas;
    } else {
      ++salvaged;
      EXPECT_EQ(c.Contents(), records);
      for (const auto& [name, bytes] : FolderBytes(c.Folder())) EXPECT_EQ(name.rfind("Parts.", 0), 0u) << name;
    }
    // Either way a salvage now brings every record back.
    c.Table.SalvageTable(c.Reference());
    EXPECT_EQ(c.Contents(), records);
    if (HasFailure()) return;
  }
  EXPECT_GT(asItWas, 5);
  EXPECT_GT(salvaged, 0);
  EXPECT_EQ(kills, asItWas + salvaged);
}

}  // namespace
}  // namespace qdb::salvagetest
