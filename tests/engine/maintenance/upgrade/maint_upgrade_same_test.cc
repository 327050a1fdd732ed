// The upgraded table against the same records written the long way round:
// (1) the repair's own rebuild of every index from the records, forced on a
// copy of the upgraded table (what the closing repair did while the upgrade
// left the indexes to it): the same index pages byte for byte and the same
// records and blob blocks; (2) a fresh "4.00" table with the same
// definitions into which the upgraded records are inserted one by one: every
// index (and "Sys Text") lists the same records in the same order. Both
// tables verify clean, the deep walks included. Cases: a plain "1.04" table,
// an encrypted "3.00" one, one whose chains are repacked, a "1.00" table (no
// text index, blob signatures re-stamped by the closing repair) and one
// without an index file; each with deleted slots, memos over several blocks,
// codes that a case-insensitive index holds as equal keys, and words for the
// text index (or a stop-word chain).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/blob/blob_buffer.h"
#include "engine/index/index_file.h"
#include "engine/index/index_tree.h"
#include "engine/index/text_index.h"
#include "engine/maintenance/verify/deep_verify.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/record/record.h"
#include "engine/table/data_table.h"
#include "tests/engine/maintenance/upgrade/upgrade_test_support.h"

namespace qdb {
namespace {

using namespace upgradetest;

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

struct TSameCase {
  uint8_t Version;
  bool Encrypted;
  int32_t BlockSize;
  bool WithIndex;
  // The "3.00" parameter chain: none, stop words with empty character sets
  // (no word is indexed), or one stop word with the default sets.
  enum { kNoChain, kStopWords, kWords } Chain;
};

void PrintTo(const TSameCase& c, std::ostream* out) {
  *out << "format " << int{c.Version} << (c.Encrypted ? ", encrypted" : ", plain") << ", blocks of " << c.BlockSize
       << (c.WithIndex ? "" : ", no index file") << (c.Chain == TSameCase::kStopWords ? ", stop words" : c.Chain == TSameCase::kWords ? ", words" : "");
}

// 1,500 slots: every seventh deleted (on the free chain), the codes "k0" ...
// "k49" in changing case (so the case-insensitive "ByCode" holds runs of
// equal keys), a memo in every third record, some over several blocks, with
// words that repeat across records and a stop word.
std::vector<TOldRow> ManyRows(uint8_t version) {
  const bool bcd = version >= 5;
  std::vector<TOldRow> rows(1500);
  int32_t lastDeleted = 0;
  for (int i = 0; i < 1500; ++i) {
    TOldRow& r = rows[static_cast<size_t>(i)];
    const int32_t slot = i + 1;
    r.RecordID = slot;
    r.ID = slot;
    if (slot % 7 == 0) {
      r.Deleted = true;
      r.NextFree = lastDeleted;
      lastDeleted = slot;
      continue;
    }
    std::string code = (i % 3 == 0 ? "K" : "k") + std::to_string(i * 37 % 50);
    r.Code = code;
    if (i % 3 == 1) {
      std::string notes = "word" + std::to_string(i % 13) + " stop1000 part" + std::to_string(i % 5);
      if (i % 9 == 1) notes += " " + std::string(180, static_cast<char>('a' + i % 26)) + " tail" + std::to_string(i);
      r.Notes = notes;
    }
    const int64_t cents = int64_t{i} * 7 - 300;
    r.Price = bcd ? cents * 100 : cents * 10 + 2;
    r.Made = Day(2001, 1, 1) + i % 700;
    r.Hash = i % 11;
  }
  return rows;
}

// What a record holds, field by field (a blob field by its value), without
// its slot and record ID.
std::string Values(TDataTable& table, const uint8_t* image) {
  std::string values;
  TCursorBlobs blobs(table);
  std::vector<uint8_t> copy(image, image + table.RecordLength());
  for (const TFieldDefinition& f : table.FieldDefinitions()) {
    if (f.DataType == kFieldTypeBlob) {
      values += "[";
      if (GetInt32LE(copy.data() + f.Offset + 1) != 0) {
        const int32_t size = blobs.OpenBlob(f.FieldNum, copy.data(), kBlobOpenRead, true);
        std::string value(static_cast<size_t>(size), '\0');
        if (size > 0) blobs.GetBlob(f.FieldNum, copy.data(), 0, size, value.data());
        values += value;
      }
      values += "]";
      blobs.FreeAllBlobs(true);
    } else {
      values.append(reinterpret_cast<const char*>(copy.data() + f.Offset), f.DataSize + 1u);
    }
  }
  return values;
}

// The records of index `slot` in its order, each as Values().
std::vector<std::string> IndexOrder(TDataTable& table, int slot) {
  std::vector<std::string> order;
  std::vector<uint8_t> image(table.RecordLength());
  TIndexTree tree(table.IndexFile(), slot);
  TIndexPath path;
  for (bool more = tree.First(path); more; more = tree.Next(path)) {
    table.ReadRecord(tree.CurrentRecordNumber(path), image.data());
    order.push_back(Values(table, image.data()));
  }
  return order;
}

std::vector<int> IndexSlots(TDataTable& table) {
  std::vector<int> slots;
  for (int k = 0; k <= table.IndexFile().GetIndexCount(); ++k) slots.push_back(k);
  slots.push_back(kTextIndexSlot);
  return slots;
}

// Verify and the deep walks on one read-only open: true when both are clean.
bool VerifiesClean(TDataEngine& engine, const std::string& path, const std::vector<std::string>& passwords,
                   std::vector<std::string>& lines) {
  TRepairContext context;
  context.OnLog = [&lines](const std::string& line) { lines.push_back(line); };
  TDataTable table(engine, path);
  table.Open(passwords, true, true, false);
  TRepairOptions options;
  options.VerifyOnly = true;
  const bool clean = RepairTable(table, context, options);
  const int deep = DeepVerifyTable(table, context);
  table.Close();
  return clean && deep == 0;
}

// The table's definitions and properties for a fresh table (as an optimize
// copies them), made at `path`.
void CreateLike(TDataTable& model, const std::string& path, const std::vector<std::string>& passwords) {
  TTableCreateParams p;
  for (const TFieldDefinition& f : model.FieldDefinitions()) p.Fields.push_back(StoredFieldValues(f));
  TDataFile& data = model.DataFile();
  TIndexFile& index = model.IndexFile();
  p.LocaleID = data.LocaleID();
  p.IndexPageSize = data.IndexPageSize();
  p.BlobBlockSize = data.BlobBlockSize();
  p.Description = data.GetDescription();
  p.Encrypted = data.GetEncrypted();
  if (p.Encrypted) p.Password = passwords.at(0);
  if (!index.GetAutoPrimaryIndex()) p.PrimaryIndex = index.GetIndexDefinition(kPrimaryIndexSlot);
  for (int k = 1; k <= index.GetIndexCount(); ++k) p.SecondaryIndexes.push_back(index.GetIndexDefinition(k));
  const TIndexDefinition& text = index.GetIndexDefinition(kTextIndexSlot);
  for (int i = 0; i < text.KeyFieldCount && i < kMaxKeyFields && text.KeyFields[i] != 0; ++i)
    p.TextIndexFields.push_back(text.KeyFields[i]);
  p.TextIndexParameters = index.TextIndexParameters();
  TDataTable(model.Engine(), path).Create(p);
}

class UpgradeSameAsTheLongWay : public testing::TestWithParam<TSameCase> {};

TEST_P(UpgradeSameAsTheLongWay, IndexesRecordsAndBlobsAreThoseOfARebuildAndOfAFreshInsert) {
  const TSameCase c = GetParam();
  TOldTable oldTable;
  oldTable.Version = c.Version;
  oldTable.Encrypted = c.Encrypted;
  oldTable.BlockSize = c.BlockSize;
  oldTable.WithIndex = c.WithIndex;
  oldTable.Rows = ManyRows(c.Version);
  if (c.Chain == TSameCase::kStopWords) oldTable.StopWords = StopWords();
  if (c.Chain == TSameCase::kWords) oldTable.StopWords = {"stop1000"}, oldTable.WordCharacters = true;
  TGoodsFixture f(oldTable);
  f.Table.UpgradeTable();
  ASSERT_TRUE(StartsWith(f.Log.back(), "Upgrade of table Goods to version 4.00 completed at ")) << f.Log.back();
  f.Table.Close();
  f.Database.Close();

  TDataEngine& engine = f.Engine.DataEngine();
  const std::vector<std::string> passwords =
      c.Encrypted ? std::vector<std::string>{oldTable.Password} : std::vector<std::string>{};
  std::vector<std::string> lines;
  EXPECT_TRUE(VerifiesClean(engine, f.Path(""), passwords, lines)) << testing::PrintToString(lines);

  // (1) Every index rebuilt by a forced repair of a copy.
  datatest::TTableDir other;
  for (const char* extension : {".dat", ".idx", ".blb"})
    if (std::filesystem::exists(f.Path(extension)))
      std::filesystem::copy_file(f.Path(extension), other / (std::string("Goods") + extension));
  {
    TDataTable table(engine, other / "Goods");
    table.Open(passwords, true, false, false);
    TRepairContext context;
    TRepairOptions forced;
    forced.ForceIndexRebuild = true;
    forced.FixBlobSignatures = true;
    RepairTable(table, context, forced);
    table.Close();
  }
  // The headers carry update stamps; everything after them is the same.
  const auto tail = [](const std::string& path, size_t from) {
    std::vector<uint8_t> bytes = datatest::ReadFileBytes(path);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(std::min(from, bytes.size())));
    return bytes;
  };
  EXPECT_EQ(tail(other / "Goods.idx", kIndexFileHeaderSize), tail(f.Path(".idx"), kIndexFileHeaderSize));
  EXPECT_EQ(tail(other / "Goods.dat", kDataHeaderSize), tail(f.Path(".dat"), kDataHeaderSize));
  EXPECT_EQ(tail(other / "Goods.blb", kBlobHeaderSize), tail(f.Path(".blb"), kBlobHeaderSize));

