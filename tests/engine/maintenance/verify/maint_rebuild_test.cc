// The index rebuild and the verify comparison through temporary files: with a
// sort budget of 4 KB per index the keys of 600 records are sorted in many
// runs and merged, and everything the runs report and write is what the
// in-memory sort gives: the same log lines and progress, byte-identical index
// files, a duplicate of a unique index found and deleted, and (for an
// encrypted table, whose runs are enciphered) a sound table afterwards.
// Also: the narrow caches of verify and repair change no line and no byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/index/index_tree.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/record/data_header.h"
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

// Between the two budgets, 64 KB: the keys of 600 records do not fit but
// their fingerprints do, so a verification keeps fingerprints and reads the
// records again for the full keys wherever the walk leaves a doubt. Each
// damage gives the lines and the result of the other two budgets, and the
// verification writes nothing.
TEST(MaintRebuild, AVerifyOnFingerprintsReportsWhatTheFullKeysDo) {
  struct TCase {
    const char* Name;
    std::function<void(TPartsTable&)> Damage;
    bool Sound;
  } cases[] = {
      {"a sound table", [](TPartsTable&) {}, true},
      {"a duplicate in a unique index",
       [](TPartsTable& t) {
         t.ChangeSlot(400, [](uint8_t* r) {
           std::memset(r + mainttest::kCodeField + 1, 0, 11);
           std::memcpy(r + mainttest::kCodeField + 1, "A2", 2);
         });
       },
       false},
      {"a record ID met before (the verification gives a new one)",
       [](TPartsTable& t) { t.ChangeSlot(300, [](uint8_t* r) { PutInt32LE(r + kRecordIDOffset, 2); }); }, false},
      {"a changed key field", [](TPartsTable& t) { t.ChangeSlot(123, [](uint8_t* r) { r[mainttest::kQtyField + 1] ^= 1; }); },
       false},
      {"an index entry missing",
       [](TPartsTable& t) {
         TDataTable table(t.Engine(), t.Path());
         table.Open({}, true);
         std::vector<uint8_t> record(table.RecordLength()), key(table.IndexFile().Layout(2).KeySize());
         table.ReadRecord(250, record.data());
         table.IndexFile().BuildKey(2, record.data(), key.data());
         TIndexTree(table.IndexFile(), 2).Delete(key.data(), 250);
         table.Close();
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TRun> runs;
    for (const int64_t budget : {kDefaultSortMemory, int64_t{64} << 10, int64_t{1}}) {
      TPartsTable t;
      t.SortMemory = budget;
      Fill(t, false);
      c.Damage(t);
      const auto damaged = t.Snapshot();
      runs.push_back(t.Verify());
      EXPECT_TRUE(t.Snapshot() == damaged) << "a verification writes nothing";
    }
    EXPECT_EQ(runs[0].Result, c.Sound);
    for (size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].Result, runs[0].Result);
      EXPECT_EQ(runs[i].AllLines.size(), runs[0].AllLines.size());
      EXPECT_EQ(runs[i].Lines, runs[0].Lines);
    }
  }
}

// Verify and repair keep a narrow index cache (and verify a narrow blob
// cache) for the run however large the engine's budgets are: the pages a run
// is done with are recycled, and those a rebuild has finished go to the file
// as it moves on instead of at the close. None of that may change a line, a
// result or a byte: a table whose index is larger than the narrow cache gives
// with budgets of 64 MB what it gives with the engine's default budgets, and
// the caches are back at their budgets after the run.
TEST(MaintRebuild, WideCachesReportAndWriteWhatTheDefaultCachesDo) {
  constexpr int kLargeRecords = 8000;
  struct TCase {
    const char* Name;
    bool WithDuplicate;
    bool Force;
  } cases[] = {
      {"a duplicate in a unique index", true, false},
      {"a forced rebuild of a sound table", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    struct TResult {
      TRun Verify, Repair, VerifyAfter;
      std::map<std::string, std::vector<uint8_t>> Files;
    };
    std::vector<TResult> results;
    for (const bool wide : {false, true}) {
      TPartsTable t;
      if (wide) {
        TCacheBudgets& cache = t.Engine().Cache;
        cache.MaxDataBufferSize = cache.MaxIndexBufferSize = cache.MaxBlobBufferSize = 64 << 20;
        cache.MaxDataBufferCount = cache.MaxIndexBufferCount = cache.MaxBlobBufferCount = 1 << 20;
      }
      t.Create();
      {
        TDataTable table(t.Engine(), t.Path());
        table.Open({}, true);  // exclusive: written at the close
        // Notes of 30 to 220 bytes keep the blob file near 2 MB.
        for (int n = mainttest::kPartsSlots + 1; n <= kLargeRecords; ++n)
          TPartsTable::Insert(table, n % 20 + 1, "C" + std::to_string(n));
        table.Close();
      }
      if (c.WithDuplicate)
        t.ChangeSlot(4000, [](uint8_t* r) {
          std::memset(r + mainttest::kCodeField + 1, 0, 11);
          std::memcpy(r + mainttest::kCodeField + 1, "A2", 2);
        });
      for (const std::string& path : {t.IndexPath(), t.BlobPath()})
        ASSERT_GT(std::filesystem::file_size(path), static_cast<uintmax_t>(TNarrowScanCaches::kBytes)) << path;
      TResult r;
      const auto before = t.Snapshot();
      r.Verify = t.Verify();
      EXPECT_TRUE(t.Snapshot() == before) << "a verification writes nothing";
      TRepairOptions options;
      options.ForceIndexRebuild = c.Force;
      r.Repair = t.Repair(options);
      r.VerifyAfter = t.Verify();
      EXPECT_TRUE(r.VerifyAfter.Result);
      // The data header's time of the last write is the one byte range that
      // may differ between the two runs.
      std::vector<uint8_t> data = datatest::ReadFileBytes(t.DataPath());
      std::fill_n(data.begin() + kDataHdrLastUpdatedOffset, 8, 0);
      r.Files = {{"data", std::move(data)},
                 {"index", datatest::ReadFileBytes(t.IndexPath())},
                 {"blob", datatest::ReadFileBytes(t.BlobPath())}};
      if (wide) {
        // Back at the budgets: a table opened after the run caches as before.
        TDataTable table(t.Engine(), t.Path());
        table.Open({}, true, true);
        const int32_t budget = table.IndexFile().Capacity();
        TRepairContext context;
        TRepairOptions verify;
        verify.VerifyOnly = true;
        EXPECT_TRUE(RepairTable(table, context, verify));
        EXPECT_EQ(table.IndexFile().Capacity(), budget);
        EXPECT_GT(budget, static_cast<int32_t>(TNarrowScanCaches::kBytes / 4096));
        table.Close();
      }
      results.push_back(std::move(r));
    }
    EXPECT_EQ(results[1].Verify.Result, results[0].Verify.Result);
    EXPECT_EQ(results[1].Verify.Lines, results[0].Verify.Lines);
    EXPECT_EQ(results[1].Repair.Lines, results[0].Repair.Lines);
    EXPECT_EQ(results[1].Repair.Progress, results[0].Repair.Progress);
    for (const auto& [name, bytes] : results[0].Files)
      EXPECT_TRUE(results[1].Files.at(name) == bytes) << name << " files differ";
  }
}

}  // namespace
}  // namespace qdb
