// Index pages byte by byte: leaves of the four compression kinds (unique and
// with the "RecordID" suffix), internal pages with and without key
// statistics, and damaged entries.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/index/index_tree.h"
#include "engine/index/record_keys.h"
#include "tests/engine/index/index_test_support.h"
#include "tests/engine/index/index_tree_walker.h"

namespace qdb::testing {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kPageSize = 1024;

Bytes PageBytes(const Bytes& file, int32_t page) {
  const size_t at = kIndexFileHeaderSize + static_cast<size_t>(page - 1) * kPageSize;
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + kPageSize));
}

Bytes Slot(int32_t n) { return {static_cast<uint8_t>(n), 0, 0, 0}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One text field "T" of `length` characters; index "I" over it.
struct TTextIndexCase {
  TTextIndexCase(uint16_t length, uint8_t compression, bool unique)
      : Fields{MakeField(1, "T", kFieldTypeVarChar, length)}, Length(LayOut(Fields)), Fix(Fields, kPageSize) {
    TIndexDefinition d;
    d.IndexName = "I";
    d.KeyFieldCount = 1;
    d.KeyFields[0] = 1;
    d.KeyUnique = unique;
    d.KeyCompressionType = compression;
    Slot = Fix.File().AddSecondaryIndex(d);
  }
  void Insert(int32_t recordID, const char* text, int32_t slotNumber) {
    Bytes r = NewRecord(Length, recordID);
    PutFieldText(Fields[0], r.data(), text);
    Bytes key(Fix.File().Format(Slot).KeySize);
    Fix.File().BuildKey(Slot, r.data(), key.data());
    TIndexTree(Fix.File(), Slot).Insert(key.data(), slotNumber);
  }
  // The root leaf's header and used payload.
  std::pair<Bytes, Bytes> Root(size_t payloadBytes) {
    const Bytes page = PageBytes(Fix.ReadBytes(), Fix.File().GetRootPageNumber(Slot));
    EXPECT_TRUE(std::all_of(page.begin() + 13 + static_cast<std::ptrdiff_t>(payloadBytes), page.end(),
                            [](uint8_t b) { return b == 0; }))
        << "unused payload bytes must be zero";
    return {Bytes(page.begin(), page.begin() + 13), Bytes(page.begin() + 13, page.begin() + 13 + static_cast<std::ptrdiff_t>(payloadBytes))};
  }
  TFieldDefinitions Fields;
  uint32_t Length;
  TIndexFileFixture Fix;
  int Slot = 0;
};

Bytes Header(uint8_t type, uint16_t keys, uint16_t compressedSize) {
  return {type, static_cast<uint8_t>(keys), static_cast<uint8_t>(keys >> 8), 0, 0, 0, 0, 0, 0, 0, 0,
          static_cast<uint8_t>(compressedSize), static_cast<uint8_t>(compressedSize >> 8)};
}

// Unique keys of VARCHAR(7) (KeySize 9): "ab", "abc", "abd" in slots 7, 8, 9.
const Bytes kAb = {1, 'a', 'b', 0, 0, 0, 0, 0, 0};
const Bytes kAbc = {1, 'a', 'b', 'c', 0, 0, 0, 0, 0};
const Bytes kAbd = {1, 'a', 'b', 'd', 0, 0, 0, 0, 0};

TEST(IndexPageTest, UniqueLeafOfEachCompressionKind) {
  struct Case {
    uint8_t compression;
    uint16_t compressedSize;
    Bytes payload;
  };
  const Case cases[] = {
      {0, 0, Cat({kAb, Slot(7), kAbc, Slot(8), kAbd, Slot(9)})},
      // p + key[p..] + slot: 14 + 11 + 11.
      {1, 36, Cat({{0}, kAb, Slot(7), {3, 'c', 0, 0, 0, 0, 0}, Slot(8), {3, 'd', 0, 0, 0, 0, 0}, Slot(9)})},
      // t + key[..K-t-1] + slot: 8 + 9 + 9.
      {2, 26, Cat({{6, 1, 'a', 'b'}, Slot(7), {5, 1, 'a', 'b', 'c'}, Slot(8), {5, 1, 'a', 'b', 'd'}, Slot(9)})},
      // p + t + key[p..K-t-1] + slot: 9 + 7 + 7; t counts only after the prefix.
      {3, 23, Cat({{0, 6, 1, 'a', 'b'}, Slot(7), {3, 5, 'c'}, Slot(8), {3, 5, 'd'}, Slot(9)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("compression " + std::to_string(c.compression));
    TTextIndexCase t(7, c.compression, true);
    t.Insert(1, "abd", 9);
    t.Insert(2, "ab", 7);
    t.Insert(3, "abc", 8);
    const auto [header, payload] = t.Root(c.payload.size());
    EXPECT_EQ(header, Header(kPageTypeRootLeaf, 3, c.compressedSize));
    EXPECT_EQ(payload, c.payload);
    // Decoded again from disk the keys come back whole.
    TIndexPath path;
    TIndexTree tree(t.Fix.File(), t.Slot);
    Bytes key(9);
    std::vector<Bytes> keys;
    for (bool on = tree.First(path); on; on = tree.Next(path)) {
      tree.CurrentKey(path, key.data());
      keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<Bytes>{kAb, kAbc, kAbd}));
  }
}

// Not unique, VARCHAR(3): KeySize 5 + 4. Two records with the same value.
TEST(IndexPageTest, SuffixKeepsItsBytesAndBoundsTheTrailingCount) {
  const Bytes k1 = {1, 'a', 'b', 0, 0, 0x80, 0, 0, 1};
  const Bytes k2 = {1, 'a', 'b', 0, 0, 0x80, 0, 0, 2};
  struct Case {
    uint8_t compression;
    uint16_t compressedSize;
    Bytes payload;
  };
  const Case cases[] = {
      // The zeros before the suffix go; the suffix stays: 12 + 12.
      {2, 24, Cat({{2, 1, 'a', 'b', 0x80, 0, 0, 1}, Slot(5), {2, 1, 'a', 'b', 0x80, 0, 0, 2}, Slot(6)})},
      // Second entry shares 8 bytes: K - p < 5, so t is 0 and the rest is raw: 13 + 7.
      {3, 20, Cat({{0, 2, 1, 'a', 'b', 0x80, 0, 0, 1}, Slot(5), {8, 0, 2}, Slot(6)})},
      {1, 20, Cat({{0}, k1, Slot(5), {8, 2}, Slot(6)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("compression " + std::to_string(c.compression));
    TTextIndexCase t(3, c.compression, false);
    EXPECT_EQ(t.Fix.File().Format(t.Slot).KeySize, 9);
    t.Insert(2, "ab", 6);
    t.Insert(1, "ab", 5);
    const auto [header, payload] = t.Root(c.payload.size());
    EXPECT_EQ(header, Header(kPageTypeRootLeaf, 2, c.compressedSize));
    EXPECT_EQ(payload, c.payload);
  }
}

TEST(IndexPageTest, InternalEntriesWithAndWithoutStatistics) {
  TFieldDefinitions fields{MakeField(1, "A", kFieldTypeInteger)};
  const uint32_t length = LayOut(fields);
  TIndexFileFixture fix(fields, kPageSize);
  TIndexDefinition d;
  d.IndexName = "NoStats";
  d.KeyFieldCount = 1;
  d.KeyFields[0] = 1;
  d.KeyUnique = true;
  d.NoKeyStatistics = true;
  const int slot = fix.File().AddSecondaryIndex(d);
  for (int32_t id = 1; id <= 113; ++id) {
    Bytes r = NewRecord(length, id);
    PutFieldInt32(fields[0], r.data(), id);
    InsertRecordKeys(fix.File(), nullptr, r.data(), id);
  }
  const Bytes file = fix.ReadBytes();
  // Primary index: key + child + count (13 bytes); the left leaf holds 57 keys.
  {
    const Bytes root = PageBytes(file, fix.File().GetRootPageNumber(0));
    TPageRef page = fix.File().GetPage(nullptr, 0, fix.File().GetRootPageNumber(0));
    const int32_t left = page->GetRecordNumber(1), right = page->GetRecordNumber(2);
    EXPECT_EQ(Bytes(root.begin(), root.begin() + 13), Header(kPageTypeRoot, 2, 0));
    const Bytes expected = Cat({{1, 0x80, 0, 0, 1}, Slot(left), Slot(57), {1, 0x80, 0, 0, 58}, Slot(right), Slot(56)});
    EXPECT_EQ(Bytes(root.begin() + 13, root.begin() + 13 + 26), expected);
    const Bytes leftLeaf = PageBytes(file, left);
    EXPECT_EQ(leftLeaf[0], kPageTypeLeaf);
    EXPECT_EQ(GetInt32LE(leftLeaf.data() + 7), right);   // RightNumber
    EXPECT_EQ(GetInt32LE(PageBytes(file, right).data() + 3), left);  // LeftNumber
  }
  // Without statistics: key + child (9 bytes).
  {
    const int32_t rootNumber = fix.File().GetRootPageNumber(slot);
    const Bytes root = PageBytes(file, rootNumber);
    TPageRef page = fix.File().GetPage(nullptr, slot, rootNumber);
    EXPECT_EQ(page->GetMaximumKeys(), (kPageSize - 13) / (5 + 4));
    const Bytes expected =
        Cat({{1, 0x80, 0, 0, 1}, Slot(page->GetRecordNumber(1)), {1, 0x80, 0, 0, 58}, Slot(page->GetRecordNumber(2))});
    EXPECT_EQ(Bytes(root.begin() + 13, root.begin() + 13 + 18 + 4), Cat({expected, {0, 0, 0, 0}}));
  }
}

// A compressed leaf whose keys share long prefixes holds more keys than the
// uncompressed rule allows; a damaged prefix length is refused with 8965.
TEST(IndexPageTest, CompressedLeafHoldsMoreAndDamageIsDetected) {
  TTextIndexCase t(40, 3, true);
  const int uncompressedMax = (kPageSize - 13) / (42 + 4);
  for (int i = 0; i < uncompressedMax + 10; ++i) {
    char text[48];
    std::snprintf(text, sizeof text, "walnut cabinet, two doors %04d", i);
    t.Insert(i + 1, text, i + 1);
  }
  const int32_t root = t.Fix.File().GetRootPageNumber(t.Slot);
  {
    TPageRef page = t.Fix.File().GetPage(nullptr, t.Slot, root);
    ASSERT_EQ(page->PageType(), kPageTypeRootLeaf);
    EXPECT_EQ(page->NumberOfKeys(), uncompressedMax + 10);
  }
  // Entry 2's prefix byte sits after entry 1 (p, t, 42 - t bytes, slot).
  Bytes file = t.Fix.ReadBytes();
  const size_t pageAt = kIndexFileHeaderSize + static_cast<size_t>(root - 1) * kPageSize;
  const size_t entry2 = pageAt + 13 + 2 + (42 - file[pageAt + 13 + 1]) + 4;
  std::fstream io(t.Fix.Path(), std::ios::in | std::ios::out | std::ios::binary);
  io.seekp(static_cast<std::streamoff>(entry2));
  io.put(static_cast<char>(43));  // p > KeySize
  io.close();
  try {
    TIndexPath path;
    TIndexTree(t.Fix.File(), t.Slot).First(path);
    FAIL() << "no error";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), QDB_INDEXCORRUPT);
  }
}

}  // namespace
}  // namespace qdb::testing
