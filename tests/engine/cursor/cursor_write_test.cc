// Cursor writes and table access: deleting the only record, reusing a
// deleted slot and its blob chains, a missing index file, duplicate keys,
// hooks, transactions, exclusive and read-only opens and their errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/core/data_engine.h"
#include "engine/table/data_session.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

using namespace cursortest;
using datatest::ErrorCodeOf;

// Each test gets a new Items table with the default page size and a shared, writable cursor on it.
// The tests write through that cursor, then look beneath it at slots, free chains, index roots and
// blob blocks, and several finish with CheckTableConsistency, which compares every index with the
// active records. Errors are compared by code through ErrorCodeOf. Session settings and hooks
// changed by a test last only as long as its own FSession.
class CursorWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    FDirectory = &FSession.OpenDirectory(FDir / "");
    FDirectory->CreateTable("Items", ItemsTableParams());
    FCursor = std::make_unique<TDataCursor>(*FDirectory);
    FCursor->OpenCursor("Items");
  }
  std::vector<uint8_t> Image() { return std::vector<uint8_t>(static_cast<size_t>(FCursor->RecordLength())); }
  // Reads the whole Notes text of the record in r. OpenBlob returns the length, which sizes the
  // buffer for GetBlob, and FreeBlob ends what OpenBlob began, so the image can be used again for
  // another record.
  std::string Memo(std::vector<uint8_t>& r) {
    const int32_t size = FCursor->Blobs().OpenBlob(kNotes, r.data(), kBlobOpenRead);
    std::string text(static_cast<size_t>(size), '\0');
    FCursor->Blobs().GetBlob(kNotes, r.data(), 0, size, text.data());
    FCursor->Blobs().FreeBlob(kNotes, r.data());
    return text;
  }

  datatest::TTableDir FDir;
  TDataEngine FEngine;
  TDataSession FSession{FEngine};
  TDataDirectory* FDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
};

TEST_F(CursorWrite, DeletingTheOnlyRecordEmptiesTheIndexesAndFreesSlotOne) {
  AppendItem(*FCursor, 1, 1, "Only");
  std::vector<uint8_t> r = Image();
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0) << "the new record is current";
  FCursor->DeleteRecord(r.data());
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 0);
  // A root page number of 0 stands for a tree without keys; the last delete has to reset it, not
  // leave an empty page as root.
  EXPECT_EQ(FCursor->Table().IndexFile().GetRootPageNumber(0), 0);
  // After the delete the cursor has no current record, which is reported differently from standing
  // at an end; a move from there still gives the ordinary end status.
  EXPECT_EQ(FCursor->GetCurrentRecord(r.data()), QDB_NOCURRREC);
  EXPECT_EQ(FCursor->GetNextRecord(r.data()), QDB_EOF);
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->DeleteRecord(r.data()); }), QDB_NOCURRREC);
  AppendItem(*FCursor, 2, 1, "Next");
  EXPECT_EQ(FCursor->GetPhysicalRecordNumber(), 1);
  EXPECT_EQ(CheckTableConsistency(*FCursor), "");
}

TEST_F(CursorWrite, AnInsertReusesTheDeletedSlotAndItsBlobChain) {
  const std::string longText(3000, 'x');
  AppendItem(*FCursor, 1, 1, "First", 0, "short");
  AppendItem(*FCursor, 1, 2, "Second", 0, longText);
  // Taken while both memos exist, this is the blob file's high-water mark; it must not grow when
  // the third memo is written.
  const int32_t blocks = FCursor->Table().BlobFile().EndingCounter();
  std::vector<uint8_t> r = Image();
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
  ASSERT_EQ(FCursor->GetPhysicalRecordNumber(), 2);
  FCursor->DeleteRecord(r.data());
  // At 2500 characters the memo is shorter than the deleted one of 3000, so the freed chain can
  // hold it without new blocks.
  AppendItem(*FCursor, 1, 3, "Third", 0, std::string(2500, 'y'));
  EXPECT_EQ(FCursor->GetPhysicalRecordNumber(), 2) << "the deleted last slot is reused";
  EXPECT_EQ(FCursor->Table().BlobFile().EndingCounter(), blocks) << "and so is its chain";
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(Memo(r), std::string(2500, 'y'));
  FCursor->SetToBegin();
  ASSERT_EQ(FCursor->GetNextRecord(r.data()), 0);
  // The first record's memo is read last to show that reusing the chain did not touch a
  // neighbour's blocks.
  EXPECT_EQ(Memo(r), "short");
  EXPECT_EQ(CheckTableConsistency(*FCursor), "");
}

