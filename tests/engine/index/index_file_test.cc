// The index file: header and definition slots at their offsets, index
// definition changes and their errors, the open and header checks, the free
// chain and encryption.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/codec/data_password.h"
#include "engine/index/index_tree.h"
#include "engine/index/record_keys.h"
#include "tests/engine/index/index_test_support.h"
#include "tests/engine/index/index_tree_walker.h"

namespace qdb::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The numbers 1 to 4 are what the definitions below put into KeyFields. Code and Qty can be keys
// of an ordinary index; the two blobs are there to be refused, though the text index accepts the
// memo Notes and refuses Pic. LayOut sets each field's place in the record, so it must run before
// a value is written or a key is built.
TFieldDefinitions TableFields() {
  TFieldDefinitions f{MakeField(1, "Code", kFieldTypeVarChar, 10), MakeField(2, "Qty", kFieldTypeInteger),
                      MakeField(3, "Notes", kFieldTypeBlob, 0, kSubTypeMemo), MakeField(4, "Pic", kFieldTypeBlob)};
  LayOut(f);
  return f;
}

// Appends the numbers in the order given, which becomes the key order: {2, 1} means Qty, then
// Code. An empty list leaves the count at 0. KeyUnique keeps its default, which gives a key that
// ends in the 4-byte RecordID suffix.
TIndexDefinition Secondary(const std::string& name, std::initializer_list<uint16_t> fields) {
  TIndexDefinition d;
  d.IndexName = name;
  for (uint16_t n : fields) d.KeyFields[d.KeyFieldCount++] = n;
  return d;
}

