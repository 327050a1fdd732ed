// Three kinds of damage that verify and repair once passed or made worse, on
// the Parts table (maint_test_support.h):
//   - an index file that is missing or cut below its header and definitions:
//     verify and repair report it and refuse (8961) with every file as it
//     was, instead of re-creating it with only a RecordID primary index; an
//     index file of the same table that holds the definitions, put in place
//     first, is rebuilt from the records;
//   - a free chain whose head names a live record: verify reports it, an
//     insert raises instead of overwriting the record, a repair reports and
//     mends it and the record stays;
//   - text index entries that no record's words account for: the deep walk
//     reports each, the plain verify finds the mismatch, a repair rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/index_tree.h"
#include "engine/maintenance/verify/deep_verify.h"
#include "tests/engine/access/component_test_support.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

namespace fs = std::filesystem;
using datatest::ErrorCodeOf;
using mainttest::TPartsTable;

// Every file of the table's folder (sub-folders by name only), so that a
// file made or a folder left behind shows as well as a changed byte.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const TPartsTable& t) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(fs::path(t.Path()).parent_path()))
    files[e.path().filename().string()] =
        e.is_regular_file() ? datatest::ReadFileBytes(e.path().string()) : std::vector<uint8_t>{};
  return files;
}

// The table component on a Parts table, with the lines of its runs.
struct TPartsComponent {
  explicit TPartsComponent(TPartsTable& parts) : Parts(parts), Database(nullptr, &Engine), Table(nullptr, &Engine) {
    Database.SetDatabaseName("PartsDatabase");
    Database.SetDirectory(fs::path(Parts.Path()).parent_path().string());
    Table.SetDatabaseName("PartsDatabase");
    Table.SetTableName("Parts");
    Table.OnVerifyLog = [this](TQdbComponent*, const std::string& line) { Lines.push_back(line); };
    Table.OnRepairLog = Table.OnVerifyLog;
  }
  TPartsTable& Parts;
  TQdbEngine Engine;
  TQdbDatabase Database;
  TQdbTable Table;
  std::vector<std::string> Lines;
};

struct TIndexFileCase {
  const char* Name;
  int64_t Size;  // the index file cut to this size; -1: deleted
};

// ---- a missing or cut index file ---------------------------------------------------

TEST(MaintIndexFree, AMissingOrCutIndexFileIsReportedAndRefusedWithEveryFileAsItWas) {
  const std::vector<TIndexFileCase> cases = {{"deleted", -1},
                                             {"empty", 0},
                                             {"inside the header", 300},
                                             {"header only", 512},
                                             {"one byte short of the definitions",
                                              static_cast<int64_t>(kIndexFileHeaderSize) - 1}};
  for (const TIndexFileCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPartsTable t;
    t.Create();
    if (c.Size < 0)
      fs::remove(t.IndexPath());
    else
      fs::resize_file(t.IndexPath(), static_cast<uintmax_t>(c.Size));
    const auto damaged = FolderBytes(t);
    TPartsComponent f(t);

    EXPECT_EQ(ErrorCodeOf([&] { f.Table.VerifyTable(); }), QDB_HEADERCORRUPT) << "a verify never says clean";
    ASSERT_EQ(f.Lines.size(), 2u) << ::testing::PrintToString(f.Lines);
    EXPECT_EQ(f.Lines[1], "Index file missing or shorter than its header and index definitions");
    EXPECT_EQ(FolderBytes(t), damaged);

    f.Lines.clear();
    f.Table.RepairBackupStamp = "backup";
    EXPECT_EQ(ErrorCodeOf([&] { f.Table.RepairTable(); }), QDB_HEADERCORRUPT) << "a repair refuses";
    ASSERT_EQ(f.Lines.size(), 2u) << ::testing::PrintToString(f.Lines);
    EXPECT_EQ(f.Lines[1], "Index file missing or shorter than its header and index definitions, error cannot be fixed");
    EXPECT_EQ(FolderBytes(t), damaged) << "no index file made, no backup taken, nothing written";

    f.Table.DeepVerify = true;
    EXPECT_EQ(ErrorCodeOf([&] { f.Table.RepairTable(true); }), QDB_HEADERCORRUPT) << "a forced rebuild neither";
    EXPECT_EQ(FolderBytes(t), damaged);

    // Optimize and empty open the table as a program does, which would make a
    // fresh index file of the primary index alone: they refuse first.
    EXPECT_EQ(ErrorCodeOf([&] { f.Table.OptimizeTable("", false); }), QDB_HEADERCORRUPT) << "an optimize refuses";
    EXPECT_EQ(ErrorCodeOf([&] { f.Table.EmptyTable(); }), QDB_HEADERCORRUPT) << "an empty refuses";
    EXPECT_EQ(FolderBytes(t), damaged) << "no index file made by optimize or empty";
  }
}

