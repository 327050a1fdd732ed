// The fault matrix: every maintenance operation and every record change with
// blobs, run once for each N with the N-th file operation (read, write,
// truncate, rename, flush, create, delete) failing. After each run the
// failure was reported, and the table opens (after a repair where one is
// needed) with every committed record and blob value intact. A verification
// that fails leaves every file byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/env/fault_env.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using mainttest::TPartsTable;
using mainttest::TPartsValues;

using TValues = std::map<int32_t, TPartsValues>;  // by record ID

TValues ById(const std::map<int32_t, TPartsValues>& bySlot) {
  TValues v;
  for (const auto& [slot, values] : bySlot) v[values.ID] = values;
  return v;
}

// The records as the next user finds them: a normal open, or, when that
// fails, after a repair.
TValues Recovered(TPartsTable& t) {
  std::map<int32_t, TPartsValues> records;
  if (ErrorCodeOf([&] { records = t.ReadAll(); }) != 0) {
    t.Repair();
    records = t.ReadAll();
  }
  return ById(records);
}

struct TOperation {
  const char* Name;
  // Returns false when the operation reported a finding (verify and repair
  // report a read that fails on one record as a finding and go on).
  std::function<bool(TPartsTable&)> Run;
  // Whether `after` is an acceptable outcome of a run that failed part-way
  // (`before`: the committed records).
  std::function<bool(const TValues& before, const TValues& after)> Acceptable;
};

bool Same(const TValues& before, const TValues& after) { return before == after; }

bool WithTable(TPartsTable& t, bool exclusive, const std::function<void(TDataTable&)>& f) {
  TDataTable table(t.Engine(), t.Path());
  table.Open({}, exclusive);
  try {
    f(table);
  } catch (...) {
    try {
      table.Close();
    } catch (...) {
    }
    throw;
  }
  table.Close();
  return true;
}

TEST(MaintFaultMatrix, EveryOperationSurvivesAFaultAtEveryFileOperation) {
  const TPartsValues added{7, "A9", 90, mainttest::NotesText(9)};
  const std::vector<TOperation> operations = {
      {"verify", [](TPartsTable& t) { return t.Verify().Result; }, Same},
      {"repair", [](TPartsTable& t) { return t.Repair().Result; }, Same},
      {"repair with a forced rebuild",
       [](TPartsTable& t) {
         TRepairOptions o;
         o.ForceIndexRebuild = true;
         return t.Repair(o).Result;
       },
       Same},
      {"optimize",
       [](TPartsTable& t) { return WithTable(t, true, [](TDataTable& table) { OptimizeTable(table, {}); }); }, Same},
      {"empty",
       [](TPartsTable& t) { return WithTable(t, true, [](TDataTable& table) { EmptyTable(table, true); }); },
       [](const TValues& before, const TValues& after) { return after == before || after.empty(); }},
      {"insert with a memo",
       [](TPartsTable& t) { return WithTable(t, false, [](TDataTable& table) { TPartsTable::Insert(table, 9); }); },
       [added](const TValues& before, const TValues& after) {
         TValues with = before;
         with[added.ID] = added;
         return after == before || after == with;
       }},
      {"delete with a memo",
       [](TPartsTable& t) { return WithTable(t, false, [](TDataTable& table) { table.DeleteRecord(2); }); },
       [](const TValues& before, const TValues& after) {
         TValues without = before;
         without.erase(2);
         return after == before || after == without;
       }},
  };
  for (const TOperation& op : operations) {
    int64_t nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE(std::string(op.Name) + ", failing operation " + std::to_string(nth));
      TPartsTable t;
      t.Create();
      const TValues before = ById(t.ReadAll());
      const auto files = t.Snapshot();
      os::TFaultEnv env;
      env.FailNthAny(nth);
      bool failed = false;
      {
        os::TScopedEnv scoped(env);
        try {
          failed = !op.Run(t);
        } catch (const EQdbEngineError&) {
          failed = true;
        }
      }
      if (!env.Fired()) {
        EXPECT_FALSE(failed);
        break;
      }
      EXPECT_TRUE(failed) << "the failure is reported";
      if (std::string(op.Name) == "verify") {
        EXPECT_EQ(t.Snapshot(), files);
      }
      const TValues after = Recovered(t);
      EXPECT_TRUE(op.Acceptable(before, after)) << after.size() << " records";
      if (HasFailure()) return;
    }
    EXPECT_GT(nth, 3) << op.Name;
  }
}

}  // namespace
}  // namespace qdb
