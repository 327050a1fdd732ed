// When a shared table's writes reach the disk: the OS flushes that the table
// asks for, counted through the engine's environment. With the session's
// ForceBufferFlush every insert, update and delete is followed by an OS flush
// of the table's files; without it a write asks for none, and the cursor's
// FlushOSBuffers or a commit that is told to does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/env/fault_env.h"
#include "engine/table/data_session.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

using namespace cursortest;

class TableFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    FDirectory = &FSession.OpenDirectory(FDir / "");
    FDirectory->CreateTable("Items", ItemsTableParams());
    FCursor = std::make_unique<TDataCursor>(*FDirectory);
    FCursor->OpenCursor("Items");  // shared
    ASSERT_TRUE(FCursor->Table().HasBlobFile());
  }
  void TearDown() override { FCursor.reset(); }
  uint64_t Flushes() const { return FEnv.Calls(os::TEnvOp::Flush); }
  // The OS flushes that `write` asks for.
  template <typename Fn>
  uint64_t FlushesOf(Fn&& write) {
    const uint64_t before = Flushes();
    write();
    return Flushes() - before;
  }

  os::TFaultEnv FEnv;
  os::TScopedEnv FScoped{FEnv};
  datatest::TTableDir FDir;
  TDataEngine FEngine;
  TDataSession FSession{FEngine};
  TDataDirectory* FDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
};

// One OS flush of each of the table's three files.
constexpr uint64_t kTableFiles = 3;

TEST_F(TableFlush, ForceBufferFlushFlushesAfterEveryWriteAndOnlyThen) {
  int32_t item = 0;
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "ForceBufferFlush on" : "ForceBufferFlush off");
    FSession.FForceBufferFlush = force;
    const uint64_t perWrite = force ? kTableFiles : 0;
    EXPECT_EQ(FlushesOf([&] { AppendItem(*FCursor, 1, ++item, "Plain"); }), perWrite) << "insert";
    EXPECT_EQ(FlushesOf([&] { AppendItem(*FCursor, 1, ++item, "With memo", 0, "a memo"); }), perWrite)
        << "insert with a memo";
    std::vector<uint8_t> r(static_cast<size_t>(FCursor->RecordLength()));
    ASSERT_TRUE(FCursor->FindKey(ItemRecord(*FCursor, 1, item, "").data()));
    ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
    ASSERT_EQ(FCursor->GetCurrentRecord(r.data(), true), 0);
    PutFieldText(Def(*FCursor, kDescription), r.data(), "Changed");
    EXPECT_EQ(FlushesOf([&] { FCursor->ModifyRecord(r.data()); }), perWrite) << "update";
    ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
    // A delete writes twice: the freed slot, then its memo cut to empty.
    EXPECT_EQ(FlushesOf([&] { FCursor->DeleteRecord(r.data()); }), 2 * perWrite) << "delete";
    // Asked for by the caller: needed only when the writes did not do it.
    EXPECT_EQ(FlushesOf([&] { FCursor->FlushOSBuffers(); }), force ? 0 : kTableFiles) << "FlushOSBuffers";
    // Reads ask for nothing.
    EXPECT_EQ(FlushesOf([&] { (void)Walk(*FCursor); }), 0u) << "reads";
  }
  FCursor->SetIndexPosition(kPrimaryIndexSlot);
  EXPECT_EQ(Walk(*FCursor), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 3}}))
      << "what the writes left";
}

// A commit writes the transaction's changes; it asks the OS to flush once
// per file when told to or with ForceBufferFlush, and never twice.
TEST_F(TableFlush, ACommitAsksTheOSOnceWhenToldToOrForced) {
  struct TCase {
    bool Force;
    bool ForceOsFlush;
    uint64_t Expected;
  };
  const TCase cases[] = {{false, false, 0}, {false, true, kTableFiles}, {true, false, kTableFiles},
                         {true, true, kTableFiles}};
  int32_t item = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("ForceBufferFlush ") + (c.Force ? "on" : "off") + ", commit forcing " +
                 (c.ForceOsFlush ? "on" : "off"));
    FSession.FForceBufferFlush = c.Force;
    FDirectory->StartTransaction();
    EXPECT_EQ(FlushesOf([&] {
                AppendItem(*FCursor, 2, ++item, "In a transaction");
                AppendItem(*FCursor, 2, ++item, "In a transaction");
              }),
              0u)
        << "inside the transaction nothing is written";
    EXPECT_EQ(FlushesOf([&] { FDirectory->Commit(true, c.ForceOsFlush); }), c.Expected);
  }
  EXPECT_EQ(FCursor->GetTotalRecordCount(), item);
}

}  // namespace
}  // namespace qdb