// A stored page count other than the file's makes every normal open refuse
// the table (8961), sound pages or not: verify and repair must say so, and
// the repair's count opens it again.
TEST(MaintIndexFree, AStoredPageCountOtherThanTheFilesIsFoundAndMended) {
  for (const int32_t stored : {-1946157056, 0, 2, 4000}) {
    SCOPED_TRACE("NextEndingPage " + std::to_string(stored));
    TPartsTable t;
    t.Create();
    const auto records = t.ReadAll();
    t.PatchInt32(t.IndexPath(), kIdxHdrNextEndingPageOffset, stored);
    const mainttest::TRun verify = t.Verify();
    EXPECT_FALSE(verify.Result);
    EXPECT_NE(std::find(verify.Lines.begin(), verify.Lines.end(), "Invalid page count in index header"),
              verify.Lines.end())
        << ::testing::PrintToString(verify.Lines);
    const mainttest::TRun repair = t.Repair();
    EXPECT_NE(std::find(repair.Lines.begin(), repair.Lines.end(), "Invalid page count in index header, error fixed"),
              repair.Lines.end())
        << ::testing::PrintToString(repair.Lines);
    EXPECT_TRUE(t.Verify().Result);
    EXPECT_EQ(t.ReadAll(), records) << "a normal open reads every record again";
  }
}

std::vector<std::string> IndexNames(TPartsTable& t) {
  TDataTable table(t.Engine(), t.Path());
  table.Open(t.Passwords(), false, true);
  std::vector<std::string> names;
  for (int k = 0; k <= table.IndexFile().GetIndexCount(); ++k) names.push_back(table.IndexFile().IndexDisplayName(k));
  table.Close();
  return names;
}

TEST(MaintIndexFree, WithTheDefinitionsPutInPlaceARepairRebuildsEveryIndex) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TPartsTable t;
    if (encrypted) t.Password = "PARTS07";
    t.Create();
    const auto records = t.ReadAll();
    fs::remove(t.IndexPath());
    TPartsTable blank;
    blank.Password = t.Password;
    blank.Create(false);
    datatest::WriteFileBytes(t.IndexPath(), datatest::ReadFileBytes(blank.IndexPath()));

    const mainttest::TRun repair = t.Repair();
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(repair.Lines, (std::vector<std::string>{
                                "Indexes do not match record data and are invalid, starting to fix indexes",
                                "Invalid indexes fixed"}));
    EXPECT_EQ(IndexNames(t), (std::vector<std::string>{"Primary", "ByCode", "ByQty"}));
    EXPECT_TRUE(t.Verify().Result);
    EXPECT_EQ(t.ReadAll(), records);
  }
}

TEST(MaintIndexFree, AnIndexFileCutInsideItsPagesKeepsItsDefinitions) {
  TPartsTable t;
  t.Create();
  const auto records = t.ReadAll();
  fs::resize_file(t.IndexPath(), kIndexFileHeaderSize + 100);
  EXPECT_FALSE(t.Verify().Result);
  EXPECT_FALSE(t.Repair().Result);
  EXPECT_EQ(IndexNames(t), (std::vector<std::string>{"Primary", "ByCode", "ByQty"}));
  EXPECT_TRUE(t.Verify().Result);
  EXPECT_EQ(t.ReadAll(), records);
}

// A normal open still makes a missing index file again (the primary index
// from the records); only the open of verify and repair leaves it missing.
TEST(MaintIndexFree, ANormalOpenStillMakesAMissingIndexFile) {
  TPartsTable t;
  t.Create();
  fs::remove(t.IndexPath());
  TPartsComponent f(t);
  f.Table.Open();
  EXPECT_EQ(f.Table.RecordCount(), 5);
  f.Table.Close();
  EXPECT_TRUE(fs::exists(t.IndexPath()));
}

