// The B+-tree of the index file against an ordered in-memory model: random
// inserts, updates and deletes on several kinds of index at page size 1024,
// every batch checked key by key, by logical position and by the invariant
// walker, with the pages decoded from disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "engine/base/ansi_text.h"
#include "engine/index/index_tree.h"
#include "engine/index/record_keys.h"
#include "tests/engine/index/index_test_support.h"
#include "tests/engine/index/index_tree_walker.h"

namespace qdb::testing {
namespace {

struct TModelRecord {
  int32_t ID = 0;
  int32_t A = 0;
  std::string Name;  // empty = NULL
  int32_t U = 0;
  double F = 0;
};

class IndexTreeModelTest : public ::testing::Test {
 protected:
  IndexTreeModelTest() : FFields(KindsFields()), FLength(LayOut(FFields)), FFix(FFields, 1024) {
    AddKindsIndexes(FFix.File());
  }

  std::vector<uint8_t> Image(const TModelRecord& r) const {
    std::vector<uint8_t> image = NewRecord(FLength, r.ID);
    PutFieldInt32(FFields[0], image.data(), r.A);
    if (!r.Name.empty()) PutFieldText(FFields[1], image.data(), r.Name);
    PutFieldInt32(FFields[2], image.data(), r.U);
    PutFieldValue(FFields[3], image.data(), &r.F, sizeof r.F);
    return image;
  }

  // The slots of the records in the order of index `slot`, by the model.
  std::vector<int32_t> Expected(int slot) const {
    std::vector<std::pair<int32_t, const TModelRecord*>> all;
    for (const auto& [s, r] : FRecords) all.emplace_back(s, &r);
    auto nameKey = [](const std::string& n) { return std::make_tuple(!n.empty(), AnsiUpperCase(n)); };
    auto less = [&](const auto& x, const auto& y) {
      const TModelRecord& a = *x.second;
      const TModelRecord& b = *y.second;
      switch (slot) {
        case 0: return a.ID < b.ID;
        case 1: return std::tie(a.A, a.ID) < std::tie(b.A, b.ID);
        case 2: return std::make_tuple(nameKey(a.Name), a.ID) < std::make_tuple(nameKey(b.Name), b.ID);
        case 3: return a.U > b.U;
        case 4: {
          const double fa = a.F == 0 ? 0.0 : a.F, fb = b.F == 0 ? 0.0 : b.F;
          return std::tie(fa, a.ID) < std::tie(fb, b.ID);
        }
        default: {
          if (a.A != b.A) return a.A < b.A;
          const auto na = std::make_tuple(!a.Name.empty(), a.Name), nb = std::make_tuple(!b.Name.empty(), b.Name);
          if (na != nb) return na > nb;
          return a.ID < b.ID;
        }
      }
    };
    std::sort(all.begin(), all.end(), less);
    std::vector<int32_t> slots;
    for (const auto& e : all) slots.push_back(e.first);
    return slots;
  }

