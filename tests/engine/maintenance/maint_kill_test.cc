// A real child process runs optimize or repair on a table and is killed
// (SIGKILL) before its N-th file change, for every N: afterwards the table
// opens under its name (an interrupted optimize is finished or undone by the
// open), verifies (after a repair when a repair was killed) and holds every
// record and blob value it had, with no temporary files left.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/lock/peer_process.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using mainttest::TPartsTable;
using mainttest::TPartsValues;

std::vector<TPartsValues> Values(TPartsTable& t) { return mainttest::RecordsById(t); }
std::set<std::string> Folder(const TPartsTable& t) { return mainttest::FolderNames(t); }

struct TKillCase {
  const char* Command;
  int Flag;
  bool RepairAfterwards;
};

TEST(MaintKill, KilledAtEveryFileChangeTheTableSurvives) {
  ::signal(SIGPIPE, SIG_IGN);  // the peer's pipe may be gone when it is told to quit
  const std::vector<TKillCase> cases = {
      {"optimize", 1, false}, {"optimize", 0, false}, {"repair", 0, true}, {"repair", 1, true}};
  const std::set<std::string> tableFiles = {"Parts.dat", "Parts.idx", "Parts.blb"};
  for (const TKillCase& c : cases) {
    int kills = 0;
    for (int n = 1; n < 2000; ++n) {
      SCOPED_TRACE(std::string(c.Command) + " " + std::to_string(c.Flag) + " killed at " + std::to_string(n));
      TPartsTable t;
      t.Create();
      const auto before = Values(t);
      // A plain repair of a sound table writes nothing: give it damage that
      // costs no record (a wrong record count, a lost index root), so that
      // it rewrites headers and rebuilds the indexes.
      if (std::string(c.Command) == "repair" && c.Flag == 0) {
        t.PatchInt32(t.DataPath(), static_cast<int64_t>(kDataHdrRecordCountOffset), 99);
        t.PatchInt32(t.IndexPath(), static_cast<int64_t>(kIdxHdrRootPagesOffset) + 4 * 2, 0);
      }
      std::string answer;
      bool killed = false;
      {
        testing::TPeerProcess peer("qdb_maint_peer");
        answer = peer.Send(std::string(c.Command) + " " + t.Path() + " " + std::to_string(n) + " " +
                           std::to_string(c.Flag));
        killed = answer == "EOF" && peer.EndedBySignal(SIGKILL);
      }
      if (c.RepairAfterwards) t.Repair();
      EXPECT_EQ(Values(t), before);
      std::set<std::string> folder = Folder(t);
      for (const char* backup : {"Parts.dbk", "Parts.ibk", "Parts.bbk"}) folder.erase(backup);
      EXPECT_EQ(folder, tableFiles);
      EXPECT_TRUE(t.Verify().Result);
      if (HasFailure()) return;
      if (answer.rfind("ok", 0) == 0) break;
      ASSERT_EQ(answer, "EOF") << "the peer was killed";
      ASSERT_TRUE(killed) << "the peer ended, but not by its own kill";
      ++kills;
    }
    EXPECT_GT(kills, 3) << c.Command;
  }
}

}  // namespace
}  // namespace qdb
