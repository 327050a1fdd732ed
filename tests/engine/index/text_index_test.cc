// The text index: word extraction, the parameter chain of type-4 pages and
// the upkeep of the 68-byte keys on insert, update and delete.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "engine/index/index_tree.h"
#include "engine/index/text_index.h"
#include "engine/index/record_keys.h"
#include "tests/engine/index/index_test_support.h"
#include "tests/engine/index/index_tree_walker.h"

namespace qdb::testing {
namespace {

using Words = std::vector<std::string>;

// Builds a new collation on every call and passes no filter. Results come back upper-cased, sorted
// and without duplicates, so each expected list must be written in that order: "x_1 2y (z)" gives
// 2Y, X_1, Z.
Words Extract(const std::string& text, const TTextIndexParameters& p = TTextIndexParameters::Defaults()) {
  auto collation = CreateLocaleCollation(0);
  return ExtractTextWords(text, 1, p, *collation);
}

TEST(TextIndexWordsTest, SpaceAndIncludeSetsAndStopWords) {
  struct Case {
    std::string text;
    Words words;
  };
  const Case cases[] = {
      {"ON-LINE!NOW", {"LINENOW"}},                 // '-' ends a word, '!' is skipped
      {"The cat and THE Cat", {"CAT"}},             // stop words, duplicates in any case
      {"r\xE9sum\xE9 \xFF\xFFx", {"R\xC9SUM\xC9", "X"}},  // 128-254 kept, 255 skipped
      {"a*b+c/d:e;f<g=h>i\\j`k", {"B", "C", "D", "E", "F", "G", "H", "I", "J", "K"}},  // "A" is a stop word
      {"x_1 2y (z)", {"2Y", "X_1", "Z"}},
      {std::string(70, 'q'), {std::string(61, 'Q')}},  // at most 61 bytes
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Extract(c.text), c.words) << c.text;
  // Without parameters nothing is a word.
  EXPECT_TRUE(Extract("plenty of words", TTextIndexParameters()).empty());
}

// Shows where the two hooks sit. FilterText runs before the text is split, because its appended "
// extra" comes back as the word EXTRA. AcceptWord runs before upper-casing: it compares with
// lower-case "skip", and an upper-cased SKIP would pass that test and turn up in the result.
TEST(TextIndexWordsTest, FilterHooksSeeTextAndWords) {
  struct TUpperOnly : TTextIndexFilter {
    std::string FilterText(uint16_t, std::string text) override { return text + " extra"; }
    bool AcceptWord(uint16_t, const std::string& word) override { return word != "skip"; }
  } filter;
  auto collation = CreateLocaleCollation(0);
  EXPECT_EQ(ExtractTextWords("keep skip", 1, TTextIndexParameters::Defaults(), *collation, &filter),
            (Words{"EXTRA", "KEEP"}));
}

TEST(TextIndexParametersTest, ChainKeepsValuesWholeAndRoundTrips) {
  TFieldDefinitions fields{MakeField(1, "T", kFieldTypeVarChar, 20)};
  LayOut(fields);
  TIndexFileFixture fix(fields, 1024);
  TIndexFile& f = fix.File();
  // The payload begins after 13 header bytes, which leaves 1011 of 1024. The raw reads below also
  // rely on the page type at byte 0 and the right-hand link at byte 7.
  const int payload = 1024 - 13;
  TTextIndexParameters p = TTextIndexParameters::Defaults();
  p.StopWords.clear();
  // Count (4) + 10 x (4 + 97) = 1014 > 1011: the tenth word's bytes go whole
  // to the next page; then a word longer than a page is cut.
  for (int i = 0; i < 10; ++i) p.StopWords.push_back(std::string(97, static_cast<char>('A' + i)));
  // Must stay the last stop word, because the expected value further down shortens
  // StopWords.back().
  p.StopWords.push_back(std::string(1500, 'Z'));
  f.SetTextIndexParameters(p);
  fix.FlushAndDrop();
  const std::vector<uint8_t> file = fix.ReadBytes();
  const int32_t first = f.GetDataRootPageNumber(kTextIndexSlot);
  // Page numbers start at 1 and the file header comes first, so page 1 lies directly at
  // kIndexFileHeaderSize.
  auto page = [&](int32_t n) { return file.data() + kIndexFileHeaderSize + static_cast<size_t>(n - 1) * 1024; };
  const uint8_t* p1 = page(first);
  EXPECT_EQ(p1[0], kPageTypeParameters);
  EXPECT_EQ(GetInt32LE(p1 + 13), 11);                // count at offset 0
  // Nine words of 4 + 97 bytes follow the count, so this length starts at payload offset 913 and
  // ends at 917. Only 94 bytes remain, too few for the 97 of the word, hence the move to the next
  // page.
  EXPECT_EQ(GetInt32LE(p1 + 13 + 4 + 9 * 101), 97);  // the tenth length still fits (912 + 4)
  const int32_t second = GetInt32LE(p1 + 7);
  ASSERT_NE(second, 0);
  const uint8_t* p2 = page(second);
  EXPECT_EQ(p2[13], 'J');                            // its bytes start the next page
  // After the 97 bytes of J and this length, 910 bytes are left on the page. The cut word needs
  // 1011, so it starts on the third page and fills it exactly.
  EXPECT_EQ(GetInt32LE(p2 + 13 + 97), payload);      // the long word's length: cut to a payload
  const int32_t third = GetInt32LE(p2 + 7);
  const uint8_t* p3 = page(third);
  EXPECT_EQ(p3[13], 'Z');
  const int32_t fourth = GetInt32LE(p3 + 7);
  const uint8_t* p4 = page(fourth);
  // The third page is full, so the set's length opens the fourth. The set is a bitmap of 32 bytes
  // for 256 characters: character c is bit c % 8 of byte c / 8.
  EXPECT_EQ(GetInt32LE(p4 + 13), 32);                // space set
  EXPECT_EQ(p4[13 + 4 + 0], 0xFE);                   // characters 1-7 of 0-7
  EXPECT_EQ(p4[13 + 4 + 4], 0x01);                   // 32 of 32-39
  EXPECT_EQ(GetInt32LE(p4 + 7), 0);

  fix.Reopen();
  TTextIndexParameters expected = p;
  // The cut is permanent: of the 1500 bytes only the first 1011 can be read back.
  expected.StopWords.back().resize(static_cast<size_t>(payload));
  EXPECT_EQ(fix.File().TextIndexParameters(), expected);
  // Writing shorter parameters frees the pages no longer needed.
  fix.File().SetTextIndexParameters(TTextIndexParameters::Defaults());
  fix.FlushAndDrop();
  EXPECT_NE(fix.File().NextFreePage(), 0);
  // The walker reports any page that is neither in use nor free, so a page unlinked from the
  // parameter chain without reaching the free chain would fail here.
  EXPECT_TRUE(TIndexTreeWalker(fix.File()).CheckAll().empty());
  fix.Reopen();
  EXPECT_EQ(fix.File().TextIndexParameters(), TTextIndexParameters::Defaults());
}

TEST(TextIndexParametersTest, DamagedChainIsIndexCorruption) {
  TFieldDefinitions fields{MakeField(1, "T", kFieldTypeVarChar, 20)};
  LayOut(fields);
  TIndexFileFixture fix(fields, 1024);
  fix.FlushAndDrop();
  const int32_t first = fix.File().GetDataRootPageNumber(kTextIndexSlot);
  const size_t at = kIndexFileHeaderSize + static_cast<size_t>(first - 1) * 1024;
  // The first patch changes the page type from 4 to 2. The second sets the top byte of the
  // little-endian stop word count, which makes it negative.
  for (const std::pair<size_t, uint8_t>& patch : {std::pair<size_t, uint8_t>{at, 2}, {at + 13 + 3, 0x80}}) {
    fix.Reopen();
    std::vector<uint8_t> original;
    {
      // The inner block closes the stream, so the patched byte has left its buffer before the
      // chain is read.
      std::fstream io(fix.Path(), std::ios::in | std::ios::out | std::ios::binary);
      io.seekg(static_cast<std::streamoff>(patch.first));
      original.push_back(static_cast<uint8_t>(io.get()));
      // Reading moved the shared file position on by one, and a stream needs a seek between
      // reading and writing.
      io.seekp(static_cast<std::streamoff>(patch.first));
      io.put(static_cast<char>(patch.second));
    }
    // The patch bypassed the index file object, so pages it still buffers could hide the damage.
    fix.File().FreeBuffers();
    try {
      TTextIndexParameters p = ReadTextIndexParameterChain(fix.File(), first);
      FAIL() << "no error";
    } catch (const EQdbEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), QDB_INDEXCORRUPT);
    }
    // Puts the old byte back so that the second patch is tested alone.
    std::fstream io(fix.Path(), std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(patch.first));
    io.put(static_cast<char>(original[0]));
  }
}