  void CheckAgainstModel(std::mt19937& rng) {
    FFix.FlushAndDrop();
    TIndexFile& f = FFix.File();
    TIndexTreeWalker walker(f);
    const std::vector<std::string> findings = walker.CheckAll();
    ASSERT_TRUE(findings.empty()) << findings.front() << " (" << findings.size() << " findings)";
    for (int slot = 0; slot <= f.GetIndexCount(); ++slot) {
      SCOPED_TRACE("index " + std::to_string(slot));
      const bool statistics = f.Format(slot).Statistics;
      TIndexTree tree(f, slot);
      const std::vector<int32_t> expected = Expected(slot);
      std::vector<int32_t> forward;
      TIndexPath path;
      for (bool on = tree.First(path); on; on = tree.Next(path)) {
        forward.push_back(tree.CurrentRecordNumber(path));
        if (statistics) {
          ASSERT_EQ(path.SequenceNumber, static_cast<int64_t>(forward.size()));
        }
      }
      ASSERT_EQ(forward, expected);
      std::vector<int32_t> backward;
      for (bool on = tree.Last(path); on; on = tree.Prior(path)) backward.push_back(tree.CurrentRecordNumber(path));
      std::reverse(backward.begin(), backward.end());
      ASSERT_EQ(backward, expected);
      // The scan's step (key and slot from the page the step holds) walks the
      // same entries both ways, with the same keys and logical positions.
      const size_t keySize = f.Format(slot).KeySize;
      std::vector<uint8_t> stepped(keySize), current(keySize);
      for (const int delta : {+1, -1}) {
        SCOPED_TRACE(delta > 0 ? "StepEntry forward" : "StepEntry backward");
        std::vector<int32_t> walked;
        int32_t stepSlot = 0;
        path.Clear();
        while (tree.StepEntry(path, delta, stepped.data(), &stepSlot)) {
          walked.push_back(stepSlot);
          ASSERT_EQ(stepSlot, tree.CurrentRecordNumber(path));
          tree.CurrentKey(path, current.data());
          ASSERT_EQ(stepped, current);
          if (statistics) {
            ASSERT_EQ(path.SequenceNumber,
                      delta > 0 ? static_cast<int64_t>(walked.size())
                                : static_cast<int64_t>(expected.size() - walked.size() + 1));
          }
        }
        if (delta < 0) std::reverse(walked.begin(), walked.end());
        ASSERT_EQ(walked, expected);
      }
      ASSERT_EQ(tree.KeyCount(), static_cast<int64_t>(expected.size()));
      if (expected.empty()) {
        EXPECT_EQ(f.GetRootPageNumber(slot), 0);
        continue;
      }
      for (int probe = 0; probe < 5; ++probe) {
        const int64_t n = std::uniform_int_distribution<int64_t>(1, static_cast<int64_t>(expected.size()))(rng);
        ASSERT_TRUE(tree.SetToRecordNumber(n, path));
        ASSERT_EQ(tree.CurrentRecordNumber(path), expected[static_cast<size_t>(n - 1)]);
        // Searching the key found gives the same logical position.
        std::vector<uint8_t> key(f.Format(slot).KeySize);
        tree.CurrentKey(path, key.data());
        TIndexPath again;
        ASSERT_TRUE(tree.Search(key.data(), again));
        if (statistics) {
          ASSERT_EQ(again.SequenceNumber, n);
        }
      }
      EXPECT_FALSE(tree.SetToRecordNumber(static_cast<int64_t>(expected.size()) + 1, path));
    }
  }

  TModelRecord RandomRecord(std::mt19937& rng) {
    static const char* kPrefixes[] = {"", "item", "Item-0000", "ZZ", "\xE9t\xE9", "walnut cabinet "};
    TModelRecord r;
    r.A = std::uniform_int_distribution<int32_t>(-50, 50)(rng);
    const int pick = std::uniform_int_distribution<int>(0, 6)(rng);
    if (pick < 6) {
      r.Name = std::string(kPrefixes[pick]) + std::to_string(std::uniform_int_distribution<int>(0, 400)(rng));
      if (rng() % 2) r.Name = AnsiLowerCase(r.Name);
    }
    do r.U = std::uniform_int_distribution<int32_t>(-1000000, 1000000)(rng);
    while (FUsedU.count(r.U));
    r.F = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? -0.0
                                                           : std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    return r;
  }

