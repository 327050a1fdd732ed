// Optimize under failure: a fault at any file operation of an optimize
// (the copy, the closes, the swap) is reported, and the table then opens
// under its name with every record and blob value it had, without leftover
// temporary files; an index walk that misses a record is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/core/temporary_name.h"
#include "engine/env/fault_env.h"
#include "engine/index/index_tree.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "engine/table/table_swap.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using mainttest::TPartsTable;
using mainttest::TPartsValues;

// The records by ID (an optimize moves them to other slots).
std::vector<TPartsValues> Values(TPartsTable& t) { return mainttest::RecordsById(t); }
std::set<std::string> Folder(const TPartsTable& t) { return mainttest::FolderNames(t); }

uint16_t OptimizeParts(TPartsTable& t, bool keepBackups) {
  return ErrorCodeOf([&] {
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, true);
    TOptimizeOptions o;
    o.SuppressBackups = !keepBackups;
    OptimizeTable(table, o);
  });
}

TEST(MaintSwap, AFaultAtAnyFileOperationOfOptimizeLosesNothing) {
  const std::set<std::string> tableFiles = {"Parts.dat", "Parts.idx", "Parts.blb"};
  const std::set<std::string> withBackups = {"Parts.dat", "Parts.idx", "Parts.blb",
                                             "Parts.dbk", "Parts.ibk", "Parts.bbk"};
  for (const bool keepBackups : {true, false}) {
    int64_t nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE("backups " + std::to_string(keepBackups) + ", failing operation " + std::to_string(nth));
      TPartsTable t;
      t.Create();
      const auto before = Values(t);
      os::TFaultEnv env;
      env.FailNthAny(nth);
      uint16_t code = 0;
      {
        os::TScopedEnv scoped(env);
        code = OptimizeParts(t, keepBackups);
      }
      if (!env.Fired()) {
        EXPECT_EQ(code, 0);
        break;
      }
      EXPECT_NE(code, 0) << "the failure is reported";
      // The next open finishes or undoes the rewrite.
      EXPECT_EQ(Values(t), before);
      const std::set<std::string> folder = Folder(t);
      EXPECT_TRUE(folder == tableFiles || (keepBackups && folder == withBackups))
          << "no temporary table or journal is left";
      EXPECT_TRUE(t.Verify().Result);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(nth, 20) << "the matrix reached the swap";
  }
}

TEST(MaintSwap, AnInterruptedSwapIsFinishedByTheNextOpen) {
  // The state a crash leaves after the commit: the journal committed, the
  // data file already swapped, index and blob file not yet.
  TPartsTable t;
  t.Create();
  const auto before = Values(t);
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, true);
    OptimizeTable(table, {});  // leaves backups; the live table is the rewritten one
  }
  const std::string dir = std::filesystem::path(t.Path()).parent_path().string() + "/";
  // Build the interrupted state from the files: fresh "990" = the rewritten
  // table, the table = the backups (the old table).
  for (const char* ext : {".dat", ".idx", ".blb"}) std::filesystem::rename(t.Path() + ext, dir + "990" + ext);
  std::filesystem::rename(t.Path() + ".dbk", t.Path() + ".dat");
  std::filesystem::rename(t.Path() + ".ibk", t.Path() + ".idx");
  std::filesystem::rename(t.Path() + ".bbk", t.Path() + ".blb");
  // The data file moved already: old data file a backup, fresh data file in place.
  std::filesystem::rename(t.Path() + ".dat", t.Path() + ".dbk");
  std::filesystem::rename(dir + "990.dat", t.Path() + ".dat");
  const std::vector<uint8_t> journal = {'Q', 'S', 'W', 'J', 2, 1, 3, '9', '9', '0'};
  datatest::WriteFileBytes(RewriteJournalPath(t.Path()), journal);
  EXPECT_EQ(Values(t), before);
  EXPECT_EQ(Folder(t), (std::set<std::string>{"Parts.dat", "Parts.idx", "Parts.blb", "Parts.dbk", "Parts.ibk",
                                              "Parts.bbk"}));
  EXPECT_TRUE(t.Verify().Result);
}