// A table with a text field and a memo; the memo texts come from a map.
class TextIndexUpkeepTest : public ::testing::Test, public TIndexTextSource {
 protected:
  TextIndexUpkeepTest()
      : FFields{MakeField(1, "Title", kFieldTypeVarChar, 30), MakeField(2, "Notes", kFieldTypeBlob, 0, kSubTypeMemo)},
        FLength(LayOut(FFields)), FFix(FFields, 1024) {
    FFix.File().SetTextIndexFields({1, 2});
    FFix.File().SetTextSource(this);
  }

  // Both maps are keyed by the RecordID found in the record. An id without an entry yields an
  // empty text, since operator[] adds one.
  std::string GetMemoText(TReadAheadHint*, const TFieldDefinition&, const uint8_t* record, bool oldText) override {
    const int32_t id = GetInt32LE(record + kRecordIDOffset);
    return oldText ? FStoredMemo[id] : FNewMemo[id];
  }
  bool MemoChanged(TReadAheadHint*, const TFieldDefinition&, const uint8_t* oldRecord, const uint8_t*) override {
    const int32_t id = GetInt32LE(oldRecord + kRecordIDOffset);
    return FStoredMemo[id] != FNewMemo[id];
  }

  std::vector<uint8_t> Record(int32_t id, const char* title) {
    std::vector<uint8_t> r = NewRecord(FLength, id);
    if (title) PutFieldText(FFields[0], r.data(), title);
    return r;
  }

