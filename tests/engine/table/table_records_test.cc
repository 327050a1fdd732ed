// The data file on disk through the table object: layout bytes, the free
// chain, identifiers, optimistic checks, open-time checks and encryption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/md5_digest.h"
#include "engine/blob/blob_buffer.h"
#include "engine/core/data_engine.h"
#include "engine/record/data_header.h"
#include "engine/record/field_values.h"
#include "engine/record/record_fields.h"
#include "engine/record/record_hash.h"
#include "engine/table/data_table.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using datatest::Field;
using datatest::ReadFileBytes;
using datatest::WriteFileBytes;

// Writes tables through the table object, then judges them by raw file bytes, record images read
// back, header counters and the error codes of refused calls. CreateParts makes the files with an
// object of its own, and a test opens them with another before it touches records. Insert and Read
// work on whole record images, whose offsets match those of a slot on disk. Raw bytes are read
// only after the writing table was closed or went out of scope. Contains searches such bytes for
// text that encryption must hide.
bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class TableRecords : public ::testing::Test {
 protected:
  std::string Path() const { return FDir / "Parts"; }
  std::string DataPath() const { return Path() + ".dat"; }

  TTableCreateParams PartsParams() const {
    TTableCreateParams p;
    // Each field takes a flag byte, 1 when it has a value, and then its data: 1 + 4 for ID, 1 + 11
    // for Name, 1 + 2 for Qty. Behind the 25-byte slot header they start at 25, 30 and 42. Several
    // tests rely on these numbers, so a change here moves their offsets too.
    p.Fields = {Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("Name", kFieldTypeVarChar, 10),
                Field("Qty", kFieldTypeSmallInt)};
    return p;
  }
  void CreateParts(TTableCreateParams p) {
    TDataTable table(FEngine, Path());
    table.Create(p);
  }
  // Insert a record with the given name; returns its slot.
  int32_t Insert(TDataTable& table, const std::string& name) {
    std::vector<uint8_t> record(table.RecordLength());
    table.InitRecord(record.data());
    // Index 1 is Name only while no field is put in front of it. A test that does so has to look
    // the field up by name.
    PutFieldText(table.FieldDefinitions()[1], record.data(), name);
    return table.InsertRecord(record.data());
  }
  // Gives back the whole slot, header included. A deleted slot reads without an error and shows
  // only in the status, while a slot that was never allocated raises QDB_FILECORRUPT.
  std::vector<uint8_t> Read(TDataTable& table, int32_t slot, uint8_t* status = nullptr) {
    std::vector<uint8_t> record(table.RecordLength());
    const uint8_t s = table.ReadRecord(slot, record.data());
    if (status != nullptr) *status = s;
    return record;
  }

  datatest::TTableDir FDir;
  TDataEngine FEngine;
};

