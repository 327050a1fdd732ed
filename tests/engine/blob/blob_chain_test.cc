// Blob values through the table and a cursor's blob buffers: chains on disk,
// block boundaries, emptied and compressed values, reuse of a deleted slot's
// chains, shared buffers, the stale-record re-read and damaged chains.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/blob/blob_buffer.h"
#include "engine/blob/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/record/data_header.h"
#include "engine/record/record_fields.h"
#include "engine/table/data_table.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using datatest::Field;
using datatest::ReadFileBytes;
using datatest::WriteFileBytes;

// Field numbers count from 1, so Def subtracts 1 to index the definitions.
constexpr int32_t kName = 1;
constexpr int32_t kMemo = 2;
constexpr int32_t kPacked = 3;
constexpr int32_t kBlockSize = 512;
// What one block holds of a value after its header. A value takes its length divided by this,
// rounded up: 1000 bytes need three blocks, since two hold 988.
constexpr int32_t kPayload = kBlockSize - kBlockHeaderSize;  // 494

// Gives the tests a new table with two memo fields, of which just Packed is compressed. The
// helpers write and read values through a cursor's blob buffers, and the tests compare the result
// with the block headers in the blob file.
class BlobChains : public ::testing::Test {
 protected:
  void SetUp() override {
    TTableCreateParams p;
    p.Fields = {Field("Name", kFieldTypeVarChar, 10), Field("Memo", kFieldTypeBlob, 0, kSubTypeMemo),
                Field("Packed", kFieldTypeBlob, 0, kSubTypeMemo)};
    p.Fields[2].Compression = 9;
    p.BlobBlockSize = kBlockSize;
    TDataTable(FEngine, Path()).Create(p);
    // Create ran on a temporary object; the tests work on this second one, opened on the same
    // path.
    FTable = std::make_unique<TDataTable>(FEngine, Path());
    FTable->Open({});
  }
  std::string Path() const { return FDir / "Notes"; }
  const TFieldDefinition& Def(int32_t field) const { return FTable->FieldDefinitions()[field - 1]; }

  // Builds a blank record, fills the name and puts the memo into a blob buffer, which must be open
  // for writing first. InsertRecord gets the image and the buffers together, stores both and
  // returns the slot number.
  int32_t Insert(TDataTable& table, const std::string& name, const std::string& memo, int32_t field = kMemo) {
    std::vector<uint8_t> record(table.RecordLength());
    table.InitRecord(record.data());
    PutFieldText(table.FieldDefinitions()[0], record.data(), name);
    TCursorBlobs blobs(table);
    blobs.OpenBlob(field, record.data(), kBlobOpenReadWrite);
    blobs.PutBlob(field, record.data(), 0, static_cast<int32_t>(memo.size()), memo.data());
    const int32_t slot = table.InsertRecord(record.data(), &blobs);
    EXPECT_EQ(blobs.OpenCount(), 0) << "a post frees the blobs";
    return slot;
  }
  // The record is read first so that the image holds the present blob reference. Truncating before
  // the put matters when the new value is shorter: without it the tail of the old one would
  // remain. An empty memo leaves the blob at length 0.
  void Modify(TDataTable& table, int32_t slot, const std::string& memo, int32_t field = kMemo) {
    std::vector<uint8_t> record(table.RecordLength());
    table.ReadRecord(slot, record.data());
    TCursorBlobs blobs(table);
    blobs.OpenBlob(field, record.data(), kBlobOpenReadWrite);
    blobs.TruncateBlob(field, record.data(), 0);
    blobs.PutBlob(field, record.data(), 0, static_cast<int32_t>(memo.size()), memo.data());
    table.ModifyRecord(slot, record.data(), nullptr, &blobs);
  }
  std::string ReadBlob(TDataTable& table, std::vector<uint8_t>& record, int32_t field = kMemo) {
    TCursorBlobs blobs(table);
    const int32_t size = blobs.OpenBlob(field, record.data(), kBlobOpenRead);
    std::string value(static_cast<size_t>(size), '\0');
    // Asks for ten bytes more than the value has; the call must stop at its end, as the buffer is
    // no longer than the value.
    EXPECT_EQ(blobs.GetBlob(field, record.data(), 0, size + 10, value.data()), size);
    blobs.FreeBlob(field, record.data());
    return value;
  }
  std::string ReadBlob(int32_t slot, int32_t field = kMemo) {
    std::vector<uint8_t> record(FTable->RecordLength());
    FTable->ReadRecord(slot, record.data());
    return ReadBlob(*FTable, record, field);
  }
  std::vector<uint8_t> Slot(int32_t slot) {
    std::vector<uint8_t> record(FTable->RecordLength());
    FTable->ReadRecord(slot, record.data());
    return record;
  }
  // A blob field in the record is a flag byte, then the number of the first block at offset 1 and
  // the signature of the value at offset 5.
  int32_t RefBlock(const std::vector<uint8_t>& r, int32_t field = kMemo) { return GetInt32LE(&r[Def(field).Offset + 1]); }
  int32_t RefSignature(const std::vector<uint8_t>& r, int32_t field = kMemo) {
    return GetInt32LE(&r[Def(field).Offset + 5]);
  }
  // The 18-byte header of block n as stored (the table is not encrypted).
  TBlockHeader BlockOnDisk(int32_t n) {
    // The file is read directly, past the engine, so pending changes must be written out first.
    FTable->Flush(true);
    const std::vector<uint8_t> f = ReadFileBytes(Path() + ".blb");
    // Blocks count from 1 and follow the file header, so block 2 begins 512 bytes after it.
    return DecodeBlockHeader(f.data() + kBlobHeaderSize + static_cast<size_t>(n - 1) * kBlockSize);
  }

