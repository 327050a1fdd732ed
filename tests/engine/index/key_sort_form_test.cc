// Sort forms of keys under a locale's collation, and the key sorter on them.
//
// The forms must order keys exactly as TKeyComparer::Compare does: checked
// pair by pair over a table of texts (accents, case, the German sharp s,
// contractions, empty texts, NULLs, control and high bytes) in indexes of
// every shape (case-insensitive, descending text, composite keys with
// descending and non-text fields, unique or with the RecordID suffix, the
// text index). The collation's sort keys themselves are checked against its
// comparison for every text of one and two characters. The sorter on forms
// then hands out the same entries in the same order as the sorter on the
// comparison, in memory and through runs on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/locale_collation.h"
#include "engine/index/index_key.h"
#include "engine/index/index_key_sorter.h"
#include "engine/index/key_compare.h"
#include "tests/engine/index/index_test_support.h"

namespace qdb::testing {
namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Unsigned bytes, the shorter first where one begins the other.
int CompareForms(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Windows-1252 texts (each escape closed by a string break).
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = {
      "", "a", "A", "\xE1", "\xC1", "\xE4", "\xC4", "ae", "AE", "Ae", "\xE6", "\xC6",
      "ss", "SS", "Ss", "\xDF", "s\xDF", "strasse", "Stra\xDF" "e", "STRASSE", "STRA\xDF" "E",
      "ch", "CH", "Ch", "cz", "c", "d", "ll", "LL", "lz", "l", "aa", "AA", "\xE5", "\xC5", "z", "Z",
      "e", "E", "\xE9", "\xC9", "\xEB", "oe", "OE", "\x9C", "\x8C", "\xF6", "\xD6", "n", "\xF1", "\xD1",
      "1", "10", "2", "-", "co-op", "coop", "co op", " a", "a ", "\x01x", "x", "x\x81", "\xFF", "\x9F",
      "\x80", "caf\xE9", "cafe", "CAFE", "CAF\xC9",
      // 40 characters, the width of the text field, and two that differ only
      // past it (the key keeps 40).
      "walnut cabinet walnut cabinet walnut cab", "walnut cabinet walnut cabinet walnut cabX",
      "walnut cabinet walnut cabinet walnut cabY"};
  return texts;
}

// Fields A (integer), Name (text 40), U (integer), F (float) and indexes of
// the shapes whose comparison needs the collation.
struct TFormFile {
  explicit TFormFile(int32_t locale) : Fields(KindsFields()), Length(LayOut(Fields)), Fix(Fields, 1024, locale) {
    TIndexFile& f = Fix.File();
    f.AddSecondaryIndex(IndexDef("ByNameCI", {2}, {false}, false, true, 3, true));
    f.AddSecondaryIndex(IndexDef("ByName", {2}, {false}, false, false, 0, true));
    f.AddSecondaryIndex(IndexDef("ByNameDescU", {2, 3}, {true, false}, true, false, 0, true));
    f.AddSecondaryIndex(IndexDef("ByANameDesc", {1, 2}, {false, true}, false, false, 3, true));
    f.AddSecondaryIndex(IndexDef("ByFDescNameCIA", {4, 2, 1}, {true, false, true}, false, true, 0, true));
    f.SetTextIndexFields({2});
  }
  // A record with the text `text` (NULL for index -1), A and F from `value`.
  std::vector<uint8_t> Image(int32_t id, int text, int32_t value) const {
    std::vector<uint8_t> image = NewRecord(Length, id);
    PutFieldInt32(Fields[0], image.data(), value % 3);
    if (text >= 0) PutFieldText(Fields[1], image.data(), Texts()[static_cast<size_t>(text)]);
    PutFieldInt32(Fields[2], image.data(), id);
    const double f = value * 0.5 - 1.0;
    PutFieldValue(Fields[3], image.data(), &f, sizeof f);
    return image;
  }
  // Index `slot`'s key of a record; the text index's key of the text's word.
  std::vector<uint8_t> Key(int slot, int32_t id, int text, int32_t value) {
    TIndexFile& f = Fix.File();
    std::vector<uint8_t> key(f.Format(slot).KeySize);
    if (slot == kTextIndexSlot) {
      const std::string word = text < 0 ? std::string() : f.Collation().UpperCase(Texts()[static_cast<size_t>(text)]);
      BuildTextIndexKey(2, word, id, key.data());
    } else {
      f.BuildKey(slot, Image(id, text, value).data(), key.data());
    }
    return key;
  }
  std::vector<int> Slots() {
    std::vector<int> slots;
    for (int s = 1; s <= Fix.File().GetIndexCount(); ++s) slots.push_back(s);
    slots.push_back(kTextIndexSlot);
    return slots;
  }