TEST_F(TableRecords, HeaderDefinitionsAndSlotAreLaidOutByteForByte) {
  TTableCreateParams p = PartsParams();
  // Putting the blob between Name and Qty makes Qty the fourth field, index 3, and leaves a gap in
  // the middle of the hashed bytes.
  p.Fields.insert(p.Fields.begin() + 2, Field("Notes", kFieldTypeBlob, 0, kSubTypeMemo));
  p.Description = "Parts list";
  p.BlobBlockSize = 500;  // rounded up to 504
  p.IndexPageSize = 2048;
  p.UserMajorVersion = 3;
  p.UserMinorVersion = 7;
  // This is the last value used, not the next one, so the first insert gets 11.
  p.LastAutoIncValue = 10;
  CreateParts(p);
  const double before = ToDateTime(CurrentLocalDateTime());
  {
    TDataTable table(FEngine, Path());
    table.Open({});
    std::vector<uint8_t> record(table.RecordLength());
    table.InitRecord(record.data());
    PutFieldText(table.FieldDefinitions()[1], record.data(), "Bolt");
    const uint8_t qty[2] = {5, 0};
    PutFieldValue(table.FieldDefinitions()[3], record.data(), qty, 2);
    EXPECT_EQ(table.InsertRecord(record.data()), 1);
    table.Close();
  }
  const std::vector<uint8_t> f = ReadFileBytes(DataPath());
  // ID 5 + Name 12 + Notes 9 + Qty 3 = 29 after the 25-byte slot header: 54 -> 56.
  const uint16_t recordLength = 56;
  // Slots count from 1, and slot 1 starts right after the header and the four field definitions.
  // With one record the file ends where that slot ends.
  const int64_t slot1 = DataFileHeaderSize(4);
  ASSERT_EQ(f.size(), static_cast<size_t>(slot1 + recordLength));
  const uint8_t* h = f.data();
  EXPECT_EQ(h[kDataHdrVersionNumOffset], 6);
  EXPECT_EQ(std::memcmp(h + kDataHdrFileSignatureOffset, MD5Digest(std::string("QDB_SIG")).data(), 16), 0);
  EXPECT_EQ(GetInt32LE(h + kDataHdrNextFreeRecordOffset), 0);
  // The counter names the slot that the next growth of the file will take. Slot 1 is in use, so it
  // stands at 2.
  EXPECT_EQ(GetInt32LE(h + kDataHdrNextEndingRecordOffset), 2);
  EXPECT_EQ(GetInt32LE(h + kDataHdrLastRecordIDOffset), 1);
  EXPECT_EQ(GetInt32LE(h + kDataHdrLastAutoIncIDOffset), 11);
  EXPECT_EQ(GetInt32LE(h + kDataHdrRecordCountOffset), 1);
  EXPECT_EQ(GetUInt16LE(h + kDataHdrRecordLengthOffset), recordLength);
  EXPECT_EQ(GetUInt16LE(h + kDataHdrFieldCountOffset), 4);
  EXPECT_EQ(GetUInt16LE(h + kDataHdrBlobFieldCountOffset), 1);
  EXPECT_EQ(GetInt32LE(h + kDataHdrBlobBlockSizeOffset), 504);
  EXPECT_EQ(GetInt32LE(h + kDataHdrIndexPageSizeOffset), 2048);
  const double lastUpdated = GetDoubleLE(h + kDataHdrLastUpdatedOffset) + kLastUpdatedBias;
  // The tolerance is one hour, as the unit is days.
  EXPECT_NEAR(lastUpdated, before, 1.0 / 24) << "stored as days since 1899-12-30 minus 693594";
  // Text in the header is a length byte followed by the characters. The field names below are
  // stored the same way.
  EXPECT_EQ(h[kDataHdrDescriptionOffset], 10);
  EXPECT_EQ(std::memcmp(h + kDataHdrDescriptionOffset + 1, "Parts list", 10), 0);
  EXPECT_EQ(h[kDataHdrEncryptedOffset], 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h[kDataHdrDigestOffset + i], 0);
  EXPECT_EQ(GetInt32LE(h + kDataHdrLocaleIDOffset), 0);
  EXPECT_EQ(GetUInt16LE(h + kDataHdrUserMajorVersionOffset), 3);
  EXPECT_EQ(GetUInt16LE(h + kDataHdrUserMinorVersionOffset), 7);
  // An assert stops at the first stray byte instead of reporting up to 314 of them.
  for (size_t i = 198; i < 512; ++i) ASSERT_EQ(h[i], 0) << i;

  const uint8_t* def2 = h + kFieldDefinitionsOffset + kFieldDefinitionSize;
  EXPECT_EQ(GetUInt16LE(def2 + kFieldDefFieldNumOffset), 2);
  EXPECT_EQ(def2[kFieldDefFieldNameOffset], 4);
  EXPECT_EQ(std::memcmp(def2 + kFieldDefFieldNameOffset + 1, "Name", 4), 0);
  EXPECT_EQ(def2[kFieldDefDataTypeOffset], kFieldTypeVarChar);
  EXPECT_EQ(GetUInt16LE(def2 + kFieldDefLengthOffset), 10);
  // Ten characters and the zero byte that ends them. The flag byte is not counted here, though it
  // does take room in the slot.
  EXPECT_EQ(GetUInt16LE(def2 + kFieldDefDataSizeOffset), 11);
  // 25 bytes of slot header plus 5 for ID put Name at 30.
  EXPECT_EQ(GetUInt16LE(def2 + kFieldDefOffsetOffset), 30);

  const uint8_t* s = h + slot1;
  EXPECT_EQ(s[kRecordStatusOffset], 0);
  EXPECT_EQ(GetInt32LE(s + kRecordNumberOffset), 0) << "an insert stores 0";
  EXPECT_EQ(GetInt32LE(s + kRecordIDOffset), 1);
  EXPECT_EQ(s[25], 1);
  EXPECT_EQ(GetInt32LE(s + 26), 11) << "autoinc";
  EXPECT_EQ(s[30], 1);
  EXPECT_EQ(std::memcmp(s + 31, "Bolt\0", 5), 0);
  // Name fills 30 to 41 and Notes 42 to 50, which leaves Qty at 51.
  EXPECT_EQ(s[51], 1);
  EXPECT_EQ(GetInt16LE(s + 52), 5);
  // With a blob field the hash covers every field but the blob, at its offset.
  std::vector<uint8_t> image(recordLength, 0);
  // Bytes 42 to 50 (Notes) and 54 to 55 (padding) stay zero in this image. The digest runs over
  // all 56 - 25 = 31 bytes, so the blob counts as zeros in its place and is not cut out.
  std::memcpy(image.data() + 25, s + 25, 5 + 12);
  std::memcpy(image.data() + 51, s + 51, 3);
  const TMD5Digest expected = MD5Digest(image.data() + 25, recordLength - 25);
  EXPECT_EQ(std::memcmp(s + kRecordHashOffset, expected.data(), 16), 0);
}