  // Members are destroyed in reverse order: the table goes first, then the engine it uses, then
  // the folder. Keep this order.
  datatest::TTableDir FDir;
  TDataEngine FEngine;
  std::unique_ptr<TDataTable> FTable;
};

TEST_F(BlobChains, ValuesFillBlocksUpToThePayload) {
  const std::string exact(kPayload, 'a');
  const std::string overflow(kPayload + 1, 'b');
  const int32_t s1 = Insert(*FTable, "exact", exact);
  const int32_t s2 = Insert(*FTable, "over", overflow);
  // The next ending block is the first number not yet used: blocks 1 to 3 are taken, so it is 4.
  EXPECT_EQ(FTable->BlobFile().NextEndingBlock(), 4) << "494 bytes take one block, 495 two";
  const std::vector<uint8_t> r1 = Slot(s1), r2 = Slot(s2);
  EXPECT_EQ(r1[Def(kMemo).Offset], 1);
  EXPECT_EQ(RefBlock(r1), 1);
  EXPECT_EQ(RefBlock(r2), 2);
  // The value stored last carries the latest signature of the table, and the two values have
  // different ones.
  EXPECT_EQ(RefSignature(r2), FTable->DataFile().LastBlobSignature());
  EXPECT_NE(RefSignature(r1), RefSignature(r2));

  const TBlockHeader b1 = BlockOnDisk(1);
  // A 0 in either link marks the end of the chain; a value in a single block has both.
  EXPECT_EQ(b1.PrevNumber, 0);
  EXPECT_EQ(b1.NextNumber, 0);
  EXPECT_EQ(b1.Length, kPayload);
  EXPECT_EQ(b1.Signature, RefSignature(r1));
  EXPECT_EQ(b1.TotalLength, kPayload);
  // Signature and total length stand in the first block of a chain; the block after it has 0 for
  // both and holds the one byte left over from 495.
  const TBlockHeader b2 = BlockOnDisk(2), b3 = BlockOnDisk(3);
  EXPECT_EQ(b2.NextNumber, 3);
  EXPECT_EQ(b2.Length, kPayload);
  EXPECT_EQ(b2.Signature, RefSignature(r2));
  EXPECT_EQ(b2.TotalLength, kPayload + 1);
  EXPECT_EQ(b3.PrevNumber, 2);
  EXPECT_EQ(b3.NextNumber, 0);
  EXPECT_EQ(b3.Length, 1);
  EXPECT_EQ(b3.Signature, 0);
  EXPECT_EQ(b3.TotalLength, 0);
  const std::vector<uint8_t> f = ReadFileBytes(Path() + ".blb");
  // Skipping two blocks and a block header leads to the first data byte of block 3, which is the
  // 495th byte of the value.
  EXPECT_EQ(f[kBlobHeaderSize + 2 * kBlockSize + kBlockHeaderSize], 'b');
  EXPECT_EQ(GetInt32LE(f.data() + kBlobHdrNextEndingBlockOffset), 4);

  EXPECT_EQ(ReadBlob(s1), exact);
  EXPECT_EQ(ReadBlob(s2), overflow);
  // The record hash ignores blob fields.
  const int32_t s3 = Insert(*FTable, "exact", "something else");
  // The two records have the same name and different memos, so their 16 hash bytes must agree.
  EXPECT_EQ(std::memcmp(&Slot(s1)[kRecordHashOffset], &Slot(s3)[kRecordHashOffset], 16), 0);
}

