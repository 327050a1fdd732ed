// The index rebuild and the verify comparison through temporary files: with a
// sort budget of 4 KB per index the keys of 600 records are sorted in many
// runs and merged, and everything the runs report and write is what the
// in-memory sort gives: the same log lines and progress, byte-identical index
// files, a duplicate of a unique index found and deleted, and (for an
// encrypted table, whose runs are enciphered) a sound table afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using mainttest::TPartsTable;
using mainttest::TRun;

constexpr int kRecords = 600;

void Fill(TPartsTable& t, bool withDuplicate) {
  t.Create();
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open(t.Passwords());
    for (int n = mainttest::kPartsSlots + 1; n <= kRecords; ++n) TPartsTable::Insert(table, n);
    table.Close();
  }
  // Slot 400 takes the code of slot 2 in the unique index "ByCode".
  if (withDuplicate)
    t.ChangeSlot(400, [](uint8_t* r) {
      std::memset(r + mainttest::kCodeField + 1, 0, 11);
      std::memcpy(r + mainttest::kCodeField + 1, "A2", 2);
    });
}

struct TOutcome {
  TRun Verify, Repair, VerifyAfter;
  std::vector<uint8_t> Index;
};

TOutcome Outcome(int64_t sortMemory, const std::string& password, bool withDuplicate, bool force) {
  TPartsTable t;
  t.Password = password;
  t.SortMemory = sortMemory;
  Fill(t, withDuplicate);
  TOutcome o;
  o.Verify = t.Verify();
  TRepairOptions options;
  options.ForceIndexRebuild = force;
  o.Repair = t.Repair(options);
  o.VerifyAfter = t.Verify();
  o.Index = datatest::ReadFileBytes(t.IndexPath());
  return o;
}

TEST(MaintRebuild, ATinySortBudgetReportsAndWritesWhatTheInMemorySortDoes) {
  struct TCase {
    const char* Name;
    std::string Password;
    bool WithDuplicate;
    bool Force;
  } cases[] = {
      {"a duplicate in a unique index", "", true, false},
      {"a forced rebuild of a sound table", "", false, true},
      {"a forced rebuild of an encrypted table", "secret7", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutcome wide = Outcome(kDefaultSortMemory, c.Password, c.WithDuplicate, c.Force);
    const TOutcome tiny = Outcome(1, c.Password, c.WithDuplicate, c.Force);  // raised to the 4 KB minimum
    EXPECT_EQ(tiny.Verify.Lines, wide.Verify.Lines);
    EXPECT_EQ(tiny.Verify.Result, wide.Verify.Result);
    EXPECT_EQ(tiny.Repair.Lines, wide.Repair.Lines);
    EXPECT_EQ(tiny.Repair.Progress, wide.Repair.Progress);
    EXPECT_TRUE(tiny.Index == wide.Index) << "index files differ";
    EXPECT_TRUE(tiny.VerifyAfter.Result);
    EXPECT_TRUE(wide.VerifyAfter.Result);
    if (c.WithDuplicate) {
      EXPECT_EQ(tiny.Verify.Lines, std::vector<std::string>{"Indexes do not match record data and are invalid"});
      EXPECT_EQ(tiny.Repair.Lines,
                (std::vector<std::string>{
                    "Indexes do not match record data and are invalid, starting to fix indexes",
                    "Error rebuilding index keys for physical record # 400 (logical record ID of 401), error fixed but "
                    "physical record deleted",
                    "Invalid indexes fixed", "Invalid total record count of 599, error fixed"}));
    } else {
      EXPECT_TRUE(tiny.Verify.Result);
      EXPECT_EQ(tiny.Repair.Result, true);
    }
  }
}

}  // namespace
}  // namespace qdb