// ---- the head of the free record chain ------------------------------------------------

constexpr int32_t kLiveSlot = 3;

TEST(MaintIndexFree, AFreeChainHeadNamingALiveRecordIsFoundRefusedByAnInsertAndMended) {
  TPartsTable t;
  t.Create();
  const auto records = t.ReadAll();
  t.PatchInt32(t.DataPath(), kDataHdrNextFreeRecordOffset, kLiveSlot);
  const auto damaged = t.Snapshot();

  const mainttest::TRun verify = t.Verify();
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Lines, std::vector<std::string>{"Invalid next free record pointer"});
  EXPECT_EQ(t.Snapshot(), damaged);

  {
    TDataTable table(t.Engine(), t.Path());
    table.Open(t.Passwords());
    EXPECT_EQ(ErrorCodeOf([&] { TPartsTable::Insert(table, 7); }), QDB_HEADERCORRUPT)
        << "an insert never takes a live slot";
    table.Close();
  }
  EXPECT_EQ(t.ReadAll(), records) << "record 3 is still there";

  const mainttest::TRun repair = t.Repair();
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Lines, std::vector<std::string>{"Invalid next free record pointer, error fixed"});
  EXPECT_EQ(t.ReadAll(), records);
  EXPECT_TRUE(t.Verify().Result);
  {
    TRepairContext deep;
    std::vector<std::string> lines;
    deep.OnLog = [&lines](const std::string& line) { lines.push_back(line); };
    TDataTable table(t.Engine(), t.Path());
    table.Open(t.Passwords(), true, true, false);
    EXPECT_EQ(DeepVerifyTable(table, deep), 0) << ::testing::PrintToString(lines);
    table.Close();
  }
  // The chain holds the deleted slot 5 again: the next insert takes it.
  TDataTable table(t.Engine(), t.Path());
  table.Open(t.Passwords());
  TPartsTable::Insert(table, 7);
  table.Close();
  const auto after = t.ReadAll();
  ASSERT_EQ(after.count(mainttest::kPartsDeletedSlot), 1u);
  EXPECT_EQ(after.at(mainttest::kPartsDeletedSlot).Code, "A7");
  for (const auto& [slot, values] : records) EXPECT_EQ(after.at(slot), values);
}

// The head is a deleted slot, its next pointer names a live one: the first
// insert takes the deleted slot, the second raises rather than overwrite.
TEST(MaintIndexFree, AChainThatRunsIntoALiveRecordStopsTheInsertThatWouldTakeIt) {
  TPartsTable t;
  t.Create();
  t.PatchInt32(t.DataPath(), TPartsTable::SlotOffset(mainttest::kPartsDeletedSlot) + kRecordNumberOffset, kLiveSlot);
  const auto records = t.ReadAll();
  TDataTable table(t.Engine(), t.Path());
  table.Open(t.Passwords());
  TPartsTable::Insert(table, 7);
  EXPECT_EQ(ErrorCodeOf([&] { TPartsTable::Insert(table, 8); }), QDB_HEADERCORRUPT);
  table.Close();
  const auto after = t.ReadAll();
  EXPECT_EQ(after.at(kLiveSlot), records.at(kLiveSlot));
  EXPECT_EQ(after.size(), records.size() + 1);
}

// ---- text index entries against the records' words -----------------------------------

struct TDeepLines {
  bool VerifyResult = false;
  std::vector<std::string> VerifyFindings;
  std::vector<std::string> Deep;
};

// Verify, then the deep walk on the same read-only open.
TDeepLines DeepRun(TPartsTable& t) {
  TDeepLines run;
  TRepairContext context;
  context.VerifyOnly = true;
  std::vector<std::string> lines;
  context.OnLog = [&lines](const std::string& line) { lines.push_back(line); };
  TDataTable table(t.Engine(), t.Path());
  table.Open(t.Passwords(), true, true, false);
  TRepairOptions options;
  options.VerifyOnly = true;
  run.VerifyResult = RepairTable(table, context, options);
  const size_t verifyLines = lines.size();
  DeepVerifyTable(table, context);
  table.Close();
  run.VerifyFindings.assign(lines.begin() + 1, lines.begin() + static_cast<long>(verifyLines) - 1);
  run.Deep.assign(lines.begin() + static_cast<long>(verifyLines), lines.end());
  return run;
}