// An append without the hash stores the hash bytes the image holds. A
// cached-updates cursor writes Status 3, keeps the hash an update's image
// holds, deletes by the Status alone (the free chain stays as it was) and
// hands out images with the OriginalNumber they were written with.
TEST_F(CursorWrite, AppendWithoutTheHashAndCachedUpdatesMode) {
  TDataTable& table = FCursor->Table();
  // Reads a slot through the table and not through the cursor, so the stored bytes can be examined
  // even after the record is deleted.
  auto stored = [&](int32_t slot) {
    std::vector<uint8_t> r = Image();
    table.ReadRecord(slot, r.data(), true);
    return r;
  };
  auto hashOf = [](const std::vector<uint8_t>& r) {
    return std::vector<uint8_t>(r.begin() + kRecordHashOffset, r.begin() + kRecordHashOffset + kRecordHashSize);
  };
  // A recognizable filler that a computed hash will not equal in practice, so the test can tell
  // stored bytes from computed ones.
  const std::vector<uint8_t> given(kRecordHashSize, 0xAB);
  std::vector<uint8_t> r = ItemRecord(*FCursor, 1, 1, "Plain");
  std::copy(given.begin(), given.end(), r.begin() + kRecordHashOffset);
  TAppendOptions noHash;
  noHash.ComputeHash = false;
  FCursor->AppendRecord(r.data(), noHash);
  EXPECT_EQ(hashOf(stored(1)), given);
  r = ItemRecord(*FCursor, 1, 2, "Hashed");
  std::copy(given.begin(), given.end(), r.begin() + kRecordHashOffset);
  FCursor->AppendRecord(r.data());
  EXPECT_NE(hashOf(stored(2)), given) << "computed by default";

  FCursor->FCachedUpdates = true;
  r = ItemRecord(*FCursor, 1, 3, "Cached");
  // The new record is the third in the table, so 77 cannot be mistaken for its own slot number
  // when it is read back.
  PutInt32LE(r.data() + kRecordNumberOffset, 77);
  TAppendOptions keep;
  keep.KeepOriginalNumber = true;
  FCursor->AppendRecord(r.data(), keep);
  const int32_t slot = FCursor->GetPhysicalRecordNumber();
  EXPECT_EQ(stored(slot)[kRecordStatusOffset], kRecordStatusCachedUpdate);
  std::vector<uint8_t> current = Image();
  ASSERT_EQ(FCursor->GetCurrentRecord(current.data()), 0) << "Status 3 is a live record";
  EXPECT_EQ(GetInt32LE(current.data() + kRecordNumberOffset), 77);
  // Saved before the text changes: a recomputed hash would differ from it, so equality after the
  // write proves that the image's hash was kept.
  const std::vector<uint8_t> hashBefore = hashOf(current);
  PutFieldText(Def(*FCursor, kDescription), current.data(), "Changed");
  FCursor->ModifyRecord(current.data());
  EXPECT_EQ(stored(slot)[kRecordStatusOffset], kRecordStatusCachedUpdate);
  EXPECT_EQ(TextOf(*FCursor, stored(slot), kDescription), "Changed");
  EXPECT_EQ(hashOf(stored(slot)), hashBefore) << "not recomputed";
  // An ordinary delete makes the slot available to the next insert, as the tests above show; here
  // the head of the free chain must stay the same although the status becomes deleted.
  const int32_t freeHead = table.DataFile().NextFreeRecord();
  FCursor->DeleteRecord(current.data());
  EXPECT_EQ(stored(slot)[kRecordStatusOffset], kRecordStatusDeleted);
  EXPECT_EQ(table.DataFile().NextFreeRecord(), freeHead) << "the free chain is not touched";
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 2);
}

TEST_F(CursorWrite, AMissingIndexFileIsRebuiltWithThePrimaryIndex) {
  // Items are added from 5 down to 1, so item 1 is in slot 5. The delete below takes the first
  // record by key, item 1, and leaves 5, 4, 3, 2 in slots 1 to 4, the order expected after the
  // rebuild.
  for (int i = 5; i >= 1; --i) AppendItem(*FCursor, 1, i, "Item");
  std::vector<uint8_t> r = Image();
  FCursor->SetToBegin();
  FCursor->GetNextRecord(r.data());
  FCursor->DeleteRecord(r.data());
  FCursor->CloseCursor();
  // The index file may only be removed once the table is really closed; a table still open could
  // go on using the old file.
  ASSERT_EQ(FDirectory->OpenTableCount(), 0);
  std::filesystem::remove(FDir / "Items.idx");
  FCursor->OpenCursor("Items");
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 4);
  // The re-created file's primary index is the automatic one ("RecordID"):
  // the records come in the order they were inserted.
  using P = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Walk(*FCursor), (P{{1, 5}, {1, 4}, {1, 3}, {1, 2}}));
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->SetIndexName("ByJobOrder"); }), QDB_INVALIDINDEXNAME)
      << "secondary indexes wait for a repair";
  AppendItem(*FCursor, 1, 1, "Back");
  EXPECT_EQ(CheckTableConsistency(*FCursor), "");
}