TEST_F(BlobChains, EmptiedBlobKeepsItsFirstBlock) {
  // 1200 bytes take blocks 1 to 3. Emptying clears the flag and gives a new signature, but the
  // reference still names block 1 and the chain keeps its links.
  const int32_t slot = Insert(*FTable, "n", std::string(1200, 'x'));
  const int32_t before = RefSignature(Slot(slot));
  Modify(*FTable, slot, "");
  const std::vector<uint8_t> r = Slot(slot);
  EXPECT_EQ(r[Def(kMemo).Offset], 0) << "an empty blob is NULL";
  EXPECT_EQ(RefBlock(r), 1);
  EXPECT_NE(RefSignature(r), before);
  const TBlockHeader first = BlockOnDisk(1);
  EXPECT_EQ(first.TotalLength, 0);
  EXPECT_EQ(first.Signature, RefSignature(r));
  EXPECT_EQ(first.NextNumber, 2) << "no block is released";
  EXPECT_EQ(FTable->BlobFile().NextEndingBlock(), 4);
  EXPECT_EQ(ReadBlob(slot), "");
  // A changed value goes into fresh blocks (the stored one stays readable
  // until the record names the new chain); the replaced chain goes on the
  // free chain and serves the next change without the file growing.
  Modify(*FTable, slot, std::string(900, 'y'));
  EXPECT_EQ(ReadBlob(slot), std::string(900, 'y'));
  EXPECT_NE(RefBlock(Slot(slot)), 1);
  // 900 bytes need two blocks. The replaced chain of three covers them, so the end of the file
  // does not move with the next change.
  const int32_t ending = FTable->BlobFile().NextEndingBlock();
  Modify(*FTable, slot, std::string(900, 'z'));
  EXPECT_EQ(FTable->BlobFile().NextEndingBlock(), ending);
  EXPECT_EQ(ReadBlob(slot), std::string(900, 'z'));
}

TEST_F(BlobChains, UnchangedBlobsKeepTheirSignatures) {
  const int32_t slot = Insert(*FTable, "n", "memo text");
  std::vector<uint8_t> record = Slot(slot);
  const int32_t signature = RefSignature(record);
  PutFieldText(Def(kName), record.data(), "renamed");
  // Modified without any blob buffers: the reference in the image is stored as it is, and the memo
  // keeps its signature.
  FTable->ModifyRecord(slot, record.data());
  EXPECT_EQ(RefSignature(Slot(slot)), signature);
  EXPECT_EQ(ReadBlob(slot), "memo text");
}

TEST_F(BlobChains, CompressedMemoStoresTheCompressedLength) {
  std::string text;
  while (text.size() < 20000) text += "the same line of text again and again\n";
  // The text is a repeated line of 38 bytes, 20026 in total, which would fill 41 blocks
  // uncompressed.
  const int32_t slot = Insert(*FTable, "z", text, kPacked);
  const TBlockHeader first = BlockOnDisk(RefBlock(Slot(slot), kPacked));
  EXPECT_LT(first.TotalLength, 2000);
  // The left side is the number of blocks in use, the right side the number the plain text would
  // need, rounded up.
  EXPECT_LT(FTable->BlobFile().NextEndingBlock() - 1, (static_cast<int32_t>(text.size()) + kPayload - 1) / kPayload);
  EXPECT_EQ(ReadBlob(slot, kPacked), text);
}