// Adds (or removes) one text index key, written through the tree as an
// insert would write it.
void ChangeTextKey(TPartsTable& t, uint16_t field, const std::string& word, int32_t recordID, int32_t slot,
                   bool remove = false) {
  TDataTable table(t.Engine(), t.Path());
  table.Open(t.Passwords(), true);
  {
    TDataTable::TOperationScope scope(table, true);
    uint8_t key[kTextIndexKeySize];
    BuildTextIndexKey(field, word, recordID, key);
    TIndexTree tree(table.IndexFile(), kTextIndexSlot);
    if (remove)
      tree.Delete(key, slot);
    else
      tree.Insert(key, slot);
  }
  table.Flush(true);
  table.Close();
}

struct TTextCase {
  const char* Name;
  std::function<void(TPartsTable&)> Damage;
  const char* Line;
};

TEST(MaintIndexFree, TextIndexEntriesNoRecordAccountsForAreFoundAndARepairRebuilds) {
  const std::vector<TTextCase> cases = {
      {"an active slot's entry under another record ID",
       [](TPartsTable& t) { ChangeTextKey(t, 2, "A1", 4, 1); },
       "Deep: Index Sys Text holds the word A1 of field Code with record ID 4 for physical record # 1 "
       "\\(logical record ID of 1\\), which the record does not hold"},
      {"a word the record does not hold",
       [](TPartsTable& t) { ChangeTextKey(t, 4, "ZEBRA", 2, 2); },
       "Deep: Index Sys Text holds the word ZEBRA of field Notes with record ID 2 for physical record # 2 "
       "\\(logical record ID of 2\\), which the record does not hold"},
      {"a word of another field",
       [](TPartsTable& t) { ChangeTextKey(t, 2, "RED", 3, 3); },
       "Deep: Index Sys Text holds the word RED of field Code with record ID 3 for physical record # 3 "
       "\\(logical record ID of 3\\), which the record does not hold"},
      {"an entry naming the deleted slot",
       [](TPartsTable& t) { ChangeTextKey(t, 2, "A5", 5, mainttest::kPartsDeletedSlot); },
       "Deep: Entry [0-9]+ of index page # [0-9]+ of index Sys Text names physical record # 5, which is not an "
       "active record"},
      {"a record's word missing",
       [](TPartsTable& t) { ChangeTextKey(t, 2, "A2", 2, 2, true); },
       "Deep: Index Sys Text lacks the word A2 of field Code of physical record # 2 \\(logical record ID of 2\\)"},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPartsTable t;
    t.Create();
    const auto records = t.ReadAll();
    {
      const TDeepLines sound = DeepRun(t);
      EXPECT_TRUE(sound.VerifyResult);
      EXPECT_EQ(sound.Deep, std::vector<std::string>{}) << "a sound table stays clean";
    }
    c.Damage(t);
    const auto damaged = t.Snapshot();
    const TDeepLines run = DeepRun(t);
    EXPECT_EQ(t.Snapshot(), damaged) << "verify and the deep walk write nothing";
    ASSERT_EQ(run.Deep.size(), 1u) << ::testing::PrintToString(run.Deep);
    EXPECT_TRUE(std::regex_match(run.Deep[0], std::regex(c.Line))) << run.Deep[0];
    EXPECT_FALSE(run.VerifyResult) << "the plain verify counts the text index's entries too";
    EXPECT_EQ(run.VerifyFindings, std::vector<std::string>{"Indexes do not match record data and are invalid"});

    const mainttest::TRun repair = t.Repair();
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(repair.Lines.back(), "Invalid indexes fixed");
    const TDeepLines after = DeepRun(t);
    EXPECT_TRUE(after.VerifyResult);
    EXPECT_EQ(after.Deep, std::vector<std::string>{});
    EXPECT_EQ(t.ReadAll(), records);
  }
}

}  // namespace
}  // namespace qdb