TEST_F(TableRecords, HashOfTableWithoutBlobsCoversTheFieldArea) {
  CreateParts(PartsParams());
  TDataTable table(FEngine, Path());
  table.Open({});
  EXPECT_FALSE(table.HasBlobFile());
  EXPECT_FALSE(FEngine.FileExists(Path() + ".blb", false)) << "no blob fields, no blob file";
  EXPECT_TRUE(FEngine.FileExists(Path() + ".idx", false));
  const std::vector<uint8_t> r = Read(table, Insert(table, "Nut"));
  // The image is 48 bytes long, so the hash covers 23: 20 of fields and 3 of padding.
  const TMD5Digest expected = MD5Digest(r.data() + 25, r.size() - 25);
  EXPECT_EQ(std::memcmp(r.data() + kRecordHashOffset, expected.data(), 16), 0);
  EXPECT_EQ(GetInt32LE(r.data() + kRecordNumberOffset), 1) << "a read image carries its slot number";
}

// Inserts keep one hasher while the layout gives the same hashed ranges: two
// tables of one record length whose blob field sits elsewhere, written in
// turn, each get the hash of their own layout.
TEST_F(TableRecords, HashFollowsTheLayoutOfEachTableWrittenInTurn) {
  TTableCreateParams a = PartsParams();
  a.Fields.insert(a.Fields.begin() + 2, Field("Notes", kFieldTypeBlob, 0, kSubTypeMemo));
  // In A, Notes lies at 42 and in B at 30, with Name moved to 39. Both add up to 54 and round to
  // 56, so the record length alone cannot tell the two layouts apart.
  TTableCreateParams b = PartsParams();
  b.Fields.insert(b.Fields.begin() + 1, Field("Notes", kFieldTypeBlob, 0, kSubTypeMemo));
  TTableCreateParams c = PartsParams();  // no blob field: the hash covers the whole field area
  for (auto& [params, name] : {std::pair{a, "A"}, std::pair{b, "B"}, std::pair{c, "C"}}) {
    TDataTable table(FEngine, FDir / name);
    table.Create(params);
  }
  TDataTable ta(FEngine, FDir / "A"), tb(FEngine, FDir / "B"), tc(FEngine, FDir / "C");
  for (TDataTable* t : {&ta, &tb, &tc}) t->Open({});
  ASSERT_EQ(ta.RecordLength(), tb.RecordLength());
  std::vector<std::pair<TDataTable*, int32_t>> written;
  // A comes last in a round and first in the next, so the sequence has two inserts in a row with
  // one layout as well as changes of layout. A hasher wrongly kept across tables would show in the
  // hash of B, C or the A after them.
  for (const char* name : {"Nut", "Bolt", "Washer"})
    for (TDataTable* t : {&ta, &tb, &tc, &ta}) {
      std::vector<uint8_t> record(t->RecordLength());
      t->InitRecord(record.data());
      const TFieldDefinition& text = *t->DataFile().GetFieldDefinitionByName("Name");
      PutFieldText(text, record.data(), name);
      const uint8_t qty[2] = {7, 0};
      PutFieldValue(*t->DataFile().GetFieldDefinitionByName("Qty"), record.data(), qty, 2);
      written.emplace_back(t, t->InsertRecord(record.data()));
    }
  for (const auto& [t, slot] : written) {
    const std::vector<uint8_t> r = Read(*t, slot);
    // The expected hash is worked out anew from the definitions of the table that owns the slot,
    // with nothing carried over from the inserts.
    const TMD5Digest expected =
        ComputeRecordHash(t->FieldDefinitions(), t->DataFile().BlobFieldCount() > 0, r.data(), r.size());
    EXPECT_EQ(std::memcmp(r.data() + kRecordHashOffset, expected.data(), 16), 0) << slot;
  }
}

