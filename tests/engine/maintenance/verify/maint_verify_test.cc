// Verify and repair beyond single findings: a sound table, forced rebuilds,
// the deletion of a record with a duplicate key, re-stamped blob signatures,
// definitions that cannot be fixed, the preconditions and the progress texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/maintenance/rewrite/optimize_table.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using mainttest::TPartsTable;
using mainttest::TRun;
using TLines = std::vector<std::string>;

std::vector<int> PercentsOf(const TRun& run, const std::string& step) {
  std::vector<int> result;
  for (const auto& [text, percent] : run.Progress)
    if (text == step) result.push_back(percent);
  return result;
}

bool HasLine(const TRun& run, const std::string& line) {
  return std::find(run.Lines.begin(), run.Lines.end(), line) != run.Lines.end();
}

TEST(MaintVerify, SoundTableLogsStartAndEndAndReportsEveryStep) {
  TPartsTable t;
  t.Create();
  const TRun run = t.Verify();
  EXPECT_TRUE(run.Result);
  ASSERT_EQ(run.AllLines.size(), 2u);
  EXPECT_EQ(run.AllLines[0].rfind("Verification of table Parts started at ", 0), 0u) << run.AllLines[0];
  EXPECT_EQ(run.AllLines[1].rfind("Verification of table Parts completed at ", 0), 0u) << run.AllLines[1];
  EXPECT_EQ(PercentsOf(run, "Verifying headers"), (std::vector<int>{0, 100}));
  // Six slots with a progress step of 1: every slot's percentage.
  EXPECT_EQ(PercentsOf(run, "Verifying record, index, and BLOB data"), (std::vector<int>{16, 33, 50, 66, 83, 100}));
  EXPECT_EQ(PercentsOf(run, "Verifying index data"), (std::vector<int>{50, 100}));
  EXPECT_TRUE(PercentsOf(run, "Repairing indexes").empty());

  const TRun repair = t.Repair();
  EXPECT_TRUE(repair.Result);
  EXPECT_EQ(repair.AllLines[0].rfind("Repair of table Parts started at ", 0), 0u);
  EXPECT_EQ(PercentsOf(repair, "Repairing headers"), (std::vector<int>{0, 100}));
  EXPECT_EQ(PercentsOf(repair, "Repairing index data").back(), 100);
}

TEST(MaintVerify, ProgressIsThrottledByTheProgressSteps) {
  TPartsTable t;
  t.Create();
  TRepairOptions o;
  o.VerifyOnly = true;
  const TRun run = t.Run(o, 3);  // a step of 33
  EXPECT_EQ(PercentsOf(run, "Verifying record, index, and BLOB data"), (std::vector<int>{33, 66, 100}));
}

TEST(MaintVerify, ForcedRebuildOfASoundTableKeepsTheResult) {
  TPartsTable t;
  t.Create();
  const auto before = t.ReadAll();
  TRepairOptions o;
  o.ForceIndexRebuild = true;
  const TRun run = t.Repair(o);
  EXPECT_TRUE(run.Result);
  EXPECT_EQ(run.Lines, TLines{});
  EXPECT_EQ(PercentsOf(run, "Rebuilding indexes").back(), 100);
  EXPECT_TRUE(PercentsOf(run, "Repairing indexes").empty());
  EXPECT_TRUE(PercentsOf(run, "Repairing index data").empty()) << "the comparison is skipped";
  EXPECT_TRUE(t.Verify().Result);
  EXPECT_EQ(t.ReadAll(), before);
}

TEST(MaintVerify, ForcedRebuildInAVerificationIsAnnouncedOnly) {
  TPartsTable t;
  t.Create();
  TRepairOptions o;
  o.VerifyOnly = true;
  o.ForceIndexRebuild = true;
  const TRun run = t.Run(o);
  EXPECT_TRUE(run.Result);
  EXPECT_EQ(run.Lines, TLines{"Indexes do not match record data and are invalid"});
}

// A repaired field name carries the field's number: blank names become
// "Repaired_Fld" + number, a duplicate gets "_" and the number in front (a
// name may not start with a digit), and the repaired table opens normally.
TEST(MaintVerify, RepairedFieldNamesCarryTheFieldNumber) {
  const struct {
    const char* Stored;
    const char* Line;
    const char* Repaired;
  } cases[] = {{"", "Invalid field name (blank) for field # 5 in table header, error fixed", "Repaired_Fld5"},
               {"QTY", "Invalid field name (duplicate) for field QTY in table header, error fixed", "_5QTY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Repaired);
    TPartsTable t;
    t.Create();
    t.PatchText(t.DataPath(), TPartsTable::FieldDefOffset(5) + kFieldDefFieldNameOffset, c.Stored);
    EXPECT_TRUE(HasLine(t.Repair(), c.Line));
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, false, true, true);
    EXPECT_EQ(table.FieldDefinitions()[4].FieldName, c.Repaired);
    table.Close();
  }
}

