// Deep verification and the coverage of a run: each kind of damage that the
// plain verify passes is found by the deep walk (and is or is not mended by a
// repair, as the README's table says), the deep walk writes nothing, and the
// coverage counts of the known Parts table. The notes a repair hands to the
// side file hold the records as they were before it changed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/maintenance/verify/deep_verify.h"
#include "engine/maintenance/rewrite/repair_report.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using mainttest::TPartsTable;

struct TDeepRun {
  bool VerifyResult = false;
  std::vector<std::string> VerifyFindings;  // without the start and end lines
  std::vector<std::string> DeepLines;
  TTableCoverage Coverage;
};

// Verify, then the deep walk on the same read-only open, as the table
// component runs them.
TDeepRun DeepRun(TPartsTable& t) {
  TDeepRun run;
  TRepairContext context;
  context.VerifyOnly = true;
  context.Coverage = &run.Coverage;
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
  if (verifyLines >= 2) run.VerifyFindings.assign(lines.begin() + 1, lines.begin() + static_cast<long>(verifyLines) - 1);
  run.DeepLines.assign(lines.begin() + static_cast<long>(verifyLines), lines.end());
  return run;
}

int32_t RootPage(TPartsTable& t, int slot) {
  TDataTable table(t.Engine(), t.Path());
  table.Open(t.Passwords(), false, true, false);
  const int32_t root = table.IndexFile().GetRootPageNumber(slot);
  table.Close();
  return root;
}

int64_t PageOffset(int32_t page) { return 25088 + static_cast<int64_t>(page - 1) * mainttest::kPartsPageSize; }

TEST(MaintDeep, ASoundTableHasNoDeepFindingsAndKnownCounts) {
  TPartsTable t;
  t.Create();
  const auto before = t.Snapshot();
  const TDeepRun run = DeepRun(t);
  EXPECT_TRUE(run.VerifyResult);
  EXPECT_EQ(run.DeepLines, std::vector<std::string>{});
  EXPECT_EQ(t.Snapshot(), before);
  const TTableCoverage& c = run.Coverage;
  EXPECT_EQ(c.Slots, 6);
  EXPECT_EQ(c.ActiveRecords, 5);
  EXPECT_EQ(c.DeletedRecords, 1);
  ASSERT_EQ(c.Indexes.size(), 4u);
  EXPECT_EQ(c.Indexes[0].Name, "Primary");
  EXPECT_EQ(c.Indexes[1].Name, "ByCode");
  EXPECT_EQ(c.Indexes[2].Name, "ByQty");
  for (int k = 0; k < 3; ++k) EXPECT_EQ(c.Indexes[static_cast<size_t>(k)].Keys, 5) << c.Indexes[static_cast<size_t>(k)].Name;
  EXPECT_EQ(c.Indexes[3].Name, "Sys Text");
  EXPECT_GT(c.Indexes[3].Keys, 5) << "a word per distinct word and record";
  // Six chains (the deleted slot keeps its chain) in the 10 blocks of the
  // file; the verify walks 9 of them (a chain only as far as its stored
  // length reaches), the deep walk reaches all 10 (no orphan).
  const int64_t blocksInFile =
      (static_cast<int64_t>(datatest::ReadFileBytes(t.BlobPath()).size()) - 512) / mainttest::kPartsBlockSize;
  EXPECT_EQ(blocksInFile, 10);
  EXPECT_EQ(c.BlobChains, 6);
  EXPECT_EQ(c.BlobBlocks, 9);
  EXPECT_EQ(c.IndexPages, 3) << "one root leaf per index";
  EXPECT_TRUE(c.Deep);
  EXPECT_EQ(c.FreeSlots, 1);
  EXPECT_EQ(c.FreeBlocks, 0);
  EXPECT_EQ(c.Skipped, std::vector<std::string>{}) << "the deep walk counted the text index";
  EXPECT_EQ(CoverageLine(c),
            "Summary of table Parts: 6 slots (5 active, 1 deleted); keys: Primary 5, ByCode 5, ByQty 5, Sys Text " +
                std::to_string(c.Indexes[3].Keys) +
                "; 6 blob chains in 9 blocks; 3 index pages checked; deep: 1 free slots, 0 free pages, 0 free blocks, 0 findings; "
                "skipped: none");
}

// Each damage: what it does to the files, the deep line expected (a regular
// expression over each line), how many, and whether a repair (plain, then
// with a forced index rebuild) leaves the deep walk clean.
struct TDeepCase {
  const char* Name;
  std::function<void(TPartsTable&)> Damage;
  const char* Line;
  int Count;
  bool FixedByRepair;
  bool FixedByForcedRebuild;
};