TEST_F(BlobChains, DeletedSlotKeepsTruncatedChainsForTheNextInsert) {
  const int32_t slot = Insert(*FTable, "old", std::string(2000, 'o'));  // 5 blocks
  ASSERT_EQ(FTable->BlobFile().NextEndingBlock(), 6);
  const int32_t signature = RefSignature(Slot(slot));
  FTable->DeleteRecord(slot);
  uint8_t status = 0;
  std::vector<uint8_t> deleted(FTable->RecordLength());
  // Reading a deleted slot does not fail: it returns the status and fills the image, so the
  // reference left in it can be checked.
  status = FTable->ReadRecord(slot, deleted.data());
  ASSERT_EQ(status, kRecordStatusDeleted);
  // Deleting keeps the chain but truncates it under a new signature, written to the record and to
  // the first block alike. An image read before the deletion therefore no longer matches.
  EXPECT_EQ(RefBlock(deleted), 1);
  EXPECT_NE(RefSignature(deleted), signature);
  const TBlockHeader first = BlockOnDisk(1);
  EXPECT_EQ(first.TotalLength, 0);
  EXPECT_EQ(first.Signature, RefSignature(deleted)) << "the deleted slot's references stay consistent";

  // The insert takes the deleted slot and its chain: 1000 bytes need three of the five blocks, and
  // the file does not grow.
  EXPECT_EQ(Insert(*FTable, "new", std::string(1000, 'n')), slot);
  EXPECT_EQ(RefBlock(Slot(slot)), 1);
  EXPECT_EQ(FTable->BlobFile().NextEndingBlock(), 6) << "the old chain is reused";
  EXPECT_EQ(ReadBlob(slot), std::string(1000, 'n'));
  // The other blob field of the reused slot is an empty, consistent chain of nothing.
  EXPECT_EQ(ReadBlob(slot, kPacked), "");

  FTable->DeleteRecord(slot);
  // 3000 bytes need seven blocks. The file grows by just two, so the chain still had its five
  // after holding the shorter value.
  EXPECT_EQ(Insert(*FTable, "longer", std::string(3000, 'L')), slot);
  EXPECT_EQ(FTable->BlobFile().NextEndingBlock(), 8) << "the chain is extended by two blocks";
  EXPECT_EQ(ReadBlob(slot), std::string(3000, 'L'));
}

TEST_F(BlobChains, OneBufferServesRepeatedOpens) {
  const int32_t slot = Insert(*FTable, "n", "shared");
  std::vector<uint8_t> record = Slot(slot);
  TCursorBlobs blobs(*FTable);
  EXPECT_EQ(blobs.OpenBlob(kMemo, record.data(), kBlobOpenRead), 6);
  EXPECT_LT(RefBlock(record), 0) << "the image holds the negated handle";
  // The image now holds the handle instead of the block number, so opening with it again finds the
  // same buffer and the count stays at 1.
  EXPECT_EQ(blobs.OpenBlob(kMemo, record.data(), kBlobOpenRead), 6);
  EXPECT_EQ(blobs.OpenCount(), 1);
  // Two opens need two frees. After the first the buffer is still usable; the second releases it
  // and restores the block number in the image.
  blobs.FreeBlob(kMemo, record.data());
  EXPECT_EQ(blobs.GetBlobSize(kMemo, record.data()), 6);
  blobs.FreeBlob(kMemo, record.data());
  EXPECT_EQ(blobs.OpenCount(), 0);
  EXPECT_EQ(RefBlock(record), 1) << "the block number comes back";
}