TEST_F(TableRecords, FreeChainReusesMostRecentlyFreedSlotFirst) {
  CreateParts(PartsParams());
  TDataTable table(FEngine, Path());
  table.Open({});
  // With an empty free chain the slots are handed out in order from 1. The numbers below depend on
  // that, hence the assert.
  for (int i = 1; i <= 8; ++i) ASSERT_EQ(Insert(table, "P" + std::to_string(i)), i);
  // A delete puts its slot at the head of the chain: 7 -> 0 after this one, 3 -> 7 -> 0 after the
  // next. The link sits in the record number field of the deleted slot, and 0 ends the chain.
  table.DeleteRecord(7);
  table.DeleteRecord(3);
  EXPECT_EQ(table.DataFile().NextFreeRecord(), 3);
  EXPECT_EQ(table.DataFile().RecordCount(), 6);
  uint8_t status = 0;
  std::vector<uint8_t> r3 = Read(table, 3, &status);
  EXPECT_EQ(status, kRecordStatusDeleted);
  EXPECT_EQ(GetInt32LE(r3.data() + kRecordNumberOffset), 7);
  EXPECT_EQ(GetFieldText(table.FieldDefinitions()[1], r3.data()), "P3") << "the rest of the slot keeps its bytes";
  std::vector<uint8_t> r7 = Read(table, 7, &status);
  EXPECT_EQ(GetInt32LE(r7.data() + kRecordNumberOffset), 0);
  table.Close();

  // The chain is on disk: a fresh open continues it.
  table.Open({});
  EXPECT_EQ(Insert(table, "A"), 3);
  EXPECT_EQ(Insert(table, "B"), 7);
  // Slots 3 and 7 have used up the chain, so the file grows past its eight slots.
  EXPECT_EQ(Insert(table, "C"), 9);
  EXPECT_EQ(table.DataFile().NextFreeRecord(), 0);
  EXPECT_EQ(table.DataFile().RecordCount(), 9);
  // Eight inserts came before the deletes, so A, B and C get the identifiers 9, 10 and 11 although
  // two of them reuse a slot.
  EXPECT_EQ(GetInt32LE(Read(table, 9).data() + kRecordIDOffset), 11) << "identifiers are never reused";
}