  TFieldDefinitions FFields;
  uint32_t FLength;
  TIndexFileFixture FFix;
  std::map<int32_t, TModelRecord> FRecords;  // by slot
  std::set<int32_t> FUsedU;
  std::vector<int32_t> FFreeSlots;
  int32_t FNextSlot = 1;
  int32_t FNextID = 1;
};

TEST_F(IndexTreeModelTest, RandomInsertsUpdatesAndDeletesMatchTheModel) {
  std::mt19937 rng(20241216);
  TIndexFile& f = FFix.File();
  for (int batch = 0; batch < 24; ++batch) {
    // Grow for the first half, shrink towards empty at the end.
    const int insertWeight = batch < 12 ? 6 : (batch < 20 ? 3 : 1);
    for (int op = 0; op < 150; ++op) {
      const int kind = std::uniform_int_distribution<int>(0, insertWeight + 3)(rng);
      if (kind < insertWeight || FRecords.empty()) {
        TModelRecord r = RandomRecord(rng);
        r.ID = FNextID++;
        int32_t slot;
        if (!FFreeSlots.empty()) {
          slot = FFreeSlots.back();
          FFreeSlots.pop_back();
        } else {
          slot = FNextSlot++;
        }
        InsertRecordKeys(f, nullptr, Image(r).data(), slot);
        FRecords[slot] = r;
        FUsedU.insert(r.U);
      } else {
        auto it = FRecords.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, FRecords.size() - 1)(rng));
        const int32_t slot = it->first;
        if (kind == insertWeight) {
          TModelRecord changed = RandomRecord(rng);
          changed.ID = it->second.ID;
          if (rng() % 2) changed.U = it->second.U;
          UpdateRecordKeys(f, nullptr, Image(it->second).data(), Image(changed).data(), slot);
          FUsedU.erase(it->second.U);
          FUsedU.insert(changed.U);
          it->second = changed;
        } else {
          DeleteRecordKeys(f, nullptr, Image(it->second).data(), slot);
          FUsedU.erase(it->second.U);
          FRecords.erase(it);
          FFreeSlots.push_back(slot);
        }
      }
    }
    SCOPED_TRACE("batch " + std::to_string(batch) + ", " + std::to_string(FRecords.size()) + " records");
    CheckAgainstModel(rng);
    if (HasFatalFailure()) return;
  }
  // Delete everything that is left: every root goes back to 0 and every page
  // is on the free chain.
  for (const auto& [slot, r] : FRecords) DeleteRecordKeys(f, nullptr, Image(r).data(), slot);
  FRecords.clear();
  CheckAgainstModel(rng);
  for (int slot = 0; slot <= f.GetIndexCount(); ++slot) EXPECT_EQ(f.GetRootPageNumber(slot), 0);
}

TEST_F(IndexTreeModelTest, TreesGetDeepAndSurviveReopen) {
  std::mt19937 rng(7);
  TIndexFile& f = FFix.File();
  for (int i = 0; i < 3000; ++i) {
    TModelRecord r = RandomRecord(rng);
    r.ID = FNextID++;
    InsertRecordKeys(f, nullptr, Image(r).data(), FNextSlot);
    FRecords[FNextSlot++] = r;
    FUsedU.insert(r.U);
  }
  FFix.Reopen();
  TIndexFile& g = FFix.File();
  // The two-field index (51-byte keys: 17 entries per internal page) is
  // at least three levels deep.
  TIndexPath path;
  TIndexTree(g, 5).First(path);
  EXPECT_GE(path.Depth, 3);
  CheckAgainstModel(rng);
  // Thinning the deep trees out to nothing merges and redistributes internal
  // pages and collapses roots.
  for (int batch = 0; !FRecords.empty(); ++batch) {
    for (int i = 0; i < 300 && !FRecords.empty(); ++i) {
      auto it = FRecords.begin();
      std::advance(it, std::uniform_int_distribution<size_t>(0, FRecords.size() - 1)(rng));
      DeleteRecordKeys(g, nullptr, Image(it->second).data(), it->first);
      FUsedU.erase(it->second.U);
      FRecords.erase(it);
    }
    SCOPED_TRACE("thinning batch " + std::to_string(batch));
    CheckAgainstModel(rng);
    if (HasFatalFailure()) return;
  }
}

