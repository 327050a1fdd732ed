// Cursor ranges, find and locate.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/table/data_session.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

using namespace cursortest;
using P = std::vector<std::pair<int32_t, int32_t>>;

// Three jobs of four items each; descriptions "Window 1", "door 2", ...
class CursorFind : public ::testing::Test {
 protected:
  void SetUp() override {
    FDirectory = &FSession.OpenDirectory(FDir / "");
    FDirectory->CreateTable("Items", ItemsTableParams());
    FCursor = std::make_unique<TDataCursor>(*FDirectory);
    FCursor->OpenCursor("Items");
    const char* names[] = {"Window", "door", "Roof", "floor"};
    for (int job = 1; job <= 3; ++job)
      for (int item = 1; item <= 4; ++item)
        AppendItem(*FCursor, job, item, std::string(names[item - 1]) + " " + std::to_string(job), 5 - item);
  }
  std::vector<uint8_t> Key(int32_t job, int32_t item = 0, const std::string& text = {}) {
    return ItemRecord(*FCursor, job, item, text);
  }
  std::vector<uint8_t> Current() {
    std::vector<uint8_t> r(static_cast<size_t>(FCursor->RecordLength()));
    EXPECT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
    return r;
  }
  std::pair<int32_t, int32_t> CurrentKey() {
    const std::vector<uint8_t> r = Current();
    return {IntOf(*FCursor, r, kJobID), IntOf(*FCursor, r, kItemID)};
  }

  datatest::TTableDir FDir;
  TDataEngine FEngine;
  TDataSession FSession{FEngine};
  TDataDirectory* FDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
};

TEST_F(CursorFind, RangesOnPartialKeysAndBeginAboveEnd) {
  const auto two = Key(2);
  FCursor->SetRange(two.data(), 1, two.data(), 1);
  EXPECT_EQ(Walk(*FCursor), (P{{2, 1}, {2, 2}, {2, 3}, {2, 4}}));
  EXPECT_EQ(FCursor->GetRecordCount(), 4);
  ASSERT_TRUE(FCursor->SetToRecordNumber(4));
  EXPECT_EQ(CurrentKey(), std::make_pair(2, 4));
  std::vector<uint8_t> r(static_cast<size_t>(FCursor->RecordLength()));
  EXPECT_EQ(FCursor->GetNextRecord(r.data()), QDB_EOF) << "the range ends the walk";

  // Begin above end: no records.
  const auto three = Key(3), one = Key(1);
  FCursor->SetRange(three.data(), 1, one.data(), 1);
  EXPECT_EQ(FCursor->GetRecordCount(), 0);
  FCursor->SetToBegin();
  EXPECT_EQ(FCursor->GetNextRecord(r.data()), QDB_EOF);
  FCursor->SetToEnd();
  EXPECT_EQ(FCursor->GetPriorRecord(r.data()), QDB_BOF);

  // Open-ended, and over a non-unique index (its keys end with RecordID).
  FCursor->SetRange(three.data(), 1, nullptr, 0);
  EXPECT_EQ(FCursor->GetRecordCount(), 4);
  FCursor->SetIndexName("ByJobOrder");
  EXPECT_FALSE(FCursor->RangeInEffect()) << "choosing an index clears the range";
  FCursor->SetRange(two.data(), 1, two.data(), 1);
  EXPECT_EQ(Walk(*FCursor), (P{{2, 4}, {2, 3}, {2, 2}, {2, 1}})) << "DisplayOrder runs backwards";
  FCursor->ResetRange();
  EXPECT_EQ(FCursor->GetRecordCount(), 12);
}