TEST(MaintVerify, TableWithoutRecordsRebuildsEmptyIndexes) {
  TPartsTable t;
  t.Create(false);
  TRepairOptions o;
  o.ForceIndexRebuild = true;
  EXPECT_TRUE(t.Repair(o).Result);
  const TRun verify = t.Verify();
  EXPECT_TRUE(verify.Result);
  EXPECT_TRUE(PercentsOf(verify, "Verifying index data").size() >= 1);
  EXPECT_TRUE(t.ReadAll().empty());
}

TEST(MaintVerify, DuplicateUniqueKeyDeletesTheLaterRecord) {
  TPartsTable t;
  t.Create();
  auto expected = t.ReadAll();
  t.ChangeSlot(3, [](uint8_t* r) {
    std::memset(r + mainttest::kCodeField + 1, 0, 11);
    std::memcpy(r + mainttest::kCodeField + 1, "A2", 2);
  });
  const auto damaged = t.Snapshot();
  const TRun verify = t.Verify();
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Lines, TLines{"Indexes do not match record data and are invalid"});
  EXPECT_TRUE(t.Snapshot() == damaged);

  const TRun repair = t.Repair();
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Lines,
            (TLines{"Indexes do not match record data and are invalid, starting to fix indexes",
                    "Error rebuilding index keys for physical record # 3 (logical record ID of 3), error fixed but "
                    "physical record deleted",
                    "Invalid indexes fixed", "Invalid total record count of 5, error fixed"}));
  EXPECT_TRUE(t.Verify().Result);
  expected.erase(3);
  EXPECT_EQ(t.ReadAll(), expected);
  // The deleted slot heads the free chain and keeps a truncated chain.
  const auto data = datatest::ReadFileBytes(t.DataPath());
  EXPECT_EQ(GetInt32LE(data.data() + kDataHdrRecordCountOffset), 4);
  EXPECT_EQ(GetInt32LE(data.data() + kDataHdrNextFreeRecordOffset), 3);
  const auto blob = datatest::ReadFileBytes(t.BlobPath());
  EXPECT_EQ(GetInt32LE(blob.data() + TPartsTable::BlockOffset(t.FirstBlock(3)) + kBlockTotalLengthOffset), 0);
}

TEST(MaintVerify, FixBlobSignaturesRestampsTheBlockAndKeepsTheBlob) {
  TPartsTable t;
  t.Create();
  const auto expected = t.ReadAll();
  t.PatchInt32(t.BlobPath(), TPartsTable::BlockOffset(t.FirstBlock(3)) + kBlockSignatureOffset, 4711);
  TRepairOptions o;
  o.FixBlobSignatures = true;
  t.Repair(o);
  EXPECT_TRUE(t.Verify().Result);
  EXPECT_EQ(t.ReadAll(), expected);
}

TEST(MaintVerify, RepairRebuildsTheFreeChainFromTheDeletedSlots) {
  TPartsTable t;
  t.Create();
  // Slot 2 deleted by hand without joining the chain; the header forgets slot 5.
  t.ChangeSlot(2, [](uint8_t* r) { r[kRecordStatusOffset] = kRecordStatusDeleted; }, false);
  t.PatchInt32(t.DataPath(), kDataHdrNextFreeRecordOffset, 0);
  t.PatchInt32(t.DataPath(), kDataHdrRecordCountOffset, 4);
  t.Repair();
  EXPECT_TRUE(t.Verify().Result);
  const auto data = datatest::ReadFileBytes(t.DataPath());
  EXPECT_EQ(GetInt32LE(data.data() + kDataHdrNextFreeRecordOffset), 5) << "the last deleted slot first";
  const uint8_t* slot5 = data.data() + TPartsTable::SlotOffset(5);
  const uint8_t* slot2 = data.data() + TPartsTable::SlotOffset(2);
  EXPECT_EQ(GetInt32LE(slot5 + kRecordNumberOffset), 2);
  EXPECT_EQ(slot2[kRecordStatusOffset], kRecordStatusDeleted);
  EXPECT_EQ(GetInt32LE(slot2 + kRecordNumberOffset), 0);
}