// Opening for input and output together keeps the rest of the file; output alone would truncate
// it. The stream closes on return, so the next open sees the new bytes.
void PatchFile(const std::string& path, size_t offset, Bytes bytes) {
  std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
  io.seekp(static_cast<std::streamoff>(offset));
  io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns 0 when the action raises nothing, so tests compare with 0 for success. An exception of
// another type is not caught here and fails the test.
uint16_t ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EQdbEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(IndexFileTest, NewFileHeaderAndDefinitionSlotsAtTheirOffsets) {
  TIndexFileFixture fix(TableFields(), 1024);
  TIndexFile& f = fix.File();
  // Qty before Code is the reverse of the table order, so the numbers read back at offsets 259 and
  // 261 prove that the slot keeps the key order.
  f.AddSecondaryIndex(Secondary("ByQty", {2, 1}));
  f.SetTextIndexFields({3, 1, 3});  // a repeated field is indexed once
  const Bytes file = fix.ReadBytes();
  ASSERT_EQ(file.size(), kIndexFileHeaderSize + 1024u);  // one parameter page
  EXPECT_EQ(file[8], 6);                                   // VersionNum
  const TMD5Digest sig = MD5Digest(std::string("QDB_SIG"));
  EXPECT_TRUE(std::equal(sig.begin(), sig.end(), file.begin() + 9));
  EXPECT_EQ(GetInt32LE(&file[25]), 0);  // NextFreePage
  // The text index parameters took page 1, so the next page to append is 2.
  EXPECT_EQ(GetInt32LE(&file[29]), 2);  // NextEndingPage
  EXPECT_EQ(file[33], 1);               // IndexCount
  EXPECT_EQ(GetInt32LE(&file[34]), 0);  // no keys yet
  // The page numbers per slot start at offset 162 with four bytes each, so slot 31 is at 162 + 124
  // = 286. For this slot the number is the first page of the parameter chain.
  EXPECT_EQ(GetInt32LE(&file[162 + 4 * 31]), 1);  // parameter chain
  // Slot 0: the automatic primary index.
  const uint8_t* s0 = &file[512];
  // Definition slots lie 768 bytes apart from offset 512: slot 0 is at 512, slot 1 at 1280 and
  // slot 31 at 512 + 31 * 768 = 24320.
  EXPECT_EQ(s0[0], 0);                     // empty name
  // One flag byte and the four bytes of RecordID. A unique key needs no suffix.
  EXPECT_EQ(GetUInt16LE(s0 + 61), 5);      // KeySize
  EXPECT_EQ(s0[128], 1);                   // KeyUnique
  EXPECT_EQ(s0[129], 0);                   // no compression
  EXPECT_EQ(s0[130], 1);                   // KeyFieldCount
  EXPECT_EQ(GetUInt16LE(s0 + 259), 0xFFFF);
  EXPECT_EQ(s0[515], 0);                   // statistics on
  // Slot 1: "ByQty" over Qty, Code, not unique: 5 + 12 + 4.
  const uint8_t* s1 = &file[512 + 768];
  EXPECT_EQ(GetCountedText(s1, 60), "ByQty");
  EXPECT_EQ(GetUInt16LE(s1 + 61), 21);
  EXPECT_EQ(s1[130], 2);
  EXPECT_EQ(GetUInt16LE(s1 + 259), 2);
  EXPECT_EQ(GetUInt16LE(s1 + 261), 1);
  // Slot 31 at 512 + 0x5D00: "Sys Text".
  const uint8_t* s31 = &file[512 + 0x5D00];
  EXPECT_EQ(GetCountedText(s31, 60), "Sys Text");
  EXPECT_EQ(GetUInt16LE(s31 + 61), 68);
  EXPECT_EQ(s31[128], 0);  // not unique
  EXPECT_EQ(s31[129], 3);
  EXPECT_EQ(s31[130], 2);
  EXPECT_EQ(GetUInt16LE(s31 + 259), 3);
  EXPECT_EQ(GetUInt16LE(s31 + 261), 1);
  // The list 3, 1, 3 became 3, 1: the first mention of a field fixes its place, and a zero follows
  // the last number used.
  EXPECT_EQ(GetUInt16LE(s31 + 263), 0);
  EXPECT_EQ(s31[515], 1);
  // Unused slots are zero.
  EXPECT_TRUE(std::all_of(file.begin() + 512 + 2 * 768, file.begin() + 512 + 31 * 768, [](uint8_t b) { return b == 0; }));
  // And everything reads back.
  fix.Reopen();
  EXPECT_EQ(fix.File().GetIndexCount(), 1);
  EXPECT_EQ(fix.File().GetIndexDefinition(1).IndexName, "ByQty");
  EXPECT_EQ(fix.File().TextIndexParameters(), TTextIndexParameters::Defaults());
  EXPECT_NO_THROW(fix.File().CheckHeader());
}

TEST(IndexFileTest, DefinitionChangesAndTheirErrors) {
  TIndexFileFixture fix(TableFields(), 1024);
  TIndexFile& f = fix.File();
  f.AddSecondaryIndex(Secondary("ByQty", {2}));
  TIndexDefinition tooMany = Secondary("Wide", {});
  // The count is set by hand because the slot has room for at most 128 two-byte field numbers,
  // (515 - 259) / 2 by the offsets above. Passing 129 numbers to Secondary() would write past
  // them.
  tooMany.KeyFieldCount = 129;
  struct Case {
    const char* what;
    std::function<void()> action;
    uint16_t code;
  };
  // Two cases show how names are treated: blanks alone count as an empty name, and "byqty" clashes
  // with "ByQty" because case does not matter.
  const Case cases[] = {
      {"empty name", [&] { f.AddSecondaryIndex(Secondary("  ", {2})); }, QDB_INDEXNAMEREQUIRED},
      {"bad first character", [&] { f.AddSecondaryIndex(Secondary("1st", {2})); }, QDB_INVALIDINDEXNAME},
      {"duplicate name", [&] { f.AddSecondaryIndex(Secondary("byqty", {1})); }, QDB_INDEXEXISTS},
      {"blob key field", [&] { f.AddSecondaryIndex(Secondary("ByNotes", {3})); }, QDB_SEARCHCOLREQD},
      {"unknown field", [&] { f.AddSecondaryIndex(Secondary("ByNothing", {9})); }, QDB_INVALIDIDXDESC},
      {"129 fields", [&] { f.AddSecondaryIndex(tooMany); }, QDB_INDEXLIMIT},
      {"text index over a picture", [&] { f.SetTextIndexFields({4}); }, QDB_SEARCHCOLREQD},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.action), c.code) << c.what;
  // A refused definition must leave nothing behind, so ByQty is still the one secondary index. The
  // slot numbers used further down depend on this.
  EXPECT_EQ(f.GetIndexCount(), 1);

  // A defined primary index cannot be added twice.
  f.AddPrimaryIndex(Secondary("", {1}));
  // Code takes a flag, 10 characters and a terminator, 12 bytes in all. The primary key gets no
  // RecordID suffix, even though Secondary() did not ask for a unique index.
  EXPECT_EQ(f.GetIndexDefinition(0).KeySize, 12);
  EXPECT_FALSE(f.GetAutoPrimaryIndex());
  EXPECT_EQ(ErrorOf([&] { f.AddPrimaryIndex(Secondary("", {2})); }), QDB_PRIMARYKEYREDEFINE);

  // 30 secondary indexes at most.
  for (int i = 2; i <= kMaxSecondaryIndexes; ++i) f.AddSecondaryIndex(Secondary("I" + std::to_string(i), {2}));
  // ByQty holds slot 1 and the loop filled slots 2 to 30 with I2 to I30, so name and slot number
  // agree until the deletion below.
  EXPECT_EQ(ErrorOf([&] { f.AddSecondaryIndex(Secondary("Extra", {2})); }), QDB_INDEXLIMIT);

  // Deleting slot 1 moves the later slots and their roots down.
  f.SetRootPageNumber(3, 77);
  // The root number 77 is just a marker on slot 3 and no such page exists. It has to travel with
  // I3 into slot 2, while slot 3 takes the root 0 of the former slot 4.
  f.DeleteIndex(1);
  EXPECT_EQ(f.GetIndexCount(), kMaxSecondaryIndexes - 1);
  EXPECT_EQ(f.GetIndexDefinition(1).IndexName, "I2");
  EXPECT_EQ(f.GetRootPageNumber(2), 77);
  EXPECT_EQ(f.GetRootPageNumber(3), 0);
  // The last slot has no successor to copy from, so it must be cleared, or I30 would be defined
  // twice.
  EXPECT_EQ(f.GetIndexDefinition(kMaxSecondaryIndexes).IndexName, "");
  // IndexExists answers with the slot number and ignores case: I30 moved from slot 30 to 29. The
  // empty name finds slot 0, the primary index.
  EXPECT_EQ(f.IndexExists("i30"), kMaxSecondaryIndexes - 1);
  EXPECT_EQ(f.IndexExists(""), 0);
  // Deleting the primary index brings the automatic one back.
  f.DeleteIndex(0);
  EXPECT_TRUE(f.GetAutoPrimaryIndex());
  EXPECT_EQ(f.GetIndexDefinition(0).KeySize, 5);
}

