// An exclusive table's caches write blocks early when they run out of clean
// buffers (a batch of the least recently used dirty ones) and share the
// table's budget between its files. Neither may change what the table leaves
// on disk: the same writes under caches of a few buffers, of a few dozen and
// of the whole table give the same data, index and blob files, byte for
// byte, plain and encrypted.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/env/fault_env.h"
#include "engine/record/data_header.h"
#include "engine/table/data_session.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

using namespace cursortest;

constexpr char kPassword[] = "Cache7";
constexpr int kRecords = 2500;

std::vector<uint8_t> RawFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string MemoOf(int item, int round) {
  // From one blob block to several (blocks of 512 bytes).
  const size_t length = static_cast<size_t>(40 + (item * 37 + round * 101) % 1700);
  std::string memo(length, static_cast<char>('a' + (item + round) % 26));
  memo += std::to_string(item);
  return memo;
}

struct TBudgets {
  const char* Name;
  int32_t Data, Index, Blob;  // bytes
};

struct TRun {
  std::vector<uint8_t> Data, Index, Blob;
  uint64_t OsWrites = 0;
  std::string Consistency;
  size_t Records = 0;
};

// The same writes on a fresh exclusive table: inserts in a shuffled order
// (every third with a memo), then updates of descriptions and memos, deletes,
// and inserts that take the freed slots, then the close.
TRun RunWorkload(const TBudgets& budgets, bool encrypted) {
  os::TFaultEnv env;
  os::TScopedEnv scoped(env);
  datatest::TTableDir dir;
  TDataEngine engine;
  engine.Cache.MaxDataBufferSize = budgets.Data;
  engine.Cache.MaxIndexBufferSize = budgets.Index;
  engine.Cache.MaxBlobBufferSize = budgets.Blob;
  engine.Cache.MaxDataBufferCount = engine.Cache.MaxIndexBufferCount = engine.Cache.MaxBlobBufferCount = 1 << 20;
  TDataSession session(engine);
  if (encrypted) session.AddPassword(kPassword);
  TDataDirectory& directory = session.OpenDirectory(dir / "");
  TTableCreateParams params = ItemsTableParams(1024);
  params.Encrypted = encrypted;
  if (encrypted) params.Password = kPassword;
  directory.CreateTable("Items", params);

  TRun run;
  const uint64_t writesBefore = env.Calls(os::TEnvOp::Write);
  {
    TDataCursor cursor(directory);
    TCursorOpenOptions options;
    options.Exclusive = true;
    cursor.OpenCursor("Items", options);
    std::vector<int> order(kRecords);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(20270104);
    std::shuffle(order.begin(), order.end(), random);
    auto description = [](int i, int round) {
      static const char* words[] = {"Window", "door", "Frame", "roof", "Tile", "joist", "brick", "wall"};
      return std::string(words[(i * 7 + round) % 8]) + " " + words[(i * 3 + round * 5) % 8] + " " +
             std::to_string(i * 13 % 997);
    };
    for (int i : order)
      AppendItem(cursor, i / 100 + 1, i % 100 + 1, description(i, 0), (i * 31) % 500, i % 3 == 0 ? MemoOf(i, 0) : "");

    std::vector<uint8_t> r(static_cast<size_t>(cursor.RecordLength()));
    for (int i = 0; i < kRecords; i += 7) {
      EXPECT_TRUE(cursor.FindKey(ItemRecord(cursor, i / 100 + 1, i % 100 + 1, "").data()));
      EXPECT_EQ(cursor.GetCurrentRecord(r.data(), true), 0);
      PutFieldText(Def(cursor, kDescription), r.data(), description(i, 1));
      if (i % 2 == 0) {
        const std::string memo = MemoOf(i, 1);
        cursor.Blobs().OpenBlob(kNotes, r.data(), kBlobOpenReadWrite);
        cursor.Blobs().PutBlob(kNotes, r.data(), 0, static_cast<int32_t>(memo.size()), memo.data());
      }
      cursor.ModifyRecord(r.data());
    }
    for (int i = 5; i < kRecords; i += 11) {
      EXPECT_TRUE(cursor.FindKey(ItemRecord(cursor, i / 100 + 1, i % 100 + 1, "").data()));
      EXPECT_EQ(cursor.GetCurrentRecord(r.data(), true), 0);
      cursor.DeleteRecord(r.data());
    }
    for (int i = 0; i < 150; ++i) AppendItem(cursor, 1000 + i / 50, i % 50 + 1, description(i, 2), i, MemoOf(i, 2));
    cursor.CloseCursor();
  }
  run.OsWrites = env.Calls(os::TEnvOp::Write) - writesBefore;
  const std::string base = dir / "Items";
  run.Data = RawFile(base + engine.Extensions.Data);
  run.Index = RawFile(base + engine.Extensions.Index);
  run.Blob = RawFile(base + engine.Extensions.Blob);
  // The local time of the last header write is the one byte range that may differ.
  if (run.Data.size() >= kDataHdrLastUpdatedOffset + 8)
    std::fill_n(run.Data.begin() + kDataHdrLastUpdatedOffset, 8, uint8_t{0});

  TDataCursor check(directory);
  check.OpenCursor("Items");
  run.Consistency = CheckTableConsistency(check);
  run.Records = Walk(check).size();
  return run;
}

TEST(ExclusiveCache, TinySharedAndWholeTableCachesLeaveTheSameFiles) {
  const TBudgets whole{"whole table", 64 << 20, 64 << 20, 64 << 20};
  const TBudgets cases[] = {
      {"one buffer each", 1, 1, 1},
      {"a few buffers each", 900, 4000, 1800},
      {"a few dozen each", 40 << 10, 40 << 10, 40 << 10},
      // Data and blob caches large enough to lend (more than half a write
      // run), an index cache that borrows from them.
      {"lent to the index", 1 << 20, 16 << 10, 1 << 20},
  };
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const TRun reference = RunWorkload(whole, encrypted);
    ASSERT_EQ(reference.Consistency, "");
    ASSERT_EQ(reference.Records, static_cast<size_t>(kRecords - (kRecords - 5 + 10) / 11 + 150));
    for (const TBudgets& budgets : cases) {
      SCOPED_TRACE(budgets.Name);
      const TRun run = RunWorkload(budgets, encrypted);
      // The small caches wrote blocks before the close, many times over.
      EXPECT_GT(run.OsWrites, reference.OsWrites * 2);
      EXPECT_EQ(run.Consistency, "");
      EXPECT_TRUE(run.Data == reference.Data) << "data file differs";
      EXPECT_TRUE(run.Index == reference.Index) << "index file differs";
      EXPECT_TRUE(run.Blob == reference.Blob) << "blob file differs";
    }
  }
}

}  // namespace
}  // namespace qdb