  TFieldDefinitions Fields;
  uint32_t Length;
  TIndexFileFixture Fix;
};

constexpr int32_t kLocales[] = {0x0407 /* de_DE */, 0x040A /* es_ES, traditional */, 0x0406 /* da_DK */};

// Every pair of keys of every shape: the forms compare as the keys compare
// (equal keys with different bytes, such as accents under a primary-strength
// collation, give equal forms up to the RecordID suffix).
TEST(KeySortForm, FormsOrderAsTheComparisonForEveryPairOfKeys) {
  for (const int32_t locale : kLocales) {
    SCOPED_TRACE(locale);
    TFormFile file(locale);
    TIndexFile& f = file.Fix.File();
    for (const int slot : file.Slots()) {
      SCOPED_TRACE(slot);
      const TKeyComparer& comparer = f.Comparer(slot);
      ASSERT_TRUE(comparer.HasSortForm());
      std::vector<std::vector<uint8_t>> keys, forms;
      for (int text = -1; text < static_cast<int>(Texts().size()); ++text)
        for (const int32_t value : {0, 1, 2})
          for (const int32_t id : {7, 8}) keys.push_back(file.Key(slot, id, text, value));
      for (const auto& key : keys) {
        forms.emplace_back();
        comparer.AppendSortForm(key.data(), forms.back());
      }
      int equalButDifferent = 0;
      for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = 0; j < keys.size(); ++j) {
          const int expected = Sign(comparer.Compare(keys[i].data(), keys[j].data()));
          ASSERT_EQ(CompareForms(forms[i], forms[j]), expected) << "keys " << i << " and " << j;
          if (expected == 0 && keys[i] != keys[j]) ++equalButDifferent;
        }
      // The table holds keys that the collation finds equal in other bytes.
      EXPECT_GT(equalButDifferent, 0);
    }
  }
}

// The byte-order locale needs no form; a case-insensitive text index of a
// collated locale does.
TEST(KeySortForm, OnlyCollatedComparisonsHaveForms) {
  TFormFile bytes(0);
  for (const int slot : bytes.Slots()) EXPECT_FALSE(bytes.Fix.File().Comparer(slot).HasSortForm()) << slot;
  TFormFile german(0x0407);
  EXPECT_FALSE(german.Fix.File().Comparer(0).HasSortForm());  // RecordID only
}

// The collation's sort key against its comparison, for every text of one or
// two bytes 1 ... 255 (contractions such as "ch", "ll", "aa", expansions such
// as the sharp s, ignorable controls): sorted by the comparison, each
// neighbour's sort key compares as the two texts do, and no sort key holds a
// zero byte before its last.
TEST(KeySortForm, CollationSortKeysAgreeWithItsComparisonForEveryShortText) {
  for (const int32_t locale : kLocales) {
    SCOPED_TRACE(locale);
    const std::unique_ptr<TLocaleCollation> collation = CreateLocaleCollation(locale);
    ASSERT_NE(collation, nullptr);
    std::vector<std::string> texts;
    for (int a = 1; a < 256; ++a) {
      texts.emplace_back(1, static_cast<char>(a));
      for (int b = 1; b < 256; ++b) texts.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    std::vector<std::vector<uint8_t>> keys(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      collation->AppendSortKey(reinterpret_cast<const uint8_t*>(texts[i].data()), texts[i].size(), keys[i]);
      ASSERT_FALSE(keys[i].empty());
      ASSERT_EQ(keys[i].back(), 0);
      ASSERT_EQ(std::find(keys[i].begin(), keys[i].end() - 1, 0), keys[i].end() - 1) << i;
    }
    std::vector<size_t> order(texts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return collation->CompareText(texts[x], texts[y]) < 0; });
    for (size_t i = 1; i < order.size(); ++i) {
      const size_t x = order[i - 1], y = order[i];
      ASSERT_EQ(CompareForms(keys[x], keys[y]), Sign(collation->CompareText(texts[x], texts[y])))
          << "positions " << i - 1 << " and " << i;
    }
    // Sorted by the comparison is sorted by the sort keys: the two orders
    // are one.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(),
                               [&](size_t x, size_t y) { return CompareForms(keys[x], keys[y]) < 0; }));
  }
}