TEST(IndexFileTest, OpenChecksVersionSignatureAndIndexCount) {
  TScratchDir dir;
  TDataEngine engine;
  const std::string path = dir / "t.idx";
  {
    // The file object ends with this block, so the file on disk is complete before its bytes are
    // patched.
    TIndexFile f(engine, nullptr);
    f.SetTableInfo(1024, 0, TableFields());
    f.CreateFile(path);
    f.CloseFile();
  }
  // Saves the bytes, patches them, tries to open the file with a new TIndexFile and puts the old
  // bytes back. Each call therefore starts from the same valid file and damages one place.
  auto openError = [&](size_t offset, Bytes patch) {
    Bytes original(patch.size());
    {
      std::ifstream in(path, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(offset));
      in.read(reinterpret_cast<char*>(original.data()), static_cast<std::streamsize>(original.size()));
    }
    PatchFile(path, offset, patch);
    const uint16_t code = ErrorOf([&] {
      TIndexFile f(engine, nullptr);
      f.SetTableInfo(1024, 0, TableFields());
      f.OpenFile(path);
    });
    PatchFile(path, offset, original);
    return code;
  };
  // An older version than 6 has its own error, while a newer one is reported like a wrong
  // signature. Offset 9 is the first byte of the signature digest, and 31 is one more than the 30
  // secondary indexes allowed.
  EXPECT_EQ(openError(8, {5}), QDB_OLDVERSION);
  EXPECT_EQ(openError(8, {9}), QDB_BADSIGNATURE);
  EXPECT_EQ(openError(9, {0x12, 0x34}), QDB_BADSIGNATURE);
  EXPECT_EQ(openError(33, {31}), QDB_HEADERCORRUPT);
  // The control case: this patch does not stop the file from opening. It also shows that the
  // earlier patches were undone, since any of them left in place would raise its error again.
  EXPECT_EQ(openError(0, {0}), 0);
}

