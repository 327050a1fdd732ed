// The table keeps its index file in step with its records: keys and words
// on insert, update and delete, and duplicate keys refused before anything
// is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/core/data_engine.h"
#include "engine/index/index_tree.h"
#include "engine/record/record_fields.h"
#include "engine/table/data_table.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using datatest::Field;

// Drives one table that has a unique index on Code and a text index on the Notes memo, and judges
// the outcome mostly by key counts. SetUp creates the table with a temporary object and opens it
// with a second one. Post builds a record image, puts the memo in a blob buffer and hands both to
// an insert or a modify, after which Keys counts what an index holds. The two take different slot
// numbers: for Post it is a record, with 0 asking for an insert, for Keys an index, with 1 being
// ByCode.
class TableIndexes : public ::testing::Test {
 protected:
  void SetUp() override {
    TTableCreateParams p;
    p.Fields = {Field("Code", kFieldTypeVarChar, 10), Field("Notes", kFieldTypeBlob, 0, kSubTypeMemo)};
    TIndexDefinition byCode;
    byCode.IndexName = "ByCode";
    byCode.KeyUnique = true;
    // Field numbers count from 1, so this is Code, and the 2 in TextIndexFields below is Notes.
    byCode.KeyFields[byCode.KeyFieldCount++] = 1;
    p.SecondaryIndexes = {byCode};
    p.TextIndexFields = {2};
    TDataTable(FEngine, FDir / "Jobs").Create(p);
    FTable = std::make_unique<TDataTable>(FEngine, FDir / "Jobs");
    FTable->Open({});
  }
  int64_t Keys(int slot) { return TIndexTree(FTable->IndexFile(), slot).KeyCount(); }
  void Post(int32_t slot, const std::string& code, const std::string& notes) {
    std::vector<uint8_t> record(FTable->RecordLength());
    if (slot == 0) {
      FTable->InitRecord(record.data());
    } else {
      FTable->ReadRecord(slot, record.data());
    }
    PutFieldText(FTable->FieldDefinitions()[0], record.data(), code);
    TCursorBlobs blobs(*FTable);
    blobs.OpenBlob(2, record.data(), kBlobOpenReadWrite);
    // Cutting the memo to nothing first keeps the tail of a longer old text from surviving behind
    // a shorter new one.
    blobs.TruncateBlob(2, record.data(), 0);
    blobs.PutBlob(2, record.data(), 0, static_cast<int32_t>(notes.size()), notes.data());
    if (slot == 0) {
      FTable->InsertRecord(record.data(), &blobs);
    } else {
      FTable->ModifyRecord(slot, record.data(), nullptr, &blobs);
    }
  }

  datatest::TTableDir FDir;
  TDataEngine FEngine;
  std::unique_ptr<TDataTable> FTable;
};

TEST_F(TableIndexes, KeysAndWordsFollowTheRecords) {
  Post(0, "A1", "alpha beta");
  Post(0, "B2", "gamma");
  EXPECT_EQ(Keys(0), 2);
  EXPECT_EQ(Keys(1), 2);
  EXPECT_EQ(Keys(kTextIndexSlot), 3);

  Post(1, "A9", "delta epsilon zeta");
  EXPECT_EQ(Keys(1), 2);
  // gamma from record 2 stays and three new words join it: 1 + 3 = 4.
  EXPECT_EQ(Keys(kTextIndexSlot), 4) << "the old words are replaced";

  FTable->DeleteRecord(2);
  EXPECT_EQ(Keys(0), 1);
  EXPECT_EQ(Keys(1), 1);
  EXPECT_EQ(Keys(kTextIndexSlot), 3);
  // B2 can be used again only because the delete took its key out of the unique index.
  Post(0, "B2", "the word");
  EXPECT_EQ(Keys(kTextIndexSlot), 4) << "a stop word is not indexed";
  FTable->Close();
  FTable->Open({});
  EXPECT_EQ(Keys(1), 2);
}

TEST_F(TableIndexes, DuplicateKeyIsRefusedBeforeAnythingIsWritten) {
  Post(0, "A1", "first notes");
  const int32_t ending = FTable->DataFile().NextEndingRecord();
  const int32_t blocks = FTable->BlobFile().NextEndingBlock();
  const int32_t signature = FTable->DataFile().LastBlobSignature();
  EXPECT_EQ(ErrorCodeOf([&] { Post(0, "A1", "second notes"); }), QDB_KEYVIOL);
  EXPECT_EQ(FTable->DataFile().NextEndingRecord(), ending);
  // The memo was already in the buffer when the insert was refused, so an unchanged block counter
  // shows that the key check comes before blob storage.
  EXPECT_EQ(FTable->BlobFile().NextEndingBlock(), blocks);
  EXPECT_EQ(FTable->DataFile().LastBlobSignature(), signature);
  EXPECT_EQ(FTable->DataFile().RecordCount(), 1);
  EXPECT_EQ(Keys(kTextIndexSlot), 2);
  Post(0, "A2", "second notes");
  // The refused insert used up no slot, so A2 went to slot 2. Changing its code to A1 collides
  // with slot 1.
  EXPECT_EQ(ErrorCodeOf([&] { Post(2, "A1", "x"); }), QDB_KEYVIOL);
}

}  // namespace
}  // namespace qdb