TEST_F(BlobChains, HandleAndModeErrors) {
  const int32_t slot = Insert(*FTable, "n", "v");
  std::vector<uint8_t> record = Slot(slot);
  TCursorBlobs blobs(*FTable);
  EXPECT_EQ(ErrorCodeOf([&] { blobs.OpenBlob(kName, record.data(), kBlobOpenRead); }), QDB_NOTABLOB);
  // Nothing is open yet: the image holds a block number and not a handle.
  EXPECT_EQ(ErrorCodeOf([&] { blobs.GetBlobSize(kMemo, record.data()); }), QDB_INVALIDBLOBHANDLE);
  blobs.OpenBlob(kMemo, record.data(), kBlobOpenRead);
  // The blob was opened for reading, so writing through its handle is refused.
  EXPECT_EQ(ErrorCodeOf([&] { blobs.PutBlob(kMemo, record.data(), 0, 1, "x"); }), QDB_INVALIDBLOBHANDLE);
  // A copy of the image with a handle that no buffer has. Opening and freeing report it with
  // different codes.
  std::vector<uint8_t> forged = record;
  PutInt32LE(&forged[Def(kMemo).Offset + 1], -99);
  EXPECT_EQ(ErrorCodeOf([&] { blobs.OpenBlob(kMemo, forged.data(), kBlobOpenRead); }), QDB_INVALIDBLOBOFFSET);
  EXPECT_EQ(ErrorCodeOf([&] { blobs.FreeBlob(kMemo, forged.data()); }), QDB_INVALIDBLOBHANDLE);

  TBlock* block = FTable->BlobFile().GetBlock(1);
  // The data area ends at 494, so one byte at that offset is already outside, as is a negative
  // offset. The block taken above is handed back below.
  EXPECT_EQ(ErrorCodeOf([&] { block->PutBlockData(kPayload, 1, "x"); }), QDB_INVALIDBLOBLEN);
  char byte;
  EXPECT_EQ(ErrorCodeOf([&] { block->GetBlockData(-1, 1, &byte); }), QDB_INVALIDBLOBLEN);
  FTable->BlobFile().PutBlock(block);

  TCursorBlobs many(*FTable);
  // One image per open, as opening twice with the same image would share a buffer and not count
  // towards the limit. Packed was never filled, so empty blobs count too; the extra image is the
  // one over the limit.
  std::vector<std::vector<uint8_t>> images(kMaxOpenBlobs + 1, Slot(slot));
  for (int i = 0; i < kMaxOpenBlobs; ++i) many.OpenBlob(kPacked, images[static_cast<size_t>(i)].data(), kBlobOpenRead);
  EXPECT_EQ(ErrorCodeOf([&] { many.OpenBlob(kPacked, images.back().data(), kBlobOpenRead); }), QDB_OPENBLOBLIMIT);
}

TEST_F(BlobChains, SignatureCounterWraps) {
  // The next signature after the largest 32-bit value is 1: the counter does not turn negative and
  // skips 0, the value found in the later blocks of a chain.
  FTable->DataFile().SetLastBlobSignature(INT32_MAX);
  const int32_t slot = Insert(*FTable, "n", "wrapped");
  EXPECT_EQ(RefSignature(Slot(slot)), 1);
  EXPECT_EQ(ReadBlob(slot), "wrapped");
}

TEST_F(BlobChains, StaleRecordImageIsReReadFromItsSlot) {
  const int32_t slot = Insert(*FTable, "n", "first value");
  // A second table object on the same files keeps its image while the first one changes the
  // record.
  TDataTable other(FEngine, Path());
  other.Open({});
  std::vector<uint8_t> stale(other.RecordLength());
  other.ReadRecord(slot, stale.data());
  // ReadBlob refreshes the image it is given, so the later steps need an untouched copy of the old
  // one.
  const std::vector<uint8_t> older = stale;

  Modify(*FTable, slot, "second, longer value");
  // The signature in the image no longer fits the stored value, so the open reads the record again
  // from its slot and returns the new memo.
  EXPECT_EQ(ReadBlob(other, stale), "second, longer value");
  EXPECT_EQ(RefSignature(stale), RefSignature(Slot(slot))) << "the caller's image gets the fresh reference";

  FTable->DeleteRecord(slot);
  std::vector<uint8_t> gone = older;
  TCursorBlobs blobs(other);
  // The slot is read again here too, but there is no record left in it to take the reference from.
  EXPECT_EQ(ErrorCodeOf([&] { blobs.OpenBlob(kMemo, gone.data(), kBlobOpenRead); }), QDB_KEYORRECDELETED);
  // Replaced by another record in the same slot: also 8708.
  Insert(*FTable, "m", "third");
  gone = older;
  // The slot is filled again, yet with a record of another name. The open must fail instead of
  // returning the memo of a different record.
  EXPECT_EQ(ErrorCodeOf([&] { blobs.OpenBlob(kMemo, gone.data(), kBlobOpenRead); }), QDB_KEYORRECDELETED);
}