TEST_F(IndexTreeModelTest, DuplicateKeyLeavesEveryIndexUnchanged) {
  std::mt19937 rng(99);
  TIndexFile& f = FFix.File();
  for (int i = 0; i < 400; ++i) {
    TModelRecord r = RandomRecord(rng);
    r.ID = FNextID++;
    InsertRecordKeys(f, nullptr, Image(r).data(), FNextSlot);
    FRecords[FNextSlot++] = r;
    FUsedU.insert(r.U);
  }
  // The file without UpdateStamp and IsDirty (every header write changes them).
  auto content = [&] {
    std::vector<uint8_t> bytes = FFix.ReadBytes();
    std::fill(bytes.begin(), bytes.begin() + 4, 0);
    bytes[kIdxHdrIsDirtyOffset] = 0;
    return bytes;
  };
  const std::vector<uint8_t> before = content();
  TModelRecord dup = RandomRecord(rng);
  dup.ID = FNextID++;
  dup.U = FRecords.begin()->second.U;  // taken by record 1
  try {
    InsertRecordKeys(f, nullptr, Image(dup).data(), FNextSlot);
    FAIL() << "no duplicate key error";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), QDB_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName(), "ByUDesc");
  }
  // An update onto another record's unique value is refused the same way.
  TModelRecord moved = std::next(FRecords.begin())->second;
  moved.U = FRecords.begin()->second.U;
  moved.A += 1;
  EXPECT_THROW(UpdateRecordKeys(f, nullptr, Image(std::next(FRecords.begin())->second).data(), Image(moved).data(),
                                  std::next(FRecords.begin())->first),
               EQdbEngineError);
  const std::vector<uint8_t> after = content();
  ASSERT_EQ(after.size(), before.size());
  const auto diff = std::mismatch(after.begin(), after.end(), before.begin());
  EXPECT_TRUE(diff.first == after.end()) << "first changed byte at offset " << (diff.first - after.begin());
  CheckAgainstModel(rng);
}

// Ascending inserts split a full leaf into ceil(n/2) and floor(n/2); deleting
// every key of a leaf frees it and removes its parent entry; the last key of
// the index sets the root to 0 and puts the page on the free chain.
TEST(IndexTreeTest, SplitHalvesAndDeletesFreePages) {
  TFieldDefinitions fields{MakeField(1, "A", kFieldTypeInteger)};
  const uint32_t length = LayOut(fields);
  TIndexFileFixture fix(fields, 1024);
  TIndexFile& f = fix.File();
  TIndexTree tree(f, 0);
  TPageRef probe;
  const int maxLeaf = (1024 - 13) / (5 + 4);
  ASSERT_EQ(maxLeaf, 112);
  for (int id = 1; id <= maxLeaf + 1; ++id) InsertRecordKeys(f, nullptr, NewRecord(length, id).data(), id);
  const int32_t root = f.GetRootPageNumber(0);
  {
    TPageRef r = f.GetPage(nullptr, 0, root);
    ASSERT_EQ(r->PageType(), kPageTypeRoot);
    ASSERT_EQ(r->NumberOfKeys(), 2);
    EXPECT_EQ(r->GetMaximumKeys(), 77);
    EXPECT_EQ(f.GetPage(nullptr, 0, r->GetRecordNumber(1))->NumberOfKeys(), 57);  // ceil(113 / 2)
    EXPECT_EQ(f.GetPage(nullptr, 0, r->GetRecordNumber(2))->NumberOfKeys(), 56);
    EXPECT_EQ(r->GetLowerKeyCount(1), 57);
    EXPECT_EQ(r->GetLowerKeyCount(2), 56);
  }
  // Empty the right leaf: it is freed, the root collapses onto the left leaf.
  int32_t rightLeaf;
  {
    TPageRef r = f.GetPage(nullptr, 0, root);
    rightLeaf = r->GetRecordNumber(2);
  }
  for (int id = 58; id <= 113; ++id) DeleteRecordKeys(f, nullptr, NewRecord(length, id).data(), id);
  const int32_t newRoot = f.GetRootPageNumber(0);
  EXPECT_NE(newRoot, root);
  EXPECT_EQ(f.GetPage(nullptr, 0, newRoot)->PageType(), kPageTypeRootLeaf);
  EXPECT_TRUE(TIndexTreeWalker(f).CheckAll().empty());
  const int32_t freeHead = f.NextFreePage();
  EXPECT_TRUE(freeHead == root || freeHead == rightLeaf);
  for (int id = 1; id <= 57; ++id) DeleteRecordKeys(f, nullptr, NewRecord(length, id).data(), id);
  EXPECT_EQ(f.GetRootPageNumber(0), 0);
  EXPECT_EQ(f.NextFreePage(), newRoot);
  EXPECT_TRUE(TIndexTreeWalker(f).CheckAll().empty());
  // Freed pages are taken again before the file grows.
  const int32_t ending = f.NextEndingPage();
  InsertRecordKeys(f, nullptr, NewRecord(length, 500).data(), 1);
  EXPECT_EQ(f.GetRootPageNumber(0), newRoot);
  EXPECT_EQ(f.NextEndingPage(), ending);
  // Deleting a key that is not there is corruption.
  try {
    DeleteRecordKeys(f, nullptr, NewRecord(length, 501).data(), 2);
    FAIL();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), QDB_INDEXCORRUPT);
  }
}

