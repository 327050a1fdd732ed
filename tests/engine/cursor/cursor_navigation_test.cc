// Cursor positioning: both ends, index and physical order, choosing an
// index, logical record numbers and set to record number on a deep tree,
// bookmarks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/table/data_session.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

using namespace cursortest;
using datatest::ErrorCodeOf;

// Each test starts with a newly created Items table and one cursor open on it. SetUp calls Open,
// the tests append rows through the support helpers, move the cursor, and check both the returned
// status and the record image. The image is a caller-owned buffer of RecordLength bytes that the
// moves fill. Tests depend on where the previous call left the cursor, so the order of statements
// inside a test matters.
class CursorNavigation : public ::testing::Test {
 protected:
  void Open(int32_t pageSize = 4096, bool exclusive = false) {
    FDirectory = &FSession.OpenDirectory(FDir / "");
    FDirectory->CreateTable("Items", ItemsTableParams(pageSize));
    FCursor = std::make_unique<TDataCursor>(*FDirectory);
    TCursorOpenOptions options;
    options.Exclusive = exclusive;
    FCursor->OpenCursor("Items", options);
  }
  void SetUp() override { Open(); }
  std::vector<uint8_t> Image() { return std::vector<uint8_t>(static_cast<size_t>(FCursor->RecordLength())); }
  static bool AllZero(const std::vector<uint8_t>& r) {
    return std::all_of(r.begin(), r.end(), [](uint8_t b) { return b == 0; });
  }

  // Members are destroyed in reverse order: the cursor goes first, then the session, the engine
  // and last the directory on disk. FDirectory is only a pointer to what FSession opened and is
  // not deleted here.
  datatest::TTableDir FDir;
  TDataEngine FEngine;
  TDataSession FSession{FEngine};
  TDataDirectory* FDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
};

TEST_F(CursorNavigation, BothEndsReportTheirStatusWithAClearedImage) {
  std::vector<uint8_t> r = Image();
  EXPECT_EQ(FCursor->GetNextRecord(r.data()), QDB_EOF) << "empty table";
  for (int i = 1; i <= 3; ++i) AppendItem(*FCursor, 1, i, "Item");
  // An append leaves the cursor on the new record, so the walk has to be rewound first.
  FCursor->SetToBegin();
  // The 0xAB fill proves that the failing move itself clears the image; a new buffer would be zero
  // anyway.
  r.assign(r.size(), 0xAB);
  EXPECT_EQ(FCursor->GetPriorRecord(r.data()), QDB_BOF);
  EXPECT_TRUE(AllZero(r));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(FCursor->GetNextRecord(r.data()), 0);
    EXPECT_EQ(IntOf(*FCursor, r, kItemID), i);
  }
  r.assign(r.size(), 0xAB);
  EXPECT_EQ(FCursor->GetNextRecord(r.data()), QDB_EOF);
  EXPECT_TRUE(AllZero(r)) << "past the last record the image is all zero";
  EXPECT_EQ(FCursor->GetCurrentRecord(r.data()), QDB_EOF);
  ASSERT_EQ(FCursor->GetPriorRecord(r.data()), 0) << "from the end, back onto the last record";
  EXPECT_EQ(IntOf(*FCursor, r, kItemID), 3);
  FCursor->SetToEnd();
  ASSERT_EQ(FCursor->GetPriorRecord(r.data()), 0);
  EXPECT_EQ(IntOf(*FCursor, r, kItemID), 3);
}