using TEntries = std::vector<std::pair<std::vector<uint8_t>, int32_t>>;

struct TSortRun {
  TEntries Out;       // the entries as handed out
  TEntries Again;     // after Rewind
  int Runs = 0;
  bool Forms = false;
};

TSortRun Sort(TIndexFile& f, int slot, const TEntries& in, int64_t budget, bool forms, bool ciphered) {
  const size_t size = f.Format(slot).KeySize;
  TKeySorter::TChunkCipher encipher, decipher;
  if (ciphered) {
    encipher = decipher = [](uint8_t* data, int64_t length) {
      for (int64_t i = 0; i < length; ++i) data[i] ^= 0xA5;
    };
  }
  TKeySorter sorter(f.Comparer(slot), size, budget, [&](uint16_t c) { f.RaiseTableError(c); }, encipher, decipher);
  if (!forms) sorter.CompareWithoutSortForms();
  for (const auto& [key, number] : in) {
    // Half of them built in place.
    if (number % 2 == 0) {
      sorter.Add(key.data(), number);
    } else {
      std::copy(key.begin(), key.end(), sorter.KeySpace());
      sorter.Commit(number);
    }
  }
  sorter.Finish();
  TSortRun result;
  result.Runs = sorter.RunCount();
  result.Forms = sorter.UsesSortForms();
  const uint8_t* k = nullptr;
  int32_t number = 0;
  while (sorter.Next(k, number)) result.Out.emplace_back(std::vector<uint8_t>(k, k + size), number);
  sorter.Rewind();
  while (sorter.Next(k, number)) result.Again.emplace_back(std::vector<uint8_t>(k, k + size), number);
  return result;
}