  // (field, word, record id, slot) of every key of "Sys Text", in key order.
  std::vector<std::tuple<int, std::string, int32_t, int32_t>> Keys() {
    std::vector<std::tuple<int, std::string, int32_t, int32_t>> keys;
    TIndexTree tree(FFix.File(), kTextIndexSlot);
    TIndexPath path;
    uint8_t key[kTextIndexKeySize];
    for (bool on = tree.First(path); on; on = tree.Next(path)) {
      tree.CurrentKey(path, key);
      EXPECT_EQ(key[0], 1);
      keys.emplace_back(GetUInt16BE(key + 1), std::string(reinterpret_cast<const char*>(key + 3)),
                        DecodeKeyInt32(key + 64), tree.CurrentRecordNumber(path));
    }
    return keys;
  }

  // Members are initialised in this order, so LayOut has run on FFields before FFix is built from
  // them.
  TFieldDefinitions FFields;
  uint32_t FLength;
  TIndexFileFixture FFix;
  // FStoredMemo is the text before a change and FNewMemo the text after it. A test sets FNewMemo
  // first, calls the key function, then copies it to FStoredMemo; copying earlier would make
  // MemoChanged report no change.
  std::map<int32_t, std::string> FStoredMemo, FNewMemo;
};

TEST_F(TextIndexUpkeepTest, InsertUpdateAndDeleteKeepOneKeyPerWordFieldAndRecord) {
  TIndexFile& f = FFix.File();
  // "oak" occurs twice but must give one key, as words are unique per field and record.
  FNewMemo[7] = "oak table, oak chairs";
  InsertRecordKeys(f, nullptr, Record(7, "Dining set").data(), 3);
  FStoredMemo[7] = FNewMemo[7];
  FNewMemo[8] = "";
  InsertRecordKeys(f, nullptr, Record(8, "Oak desk").data(), 4);
  FStoredMemo[8] = "";
  using K = std::tuple<int, std::string, int32_t, int32_t>;
  EXPECT_EQ(Keys(), (std::vector<K>{{1, "DESK", 8, 4}, {1, "DINING", 7, 3}, {1, "OAK", 8, 4}, {1, "SET", 7, 3},
                                    {2, "CHAIRS", 7, 3}, {2, "OAK", 7, 3}, {2, "TABLE", 7, 3}}));
  // The 68-byte key on disk: 1, FieldNum big-endian, the word, the RecordID.
  {
    TIndexPath path;
    TIndexTree tree(f, kTextIndexSlot);
    tree.First(path);
    uint8_t key[kTextIndexKeySize];
    tree.CurrentKey(path, key);
    const std::vector<uint8_t> expected = [] {
      std::vector<uint8_t> k(68, 0);
      k[0] = 1;
      k[2] = 1;
      std::memcpy(k.data() + 3, "DESK", 4);
      // The RecordID is stored big-endian with its sign bit flipped, so 8 becomes 80 00 00 08 and
      // byte order equals numeric order.
      k[64] = 0x80;
      k[67] = 8;
      return k;
    }();
    EXPECT_EQ(std::vector<uint8_t>(key, key + 68), expected);
  }
  // Update: the title's words change, the memo keeps its text: only the
  // title's keys move.
  UpdateRecordKeys(f, nullptr, Record(7, "Dining set").data(), Record(7, "Dining table").data(), 3);
  EXPECT_EQ(Keys(), (std::vector<K>{{1, "DESK", 8, 4}, {1, "DINING", 7, 3}, {1, "OAK", 8, 4}, {1, "TABLE", 7, 3},
                                    {2, "CHAIRS", 7, 3}, {2, "OAK", 7, 3}, {2, "TABLE", 7, 3}}));
  // A changed memo is re-indexed; a title that became NULL loses its words.
  FNewMemo[7] = "pine table";
  // CHAIRS and OAK go, PINE arrives, and TABLE is in both memo texts and so must still be there
  // exactly once.
  UpdateRecordKeys(f, nullptr, Record(7, "Dining table").data(), Record(7, nullptr).data(), 3);
  FStoredMemo[7] = FNewMemo[7];
  EXPECT_EQ(Keys(), (std::vector<K>{{1, "DESK", 8, 4}, {1, "OAK", 8, 4}, {2, "PINE", 7, 3}, {2, "TABLE", 7, 3}}));
  // Delete removes every key of the record.
  DeleteRecordKeys(f, nullptr, Record(7, nullptr).data(), 3);
  DeleteRecordKeys(f, nullptr, Record(8, "Oak desk").data(), 4);
  EXPECT_TRUE(Keys().empty());
  // An index without keys has no root page at all, not an empty one.
  EXPECT_EQ(f.GetRootPageNumber(kTextIndexSlot), 0);
  EXPECT_TRUE(TIndexTreeWalker(f).CheckAll().empty());
}