TEST_F(CursorNavigation, IndexPhysicalAndCaseInsensitiveOrders) {
  // The three rows are chosen so that every order tested gives a different sequence. The last
  // argument is DisplayOrder, so ByJobOrder sorts job 1 as order 1 (item 2), then order 2 (item
  // 1).
  AppendItem(*FCursor, 2, 1, "beta", 3);
  AppendItem(*FCursor, 1, 2, "Alpha", 1);
  AppendItem(*FCursor, 1, 1, "GAMMA", 2);
  using P = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Walk(*FCursor), (P{{1, 1}, {1, 2}, {2, 1}}));
  FCursor->SetIndexPosition(kPhysicalOrder);
  EXPECT_EQ(Walk(*FCursor), (P{{2, 1}, {1, 2}, {1, 1}}));
  // The lower-case name also shows that index names are matched without regard to case. A
  // case-sensitive key would put GAMMA before beta, as capitals sort first in ASCII.
  FCursor->SetIndexName("bydescription");
  EXPECT_EQ(Walk(*FCursor), (P{{1, 2}, {2, 1}, {1, 1}})) << "Alpha, beta, GAMMA";
  FCursor->SetIndexName("ByJobOrder");
  EXPECT_EQ(Walk(*FCursor), (P{{1, 2}, {1, 1}, {2, 1}}));
  // The failed choice leaves ByJobOrder in force: the second record read below is (1, 1), while by
  // JobID and ItemID it would be (1, 2).
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->SetIndexName("NoSuchIndex"); }), QDB_INVALIDINDEXNAME);

  // Choosing an order keeps the current record.
  std::vector<uint8_t> r = Image();
  FCursor->SetToBegin();
  FCursor->GetNextRecord(r.data());
  FCursor->GetNextRecord(r.data());  // (1, 1)
  FCursor->SetIndexName("");
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(IntOf(*FCursor, r, kJobID), 1);
  EXPECT_EQ(IntOf(*FCursor, r, kItemID), 1);
  // The record is the same but its number is counted in the new order: (1, 1) was second by job
  // order and is first here.
  EXPECT_EQ(FCursor->GetRecordNumber(), 1);
  ASSERT_EQ(FCursor->GetNextRecord(r.data()), 0);
  EXPECT_EQ(IntOf(*FCursor, r, kItemID), 2);
}

TEST_F(CursorNavigation, SetToRecordNumberOnADeepTree) {
  // The cursor must let go of the table before its directory is closed.
  FCursor.reset();
  FSession.CloseDirectory(FDir / "");
  datatest::TTableDir dir;
  FDirectory = &FSession.OpenDirectory(dir / "");
  FDirectory->CreateTable("Items", ItemsTableParams(1024));
  FCursor = std::make_unique<TDataCursor>(*FDirectory);
  TCursorOpenOptions exclusive;
  exclusive.Exclusive = true;
  FCursor->OpenCursor("Items", exclusive);
  constexpr int kJobs = 40, kItems = 100;
  // Insert in an order unlike the key order.
  for (int i = kItems; i >= 1; --i)
    for (int j = 1; j <= kJobs; ++j) AppendItem(*FCursor, j, i, "Item description text", i);
  {
    TIndexPath path;
    TIndexTree tree(FCursor->Table().IndexFile(), 0);
    ASSERT_TRUE(tree.First(path));
    EXPECT_GE(path.Depth, 3) << "a small page makes the tree deep";
  }
  std::vector<uint8_t> r = Image();
  // Keys run through 100 items per job, so n maps to job (n - 1) / 100 + 1 and item (n - 1) % 100
  // + 1. For 777 that is job 8, item 77; for 2500 it is job 25, item 100, the last of its job.
  for (int64_t n : {int64_t{1}, int64_t{2}, int64_t{777}, int64_t{2500}, int64_t{kJobs * kItems}}) {
    ASSERT_TRUE(FCursor->SetToRecordNumber(n)) << n;
    ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
    EXPECT_EQ(IntOf(*FCursor, r, kJobID), static_cast<int32_t>((n - 1) / kItems + 1)) << n;
    EXPECT_EQ(IntOf(*FCursor, r, kItemID), static_cast<int32_t>((n - 1) % kItems + 1)) << n;
    EXPECT_EQ(FCursor->GetRecordNumber(), n);
  }
  EXPECT_FALSE(FCursor->SetToRecordNumber(kJobs * kItems + 1));
  EXPECT_FALSE(FCursor->SetToRecordNumber(0));

  // Inside a range the numbers count from the range's first record.
  std::vector<uint8_t> job = ItemRecord(*FCursor, 7, 0, "");
  // Each end of the range uses one key field, so only JobID counts and the item 0 in the image has
  // no effect.
  FCursor->SetRange(job.data(), 1, job.data(), 1);
  EXPECT_EQ(FCursor->GetRecordCount(), kItems);
  ASSERT_TRUE(FCursor->SetToRecordNumber(5));
  FCursor->GetCurrentRecord(r.data());
  EXPECT_EQ(IntOf(*FCursor, r, kJobID), 7);
  EXPECT_EQ(IntOf(*FCursor, r, kItemID), 5);
  EXPECT_EQ(FCursor->GetRecordNumber(), 5);
  EXPECT_FALSE(FCursor->SetToRecordNumber(kItems + 1));
  // Physical order: the n-th active slot.
  FCursor->SetIndexPosition(kPhysicalOrder);
  // Slot 3 holds (3, 100), outside the job 7 range, so the range set on the index does not limit
  // physical order. No slot is deleted, hence the third active slot is slot 3.
  ASSERT_TRUE(FCursor->SetToRecordNumber(3));
  EXPECT_EQ(FCursor->GetPhysicalRecordNumber(), 3);
}