TEST(IndexFileTest, HeaderCheckRefusesInconsistentHeaders) {
  TIndexFileFixture fix(TableFields(), 1024);
  TIndexFile& f = fix.File();
  f.AddSecondaryIndex(Secondary("ByQty", {2}));
  fix.FlushAndDrop();
  EXPECT_NO_THROW(f.CheckHeader());
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::function<void()> undo;
  };
  // These are copies, so they keep the good values while the damage functions change the
  // definitions held by the file.
  TIndexDefinition good1 = f.GetIndexDefinition(1);
  TIndexDefinition good31 = f.GetIndexDefinition(kTextIndexSlot);
  // Each damage breaks one rule. NextEndingPage is the first number past the pages in use, so it
  // is the lowest free page number that must be refused. The hole is made by filling KeyFields[2]
  // while KeyFields[1] is still zero.
  const Case cases[] = {
      {"free page beyond the file", [&] { f.SetNextFreePageNumber(f.NextEndingPage()); },
       [&] { f.SetNextFreePageNumber(0); }},
      {"root beyond the file", [&] { f.SetRootPageNumber(1, 99); }, [&] { f.SetRootPageNumber(1, 0); }},
      {"text index key size", [&] { auto d = good31; d.KeySize = 60; f.SetIndexDefinition(kTextIndexSlot, d); },
       [&] { f.SetIndexDefinition(kTextIndexSlot, good31); }},
      {"secondary name", [&] { auto d = good1; d.IndexName = "9x"; f.UpdateIndexDefinition(1, d); },
       [&] { f.UpdateIndexDefinition(1, good1); }},
      {"hole in the key fields", [&] { auto d = good1; d.KeyFields[2] = 1; f.UpdateIndexDefinition(1, d); },
       [&] { f.UpdateIndexDefinition(1, good1); }},
      {"blob key field", [&] { auto d = good1; d.KeyFields[0] = 3; f.UpdateIndexDefinition(1, d); },
       [&] { f.UpdateIndexDefinition(1, good1); }},
  };
  for (const Case& c : cases) {
    c.damage();
    EXPECT_EQ(ErrorOf([&] { f.CheckHeader(); }), QDB_HEADERCORRUPT) << c.what;
    c.undo();
    // Without this check a failed undo could make the next case pass for the wrong reason.
    EXPECT_NO_THROW(f.CheckHeader()) << c.what;
  }
}

// The free chain on disk: a freed page keeps its header bytes except the key
// count and RightNumber, which links to the previous chain head.
TEST(IndexFileTest, FreedPagesFormOneChainSharedByAllIndexes) {
  TIndexFileFixture fix(TableFields(), 1024);
  TIndexFile& f = fix.File();
  const int slot = f.AddSecondaryIndex(Secondary("ByQty", {2}));
  fix.FlushAndDrop();  // the parameter chain takes page 1
  // TableFields() drops the length that LayOut returns, so it is added up here: 12 for Code, 5 for
  // Qty and 9 for each blob, with 25 and 3 around them, 63 bytes in all. It must change together
  // with TableFields().
  const uint32_t length = 25 + 12 + 5 + 9 + 9 + 3;
  Bytes r = NewRecord(length, 1);
  PutFieldInt32(f.Fields()[1], r.data(), 5);
  InsertRecordKeys(f, nullptr, r.data(), 1);
  // The roots are read now because the deletion empties both trees and sets their root numbers to
  // 0.
  const int32_t primaryRoot = f.GetRootPageNumber(0);
  const int32_t secondaryRoot = f.GetRootPageNumber(slot);
  DeleteRecordKeys(f, nullptr, r.data(), 1);
  EXPECT_EQ(f.GetRootPageNumber(0), 0);
  EXPECT_EQ(f.GetRootPageNumber(slot), 0);
  const Bytes file = fix.ReadBytes();
  EXPECT_EQ(GetInt32LE(&file[25]), secondaryRoot);  // freed last: head of the chain
  // Page numbers start at 1, so page n begins (n - 1) * 1024 bytes after the file header. Page 0
  // does not exist, which lets 0 mark the end of the chain.
  const size_t at = kIndexFileHeaderSize + static_cast<size_t>(secondaryRoot - 1) * 1024;
  EXPECT_EQ(file[at], kPageTypeRootLeaf);          // kept
  EXPECT_EQ(GetUInt16LE(&file[at + 1]), 0);        // no keys
  EXPECT_EQ(GetInt32LE(&file[at + 7]), primaryRoot);
  const size_t at2 = kIndexFileHeaderSize + static_cast<size_t>(primaryRoot - 1) * 1024;
  EXPECT_EQ(GetInt32LE(&file[at2 + 7]), 0);        // end of the chain
  EXPECT_TRUE(TIndexTreeWalker(f).CheckAll().empty());
  // The next two allocations take the chain from its head.
  InsertRecordKeys(f, nullptr, r.data(), 1);
  // The primary index is freed first and also filled first. The chain works as a stack, so the
  // primary index now gets the page that was the secondary root, and the two indexes swap pages.
  EXPECT_EQ(f.GetRootPageNumber(0), secondaryRoot);
  EXPECT_EQ(f.GetRootPageNumber(slot), primaryRoot);
  EXPECT_EQ(f.NextFreePage(), 0);
}