const std::vector<TDeepCase>& DeepCases() {
  static const std::vector<TDeepCase> cases = {
      {"free-chain loop",
       [](TPartsTable& t) { t.PatchInt32(t.DataPath(), TPartsTable::SlotOffset(5) + kRecordNumberOffset, 5); },
       "Deep: Free record chain loops back to physical record # 5", 1, true, true},
      {"live slot in the free chain",
       [](TPartsTable& t) { t.PatchInt32(t.DataPath(), TPartsTable::SlotOffset(5) + kRecordNumberOffset, 3); },
       "Deep: Free record chain reaches active physical record # 3 \\(logical record ID of 3\\)", 1, true, true},
      {"deleted slot outside the free chain",
       [](TPartsTable& t) { t.PatchInt32(t.DataPath(), kDataHdrNextFreeRecordOffset, 0); },
       "Deep: Deleted physical record # 5 is not in the free record chain", 1, true, true},
      {"orphan blob blocks (the deleted slot's chain lost)",
       [](TPartsTable& t) {
         t.Patch(t.DataPath(), TPartsTable::SlotOffset(5) + mainttest::kNotesField, std::vector<uint8_t>(9, 0));
       },
       "Deep: BLOB block # [0-9]+ is reachable from no record and is not free", 2, true, true},
      {"broken sibling link",
       [](TPartsTable& t) { t.PatchInt32(t.IndexPath(), PageOffset(RootPage(t, 2)) + 7, RootPage(t, 1)); },
       "Deep: Broken sibling link on index page # [0-9]+ of index ByQty: next page [0-9]+, expected 0", 1, false,
       true},
      {"broken sibling link in the text index",
       [](TPartsTable& t) { t.PatchInt32(t.IndexPath(), PageOffset(RootPage(t, kTextIndexSlot)) + 3, 1); },
       "Deep: Broken sibling link on index page # [0-9]+ of index Sys Text: previous page 1, expected 0", 1, false,
       true},
      {"index page in the free chain and in a tree",
       [](TPartsTable& t) { t.PatchInt32(t.IndexPath(), kIdxHdrNextFreePageOffset, RootPage(t, 2)); },
       "Deep: Index page # [0-9]+ is used twice \\(the free index page chain and index ByQty\\)", 1, false, true},
      {"blob block in the free chain and in a record's chain",
       [](TPartsTable& t) { t.PatchInt32(t.BlobPath(), kBlobHdrNextFreeBlockOffset, t.FirstBlock(1)); },
       "Deep: BLOB block # [0-9]+ is in the free chain and in the chain of physical record # 1", 1, false, false},
  };
  return cases;
}

int Matching(const std::vector<std::string>& lines, const char* pattern) {
  const std::regex re(pattern);
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, re); }));
}

TEST(MaintDeep, EachDamageIsFoundOnlyByTheDeepWalkWhichWritesNothing) {
  for (const TDeepCase& c : DeepCases()) {
    SCOPED_TRACE(c.Name);
    TPartsTable t;
    t.Create();
    c.Damage(t);
    const auto damaged = t.Snapshot();
    const TDeepRun run = DeepRun(t);
    EXPECT_TRUE(run.VerifyResult) << "the plain verify misses it";
    EXPECT_EQ(run.VerifyFindings, std::vector<std::string>{});
    EXPECT_EQ(Matching(run.DeepLines, c.Line), c.Count) << ::testing::PrintToString(run.DeepLines);
    EXPECT_EQ(static_cast<int>(run.DeepLines.size()), c.Count) << ::testing::PrintToString(run.DeepLines);
    EXPECT_EQ(run.Coverage.DeepFindings, c.Count);
    EXPECT_EQ(t.Snapshot(), damaged) << "a deep verification writes nothing";
  }
}

TEST(MaintDeep, RepairMendsTheChainsAndAForcedRebuildTheIndexLinks) {
  for (const TDeepCase& c : DeepCases()) {
    SCOPED_TRACE(c.Name);
    TPartsTable t;
    t.Create();
    const auto records = t.ReadAll();
    c.Damage(t);
    t.Repair();
    EXPECT_EQ(DeepRun(t).DeepLines.empty(), c.FixedByRepair) << ::testing::PrintToString(DeepRun(t).DeepLines);
    TRepairOptions forced;
    forced.ForceIndexRebuild = true;
    t.Repair(forced);
    EXPECT_EQ(DeepRun(t).DeepLines.empty(), c.FixedByForcedRebuild);
    EXPECT_EQ(t.ReadAll(), records) << "no record lost";
  }
}

TEST(MaintDeep, ALongListOfOneKindIsCutWithACount) {
  TPartsTable t;
  t.Create(false);
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open(t.Passwords());
    for (int n = 1; n <= kDeepLinesPerKind + 5; ++n) TPartsTable::Insert(table, n);
    for (int n = 1; n <= kDeepLinesPerKind + 5; ++n) table.DeleteRecord(n);
    table.Close();
  }
  t.PatchInt32(t.DataPath(), kDataHdrNextFreeRecordOffset, 0);
  const TDeepRun run = DeepRun(t);
  ASSERT_EQ(run.DeepLines.size(), static_cast<size_t>(kDeepLinesPerKind) + 1);
  EXPECT_EQ(run.DeepLines.back(), "Deep: 5 more: deleted records outside the free record chain");
  EXPECT_EQ(run.Coverage.DeepFindings, kDeepLinesPerKind + 5);
}