TEST_F(TableRecords, IdentifiersWrapOnlyInTheIncrementAndRefuseAtTheLimit) {
  // The wrap goes to 1 and leaves out 0. An insert does not come to it, because it is refused
  // while the counter stands at the limit.
  EXPECT_EQ(IncrementIdentifier(INT32_MAX), 1);
  EXPECT_EQ(IncrementIdentifier(41), 42);
  TTableCreateParams p = PartsParams();
  // One value is left: the first insert takes INT32_MAX and the second finds none.
  p.LastAutoIncValue = INT32_MAX - 1;
  CreateParts(p);
  TDataTable table(FEngine, Path());
  table.Open({});
  const int32_t slot = Insert(table, "Last");
  EXPECT_EQ(GetFieldInt32(table.FieldDefinitions()[0], Read(table, slot).data()), INT32_MAX);
  EXPECT_EQ(ErrorCodeOf([&] { Insert(table, "Over"); }), QDB_TABLEFULL);
  EXPECT_EQ(table.DataFile().NextEndingRecord(), 2) << "nothing allocated by the refused insert";
  EXPECT_EQ(table.DataFile().RecordCount(), 1);

  // A caller that supplies the autoinc value is not refused; RecordID is.
  std::vector<uint8_t> record(table.RecordLength());
  table.InitRecord(record.data());
  PutFieldInt32(table.FieldDefinitions()[0], record.data(), 5);
  TInsertOptions keep;
  keep.KeepAutoIncValues = true;
  EXPECT_EQ(table.InsertRecord(record.data(), nullptr, keep), 2);
  // Setting the counter by hand spares two billion inserts. The autoinc values are still supplied
  // by the caller, so the refusal below can only come from RecordID.
  table.DataFile().SetLastRecordID(INT32_MAX);
  table.InitRecord(record.data());
  PutFieldInt32(table.FieldDefinitions()[0], record.data(), 6);
  EXPECT_EQ(ErrorCodeOf([&] { table.InsertRecord(record.data(), nullptr, keep); }), QDB_TABLEFULL);
}

TEST_F(TableRecords, ModifyAndDeleteCheckTheHashTheCallerRead) {
  CreateParts(PartsParams());
  TDataTable table(FEngine, Path());
  table.Open({});
  const int32_t slot = Insert(table, "Washer");
  std::vector<uint8_t> first = Read(table, slot);
  std::vector<uint8_t> edit = first;
  PutFieldText(table.FieldDefinitions()[1], edit.data(), "Spring");
  // A caller may hand in an image with a changed identifier. The value 77 must not reach the file.
  PutInt32LE(edit.data() + kRecordIDOffset, 77);
  // The third argument is the hash of the image the caller read. The change goes through only
  // while the stored record still has that hash.
  table.ModifyRecord(slot, edit.data(), first.data() + kRecordHashOffset);
  const std::vector<uint8_t> second = Read(table, slot);
  EXPECT_EQ(GetInt32LE(second.data() + kRecordIDOffset), 1) << "the stored RecordID is kept";
  EXPECT_EQ(GetFieldText(table.FieldDefinitions()[1], second.data()), "Spring");
  EXPECT_NE(std::memcmp(first.data() + kRecordHashOffset, second.data() + kRecordHashOffset, 16), 0);

  // The first image is stale now.
  EXPECT_EQ(ErrorCodeOf([&] { table.ModifyRecord(slot, edit.data(), first.data() + kRecordHashOffset); }),
            QDB_KEYORRECDELETED);
  EXPECT_EQ(ErrorCodeOf([&] { table.DeleteRecord(slot, first.data() + kRecordHashOffset); }), QDB_KEYORRECDELETED);
  table.DeleteRecord(slot, second.data() + kRecordHashOffset);
  // Without a hash there is nothing to compare, yet a deleted slot is still refused, with the same
  // code as a stale image. A caller cannot tell the two cases apart by the code.
  EXPECT_EQ(ErrorCodeOf([&] { table.DeleteRecord(slot); }), QDB_KEYORRECDELETED);
  EXPECT_EQ(ErrorCodeOf([&] { table.ModifyRecord(slot, edit.data()); }), QDB_KEYORRECDELETED);
  // Slot 2 was never allocated, which is a different error from a slot that was deleted.
  EXPECT_EQ(ErrorCodeOf([&] { Read(table, 2); }), QDB_FILECORRUPT);
}