// The batch moves read the records the single moves would, in the order of
// travel, leave the cursor on the last one of a full block and stop at an
// end with its status (the image after the last record zero-filled).
TEST_F(CursorNavigation, RecordBlocksFollowTheMoves) {
  for (int i = 1; i <= 10; ++i) AppendItem(*FCursor, 1, i, "Item");
  const size_t length = static_cast<size_t>(FCursor->RecordLength());
  ASSERT_TRUE(FCursor->FindKey(ItemRecord(*FCursor, 1, 2, "").data()));
  const std::vector<uint8_t> second = FCursor->GetBookmark();
  struct TCase {
    TRecordBlockMove Move;
    int64_t Number;
    std::vector<int32_t> Items;
    uint16_t Status;
  };
  // The cases form one chain, each starting where the one before stopped. First ends on 4, so Next
  // reads 5 to 8; from 8, Prior reads 7 down to 4. Bookmarked ends on 5, the next Prior reaches 1,
  // and another finds nothing before it. Reordering the rows changes the expected items.
  const TCase cases[] = {
      {TRecordBlockMove::First, 0, {1, 2, 3, 4}, 0},   {TRecordBlockMove::Next, 0, {5, 6, 7, 8}, 0},
      {TRecordBlockMove::Prior, 0, {7, 6, 5, 4}, 0},   {TRecordBlockMove::Last, 0, {10, 9, 8, 7}, 0},
      {TRecordBlockMove::Absolute, 8, {8, 9, 10}, QDB_EOF}, {TRecordBlockMove::Bookmarked, 0, {2, 3, 4, 5}, 0},
      {TRecordBlockMove::Prior, 0, {4, 3, 2, 1}, 0},   {TRecordBlockMove::Prior, 0, {}, QDB_BOF},
      {TRecordBlockMove::Absolute, 11, {}, QDB_NOCURRREC},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Move));
    std::vector<uint8_t> block(length * 4, 0xAB);
    // A start value that no case expects shows that the call sets the status even when it is 0.
    uint16_t status = 0xFFFF;
    const int32_t n = FCursor->ReadRecordBlock(c.Move, 4, block.data(), status, c.Number, &second);
    std::vector<int32_t> items;
    for (int32_t k = 0; k < n; ++k)
      items.push_back(GetFieldInt32(Def(*FCursor, kItemID), block.data() + static_cast<size_t>(k) * length));
    EXPECT_EQ(items, c.Items);
    EXPECT_EQ(status, c.Status);
    if (n < 4) {
      // Only the image right after the last record read is checked: the fourth when three were
      // read, the first when none were.
      EXPECT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(n) * length),
                              block.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(n + 1) * length),
                              [](uint8_t b) { return b == 0; }));
    }
    if (n == 4) {
      std::vector<uint8_t> r = Image();
      ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
      EXPECT_EQ(IntOf(*FCursor, r, kItemID), c.Items.back()) << "on the last record read";
    }
  }
}

// A scan reads its records in spans (forward and backward), not one OS
// read per record: in physical order spans of the read-ahead reserve, in
// index order the runs of consecutive slots the leaf pages name (here the
// records were added in key order).
TEST_F(CursorNavigation, ScansReadAhead) {
  constexpr int kRecords = 300;
  for (int i = 1; i <= kRecords; ++i) AppendItem(*FCursor, 1, i, "Item");
  for (const int order : {kPhysicalOrder, kPrimaryIndexSlot})
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(std::to_string(order) + (forward ? " forward" : " backward"));
    TDataSession session(FEngine);  // its cache starts empty
    TDataCursor reader(session.OpenDirectory(FDir / ""));
    reader.OpenCursor("Items");
    reader.SetIndexPosition(order);
    const TDataFile& data = reader.Table().DataFile();
    // Opening the table may already have read from the file, so only the reads made after this
    // point are counted.
    const int64_t before = data.Reads();
    std::vector<uint8_t> r(static_cast<size_t>(reader.RecordLength()));
    if (!forward) reader.SetToEnd();
    int32_t expected = forward ? 1 : kRecords;
    while ((forward ? reader.GetNextRecord(r.data()) : reader.GetPriorRecord(r.data())) == 0) {
      ASSERT_EQ(IntOf(reader, r, kItemID), expected);
      expected += forward ? 1 : -1;
    }
    // Reaching 301 or 0 shows that the loop ended at the table's end and not on an early error.
    EXPECT_EQ(expected, forward ? kRecords + 1 : 0);
    // With a reserve of 1 the limit below would be 304 reads, which even one read per record would
    // meet.
    ASSERT_GT(data.ReadAheadReserve(), 1);
    // With a reserve of 50, for example, the 300 records may take at most 300 / 50 + 4 = 10 reads.
    EXPECT_LE(data.Reads() - before, kRecords / data.ReadAheadReserve() + 4);
  }
}