TEST(MaintDeep, CoverageSaysWhatARunLeftOutAndWhy) {
  TPartsTable t;
  t.Create();
  t.PatchInt32(t.DataPath(), TPartsTable::SlotOffset(2) + kRecordHashOffset, 0x1234);  // a failed checksum
  t.PatchInt32(t.IndexPath(), PageOffset(RootPage(t, 1)) + 13 + 10, 77);  // a ByCode entry names slot 77
  TTableCoverage verify;
  {
    TRepairContext context;
    context.VerifyOnly = true;
    context.Coverage = &verify;
    TDataTable table(t.Engine(), t.Path());
    table.Open(t.Passwords(), true, true, false);
    TRepairOptions o;
    o.VerifyOnly = true;
    EXPECT_FALSE(RepairTable(table, context, o));
    table.Close();
  }
  EXPECT_EQ(verify.Skipped, (std::vector<std::string>{
                                "index structure: indexes do not match the records (a repair rebuilds them)",
                                "Sys Text keys: words compared record by record, the tree is walked by a deep "
                                "verification only"}));
  EXPECT_EQ(verify.Indexes[1].Keys, -1);
  EXPECT_NE(CoverageLine(verify).find("ByCode not counted"), std::string::npos) << CoverageLine(verify);

  TTableCoverage repair;
  TRepairContext context;
  context.Coverage = &repair;
  TDataTable table(t.Engine(), t.Path());
  table.Open(t.Passwords(), true, false, false);
  RepairTable(table, context, {});
  table.Close();
  EXPECT_EQ(repair.Indexes[1].Keys, 5) << "rebuilt from the five records";
  EXPECT_EQ(repair.Skipped[0], "index structure: indexes did not match the records, rebuilt from the records");
}

// ---- the notes of a repair (the side file's content) ---------------------------

std::vector<TRepairNote> RepairNotes(TPartsTable& t) {
  std::vector<TRepairNote> notes;
  TRepairContext context;
  context.OnNote = [&notes](const TRepairNote& note) { notes.push_back(note); };
  TDataTable table(t.Engine(), t.Path());
  table.Open(t.Passwords(), true, false, false);
  RepairTable(table, context, {});
  table.Close();
  return notes;
}

std::vector<uint8_t> SlotBytes(const std::vector<uint8_t>& file, int32_t slot) {
  const auto at = file.begin() + TPartsTable::SlotOffset(slot);
  return {at, at + mainttest::kPartsRecordLength};
}

TEST(MaintDeep, ARepairNotesEachRecordItChangesOrDeletesAsItWasRead) {
  TPartsTable t;
  t.Create();
  t.PatchInt32(t.DataPath(), TPartsTable::SlotOffset(2) + kRecordHashOffset, 0x1234);
  // Slot 4 takes slot 3's code: the unique ByCode index refuses it in the rebuild.
  t.ChangeSlot(4, [](uint8_t* r) { r[mainttest::kCodeField + 2] = '3'; });
  // Slot 6's memo claims 100 bytes more than its chain holds: the repair cuts
  // the value to the chain without changing the record's slot.
  const int64_t total = TPartsTable::BlockOffset(t.FirstBlock(6)) + kBlockTotalLengthOffset;
  t.PatchInt32(t.BlobPath(), total, GetInt32LE(datatest::ReadFileBytes(t.BlobPath()).data() + total) + 100);
  const int64_t dataSize = static_cast<int64_t>(t.Snapshot()[t.DataPath()].size());
  t.Append(t.DataPath(), 10);
  const auto before = datatest::ReadFileBytes(t.DataPath());

  const std::vector<TRepairNote> notes = RepairNotes(t);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].Slot, 0);
  EXPECT_EQ(notes[0].FileName, t.DataPath());
  EXPECT_EQ(notes[0].Offset, dataSize);
  EXPECT_EQ(notes[0].Image, std::vector<uint8_t>(10, 0xAB));

  EXPECT_EQ(notes[1].Slot, 2);
  EXPECT_EQ(notes[1].RecordID, 2);
  EXPECT_EQ(notes[1].Image, SlotBytes(before, 2));
  EXPECT_EQ(notes[1].Reason, "Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is "
                             "most likely corrupted, error fixed");
  EXPECT_EQ(notes[1].Fields.size(), 5u);

  EXPECT_EQ(notes[2].Slot, 6);
  EXPECT_EQ(notes[2].Image, SlotBytes(before, 6));
  EXPECT_EQ(notes[2].Reason, "BLOB size mismatch in BLOB file for physical record # 6 (logical record ID of 6), "
                             "error fixed");

  EXPECT_EQ(notes[3].Slot, 4);
  EXPECT_EQ(notes[3].Reason, "Error rebuilding index keys for physical record # 4 (logical record ID of 4), error "
                             "fixed but physical record deleted");
  EXPECT_EQ(GetFieldText(notes[3].Fields[1], notes[3].Image.data()), "A3");
  EXPECT_EQ(t.ReadAll().count(4), 0u) << "the record the note holds is gone from the table";
  EXPECT_EQ(RepairNotes(t).size(), 0u) << "a sound table: no notes";
}

}  // namespace
}  // namespace qdb