// A slot written by a cached-updates cursor (Status 3) holds a record the
// indexes hold: verify finds nothing, and neither repair nor optimize frees it.
TEST(MaintVerify, CachedUpdateSlotsAreRecordsToVerifyRepairAndOptimize) {
  TPartsTable t;
  t.Create();
  t.ChangeSlot(2, [](uint8_t* r) { r[kRecordStatusOffset] = kRecordStatusCachedUpdate; }, false);
  const TRun verify = t.Verify();
  EXPECT_TRUE(verify.Result) << testing::PrintToString(verify.Lines);
  t.Repair();
  auto data = datatest::ReadFileBytes(t.DataPath());
  EXPECT_EQ(data[TPartsTable::SlotOffset(2) + kRecordStatusOffset], kRecordStatusCachedUpdate);
  EXPECT_EQ(GetInt32LE(data.data() + kDataHdrRecordCountOffset), 5);
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, true);
    TOptimizeOptions options;
    options.SuppressBackups = true;
    EXPECT_EQ(OptimizeTable(table, options), 5);
  }
  data = datatest::ReadFileBytes(t.DataPath());
  EXPECT_EQ(GetInt32LE(data.data() + kDataHdrRecordCountOffset), 5);
  EXPECT_TRUE(t.Verify().Result);
}

TEST(MaintVerify, DefinitionsThatCannotBeFixedAreReportedSo) {
  TPartsTable t;
  t.Create();
  t.PatchByte(t.DataPath(), TPartsTable::FieldDefOffset(5) + kFieldDefDataTypeOffset, 0);
  t.PatchUInt16(t.DataPath(), TPartsTable::FieldDefOffset(2) + kFieldDefLengthOffset, 0);
  EXPECT_TRUE(HasLine(t.Verify(), "Invalid field data type (Unknown) for field Price in table header"));
  // The repair stops before it writes (8961) with the lines of what it cannot fix.
  EXPECT_EQ(datatest::ErrorCodeOf([&] { t.Repair(); }), QDB_HEADERCORRUPT);
  TRun repair;
  repair.Lines = t.LastFailedRunLines;
  EXPECT_TRUE(HasLine(repair, "Invalid field data type (Unknown) for field Price in table header, error cannot be fixed"));
  EXPECT_TRUE(HasLine(repair, "Invalid field length for field Code in table header (0), error cannot be fixed"));
  EXPECT_FALSE(t.Verify().Result);
}

// A page size no table can have (1024 with 0x41 in its high byte asks for
// pages of 1 GB): a normal open refuses the header, verify reports it, and a
// repair rebuilds the index in the largest page size, which every key fits.
TEST(MaintVerify, IndexPageSizeOutOfBoundsIsReplacedAndTheIndexRebuilt) {
  TPartsTable t;
  t.Create();
  const auto expected = t.ReadAll();
  t.PatchByte(t.DataPath(), kDataHdrIndexPageSizeOffset + 3, 0x41);
  EXPECT_EQ(datatest::ErrorCodeOf([&] { t.ReadAll(); }), QDB_HEADERCORRUPT);
  const TRun verify = t.Verify();
  EXPECT_FALSE(verify.Result);
  EXPECT_TRUE(HasLine(verify, "Invalid index page size in table header"));
  const TRun repair = t.Repair();
  EXPECT_TRUE(HasLine(repair, "Invalid index page size in table header, error fixed"));
  EXPECT_TRUE(HasLine(repair, "Invalid indexes fixed"));
  const auto data = datatest::ReadFileBytes(t.DataPath());
  EXPECT_EQ(GetInt32LE(data.data() + kDataHdrIndexPageSizeOffset), kMaxIndexPageSize);
  EXPECT_TRUE(t.Verify().Result);
  EXPECT_EQ(t.ReadAll(), expected);
}

// With records in the file, a corrected layout of another record length
// would read them at the wrong boundaries and cut the file: the stored
// hashes side with the stored layout, and the repair stops before writing.
// A lost record length alone is put back, every record kept.
TEST(MaintVerify, RecordLengthFollowsTheCorrectedLayoutOnlyWhereTheRecordsAgree) {
  {
    TPartsTable t;
    t.Create();
    t.PatchUInt16(t.DataPath(), TPartsTable::FieldDefOffset(2) + kFieldDefLengthOffset, 600);
    const auto damaged = t.Snapshot();
    EXPECT_EQ(datatest::ErrorCodeOf([&] { t.Repair(); }), QDB_HEADERCORRUPT);
    TRun repair;
    repair.Lines = t.LastFailedRunLines;
    EXPECT_TRUE(HasLine(repair, "Invalid physical record length in table header, error cannot be fixed"));
    EXPECT_EQ(t.Snapshot(), damaged);
  }
  {
    TPartsTable t;
    t.Create();
    const auto expected = t.ReadAll();
    t.PatchUInt16(t.DataPath(), kDataHdrRecordLengthOffset, 80);
    const TRun repair = t.Repair();
    EXPECT_TRUE(HasLine(repair, "Invalid physical record length in table header, error fixed"));
    EXPECT_TRUE(t.Verify().Result);
    EXPECT_EQ(t.ReadAll(), expected);
  }
}