TEST(IndexTreeTest, FindNearestAndPartialKeys) {
  TFieldDefinitions fields{MakeField(1, "A", kFieldTypeInteger), MakeField(2, "B", kFieldTypeInteger)};
  const uint32_t length = LayOut(fields);
  TIndexFileFixture fix(fields, 1024);
  TIndexFile& f = fix.File();
  TIndexDefinition d;
  d.IndexName = "AB";
  d.KeyFieldCount = 2;
  d.KeyFields[0] = 1;
  d.KeyFields[1] = 2;
  d.KeyUnique = true;
  const int slot = f.AddSecondaryIndex(d);
  int32_t id = 1;
  for (int a = 0; a < 100; a += 2)
    for (int b = 0; b < 10; ++b) {
      auto r = NewRecord(length, id);
      PutFieldInt32(fields[0], r.data(), a);
      PutFieldInt32(fields[1], r.data(), b);
      InsertRecordKeys(f, nullptr, r.data(), id++);
    }
  TIndexTree tree(f, slot);
  std::vector<uint8_t> key(f.Format(slot).KeySize);
  auto probe = NewRecord(length, 0);
  // First key whose A is 31 or more: (32, 0), rank 16 * 10 + 1.
  PutFieldInt32(fields[0], probe.data(), 31);
  f.BuildKey(slot, probe.data(), key.data());
  TIndexPath path;
  ASSERT_TRUE(tree.FindNearest(key.data(), path, 5));
  EXPECT_EQ(path.SequenceNumber, 161);
  // Partial key on A = 40 finds (40, 0) whatever B says.
  PutFieldInt32(fields[0], probe.data(), 40);
  PutFieldInt32(fields[1], probe.data(), 7);
  f.BuildKey(slot, probe.data(), key.data());
  ASSERT_TRUE(tree.FindNearest(key.data(), path, 5));
  EXPECT_EQ(path.SequenceNumber, 201);
  // Past the last key there is nothing.
  PutFieldInt32(fields[0], probe.data(), 1000);
  f.BuildKey(slot, probe.data(), key.data());
  EXPECT_FALSE(tree.FindNearest(key.data(), path, 5));
}

// With a Windows locale the text keys follow the linguistic order (accents
// ignored, case kept); in a unique index two texts that differ only by an
// accent are the same key.
TEST(IndexTreeTest, LocaleOrderAndAccentInsensitiveUniqueness) {
  TFieldDefinitions fields{MakeField(1, "Name", kFieldTypeVarChar, 20)};
  const uint32_t length = LayOut(fields);
  TIndexFileFixture fix(fields, 1024, 0x0407);
  TIndexFile& f = fix.File();
  TIndexDefinition byName;
  byName.IndexName = "ByName";
  byName.KeyFieldCount = 1;
  byName.KeyFields[0] = 1;
  byName.KeyCompressionType = 3;
  const int slot = f.AddSecondaryIndex(byName);
  byName.IndexName = "UniqueName";
  byName.KeyUnique = true;
  const int unique = f.AddSecondaryIndex(byName);
  const std::vector<std::string> names = {"zebra", "\xC4rger", "apfel", "Apfel", "\xE4rmel", "birne", "Zander", "arm"};
  for (size_t i = 0; i < names.size(); ++i) {
    auto r = NewRecord(length, static_cast<int32_t>(i + 1));
    PutFieldText(fields[0], r.data(), names[i]);
    InsertRecordKeys(f, nullptr, r.data(), static_cast<int32_t>(i + 1));
  }
  std::vector<std::string> walked;
  TIndexTree tree(f, slot);
  TIndexPath path;
  for (bool on = tree.First(path); on; on = tree.Next(path)) walked.push_back(names[tree.CurrentRecordNumber(path) - 1]);
  EXPECT_EQ(walked, (std::vector<std::string>{"apfel", "Apfel", "\xC4rger", "arm", "\xE4rmel", "birne", "Zander", "zebra"}));
  EXPECT_TRUE(TIndexTreeWalker(f).CheckAll().empty());
  auto r = NewRecord(length, 100);
  PutFieldText(fields[0], r.data(), "\xE4pfel");  // "apfel" with an umlaut
  try {
    InsertRecordKeys(f, nullptr, r.data(), 100);
    FAIL() << "no duplicate";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), QDB_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName(), "UniqueName");
  }
  EXPECT_EQ(TIndexTree(f, unique).KeyCount(), static_cast<int64_t>(names.size()));
}