TEST_F(TextIndexUpkeepTest, ManyRecordsBuildACompressedTree) {
  TIndexFile& f = FFix.File();
  const char* kWords[] = {"walnut", "cabinet", "drawer", "hinge", "varnish", "shelf", "mirror", "frame"};
  for (int32_t id = 1; id <= 400; ++id) {
    // The number makes one word unique to each record, while the other two repeat across records.
    // Record 9 is "cabinet cabinet n9" and gives two keys, record 10 is "drawer cabinet n10" and
    // gives three, so the total exceeds 400 * 2.
    std::string title = std::string(kWords[id % 8]) + " " + kWords[(id / 8) % 8] + " n" + std::to_string(id);
    FNewMemo[id] = FStoredMemo[id] = "";
    InsertRecordKeys(f, nullptr, Record(id, title.c_str()).data(), id);
  }
  FFix.FlushAndDrop();
  EXPECT_TRUE(TIndexTreeWalker(f).CheckAll().empty());
  EXPECT_GT(TIndexTree(f, kTextIndexSlot).KeyCount(), 400 * 2);
  for (int32_t id = 1; id <= 400; id += 2) {
    // Must rebuild exactly the title used for the insert, because the keys to remove are derived
    // from the record passed in.
    std::string title = std::string(kWords[id % 8]) + " " + kWords[(id / 8) % 8] + " n" + std::to_string(id);
    DeleteRecordKeys(f, nullptr, Record(id, title.c_str()).data(), id);
  }
  FFix.FlushAndDrop();
  // The even records keep their keys, so this checks links, counts and compression in a tree that
  // has shrunk but is not empty.
  EXPECT_TRUE(TIndexTreeWalker(f).CheckAll().empty());
}

}  // namespace
}  // namespace qdb::testing