TEST_F(CursorWrite, DuplicatesAndConflictsAreRefusedBeforeAnythingIsWritten) {
  AppendItem(*FCursor, 1, 1, "A");
  AppendItem(*FCursor, 1, 2, "B");
  std::vector<uint8_t> dup = ItemRecord(*FCursor, 1, 1, "Dup");
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->AppendRecord(dup.data()); }), QDB_KEYVIOL);
  std::vector<uint8_t> r = Image();
  ASSERT_TRUE(FCursor->FindKey(ItemRecord(*FCursor, 1, 2, "").data(), 0, r.data()));
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data(), true), 0);
  // This would turn (1, 2) into (1, 1), a key the other record holds, so an update is checked for
  // duplicates just as an insert is.
  PutFieldInt32(Def(*FCursor, kItemID), r.data(), 1);
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->ModifyRecord(r.data()); }), QDB_KEYVIOL);
  FCursor->CancelRecord();
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 2);
  EXPECT_EQ(CheckTableConsistency(*FCursor), "");

  // A second cursor of the session changes the record first: the stale
  // image's hash no longer matches.
  TDataCursor other(*FDirectory);
  other.OpenCursor("Items");
  // With optimistic locking both cursors can read the same record for editing, and the conflict
  // shows only when the second one writes.
  FSession.FLockSettings.LockProtocol = TLockProtocol::Optimistic;
  ASSERT_TRUE(FCursor->FindKey(ItemRecord(*FCursor, 1, 2, "").data(), 0, r.data()));
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data(), true), 0);
  std::vector<uint8_t> o = Image();
  ASSERT_TRUE(other.FindKey(ItemRecord(other, 1, 2, "").data(), 0, o.data()));
  ASSERT_EQ(other.GetCurrentRecord(o.data(), true), 0);
  PutFieldText(Def(other, kDescription), o.data(), "Other");
  other.ModifyRecord(o.data());
  PutFieldText(Def(*FCursor, kDescription), r.data(), "Mine");
  // The other cursor's write changed the stored hash, while r still carries the one read before
  // it. The delete below is refused for the same reason, and reading the record again gives an
  // up-to-date image.
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->ModifyRecord(r.data()); }), QDB_KEYORRECDELETED);
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->DeleteRecord(r.data()); }), QDB_KEYORRECDELETED);
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(TextOf(*FCursor, r, kDescription), "Other") << "the cursor sees the other cursor's write";
}

TEST_F(CursorWrite, HooksRunAroundWritesAndTheErrorHookMayRetryOrAbort) {
  std::vector<int> kinds;
  FSession.FTriggerHook = [&](TTriggerKind kind, TSessionSettings&, const uint8_t*, const uint8_t*, int32_t,
                              TDataCursor&, TDataDirectory&) { kinds.push_back(static_cast<int>(kind)); };
  std::vector<uint8_t> r = AppendItem(*FCursor, 1, 1, "A");
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data(), true), 0);
  FCursor->ModifyRecord(r.data());
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
  FCursor->DeleteRecord(r.data());
  // Append, modify and delete each add two entries, in the order of the enumeration's values.
  EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // Suppression belongs to the cursor: the session's hook stays installed but the count remains 6.
  // The error hook below still runs with this flag set.
  FCursor->FSuppressTriggers = true;
  AppendItem(*FCursor, 1, 1, "A");
  EXPECT_EQ(kinds.size(), 6u);

  // Retry after correcting the key, then abort silently.
  std::vector<uint8_t> dup = ItemRecord(*FCursor, 1, 1, "Dup");
  int calls = 0;
  FSession.FErrorHook = [&](TErrorKind kind, TSessionSettings&, TErrorAction& action, std::exception_ptr, const uint8_t*,
                            int32_t, TDataCursor&, TDataDirectory&) {
    EXPECT_EQ(kind, TErrorKind::Insert);
    // The first call asks for a retry, any later one for an abort. The hook gets the image as
    // const, so it corrects the caller's own buffer, which the retry then reads: (1, 1) becomes
    // (1, 2) and the append succeeds.
    action = ++calls == 1 ? TErrorAction::Retry : TErrorAction::Abort;
    if (calls == 1) PutFieldInt32(Def(*FCursor, kItemID), dup.data(), 2);
  };
  FCursor->AppendRecord(dup.data());
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 2);
  std::vector<uint8_t> again = ItemRecord(*FCursor, 1, 1, "Again");
  // Abort makes the append return without throwing and without adding a record, so a caller cannot
  // tell from the call alone that nothing was written.
  FCursor->AppendRecord(again.data());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 2);
}