TEST_F(TableRecords, ValidityFailureChangesNothing) {
  TTableCreateParams p = PartsParams();
  p.Fields[1].Required = true;
  // The limit is given as text and compared as a number of the field's type. The 101 stored below
  // is the first value above it.
  p.Fields[2].Maximum = "100";
  CreateParts(p);
  TDataTable table(FEngine, Path());
  table.Open({});
  // An empty text counts as no value, so the required Name is missing.
  EXPECT_EQ(ErrorCodeOf([&] { Insert(table, ""); }), QDB_REQDERR);
  std::vector<uint8_t> record(table.RecordLength());
  table.InitRecord(record.data());
  PutFieldText(table.FieldDefinitions()[1], record.data(), "Big");
  const uint8_t qty[2] = {101, 0};
  PutFieldValue(table.FieldDefinitions()[2], record.data(), qty, 2);
  EXPECT_EQ(ErrorCodeOf([&] { table.InsertRecord(record.data()); }), QDB_MAXVALERR);
  // The counters stand as in a new table, where 1 is the next slot. Validity is therefore checked
  // before a slot, a RecordID or an autoinc value is given out.
  EXPECT_EQ(table.DataFile().NextEndingRecord(), 1);
  EXPECT_EQ(table.DataFile().LastRecordID(), 0);
  EXPECT_EQ(table.DataFile().LastAutoIncID(), 0);
}

TEST_F(TableRecords, CreationErrors) {
  CreateParts(PartsParams());
  TDataTable table(FEngine, Path());
  EXPECT_EQ(ErrorCodeOf([&] { table.Create(PartsParams()); }), QDB_TABLEEXISTS);
  TTableCreateParams p = PartsParams();
  p.Overwrite = true;
  EXPECT_EQ(ErrorCodeOf([&] { table.Create(p); }), 0);
  struct TCase {
    const char* name;
    std::function<void(TTableCreateParams&)> change;
    uint16_t expected;
  };
  // Sizes are rounded up before the limits are checked: 1020 becomes 1024 and passes, while 1000
  // is a multiple of 8 already, stays as it is and is refused. An expected code of 0 means that
  // the creation works.
  const TCase cases[] = {
      {"page 1020 rounds to 1024", [](auto& q) { q.IndexPageSize = 1020; }, 0},
      {"page 16385", [](auto& q) { q.IndexPageSize = 16385; }, QDB_INDEXLIMIT},
      {"page 1000", [](auto& q) { q.IndexPageSize = 1000; }, QDB_INDEXLIMIT},
      {"block 57 rounds to 64", [](auto& q) { q.BlobBlockSize = 57; }, 0},
      {"block 65537", [](auto& q) { q.BlobBlockSize = 65537; }, QDB_BLOBLIMIT},
      {"blank password", [](auto& q) { q.Encrypted = true, q.Password = "  "; }, QDB_INVALIDPASSWORD},
      {"long password", [](auto& q) { q.Encrypted = true, q.Password = std::string(129, 'p'); },
       QDB_INVALIDPASSWORD},
      {"unknown locale", [](auto& q) { q.LocaleID = 0x7FFF0000; }, QDB_CANNOTLOADLDDRV},
      {"bad field", [](auto& q) { q.Fields[0].FieldName = "9"; }, QDB_INVALIDFIELDNAME},
  };
  for (const TCase& c : cases) {
    // Each case changes a fresh copy of the parameters, so that no setting leaks into the next.
    TTableCreateParams q = PartsParams();
    q.Overwrite = true;
    c.change(q);
    TDataTable other(FEngine, FDir / "Other");
    EXPECT_EQ(ErrorCodeOf([&] { other.Create(q); }), c.expected) << c.name;
    // The data file must exist exactly when the creation worked; a refused one leaves none behind.
    EXPECT_EQ(FEngine.FileExists(FDir / "Other.dat", false), c.expected == 0) << c.name;
    // Without this the file of an accepted case would still be there in the next refused case and
    // fail its existence check.
    std::remove((FDir / "Other.dat").c_str());
  }
}