// The same keys sorted on forms and on the comparison: the same entries in
// the same order, in memory, through a few runs (merged by the comparison)
// and through many (merged on forms; plain, with runs written aside, and
// enciphered), for every shape of key; equal keys (repeated, and
// equal under the collation in other bytes) come out by their numbers. With
// forms the same budget holds fewer entries: the forms count against it.
TEST(IndexKeySorter, SortFormsGiveTheOrderOfTheComparison) {
  TFormFile file(0x0407);
  TIndexFile& f = file.Fix.File();
  for (const int slot : file.Slots()) {
    SCOPED_TRACE(slot);
    std::mt19937 rng(static_cast<unsigned>(slot));
    const int texts = static_cast<int>(Texts().size());
    TEntries in;
    std::vector<int32_t> numbers(12000);
    for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int32_t>(i) - 3000;  // some negative
    std::shuffle(numbers.begin(), numbers.end(), rng);
    for (size_t i = 0; i < numbers.size(); ++i) {
      const int text = std::uniform_int_distribution<int>(-1, texts - 1)(rng);
      const int32_t id = std::uniform_int_distribution<int32_t>(1, 50)(rng);
      if (i % 9 == 8)
        in.emplace_back(in[i / 2].first, numbers[i]);  // a key again
      else
        in.emplace_back(file.Key(slot, id, text, std::uniform_int_distribution<int32_t>(0, 5)(rng)), numbers[i]);
    }
    TEntries model = in;
    std::stable_sort(model.begin(), model.end(), [&](const auto& x, const auto& y) {
      const int c = f.Comparer(slot).Compare(x.first.data(), y.first.data());
      return c < 0 || (c == 0 && x.second < y.second);
    });
    struct TCase {
      const char* Name;
      int64_t Budget;
      bool Ciphered;
    };
    for (const TCase& c : {TCase{"in memory", int64_t{1} << 24, false}, TCase{"256 KB", 262144, false},
                           TCase{"64 KB", 65536, false},
                           TCase{"tiny", TKeySorter::kMinimumBudget, false},
                           TCase{"tiny, enciphered", TKeySorter::kMinimumBudget, true}}) {
      SCOPED_TRACE(c.Name);
      const TSortRun compared = Sort(f, slot, in, c.Budget, false, c.Ciphered);
      const TSortRun formed = Sort(f, slot, in, c.Budget, true, c.Ciphered);
      EXPECT_FALSE(compared.Forms);
      EXPECT_TRUE(formed.Forms);
      EXPECT_EQ(compared.Out, model);
      EXPECT_EQ(formed.Out, compared.Out);
      EXPECT_EQ(formed.Again, compared.Out);
      if (c.Budget == TKeySorter::kMinimumBudget) {
        EXPECT_GT(compared.Runs, 20);
        EXPECT_GT(formed.Runs, compared.Runs);
      } else if (c.Budget > 262144) {
        EXPECT_EQ(formed.Runs, 0);
      } else {
        EXPECT_GT(formed.Runs, 0);
      }
    }
  }
}

// Texts that fill their field make forms longer than the sorter first takes
// them to be. Past its first region, the region's forms pass its room: the
// entries whose forms fit make a run and the rest another, and the next
// regions take fewer entries. In memory (symbols whose sort keys take
// several bytes each), forms that pass the room are given up and the entries
// sorted by the comparison. The order is the comparison's throughout.
TEST(IndexKeySorter, FormsLongerThanExpectedKeepTheOrderAndTheBudget) {
  TFormFile file(0x0407);
  TIndexFile& f = file.Fix.File();
  const int slot = 2;  // ByName: the text and the RecordID suffix
  const auto entries = [&](int count, const std::string& lead) {
    TEntries in;
    std::mt19937 rng(5);
    for (int32_t i = 0; i < count; ++i) {
      std::string text = lead + std::to_string(std::uniform_int_distribution<int>(0, 99999)(rng));
      text.resize(40, i % 2 == 0 ? 'x' : 'X');
      std::vector<uint8_t> image = file.Image(i + 1, -1, 0);
      PutFieldText(file.Fields[1], image.data(), text);
      std::vector<uint8_t> key(f.Format(slot).KeySize);
      f.BuildKey(slot, image.data(), key.data());
      in.emplace_back(key, i + 1);
    }
    return in;
  };
  struct TCase {
    const char* Name;
    int Count;
    std::string Lead;
    int64_t Budget;
    bool InMemory;
  };
  const std::string symbols = std::string(16, '\x89') + std::string(16, '\x80');  // per mille, euro
  for (const TCase& c : {TCase{"runs", 6000, "\xC4" "rmel ", 65536, false},
                         TCase{"in memory, short forms", 6000, "\xC4" "rmel ", int64_t{1} << 20, true},
                         TCase{"in memory, long forms", 8000, symbols, int64_t{1} << 20, true}}) {
    SCOPED_TRACE(c.Name);
    const TEntries in = entries(c.Count, c.Lead);
    const TSortRun compared = Sort(f, slot, in, c.Budget, false, false);
    const TSortRun formed = Sort(f, slot, in, c.Budget, true, false);
    EXPECT_TRUE(formed.Forms);
    EXPECT_EQ(formed.Out, compared.Out);
    EXPECT_EQ(formed.Again, compared.Out);
    if (c.InMemory)
      EXPECT_EQ(formed.Runs, 0);
    else
      EXPECT_GT(formed.Runs, compared.Runs);
  }
}

}  // namespace
}  // namespace qdb::testing