// A shared table whose change detection finds the table changed on one cache
// miss in five (and drops the buffers, as the table does): searches
// and walks start again and still see every key once, in order.
class TChangingOwner : public TBufferedFileOwner {
 public:
  TIndexFile* File = nullptr;
  int Misses = 0;
  int Changes = 0;
  std::mt19937 FRng{5};
  std::string TableName() const override { return "Shared"; }
  bool IsExclusive() const override { return false; }
  bool IsReadOnly() const override { return false; }
  bool InTransaction() const override { return false; }
  bool HasWrittenInTransaction() const override { return false; }
  void SetWrittenTo() override {}
  bool Encrypted() const override { return false; }
  const TDataPassword* Password() const override { return nullptr; }
  bool StrictChangeDetection() const override { return false; }
  bool ReadLockForChangeDetection(TReadAheadHint*) override {
    ++Misses;
    if (File == nullptr || FRng() % 5 != 0) return false;
    ++Changes;
    File->FreeBuffers();
    return true;
  }
};

TEST(IndexTreeTest, ReadsStartAgainWhenChangeDetectionDropsTheCache) {
  TScratchDir dir;
  TDataEngine engine;
  engine.Cache.MaxIndexBufferSize = 10000;  // 9 pages: the walks miss often
  TChangingOwner owner;
  TFieldDefinitions fields{MakeField(1, "A", kFieldTypeInteger)};
  const uint32_t length = LayOut(fields);
  TIndexFile f(engine, &owner);
  f.SetTableInfo(1024, 0, fields);
  f.CreateFile(dir / "shared.idx");
  for (int32_t id = 1; id <= 2000; ++id) InsertRecordKeys(f, nullptr, NewRecord(length, id).data(), id);
  f.WriteTextIndexParameters();
  f.FlushBuffers();
  f.WriteHeader(true);
  f.WriteDefinitions();
  f.CloseFile();
  f.OpenFile(dir / "shared.idx");  // shared: misses run change detection
  owner.File = &f;
  TIndexTree tree(f, 0);
  TIndexPath path;
  int32_t expected = 1;
  for (bool on = tree.First(path); on; on = tree.Next(path)) ASSERT_EQ(tree.CurrentRecordNumber(path), expected++);
  EXPECT_EQ(expected, 2001);
  for (bool on = tree.Last(path); on; on = tree.Prior(path)) ASSERT_EQ(tree.CurrentRecordNumber(path), --expected);
  EXPECT_EQ(expected, 1);
  for (int32_t id = 1; id <= 2000; id += 37) {
    std::vector<uint8_t> key(5);
    f.BuildKey(0, NewRecord(length, id).data(), key.data());
    ASSERT_TRUE(tree.Search(key.data(), path));
    ASSERT_EQ(path.SequenceNumber, id);
  }
  EXPECT_GT(owner.Changes, 5) << owner.Misses << " misses";
  owner.File = nullptr;
}

}  // namespace
}  // namespace qdb::testing