TEST_F(CursorFind, FindOnPartialKeysAndNearestPastTheEnd) {
  const auto two = Key(2);
  EXPECT_TRUE(FCursor->FindKey(two.data(), 1)) << "one field of a two-field unique index";
  EXPECT_EQ(CurrentKey(), std::make_pair(2, 1));
  const auto nine = Key(9);
  EXPECT_FALSE(FCursor->FindKey(nine.data(), 1));
  EXPECT_TRUE(FCursor->FindNearest(nine.data(), 1)) << "past the last key lands on the last record";
  EXPECT_EQ(CurrentKey(), std::make_pair(3, 4));
  const auto exact = Key(3, 2);
  std::vector<uint8_t> out(static_cast<size_t>(FCursor->RecordLength()));
  EXPECT_TRUE(FCursor->Find(exact.data(), false, out.data(), 0, false));
  EXPECT_EQ(IntOf(*FCursor, out, kItemID), 2);
  const auto missing = Key(2, 7);
  EXPECT_FALSE(FCursor->ExactFind(missing.data()));
  EXPECT_TRUE(FCursor->FindNearest(missing.data())) << "lands on the next key";
  EXPECT_EQ(CurrentKey(), std::make_pair(3, 1));

  // The first characters of a text key, without regard to case.
  FCursor->SetIndexName("ByDescription");
  const auto roof = Key(0, 0, "ROOF 9");
  EXPECT_TRUE(FCursor->Find(roof.data(), false, nullptr, 4, false));
  EXPECT_EQ(TextOf(*FCursor, Current(), kDescription), "Roof 1");
  const auto rooster = Key(0, 0, "Roost");
  EXPECT_FALSE(FCursor->Find(rooster.data(), false, nullptr, 5, false));
}

TEST_F(CursorFind, LocateWithAndWithoutAUsableIndex) {
  std::vector<uint8_t> out(static_cast<size_t>(FCursor->RecordLength()));
  // Through the primary index (JobID, ItemID are its first fields).
  const auto two = Key(2, 3);
  EXPECT_TRUE(FCursor->Locate({kJobID, kItemID}, two.data(), false, 0, out.data()));
  EXPECT_EQ(CurrentKey(), std::make_pair(2, 3));
  // Through "ByDescription" (case-insensitive) while the cursor stays in
  // primary order: the cursor is re-positioned in its own order.
  const auto door = Key(0, 0, "DOOR 3");
  EXPECT_TRUE(FCursor->Locate({kDescription}, door.data(), true, 0, out.data()));
  EXPECT_EQ(CurrentKey(), std::make_pair(3, 2));
  EXPECT_EQ(FCursor->IndexName(), "");
  EXPECT_EQ(FCursor->GetRecordNumber(), 10);
  // Case-sensitive: no index fits, the equality test runs over the records.
  EXPECT_FALSE(FCursor->Locate({kDescription}, door.data(), false, 0, out.data()));
  EXPECT_EQ(CurrentKey(), std::make_pair(3, 2)) << "a failed locate keeps the position";
  const auto exact = Key(0, 0, "door 3");
  EXPECT_TRUE(FCursor->Locate({kDescription}, exact.data(), false, 0, out.data()));
  EXPECT_EQ(CurrentKey(), std::make_pair(3, 2));
  // No index on DisplayOrder: the first match in the cursor's order.
  auto order = Key(0, 0);
  PutFieldInt32(Def(*FCursor, kDisplayOrder), order.data(), 2);
  EXPECT_TRUE(FCursor->Locate({kDisplayOrder}, order.data(), false, 0, out.data()));
  EXPECT_EQ(CurrentKey(), std::make_pair(1, 3));
  // A partial last text field, without regard to case, no index in use.
  auto partial = Key(2, 0, "FLO");
  EXPECT_TRUE(FCursor->Locate({kJobID, kDescription}, partial.data(), true, 3, out.data()));
  EXPECT_EQ(CurrentKey(), std::make_pair(2, 4));
  // A NULL value asks for a NULL field.
  auto none = Key(0, 0);
  PutFieldNull(Def(*FCursor, kDescription), none.data());
  EXPECT_FALSE(FCursor->Locate({kDescription}, none.data(), false));
}

}  // namespace
}  // namespace qdb