// Without records the corrected sizes make the layout.
TEST(MaintVerify, OverlongStringIsCutAndTheLayoutFollows) {
  TPartsTable t;
  t.Create(false);
  t.PatchUInt16(t.DataPath(), TPartsTable::FieldDefOffset(2) + kFieldDefLengthOffset, 600);
  const TRun repair = t.Repair();
  EXPECT_TRUE(HasLine(repair, "Invalid field length for field Code in table header (600), error fixed"));
  // The record length then follows the corrected sizes: 25 + 5 + 513 + 5 + 9 + 9 = 566 -> 568.
  EXPECT_TRUE(HasLine(repair, "Invalid physical record length in table header, error fixed"));
  const auto data = datatest::ReadFileBytes(t.DataPath());
  EXPECT_EQ(GetUInt16LE(data.data() + kDataHdrRecordLengthOffset), 568);
  EXPECT_EQ(GetUInt16LE(data.data() + TPartsTable::FieldDefOffset(2) + kFieldDefLengthOffset), 512);
  EXPECT_EQ(GetUInt16LE(data.data() + TPartsTable::FieldDefOffset(3) + kFieldDefOffsetOffset), 25 + 5 + 514);
  EXPECT_TRUE(t.Verify().Result);
}

TEST(MaintVerify, EncryptedTableIsRepairedThroughItsPassword) {
  TPartsTable t;
  t.Password = "secret1";
  t.Create();
  const auto expected = t.ReadAll();
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_TRUE(t.Verify().Result);
  t.PatchInt32(t.DataPath(), kDataHdrRecordCountOffset, 2);  // the data header is never encrypted
  t.Append(t.BlobPath(), 10);
  const TRun repair = t.Repair();
  EXPECT_EQ(repair.Lines, (TLines{"BLOB blocks not aligned on even block size boundaries, error fixed",
                                  "Invalid total record count of 2, error fixed"}));
  EXPECT_TRUE(t.Verify().Result);
  EXPECT_EQ(t.ReadAll(), expected);
}

TEST(MaintVerify, NeedsAnExclusiveTableAndAWritableOneForARepair) {
  TPartsTable t;
  t.Create();
  TRepairContext context;
  TDataTable shared(t.Engine(), t.Path());
  shared.Open({}, false, false, false);
  EXPECT_EQ(ErrorCodeOf([&] { RepairTable(shared, context, {}); }), QDB_NEEDEXCLACCESS);
  shared.Close();
  TDataTable readOnly(t.Engine(), t.Path());
  readOnly.Open({}, true, true, false);
  EXPECT_EQ(ErrorCodeOf([&] { RepairTable(readOnly, context, {}); }), QDB_OSEACCES);
  readOnly.Close();
}

// A table of several read spans (about 14,500 slots of 72 bytes each):
// the record hashes computed ahead of the record pass give exactly the
// findings, in slot order, that hashing each slot in turn gives, for
// damaged slots at the start, inside and at the edges of the spans; the
// repair fixes them all.
TEST(MaintVerify, ChecksumsAcrossManyReadSpansAreJudgedSlotBySlot) {
  TPartsTable t;
  t.Create(false);
  constexpr int kRecords = 30000;
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, true);
    for (int n = 1; n <= kRecords; ++n) TPartsTable::Insert(table, n % 7 + 1, "C" + std::to_string(n));
    table.Close();
  }
  const std::vector<int32_t> damaged = {1, 2, 7777, 14563, 14564, 14565, 29126, 29127, kRecords};
  for (const int32_t slot : damaged) t.ChangeSlot(slot, [](uint8_t* r) { r[kRecordHashOffset + 3] ^= 0x5A; }, false);
  TLines expected, fixed;
  for (const int32_t slot : damaged) {
    expected.push_back("Checksum for physical record # " + std::to_string(slot) + " (logical record ID of " +
                       std::to_string(slot) + ") is invalid and the data is most likely corrupted");
    fixed.push_back(expected.back() + ", error fixed");
  }
  const TRun verify = t.Verify();
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Lines, expected);
  const TRun repair = t.Repair();
  EXPECT_EQ(repair.Lines, fixed);
  const TRun after = t.Verify();
  EXPECT_TRUE(after.Result);
  EXPECT_TRUE(after.Lines.empty());
}

}  // namespace
}  // namespace qdb