TEST_F(CursorWrite, TransactionsCommitOrRollBackAndKeepClosedTablesUntilTheEnd) {
  AppendItem(*FCursor, 1, 1, "Before");
  FDirectory->StartTransaction();
  AppendItem(*FCursor, 1, 2, "Inside");
  AppendItem(*FCursor, 1, 3, "Inside");
  // Within the transaction the cursor already counts its own uncommitted records: one from before
  // plus two.
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 3);
  FDirectory->Rollback();
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 1);
  EXPECT_EQ(Walk(*FCursor).size(), 1u);
  EXPECT_EQ(CheckTableConsistency(*FCursor), "");

  FDirectory->StartTransaction();
  AppendItem(*FCursor, 1, 2, "Committed");
  // Closing the cursor inside a transaction does not close the table, since its changes are still
  // to be written; Commit does both.
  FCursor->CloseCursor();
  EXPECT_EQ(FDirectory->OpenTableCount(), 1) << "a table of the transaction stays open";
  FDirectory->Commit();
  EXPECT_EQ(FDirectory->OpenTableCount(), 0);
  FCursor->OpenCursor("Items");
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 2);

  // Restricted to a list of tables.
  FDirectory->StartTransaction({"Items"});
  AppendItem(*FCursor, 1, 3, "Restricted");
  FDirectory->Commit();
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 3);
  EXPECT_EQ(CheckTableConsistency(*FCursor), "");
}

TEST_F(CursorWrite, ExclusiveAndReadOnlyOpensAndTheirErrors) {
  TDataCursor second(*FDirectory);
  TCursorOpenOptions exclusive;
  exclusive.Exclusive = true;
  // The shared open by FCursor is enough to refuse exclusive use, even to a cursor of the same
  // session.
  EXPECT_EQ(ErrorCodeOf([&] { second.OpenCursor("Items", exclusive); }), QDB_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->OpenCursor("Items"); }), QDB_TABLEOPEN);
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->RequireExclusive(); }), QDB_NEEDEXCLACCESS);
  EXPECT_EQ(ErrorCodeOf([&] { FDirectory->DeleteTable("Items"); }), QDB_TABLEOPEN);
  EXPECT_EQ(ErrorCodeOf([&] { FDirectory->CreateTable("Items", ItemsTableParams()); }), QDB_TABLEOPEN);
  FCursor->CloseCursor();
  // With the table closed the error changes from open to existing: creation never replaces a table
  // silently.
  EXPECT_EQ(ErrorCodeOf([&] { FDirectory->CreateTable("Items", ItemsTableParams()); }), QDB_TABLEEXISTS);

  // Held exclusively here: another session of the process is refused, in
  // either mode, and this session's shared opens too.
  second.OpenCursor("Items", exclusive);
  EXPECT_NO_THROW(second.RequireExclusive());
  TDataSession other(FEngine);
  TDataCursor foreign(other.OpenDirectory(FDir / ""));
  // The refused open leaves the foreign cursor usable; it opens the same table once the exclusive
  // cursor is closed.
  EXPECT_EQ(ErrorCodeOf([&] { foreign.OpenCursor("Items"); }), QDB_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->OpenCursor("Items"); }), QDB_OSEACCES);
  AppendItem(second, 1, 1, "Exclusive");
  second.CloseCursor();

  // A read-only table refuses writes with 11013 and still reads.
  TCursorOpenOptions readOnly;
  readOnly.ReadOnly = true;
  foreign.OpenCursor("Items", readOnly);
  EXPECT_EQ(foreign.GetTotalRecordCount(), 1);
  // The key (2, 2) is free, so the refusal can only come from the read-only open and not from a
  // duplicate.
  std::vector<uint8_t> r = ItemRecord(foreign, 2, 2, "No");
  EXPECT_EQ(ErrorCodeOf([&] { foreign.AppendRecord(r.data()); }), QDB_OSEACCES);
}

// A failed creation leaves no file behind.
TEST_F(CursorWrite, AFailedCreationCleansUp) {
  TTableCreateParams bad = ItemsTableParams();
  // Notes is a memo field, which cannot serve as an index key, so the creation must fail on this
  // last index. The test accepts any nonzero code and cares only that none of the three table
  // files remains.
  bad.SecondaryIndexes.push_back(ItemIndex("ByNotes", {kNotes}, false));
  EXPECT_NE(ErrorCodeOf([&] { FDirectory->CreateTable("Broken", bad); }), 0);
  EXPECT_FALSE(std::filesystem::exists(FDir / "Broken.dat"));
  EXPECT_FALSE(std::filesystem::exists(FDir / "Broken.idx"));
  EXPECT_FALSE(std::filesystem::exists(FDir / "Broken.blb"));
}

}  // namespace
}  // namespace qdb