TEST_F(TableRecords, OpenChecksVersionSignatureFieldCountAndGeometry) {
  TTableCreateParams p = PartsParams();
  CreateParts(p);
  {
    TDataTable table(FEngine, Path());
    table.Open({});
    Insert(table, "One");
  }
  const std::vector<uint8_t> good = ReadFileBytes(DataPath());
  struct TCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> corrupt;
    uint16_t expected;
  };
  const int64_t slot1 = DataFileHeaderSize(3);
  // Each case breaks one thing in an otherwise good file. The file holds one 48-byte slot, so an
  // ending counter of 3, a free chain that starts at slot 2 and 5 extra bytes all disagree with
  // its size. A record length of 40 is too short for 45 bytes of fields, and Name has to start at
  // 30, not 31. The intact case shows that rewriting the bytes does no harm by itself.
  const TCase cases[] = {
      {"intact", [](auto&) {}, 0},
      {"version 5", [](auto& f) { f[kDataHdrVersionNumOffset] = 5; }, QDB_OLDVERSION},
      {"version 9", [](auto& f) { f[kDataHdrVersionNumOffset] = 9; }, QDB_BADSIGNATURE},
      {"signature", [](auto& f) { f[kDataHdrFileSignatureOffset + 3] ^= 1; }, QDB_BADSIGNATURE},
      {"1025 fields", [](auto& f) { PutUInt16LE(f.data() + kDataHdrFieldCountOffset, 1025); }, QDB_HEADERCORRUPT},
      {"trailing partial slot", [](auto& f) { f.resize(f.size() + 5, 0); }, QDB_HEADERCORRUPT},
      {"ending counter", [](auto& f) { PutInt32LE(f.data() + kDataHdrNextEndingRecordOffset, 3); },
       QDB_HEADERCORRUPT},
      {"free chain head", [](auto& f) { PutInt32LE(f.data() + kDataHdrNextFreeRecordOffset, 2); },
       QDB_HEADERCORRUPT},
      {"record length", [](auto& f) { PutUInt16LE(f.data() + kDataHdrRecordLengthOffset, 40); },
       QDB_HEADERCORRUPT},
      {"field offset",
       [](auto& f) { PutUInt16LE(f.data() + kFieldDefinitionsOffset + 768 + kFieldDefOffsetOffset, 31); },
       QDB_HEADERCORRUPT},
      {"field literal",
       [](auto& f) {
         // The third definition is Qty. Its default becomes a text of length 1, the letter x,
         // which is no number and so cannot be a default for a small integer.
         uint8_t* def = f.data() + kFieldDefinitionsOffset + 2 * 768 + kFieldDefDefaultOffset;
         def[0] = 1, def[1] = 'x';
       },
       QDB_HEADERCORRUPT},
      {"locale", [](auto& f) { PutInt32LE(f.data() + kDataHdrLocaleIDOffset, 0x7FFF0000); }, QDB_CANNOTLOADLDDRV},
  };
  // The cases above use fixed positions, so a change of the layout should stop the test here and
  // not in a misleading case.
  ASSERT_EQ(good.size(), static_cast<size_t>(slot1 + 48));  // 25 + 5 + 12 + 3 = 45 -> 48
  for (const TCase& c : cases) {
    std::vector<uint8_t> f = good;
    c.corrupt(f);
    WriteFileBytes(DataPath(), f);
    TDataTable table(FEngine, Path());
    EXPECT_EQ(ErrorCodeOf([&] { table.Open({}); }), c.expected) << c.name;
    // A refused open must leave the object closed, not half open.
    EXPECT_EQ(table.IsOpen(), c.expected == 0) << c.name;
  }
  // Files opened by a failed open are closed again: an exclusive open works.
  WriteFileBytes(DataPath(), good);
  TDataTable table(FEngine, Path());
  table.Open({}, /*exclusive=*/true);
  EXPECT_EQ(table.DataFile().RecordCount(), 1);
}

TEST_F(TableRecords, TablesOfTheDefaultSignatureOpenUnderAnotherSignature) {
  CreateParts(PartsParams());
  TDataEngine other;
  // The files carry the default signature, as the fixture's engine made them. An engine with a
  // signature of its own has to accept that one too.
  other.SetSignature("OTHER_SIG");
  TDataTable table(other, Path());
  EXPECT_EQ(ErrorCodeOf([&] { table.Open({}); }), 0);
}

TEST_F(TableRecords, ClearHeaderEmptiesTheFileAndKeepsDefinitions) {
  CreateParts(PartsParams());
  TDataTable table(FEngine, Path());
  table.Open({}, true);
  for (int i = 0; i < 5; ++i) Insert(table, "x");
  // Only the header and the three definitions remain in the file. The counters start over as well,
  // so the next insert gets slot 1 again.
  table.DataFile().ClearHeader();
  table.Close();
  EXPECT_EQ(ReadFileBytes(DataPath()).size(), static_cast<size_t>(DataFileHeaderSize(3)));
  table.Open({});
  EXPECT_EQ(table.DataFile().RecordCount(), 0);
  EXPECT_EQ(table.DataFile().LastRecordID(), 0);
  EXPECT_EQ(table.DataFile().NextEndingRecord(), 1);
  EXPECT_EQ(table.FieldDefinitions().size(), 3u);
  EXPECT_EQ(Insert(table, "again"), 1);
}

