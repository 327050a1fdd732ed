// Verify and repair against a table damaged in exactly one way per case: the
// verification logs the finding and writes nothing, the repair logs its
// repair form and mends the table, a second verification is clean, and the
// values that were not damaged survive.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/index/index_tree.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using mainttest::TPartsTable;
using mainttest::TPartsValues;
using TLines = std::vector<std::string>;
using TValues = std::map<int32_t, TPartsValues>;

const std::string kIndexesInvalid = "Indexes do not match record data and are invalid";
const TLines kRebuildLines = {"Indexes do not match record data and are invalid, starting to fix indexes",
                              "Invalid indexes fixed"};

TLines Plus(TLines a, const TLines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct TCorruptionCase {
  const char* Name;
  std::function<void(TPartsTable&)> Damage;
  TLines VerifyLines;
  TLines RepairLines;
  std::function<void(TValues&)> Expect = nullptr;  // the values after the repair
};

std::ostream& operator<<(std::ostream& os, const TCorruptionCase& c) { return os << c.Name; }

int32_t NextBlock(TPartsTable& t, int32_t block) {
  const auto f = datatest::ReadFileBytes(t.BlobPath());
  return GetInt32LE(f.data() + TPartsTable::BlockOffset(block) + kBlockNextNumberOffset);
}

std::string BlobWhere(int slot) {
  return "physical record # " + std::to_string(slot) + " (logical record ID of " + std::to_string(slot) + ")";
}

// A blob finding for slot 3 in both forms, with the rebuild its changed value causes.
// `orphans`: the blocks of the chain that the repair let go of, which it then
// returns to the free block chain.
TCorruptionCase BlobCase(const char* name, std::function<void(TPartsTable&)> damage, TLines prefixes, bool rebuild,
                         std::function<void(TValues&)> expect, int orphans = 0) {
  TLines verify, repair;
  for (const std::string& p : prefixes) {
    verify.push_back(p + BlobWhere(3));
    repair.push_back(p + BlobWhere(3) + ", error fixed");
  }
  if (rebuild) {
    verify.push_back(kIndexesInvalid);
    repair = Plus(repair, kRebuildLines);
  }
  if (orphans > 0) repair.push_back(std::to_string(orphans) + " orphan blob blocks returned to the free block chain");
  return {name, std::move(damage), verify, repair, std::move(expect)};
}

TCorruptionCase HeaderCase(const char* name, std::function<void(TPartsTable&)> damage, const std::string& line,
                           bool rebuild = false, std::function<void(TValues&)> expect = nullptr) {
  TLines verify{line}, repair{line + ", error fixed"};
  if (rebuild) {
    verify.push_back(kIndexesInvalid);
    repair = Plus(repair, kRebuildLines);
  }
  return {name, std::move(damage), verify, repair, std::move(expect)};
}

void PatchBlock(TPartsTable& t, int32_t block, size_t field, int32_t value) {
  if (field == kBlockLengthOffset)
    t.PatchUInt16(t.BlobPath(), TPartsTable::BlockOffset(block) + static_cast<int64_t>(field), static_cast<uint16_t>(value));
  else
    t.PatchInt32(t.BlobPath(), TPartsTable::BlockOffset(block) + static_cast<int64_t>(field), value);
}

std::vector<TCorruptionCase> Cases() {
  using T = TPartsTable;
  const auto notesCut = [](size_t n) {
    return [n](TValues& v) { v[3].Notes.resize(n); };
  };
  const auto notesGone = [](TValues& v) { v[3].Notes.clear(); };
  const auto fieldDef = [](int field, size_t offset) { return T::FieldDefOffset(field) + static_cast<int64_t>(offset); };
  const auto indexDef = [](int slot, size_t offset) { return T::IndexDefOffset(slot) + static_cast<int64_t>(offset); };
  return {
      // ---- data file header and field definitions ----
      HeaderCase("BlankFieldName", [&](T& t) { t.PatchText(t.DataPath(), fieldDef(5, kFieldDefFieldNameOffset), ""); },
                 "Invalid field name (blank) for field # 5 in table header"),
      HeaderCase("FieldNameFirstCharacter",
                 [&](T& t) { t.PatchText(t.DataPath(), fieldDef(5, kFieldDefFieldNameOffset), "9rice"); },
                 "Invalid field name (first character) for field 9rice in table header"),
      HeaderCase("DuplicateFieldName",
                 [&](T& t) { t.PatchText(t.DataPath(), fieldDef(5, kFieldDefFieldNameOffset), "QTY"); },
                 "Invalid field name (duplicate) for field QTY in table header"),
      HeaderCase("LengthOnFixedSizeType",
                 [&](T& t) { t.PatchUInt16(t.DataPath(), fieldDef(5, kFieldDefLengthOffset), 4); },
                 "Invalid field length for field Price in table header"),
      HeaderCase("InvalidDefault", [&](T& t) { t.PatchText(t.DataPath(), fieldDef(5, kFieldDefDefaultOffset), "abc"); },
                 "Invalid default value for field Price in table header"),
      HeaderCase("InvalidMinimum", [&](T& t) { t.PatchText(t.DataPath(), fieldDef(5, kFieldDefMinimumOffset), "1-2"); },
                 "Invalid minimum value for field Price in table header"),
      HeaderCase("InvalidMaximum", [&](T& t) { t.PatchText(t.DataPath(), fieldDef(5, kFieldDefMaximumOffset), "x"); },
                 "Invalid maximum value for field Price in table header"),
      HeaderCase("DecimalsOnFloat", [&](T& t) { t.PatchByte(t.DataPath(), fieldDef(5, kFieldDefDecimalsOffset), 2); },
                 "Invalid field decimals for field Price in table header"),
      HeaderCase("FieldOffset", [&](T& t) { t.PatchUInt16(t.DataPath(), fieldDef(5, kFieldDefOffsetOffset), 99); },
                 "Invalid field offset for field Price in table header"),
      HeaderCase("FieldNumber", [&](T& t) { t.PatchUInt16(t.DataPath(), fieldDef(5, kFieldDefFieldNumOffset), 7); },
                 "Invalid field number for field Price in table header"),
      HeaderCase("TrailingPartialRecord", [](T& t) { t.Append(t.DataPath(), 30); },
                 "Physical records not aligned on even record size boundaries"),
      HeaderCase("NextEndingRecordShort", [](T& t) { t.PatchInt32(t.DataPath(), kDataHdrNextEndingRecordOffset, 5); },
                 "Physical record count not correct"),
      HeaderCase("NextFreeRecordOutside", [](T& t) { t.PatchInt32(t.DataPath(), kDataHdrNextFreeRecordOffset, 99); },
                 "Invalid next free record pointer"),
      HeaderCase("BlobFieldCount", [](T& t) { t.PatchUInt16(t.DataPath(), kDataHdrBlobFieldCountOffset, 2); },
                 "Invalid BLOB field count in table header"),
      // ---- index file header and definitions ----
      HeaderCase("FreePagePointer", [](T& t) { t.PatchInt32(t.IndexPath(), kIdxHdrNextFreePageOffset, 999); },
                 "Invalid free index page pointer", true),
      HeaderCase("IndexNameFirstCharacter",
                 [&](T& t) { t.PatchText(t.IndexPath(), indexDef(1, kIdxDefIndexNameOffset), "1ByCode"); },
                 "Invalid index name for index 1ByCode", true),
      HeaderCase("BlankIndexName", [&](T& t) { t.PatchText(t.IndexPath(), indexDef(1, kIdxDefIndexNameOffset), "  "); },
                 "Invalid index name for index ", true),
      HeaderCase("DuplicateIndexName",
                 [&](T& t) { t.PatchText(t.IndexPath(), indexDef(2, kIdxDefIndexNameOffset), "BYCODE"); },
                 "Duplicate index name for index BYCODE", true),
      HeaderCase("PrimaryIndexNamed", [&](T& t) { t.PatchText(t.IndexPath(), indexDef(0, kIdxDefIndexNameOffset), "X"); },
                 "Invalid primary index definition", true),
      HeaderCase("KeyFieldHole",
                 [&](T& t) {
                   t.PatchUInt16(t.IndexPath(), indexDef(2, kIdxDefKeyFieldsOffset), 0);
                   t.PatchUInt16(t.IndexPath(), indexDef(2, kIdxDefKeyFieldsOffset + 2), 3);
                 },
                 "Invalid field number 0 in index ByQty", true),
      {"UnknownKeyFieldRemovesIndex",
       [&](T& t) { t.PatchUInt16(t.IndexPath(), indexDef(2, kIdxDefKeyFieldsOffset), 9); },
       {"Invalid field number 9 in index ByQty", "Invalid key size of 0 for index ByQty",
        "Invalid key field count of 1 for index ByQty", kIndexesInvalid},
       Plus({"Invalid field number 9 in index ByQty, error fixed",
             "Invalid key size of 0 for index ByQty, error fixed and index removed",
             "Invalid key field count of 1 for index ByQty, error fixed"},
            kRebuildLines)},
      HeaderCase("KeySize", [&](T& t) { t.PatchUInt16(t.IndexPath(), indexDef(2, kIdxDefKeySizeOffset), 20); },
                 "Invalid key size of 20 for index ByQty", true),
      HeaderCase("KeyFieldCount", [&](T& t) { t.PatchByte(t.IndexPath(), indexDef(2, kIdxDefKeyFieldCountOffset), 2); },
                 "Invalid key field count of 2 for index ByQty", true),
      HeaderCase("RootPagePointer", [](T& t) { t.PatchInt32(t.IndexPath(), kIdxHdrRootPagesOffset + 4, 999); },
                 "Invalid root page pointer for index ByCode", true),
      HeaderCase("DataRootPagePointer", [](T& t) { t.PatchInt32(t.IndexPath(), kIdxHdrDataRootPagesOffset + 4, 999); },
                 "Invalid data root page pointer for index ByCode", true),
      HeaderCase("TextIndexDefinition",
                 [&](T& t) { t.PatchUInt16(t.IndexPath(), indexDef(kTextIndexSlot, kIdxDefKeySizeOffset), 60); },
                 "Invalid index definition for index Sys Text", true),
      {"TextIndexFieldType",
       [&](T& t) { t.PatchUInt16(t.IndexPath(), indexDef(kTextIndexSlot, kIdxDefKeyFieldsOffset + 4), 3); },
       {"Invalid field type INTEGER in index Sys Text", kIndexesInvalid},
       Plus({"Invalid field type INTEGER in index Sys Text, error fixed and field removed from index"}, kRebuildLines)},
      {"TextIndexFieldRepeated",
       [&](T& t) {
         t.PatchUInt16(t.IndexPath(), indexDef(kTextIndexSlot, kIdxDefKeyFieldsOffset + 4), 4);
         t.PatchByte(t.IndexPath(), indexDef(kTextIndexSlot, kIdxDefKeyFieldCountOffset), 3);
       },
       {"Invalid field number 4 in index Sys Text", "Invalid key field count of 3 for index Sys Text", kIndexesInvalid},
       Plus({"Invalid field number 4 in index Sys Text, error fixed",
             "Invalid key field count of 3 for index Sys Text, error fixed"},
            kRebuildLines)},
      HeaderCase("TextIndexParameters",
                 [](T& t) {
                   // The parameter chain pointer names a tree page instead.
                   const auto f = datatest::ReadFileBytes(t.IndexPath());
                   t.PatchInt32(t.IndexPath(), kIdxHdrDataRootPagesOffset + 4 * kTextIndexSlot,
                                GetInt32LE(f.data() + kIdxHdrRootPagesOffset + 4));
                 },
                 "Invalid or corrupt text indexing parameters in index", true),
      // The chain pointer outside the file: a verification cannot read the
      // parameters either; a repair's header check has dropped the chain.
      {"TextIndexParametersOutsideTheFile",
       [](T& t) { t.PatchInt32(t.IndexPath(), kIdxHdrDataRootPagesOffset + 4 * kTextIndexSlot, 999); },
       {"Invalid data root page pointer for index Sys Text", "Invalid or corrupt text indexing parameters in index",
        kIndexesInvalid},
       // Both runs report the unreadable parameters; the repair stores the defaults.
       Plus({"Invalid data root page pointer for index Sys Text, error fixed",
             "Invalid or corrupt text indexing parameters in index, error fixed"},
            kRebuildLines)},
      // ---- blob file header ----
      HeaderCase("TrailingPartialBlock", [](T& t) { t.Append(t.BlobPath(), 10); },
                 "BLOB blocks not aligned on even block size boundaries"),
      HeaderCase("BlobBlockCount", [](T& t) { t.PatchInt32(t.BlobPath(), kBlobHdrNextEndingBlockOffset, 3); },
                 "Physical BLOB block count not correct"),
      HeaderCase("FreeBlockPointer", [](T& t) { t.PatchInt32(t.BlobPath(), kBlobHdrNextFreeBlockOffset, 999); },
                 "Invalid free BLOB block pointer in header"),
      // ---- records ----
      {"RecordHash",
       [](T& t) { t.ChangeSlot(2, [](uint8_t* r) { r[kRecordHashOffset] ^= 0xFF; }, false); },
       {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely corrupted"},
       {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely corrupted, "
        "error fixed"}},
      {"DuplicateRecordID", [](T& t) { t.ChangeSlot(3, [](uint8_t* r) { PutInt32LE(r + kRecordIDOffset, 2); }); },
       {"Record ID 2 for physical record # 3 is invalid", kIndexesInvalid},
       Plus({"Record ID 2 for physical record # 3 is invalid, error fixed"}, kRebuildLines),
       [](TValues& v) { v[3].ID = 7; }},
      {"ZeroRecordID", [](T& t) { t.ChangeSlot(4, [](uint8_t* r) { PutInt32LE(r + kRecordIDOffset, 0); }); },
       {"Record ID 0 for physical record # 4 is invalid", kIndexesInvalid},
       Plus({"Record ID 0 for physical record # 4 is invalid, error fixed"}, kRebuildLines),
       [](TValues& v) { v[4].ID = 7; }},
      // ---- blob chains (slot 3: 50 bytes in two blocks) ----
      {"BlobReferenceOutsideFile",
       [](T& t) { t.ChangeSlot(3, [](uint8_t* r) { PutInt32LE(r + mainttest::kNotesField + 1, 999); }); },
       {"Invalid BLOB offset into BLOB file for " + BlobWhere(3), kIndexesInvalid},
       Plus(Plus({"Invalid BLOB offset into BLOB file for physical record # 3(logical record ID of 3), error fixed"},
                 kRebuildLines),
            {"2 orphan blob blocks returned to the free block chain"}),
       notesGone},
      {"BlobReferenceZeroOnValue",
       [](T& t) { t.ChangeSlot(3, [](uint8_t* r) { PutInt32LE(r + mainttest::kNotesField + 1, 0); }); },
       {"Invalid BLOB offset into BLOB file for " + BlobWhere(3), kIndexesInvalid},
       Plus(Plus({"Invalid BLOB offset into BLOB file for physical record # 3(logical record ID of 3), error fixed"},
                 kRebuildLines),
            {"2 orphan blob blocks returned to the free block chain"}),
       notesGone},
      BlobCase("BlobSignature", [](T& t) { PatchBlock(t, t.FirstBlock(3), kBlockSignatureOffset, 4711); },
               {"Invalid BLOB offset in BLOB file for "}, true, notesGone, 2),
      BlobCase("BlobBlockLength", [](T& t) { PatchBlock(t, t.FirstBlock(3), kBlockLengthOffset, 10); },
               {"Invalid block size in BLOB file for ", "BLOB size mismatch in BLOB file for "}, true, notesCut(10), 1),
      BlobCase("BlobNextOutsideFile", [](T& t) { PatchBlock(t, t.FirstBlock(3), kBlockNextNumberOffset, 999); },
               {"Invalid intra-block pointer in BLOB file for ", "BLOB size mismatch in BLOB file for "}, true,
               notesCut(46), 1),
      BlobCase("BlobRecursivePointer",
               [](T& t) {
                 const int32_t first = t.FirstBlock(3);
                 PatchBlock(t, NextBlock(t, first), kBlockNextNumberOffset, first);
               },
               {"Recursive intra-block pointer in BLOB file for "}, false, nullptr),
      // Slot 4's chain runs on into slot 3's, which was checked before it:
      // slot 4 is cut where it leaves its own blocks and slot 3 keeps its value.
      {"BlobNextIntoAnEarlierChain",
       [](T& t) { PatchBlock(t, t.FirstBlock(4), kBlockNextNumberOffset, t.FirstBlock(3)); },
       {"Invalid intra-block pointer in BLOB file for " + BlobWhere(4),
        "BLOB size mismatch in BLOB file for " + BlobWhere(4), kIndexesInvalid},
       Plus({"Invalid intra-block pointer in BLOB file for " + BlobWhere(4) + ", error fixed",
             "BLOB size mismatch in BLOB file for " + BlobWhere(4) + ", error fixed"},
            Plus(kRebuildLines, {"1 orphan blob blocks returned to the free block chain"})),
       [](TValues& v) { v[4].Notes.resize(46); }},
      BlobCase("BlobTotalLength", [](T& t) { PatchBlock(t, t.FirstBlock(3), kBlockTotalLengthOffset, 70); },
               {"BLOB size mismatch in BLOB file for "}, true, nullptr),
      // ---- header counters ----
      HeaderCase("LastRecordID", [](T& t) { t.PatchInt32(t.DataPath(), kDataHdrLastRecordIDOffset, 3); },
                 "Invalid next available record ID of 3"),
      HeaderCase("LastAutoIncID", [](T& t) { t.PatchInt32(t.DataPath(), kDataHdrLastAutoIncIDOffset, 2); },
                 "Invalid next available auto-increment value of 2"),
      HeaderCase("RecordCount", [](T& t) { t.PatchInt32(t.DataPath(), kDataHdrRecordCountOffset, 9); },
                 "Invalid total record count of 9"),
      // ---- index contents ----
      {"MissingIndexKey",
       [](T& t) {
         TDataTable table(t.Engine(), t.Path());
         table.Open({}, true);
         std::vector<uint8_t> record(table.RecordLength()), key(table.IndexFile().Layout(1).KeySize());
         table.ReadRecord(2, record.data());
         table.IndexFile().BuildKey(1, record.data(), key.data());
         TIndexTree(table.IndexFile(), 1).Delete(key.data(), 2);
         table.Close();
       },
       {kIndexesInvalid}, kRebuildLines},
  };
}

class MaintCorruption : public ::testing::TestWithParam<TCorruptionCase> {};

TEST_P(MaintCorruption, VerifyReportsRepairMendsValuesSurvive) {
  const TCorruptionCase& c = GetParam();
  TPartsTable t;
  t.Create();
  TValues expected = t.ReadAll();
  ASSERT_EQ(expected.size(), 5u);
  c.Damage(t);
  const auto damaged = t.Snapshot();

  const mainttest::TRun verify = t.Verify();
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Lines, c.VerifyLines);
  EXPECT_TRUE(t.Snapshot() == damaged) << "a verification writes nothing";

  const mainttest::TRun repair = t.Repair();
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Lines, c.RepairLines);

  const mainttest::TRun again = t.Verify();
  EXPECT_TRUE(again.Result);
  EXPECT_EQ(again.Lines, TLines{});

  if (c.Expect) c.Expect(expected);
  EXPECT_EQ(t.ReadAll(), expected);
}

INSTANTIATE_TEST_SUITE_P(Findings, MaintCorruption, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCorruptionCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace qdb