class TEncryptedOwner : public TBufferedFileOwner {
 public:
  // The password is built on the engine's codec, so the engine must exist before the owner. The
  // index file takes the owner by pointer, so the owner must outlive it.
  explicit TEncryptedOwner(TDataEngine& engine) : FPassword(engine.Codec()) { FPassword.Initialize("secret7"); }
  std::string TableName() const override { return "Secret"; }
  bool IsExclusive() const override { return true; }
  bool IsReadOnly() const override { return false; }
  bool InTransaction() const override { return false; }
  bool HasWrittenInTransaction() const override { return false; }
  void SetWrittenTo() override {}
  bool Encrypted() const override { return true; }
  const TDataPassword* Password() const override { return &FPassword; }
  bool StrictChangeDetection() const override { return false; }
  bool ReadLockForChangeDetection(TReadAheadHint*) override { return false; }

 private:
  TDataPassword FPassword;
};

TEST(IndexFileTest, EncryptedFileHidesHeaderDefinitionsAndPages) {
  TScratchDir dir;
  TDataEngine engine;
  TEncryptedOwner owner(engine);
  const std::string path = dir / "secret.idx";
  TFieldDefinitions fields = TableFields();
  const uint32_t length = 25 + 12 + 5 + 9 + 9 + 3;
  {
    TIndexFile f(engine, &owner);
    f.SetTableInfo(1024, 0, fields);
    f.CreateFile(path);
    f.AddSecondaryIndex(Secondary("ByCode", {1}));
    for (int32_t id = 1; id <= 300; ++id) {
      Bytes r = NewRecord(length, id);
      PutFieldText(fields[0], r.data(), "CODE" + std::to_string(id));
      InsertRecordKeys(f, nullptr, r.data(), id);
    }
    // The header comes after the parameters and the pages because it holds the number of the first
    // parameter page and the next page to append, which have to be settled by then.
    f.WriteTextIndexParameters();
    f.FlushBuffers();
    f.WriteHeader(true);
    f.WriteDefinitions();
    f.CloseFile();
  }
  // A plain stream bypasses TIndexFile and its decryption, so these are the bytes as they lie on
  // disk.
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // In a plain file this byte is 6, as the first test checks at the same offset.
  EXPECT_NE(file[8], 6);  // VersionNum encrypted
  const std::string text(file.begin(), file.end());
  EXPECT_EQ(text.find("ByCode"), std::string::npos);
  EXPECT_EQ(text.find("CODE1"), std::string::npos);
  EXPECT_EQ(text.find("Sys Text"), std::string::npos);
  // Reading through the same owner must give back the name and all 300 keys, which shows that the
  // bytes were encrypted and not just damaged.
  TIndexFile f(engine, &owner);
  f.SetTableInfo(1024, 0, fields);
  f.OpenFile(path);
  EXPECT_EQ(f.GetIndexDefinition(1).IndexName, "ByCode");
  EXPECT_EQ(TIndexTree(f, 1).KeyCount(), 300);
  EXPECT_TRUE(TIndexTreeWalker(f).CheckAll().empty());
}

}  // namespace
}  // namespace qdb::testing
