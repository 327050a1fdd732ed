// Blob blocks that no record reaches and that are not free: the plain verify
// does not see them, the deep walk reports them, and a repair gives them to
// the free block chain with one line, after which the deep walk counts them
// free, a second repair finds nothing and writes nothing, and new blob values
// take them before the file grows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/maintenance/verify/deep_verify.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb::mainttest {
namespace {

struct TDeepCount {
  int Findings = 0;
  int64_t FreeBlocks = 0;
};

TDeepCount Deep(TPartsTable& t) {
  TTableCoverage coverage;
  TRepairContext context;
  context.VerifyOnly = true;
  context.Coverage = &coverage;
  TDataTable table(t.Engine(), t.Path());
  table.Open(t.Passwords(), true, true, false);
  const int findings = DeepVerifyTable(table, context);
  table.Close();
  return {findings, coverage.FreeBlocks};
}

TEST(MaintOrphanBlocks, ARepairReturnsBlocksNoRecordReachesToTheFreeChain) {
  struct TCase {
    const char* Name;
    void (*Damage)(TPartsTable& t);
    int Orphans;
  };
  const std::vector<TCase> cases = {
      // Slot 5 (deleted) loses its reference: the 70 bytes of its memo in
      // two blocks.
      {"a deleted slot's chain lost",
       [](TPartsTable& t) { t.Patch(t.DataPath(), TPartsTable::SlotOffset(5) + kNotesField, std::vector<uint8_t>(9, 0)); },
       2},
      // Slots 5 and 6 both: 2 + 2 blocks.
      {"two chains lost",
       [](TPartsTable& t) {
         t.Patch(t.DataPath(), TPartsTable::SlotOffset(5) + kNotesField, std::vector<uint8_t>(9, 0));
         // Slot 6 (live) is told its memo is empty (NULL, no reference).
         t.ChangeSlot(6, [](uint8_t* r) { std::fill(r + kNotesField, r + kNotesField + 9, 0); });
       },
       4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPartsTable t;
    t.Create();
    c.Damage(t);
    EXPECT_GE(Deep(t).Findings, c.Orphans);
    const int64_t blobSize = static_cast<int64_t>(datatest::ReadFileBytes(t.BlobPath()).size());

    const TRun repair = t.Repair();
    EXPECT_FALSE(repair.Result);
    ASSERT_FALSE(repair.Lines.empty());
    EXPECT_EQ(repair.Lines.back(), std::to_string(c.Orphans) + " orphan blob blocks returned to the free block chain");
    const TDeepCount after = Deep(t);
    EXPECT_EQ(after.Findings, 0);
    EXPECT_EQ(after.FreeBlocks, c.Orphans);
    const auto repaired = t.Snapshot();
    EXPECT_TRUE(t.Repair().Result) << "a second repair finds nothing";
    EXPECT_EQ(t.Snapshot(), repaired) << "and writes nothing";

    // New memos take the reclaimed blocks: the blob file does not grow.
    TDataTable table(t.Engine(), t.Path());
    table.Open(t.Passwords());
    for (int n = 0; n < c.Orphans / 2; ++n) TPartsTable::Insert(table, 5, "B" + std::to_string(n));
    table.Close();
    EXPECT_EQ(static_cast<int64_t>(datatest::ReadFileBytes(t.BlobPath()).size()), blobSize);
    EXPECT_EQ(Deep(t).Findings, 0);
    EXPECT_TRUE(t.Verify().Result);
  }
}

TEST(MaintOrphanBlocks, ASoundTableHasNoneAndTheRepairLeavesItAsItWas) {
  TPartsTable t;
  t.Create();
  const auto before = t.Snapshot();
  const TRun repair = t.Repair();
  EXPECT_TRUE(repair.Result);
  EXPECT_EQ(repair.Lines, std::vector<std::string>{});
  EXPECT_EQ(t.Snapshot(), before);
}

}  // namespace
}  // namespace qdb::mainttest