  // (2) The same records inserted one by one into a fresh table.
  TDataTable upgraded(engine, f.Path(""));
  upgraded.Open(passwords, true, true, false);
  CreateLike(upgraded, other / "Fresh", passwords);
  {
    TDataTable fresh(engine, other / "Fresh");
    fresh.Open(passwords, true);
    std::vector<uint8_t> image(upgraded.RecordLength()), record(fresh.RecordLength());
    std::vector<uint8_t> value;
    TCursorBlobs source(upgraded);
    int inserted = 0;
    const TFieldDefinitions& fields = upgraded.FieldDefinitions();
    for (int32_t n = 1; n < upgraded.DataFile().NextEndingRecord(); ++n) {
      const TOldRow& row = oldTable.Rows[static_cast<size_t>(n - 1)];
      if (!IsLive(upgraded.ReadRecord(n, image.data()))) {
        EXPECT_TRUE(row.Deleted) << "slot " << n;
        continue;
      }
      // Each record in its own slot with its own values.
      ASSERT_FALSE(row.Deleted) << "slot " << n;
      EXPECT_EQ(GetInt32LE(image.data() + kRecordIDOffset), row.RecordID) << "slot " << n;
      EXPECT_EQ(GetInt32LE(image.data() + fields[0].Offset + 1), row.ID) << "slot " << n;
      EXPECT_EQ(FieldText(fields[1], image.data()), *row.Code) << "slot " << n;
      EXPECT_EQ(GetInt32LE(image.data() + fields[4].Offset + 1), *row.Made) << "slot " << n;
      fresh.InitRecord(record.data());
      TCursorBlobs blobs(fresh);
      for (const TFieldDefinition& d : upgraded.FieldDefinitions()) {
        if (d.DataType != kFieldTypeBlob) {
          std::memcpy(record.data() + d.Offset, image.data() + d.Offset, d.DataSize + 1u);
        } else if (GetInt32LE(image.data() + d.Offset + 1) != 0) {
          const int32_t size = source.OpenBlob(d.FieldNum, image.data(), kBlobOpenRead, true);
          value.resize(static_cast<size_t>(size));
          if (size > 0) source.GetBlob(d.FieldNum, image.data(), 0, size, value.data());
          source.FreeAllBlobs(true);
          blobs.OpenBlob(d.FieldNum, record.data(), kBlobOpenReadWrite);
          blobs.PutBlob(d.FieldNum, record.data(), 0, size, value.data());
        }
      }
      fresh.InsertRecord(record.data(), &blobs);
      ++inserted;
    }
    EXPECT_EQ(inserted, upgraded.DataFile().RecordCount());
    fresh.Close();
  }
  {
    TDataTable fresh(engine, other / "Fresh");
    fresh.Open(passwords, true, true, false);
    ASSERT_EQ(IndexSlots(fresh), IndexSlots(upgraded));
    for (const int slot : IndexSlots(upgraded)) {
      SCOPED_TRACE("index slot " + std::to_string(slot));
      const std::vector<std::string> order = IndexOrder(upgraded, slot);
      if (slot == kPrimaryIndexSlot) {
        EXPECT_EQ(order.size(), static_cast<size_t>(upgraded.DataFile().RecordCount()));
      }
      if (slot == kTextIndexSlot && c.Chain == TSameCase::kWords) {
        EXPECT_GT(order.size(), 1000u);
      }
      EXPECT_EQ(order, IndexOrder(fresh, slot));
    }
    fresh.Close();
  }
  upgraded.Close();
  lines.clear();
  EXPECT_TRUE(VerifiesClean(engine, other / "Fresh", passwords, lines)) << testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(Formats, UpgradeSameAsTheLongWay,
                         testing::Values(TSameCase{2, false, 64, true, TSameCase::kNoChain},
                                         TSameCase{5, true, 64, true, TSameCase::kStopWords},
                                         TSameCase{5, true, 64, true, TSameCase::kWords},
                                         TSameCase{5, false, 61, true, TSameCase::kWords},
                                         TSameCase{0, false, 64, true, TSameCase::kNoChain},
                                         TSameCase{5, false, 64, false, TSameCase::kNoChain}),
                         [](const testing::TestParamInfo<TSameCase>& info) {
                           return "Version" + std::to_string(info.param.Version) +
                                  (info.param.Encrypted ? "Encrypted" : "Plain") + "Block" +
                                  std::to_string(info.param.BlockSize) + (info.param.WithIndex ? "" : "NoIndexFile") +
                                  (info.param.Chain == TSameCase::kStopWords ? "StopWords"
                                   : info.param.Chain == TSameCase::kWords ? "Words"
                                                                           : "");
                         });

}  // namespace
}  // namespace qdb