TEST_F(TableRecords, ReadOnlyTableRefusesWrites) {
  CreateParts(PartsParams());
  TDataTable table(FEngine, Path());
  // The open itself works. The refusal comes with the first write.
  table.Open({}, false, /*readOnly=*/true);
  EXPECT_EQ(ErrorCodeOf([&] { Insert(table, "x"); }), QDB_OSEACCES);
}

TEST_F(TableRecords, EncryptedTableEndToEnd) {
  TTableCreateParams p;
  p.Fields = {Field("CustomerName", kFieldTypeVarChar, 30), Field("Remarks", kFieldTypeBlob, 0, kSubTypeMemo)};
  p.Encrypted = true;
  p.Password = "s3cret!";
  CreateParts(p);
  const std::string memo(1500, 'M');
  {
    TDataTable table(FEngine, Path());
    EXPECT_EQ(ErrorCodeOf([&] { table.Open({}); }), QDB_NOTSUFFTABLERIGHTS);
    // The second entry differs from the password only in case, so the comparison heeds case.
    EXPECT_EQ(ErrorCodeOf([&] { table.Open({"wrong", "S3CRET!"}); }), QDB_NOTSUFFTABLERIGHTS);
    // One match in the list is enough, whatever stands before it. The object can be opened after
    // failed tries.
    table.Open({"wrong", "s3cret!"});
    std::vector<uint8_t> record(table.RecordLength());
    table.InitRecord(record.data());
    PutFieldText(table.FieldDefinitions()[0], record.data(), "PLAINTEXTNAME");
    TCursorBlobs blobs(table);
    blobs.OpenBlob(2, record.data(), kBlobOpenReadWrite);
    // The text goes into the buffer here and is stored when the insert below receives that buffer
    // along with the record.
    blobs.PutBlob(2, record.data(), 0, static_cast<int32_t>(memo.size()), memo.data());
    table.InsertRecord(record.data(), &blobs);
  }
  const std::vector<uint8_t> dat = ReadFileBytes(DataPath());
  const std::vector<uint8_t> blb = ReadFileBytes(Path() + ".blb");
  EXPECT_EQ(dat[kDataHdrVersionNumOffset], 6) << "the data header is never encrypted";
  // The flag can be read without a password, as the data header stays in the clear.
  EXPECT_EQ(dat[kDataHdrEncryptedOffset], 1);
  EXPECT_FALSE(Contains(dat, "CustomerName")) << "definitions are encrypted";
  EXPECT_FALSE(Contains(dat, "PLAINTEXTNAME")) << "records are encrypted";
  EXPECT_FALSE(Contains(blb, std::string(16, 'M'))) << "blob blocks are encrypted";
  EXPECT_NE(std::memcmp(blb.data() + 9, MD5Digest(std::string("QDB_SIG")).data(), 16), 0)
      << "the blob header is encrypted";

  TDataTable table(FEngine, Path());
  table.Open({"s3cret!"});
  std::vector<uint8_t> record(table.RecordLength());
  ASSERT_EQ(table.ReadRecord(1, record.data()), kRecordStatusActive);
  EXPECT_EQ(GetFieldText(table.FieldDefinitions()[0], record.data()), "PLAINTEXTNAME");
  TCursorBlobs blobs(table);
  // The memo is reached through the blob field of the record image, so the record has to be read
  // first. The call returns the memo's length, here 1500.
  ASSERT_EQ(blobs.OpenBlob(2, record.data(), kBlobOpenRead), static_cast<int32_t>(memo.size()));
  std::string back(memo.size(), '\0');
  blobs.GetBlob(2, record.data(), 0, static_cast<int32_t>(back.size()), back.data());
  EXPECT_EQ(back, memo);
}

}  // namespace
}  // namespace qdb