TEST_F(BlobChains, NeighbouringChainsOfAnExclusiveTableArriveTogetherAndASharedOneReadsEachAlone) {
  std::vector<std::string> values;
  // The lengths run from 100 to 1270 bytes, so the chains have one to three blocks.
  for (int i = 0; i < 40; ++i) values.push_back(std::string(100 + i * 30, static_cast<char>('a' + i % 26)));
  for (size_t i = 0; i < values.size(); ++i) Insert(*FTable, "n" + std::to_string(i), values[i]);
  // Closed so that the exclusive open in the loop is not refused.
  FTable->Close();
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TDataTable table(FEngine, Path());
    table.Open({}, exclusive);
    // Counted from here, so that reads made by the open itself stay out of the comparison.
    const int64_t before = table.BlobFile().Reads();
    std::vector<uint8_t> record(table.RecordLength());
    for (size_t i = 0; i < values.size(); ++i) {
      table.ReadRecord(static_cast<int32_t>(i + 1), record.data());
      ASSERT_EQ(ReadBlob(table, record), values[i]);
    }
    const int64_t reads = table.BlobFile().Reads() - before;
    // For the 40 values this means at most 10 reads when exclusive and at least 40 when shared.
    if (exclusive)
      EXPECT_LE(reads, static_cast<int64_t>(values.size() / 4)) << "groups of a quarter of the default cache";
    else
      EXPECT_GE(reads, static_cast<int64_t>(values.size())) << "each chain is a miss of its own";
  }
}

TEST_F(BlobChains, DamagedChainsAreReported) {
  const int32_t slot = Insert(*FTable, "n", std::string(1000, 'd'));  // blocks 1-3
  FTable->Close();
  const std::string blb = Path() + ".blb";
  // Each case damages its own copy of these bytes, so the damages do not add up.
  const std::vector<uint8_t> good = ReadFileBytes(blb);
  auto blockAt = [](std::vector<uint8_t>& f, int n) { return f.data() + kBlobHeaderSize + (n - 1) * kBlockSize; };
  struct TCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint16_t expected;
  };
  // The value has 1000 bytes in blocks of 494, 494 and 12. Block 99 is outside the file; a total
  // of 1400 runs out of data after 1000; a length of 10 is less than the 494 expected of block 2;
  // and the changed signature no longer matches the record's reference.
  const TCase cases[] = {
      {"next block out of range", [&](auto& f) { PutInt32LE(blockAt(f, 2) + kBlockNextNumberOffset, 99); },
       QDB_MEMOCORRUPT},
      {"chain shorter than TotalLength", [&](auto& f) { PutInt32LE(blockAt(f, 1) + kBlockTotalLengthOffset, 1400); },
       QDB_ENDOFBLOB},
      {"block shorter than its piece", [&](auto& f) { PutUInt16LE(blockAt(f, 2) + kBlockLengthOffset, 10); },
       QDB_ENDOFBLOB},
      {"signature of another value", [&](auto& f) { PutInt32LE(blockAt(f, 1) + kBlockSignatureOffset, 12345); },
       QDB_MEMOCORRUPT},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> f = good;
    c.damage(f);
    WriteFileBytes(blb, f);
    TDataTable table(FEngine, Path());
    // Damage within the chain does not stop the table from opening; it is reported when the blob
    // is opened.
    table.Open({});
    std::vector<uint8_t> record(table.RecordLength());
    table.ReadRecord(slot, record.data());
    TCursorBlobs blobs(table);
    EXPECT_EQ(ErrorCodeOf([&] { blobs.OpenBlob(kMemo, record.data(), kBlobOpenRead); }), c.expected) << c.name;
  }
  std::vector<uint8_t> f = good;
  // The file has blocks 1 to 3, so a free chain starting at 4 points past them. This is in the
  // file header and fails the open of the table itself.
  PutInt32LE(f.data() + kBlobHdrNextFreeBlockOffset, 4);
  WriteFileBytes(blb, f);
  TDataTable table(FEngine, Path());
  EXPECT_EQ(ErrorCodeOf([&] { table.Open({}); }), QDB_HEADERCORRUPT);
}

}  // namespace
}  // namespace qdb