TEST_F(CursorNavigation, BookmarksFindTheirRecordAgain) {
  for (int i = 1; i <= 5; ++i) AppendItem(*FCursor, 1, i, "Item");
  std::vector<uint8_t> r = Image();
  ASSERT_TRUE(FCursor->SetToRecordNumber(3));
  const std::vector<uint8_t> third = FCursor->GetBookmark();
  ASSERT_TRUE(FCursor->SetToRecordNumber(4));
  const std::vector<uint8_t> fourth = FCursor->GetBookmark();
  EXPECT_LT(FCursor->CompareBookmarks(third, fourth), 0);
  FCursor->SetToBegin();
  // Before the first record there is nothing to mark, so the bookmark is empty.
  EXPECT_TRUE(FCursor->GetBookmark().empty());
  ASSERT_TRUE(FCursor->SetToBookmark(third));
  FCursor->GetCurrentRecord(r.data());
  EXPECT_EQ(IntOf(*FCursor, r, kItemID), 3);

  // A deleted record's bookmark: not found; "near" leaves the cursor on the
  // record that followed it.
  FCursor->DeleteRecord(r.data());
  ASSERT_TRUE(FCursor->SetToBookmark(fourth));
  EXPECT_FALSE(FCursor->SetToBookmark(third));
  FCursor->GetCurrentRecord(r.data());
  EXPECT_EQ(IntOf(*FCursor, r, kItemID), 4) << "an exact miss keeps the position";
  // The result is still false with the near flag, so callers must not take false to mean that the
  // cursor has no current record.
  EXPECT_FALSE(FCursor->SetToBookmark(third, true));
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(IntOf(*FCursor, r, kItemID), 4);

  FCursor->SetIndexPosition(kPhysicalOrder);
  ASSERT_TRUE(FCursor->SetToRecordNumber(1));
  const std::vector<uint8_t> slot = FCursor->GetBookmark();
  // In physical order a bookmark is just four bytes, and it leads back to the slot it was taken
  // on.
  ASSERT_EQ(slot.size(), 4u);
  FCursor->SetToEnd();
  EXPECT_TRUE(FCursor->SetToBookmark(slot));
  EXPECT_EQ(FCursor->GetPhysicalRecordNumber(), 1);
}

// A bookmark that is not found (its record was deleted) leaves the cursor
// on the record it stood on, although the search ended on another record:
// reading, the slot and the record number are those of the record it stood on.
TEST_F(CursorNavigation, AMissedBookmarkKeepsTheRecordTheCursorStoodOn) {
  for (int i = 1; i <= 5; ++i) AppendItem(*FCursor, 1, i, "Item");
  std::vector<uint8_t> r = Image();
  ASSERT_TRUE(FCursor->SetToRecordNumber(3));
  const std::vector<uint8_t> third = FCursor->GetBookmark();
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
  FCursor->DeleteRecord(r.data());
  for (const int64_t standOn : {int64_t{1}, int64_t{4}}) {
    ASSERT_TRUE(FCursor->SetToRecordNumber(standOn));
    ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
    const int32_t item = IntOf(*FCursor, r, kItemID);
    const int32_t slot = FCursor->GetPhysicalRecordNumber();
    EXPECT_FALSE(FCursor->SetToBookmark(third));
    EXPECT_EQ(FCursor->GetPhysicalRecordNumber(), slot) << "standing on item " << item;
    ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
    EXPECT_EQ(IntOf(*FCursor, r, kItemID), item);
    EXPECT_EQ(FCursor->GetRecordNumber(), standOn);
  }
}

}  // namespace
}  // namespace qdb