TEST(MaintSwap, ALiveRewriteRefusesOtherOpensAndAnAbandonedOneIsRemoved) {
  TPartsTable t;
  t.Create();
  const auto files = t.Snapshot();
  const std::string dir = std::filesystem::path(t.Path()).parent_path().string() + "/";
  {
    TTableRewrite rewrite(t.Engine(), t.Path(), dir + "12340", "Parts", false, true);
    rewrite.Begin();
    datatest::WriteFileBytes(dir + "12340.dat", {1, 2, 3});
    EXPECT_EQ(ErrorCodeOf([&] { t.ReadAll(); }), QDB_OSEACCES) << "the table is being rewritten";
  }
  EXPECT_EQ(Folder(t), (std::set<std::string>{"Parts.dat", "Parts.idx", "Parts.blb"}));
  // A journal of a rewrite that died while building: its fresh files go at the next open.
  datatest::WriteFileBytes(RewriteJournalPath(t.Path()), {'Q', 'S', 'W', 'J', 1, 0, 5, '1', '2', '3', '4', '1'});
  datatest::WriteFileBytes(dir + "12341.dat", {1, 2, 3});
  datatest::WriteFileBytes(dir + "12341.idx", {1, 2, 3});
  datatest::WriteFileBytes(dir + "55550.dat", {1, 2, 3});  // not named by the journal: stays
  EXPECT_EQ(t.ReadAll().size(), 5u);
  EXPECT_EQ(Folder(t), (std::set<std::string>{"Parts.dat", "Parts.idx", "Parts.blb", "55550.dat"}));
  EXPECT_EQ(t.Snapshot(), files);
}

// A journal of a rewrite that died while building names its fresh table as
// the build that wrote it named it: five digits of the thread's identifier
// and a counter (older builds) or the whole identifier and the process's
// number (temporary_name.h). Either way its fresh files go at the next open,
// and only they.
TEST(MaintSwap, AnAbandonedRewriteOfEitherNameFormIsRemoved) {
  SetNextTemporaryNumberForTesting(12);
  for (const bool older : {true, false}) {
    TPartsTable t;
    t.Create();
    const auto files = t.Snapshot();
    const std::string dir = std::filesystem::path(t.Path()).parent_path().string() + "/";
    const std::string fresh = older ? std::string("14270") + "3" : FreshTableName(t.Engine(), dir, false);
    SCOPED_TRACE(fresh);
    ASSERT_EQ(fresh.find_first_not_of("0123456789"), std::string::npos);
    std::vector<uint8_t> journal = {'Q', 'S', 'W', 'J', 1, 0, static_cast<uint8_t>(fresh.size())};
    journal.insert(journal.end(), fresh.begin(), fresh.end());
    datatest::WriteFileBytes(RewriteJournalPath(t.Path()), journal);
    for (const char* ext : {".dat", ".idx", ".blb"}) datatest::WriteFileBytes(dir + fresh + ext, {1, 2, 3});
    datatest::WriteFileBytes(dir + "142704.dat", {1, 2, 3});  // not named by the journal: stays
    EXPECT_EQ(JournalledFreshTables(dir), std::vector<std::string>{fresh});
    EXPECT_EQ(t.ReadAll().size(), 5u);
    EXPECT_EQ(Folder(t), (std::set<std::string>{"Parts.dat", "Parts.idx", "Parts.blb", "142704.dat"}));
    EXPECT_EQ(t.Snapshot(), files);
  }
}

TEST(MaintSwap, OptimizeRefusesAnIndexWalkThatMissesARecord) {
  TPartsTable t;
  t.Create();
  // The primary index loses the key of slot 3 (a stale index).
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, true, false, false);
    std::vector<uint8_t> record(table.RecordLength());
    table.ReadRecord(3, record.data());
    TIndexFile& index = table.IndexFile();
    std::vector<uint8_t> key(index.Layout(kPrimaryIndexSlot).KeySize());
    index.BuildKey(kPrimaryIndexSlot, record.data(), key.data());
    TIndexTree(index, kPrimaryIndexSlot).Delete(key.data(), 3);
    table.Close();
  }
  const auto files = t.Snapshot();
  EXPECT_EQ(OptimizeParts(t, false), QDB_INDEXCORRUPT);
  EXPECT_EQ(t.Snapshot(), files) << "the source files are as they were";
  EXPECT_EQ(Folder(t), (std::set<std::string>{"Parts.dat", "Parts.idx", "Parts.blb"}));
  TRepairOptions rebuild;
  rebuild.ForceIndexRebuild = true;
  t.Repair(rebuild);
  EXPECT_EQ(OptimizeParts(t, false), 0);
  EXPECT_EQ(t.ReadAll().size(), 5u);
}

}  // namespace
}  // namespace qdb
