// Optimize and empty: the rewritten table holds its records contiguously in
// the chosen index's order with IDs, hashes and counters kept; backups are
// left or replaced; emptying keeps every definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/core/temporary_name.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "engine/record/field_values.h"
#include "engine/record/record.h"
#include "engine/record/record_fields.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/env/os_env.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using mainttest::TPartsTable;

// RecordID -> hash of every active slot, in slot order.
std::vector<std::pair<int32_t, std::vector<uint8_t>>> IdsAndHashes(const TPartsTable& t) {
  const auto f = datatest::ReadFileBytes(t.DataPath());
  const int32_t slots = GetInt32LE(f.data() + kDataHdrNextEndingRecordOffset) - 1;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> result;
  for (int32_t s = 1; s <= slots; ++s) {
    const uint8_t* r = f.data() + TPartsTable::SlotOffset(s);
    if (r[kRecordStatusOffset] != kRecordStatusActive) continue;
    result.emplace_back(GetInt32LE(r + kRecordIDOffset),
                        std::vector<uint8_t>(r + kRecordHashOffset, r + kRecordHashOffset + kRecordHashSize));
  }
  return result;
}

int32_t Optimize(TPartsTable& t, TOptimizeOptions options, std::vector<int>* progress = nullptr) {
  options.ProgressSteps = 100;
  if (progress != nullptr) options.OnProgress = [progress](uint16_t p) { progress->push_back(p); };
  TDataTable table(t.Engine(), t.Path());
  table.Open({}, true);
  return OptimizeTable(table, options);
}

TEST(MaintOptimize, DeletedSlotsGoAndIdsHashesAndCountersStay) {
  TPartsTable t;
  t.Create();
  const auto values = t.ReadAll();
  auto before = IdsAndHashes(t);
  const auto header = datatest::ReadFileBytes(t.DataPath());
  std::vector<int> progress;
  EXPECT_EQ(Optimize(t, {}, &progress), 5);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(progress, (std::vector<int>{20, 40, 60, 80, 100}));

  const auto f = datatest::ReadFileBytes(t.DataPath());
  EXPECT_EQ(f.size(), static_cast<size_t>(TPartsTable::SlotOffset(6)));
  EXPECT_EQ(GetInt32LE(f.data() + kDataHdrNextFreeRecordOffset), 0);
  EXPECT_EQ(GetInt32LE(f.data() + kDataHdrRecordCountOffset), 5);
  EXPECT_EQ(GetInt32LE(f.data() + kDataHdrLastRecordIDOffset), GetInt32LE(header.data() + kDataHdrLastRecordIDOffset));
  EXPECT_EQ(GetInt32LE(f.data() + kDataHdrLastAutoIncIDOffset),
            GetInt32LE(header.data() + kDataHdrLastAutoIncIDOffset));
  EXPECT_EQ(IdsAndHashes(t), before);
  // The same values by record ID (slot 6 moved to slot 5).
  std::map<int32_t, mainttest::TPartsValues> byId, afterById;
  for (const auto& [slot, v] : values) byId[v.ID] = v;
  for (const auto& [slot, v] : t.ReadAll()) afterById[v.ID] = v;
  EXPECT_EQ(afterById, byId);
  for (const char* ext : {".dbk", ".ibk", ".bbk"}) EXPECT_TRUE(std::filesystem::exists(t.Path() + ext)) << ext;
  EXPECT_TRUE(t.Verify().Result);
  // Each blob is one contiguous chain: the blob file holds exactly the blocks the values need.
  const auto blob = datatest::ReadFileBytes(t.BlobPath());
  EXPECT_EQ(GetInt32LE(blob.data() + kBlobHdrNextEndingBlockOffset) - 1, 1 + 1 + 2 + 2 + 2);
}

// A record of Parts with a short memo on two rows of three and no quantity
// on every fifth.
void InsertPart(TDataTable& table, int n) {
  const TFieldDefinitions& f = table.FieldDefinitions();
  std::vector<uint8_t> record(table.RecordLength());
  table.InitRecord(record.data());
  PutFieldText(f[1], record.data(), "A" + std::to_string(n));
  if (n % 5 != 0) PutFieldInt32(f[2], record.data(), 10 * n);
  const double price = n + 0.25;
  PutFieldValue(f[4], record.data(), &price, sizeof price);
  TCursorBlobs blobs(table);
  if (n % 3 != 0) {
    blobs.OpenBlob(4, record.data(), kBlobOpenReadWrite);
    const std::string notes = "amber " + std::to_string(n) + std::string(static_cast<size_t>(n % 150), 'x');
    blobs.PutBlob(4, record.data(), 0, static_cast<int32_t>(notes.size()), notes.data());
  }
  table.InsertRecord(record.data(), n % 3 != 0 ? &blobs : nullptr);
}

// The copy of `source` in slot order made by inserts (the insert options of
// an optimize's copy, blob values copied whole) into a fresh table at `path`.
void CopyByInserts(TDataTable& source, TDataEngine& engine, const std::string& path, TTableCreateParams params) {
  params.LastAutoIncValue = source.DataFile().LastAutoIncID();
  TDataTable copy(engine, path);
  copy.Create(params);
  copy.Open(params.Encrypted ? std::vector<std::string>{params.Password} : std::vector<std::string>{}, true);
  TCursorBlobs from(source), to(copy);
  std::vector<uint8_t> image(source.RecordLength()), record(copy.RecordLength()), value;
  for (int32_t slot = 1; slot < source.DataFile().NextEndingRecord(); ++slot) {
    if (!IsLive(source.ReadRecord(slot, image.data()))) continue;
    std::fill(record.begin(), record.end(), 0);
    bool blobs = false;
    for (const TFieldDefinition& d : source.FieldDefinitions()) {
      if (d.DataType != kFieldTypeBlob) {
        if (image[d.Offset] != 0) std::memcpy(record.data() + d.Offset, image.data() + d.Offset, d.DataSize + 1u);
        continue;
      }
      if (GetInt32LE(image.data() + d.Offset + 1) == 0) continue;
      const int32_t size = from.OpenBlob(d.FieldNum, image.data(), kBlobOpenRead, true);
      if (size == 0) continue;
      value.resize(static_cast<size_t>(size));
      from.GetBlob(d.FieldNum, image.data(), 0, size, value.data());
      to.OpenBlob(d.FieldNum, record.data(), kBlobOpenReadWrite);
      to.PutBlob(d.FieldNum, record.data(), 0, size, value.data());
      blobs = true;
    }
    std::memcpy(record.data() + kRecordIDOffset, image.data() + kRecordIDOffset, 4);
    std::memcpy(record.data() + kRecordHashOffset, image.data() + kRecordHashOffset, kRecordHashSize);
    PutInt32LE(record.data() + kRecordNumberOffset, slot);
    TInsertOptions insert;
    insert.KeepOriginalNumber = true;
    insert.KeepAutoIncValues = true;
    insert.SuppressRecordIDs = true;
    insert.SkipKeyChecks = true;
    insert.ComputeHash = false;
    insert.SkipIndexKeys = true;
    copy.InsertRecord(record.data(), blobs ? &to : nullptr, insert);
    from.FreeAllBlobs(true);
  }
  copy.DataFile().SetLastAutoIncID(source.DataFile().LastAutoIncID());
  copy.DataFile().SetLastRecordID(source.DataFile().LastRecordID());
  copy.Close();
}

// The copy writes its records past the cache, in spans: its data and blob
// files hold what inserts of the same records would have left, plain and
// encrypted, over several spans, with deleted slots, NULL fields and records
// with and without a memo.
TEST(MaintOptimize, TheCopyHoldsWhatInsertsOfItsRecordsLeave) {
  for (const std::string password : {"", "secret"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    TPartsTable t;
    t.Password = password;
    t.Create(false);
    constexpr int kRecords = 40000;  // over two spans of 1 MB
    {
      TDataTable table(t.Engine(), t.Path());
      table.Open(t.Passwords(), true);
      for (int n = 1; n <= kRecords; ++n) InsertPart(table, n);
      for (int n = 7; n <= kRecords; n += 7) table.DeleteRecord(n);
      table.Close();
    }
    const std::string reference = t.Path() + "Ref";
    {
      TDataTable source(t.Engine(), t.Path());
      source.Open(t.Passwords(), true);
      CopyByInserts(source, t.Engine(), reference, t.CreateParams());
      source.Close();
    }
    {
      TDataTable table(t.Engine(), t.Path());
      table.Open(t.Passwords(), true);
      TOptimizeOptions o;
      o.SuppressBackups = true;
      EXPECT_EQ(OptimizeTable(table, o), kRecords - kRecords / 7);
    }
    const auto data = datatest::ReadFileBytes(t.DataPath());
    const auto expected = datatest::ReadFileBytes(reference + ".dat");
    ASSERT_EQ(data.size(), expected.size());
    for (const size_t offset : {kDataHdrUpdateStampOffset, kDataHdrNextFreeRecordOffset, kDataHdrNextEndingRecordOffset,
                                kDataHdrLastRecordIDOffset, kDataHdrLastAutoIncIDOffset, kDataHdrRecordCountOffset,
                                kDataHdrLastBlobSignatureOffset})
      EXPECT_EQ(GetInt32LE(data.data() + offset), GetInt32LE(expected.data() + offset)) << "header offset " << offset;
    const size_t slots = static_cast<size_t>(TPartsTable::SlotOffset(1));
    EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(slots), data.end(),
                           expected.begin() + static_cast<std::ptrdiff_t>(slots)));
    const auto blob = datatest::ReadFileBytes(t.BlobPath());
    const auto expectedBlob = datatest::ReadFileBytes(reference + ".blb");
    ASSERT_EQ(blob.size(), expectedBlob.size());
    EXPECT_EQ(GetInt32LE(blob.data() + kBlobHdrNextEndingBlockOffset),
              GetInt32LE(expectedBlob.data() + kBlobHdrNextEndingBlockOffset));
    EXPECT_TRUE(std::equal(blob.begin() + 512, blob.end(), expectedBlob.begin() + 512));
    EXPECT_TRUE(t.Verify().Result);
  }
}

// A copy that outgrows the engine's record limit fails as the insert of the
// record past it would, and the source's files stay as they were.
TEST(MaintOptimize, ACopyPastTheRecordLimitRaisesTableFullAndLeavesTheSource) {
  TPartsTable t;
  t.Create();
  const auto files = t.Snapshot();
  const auto folder = mainttest::FolderNames(t);
  const int64_t size = t.Engine().MaximumFileSize();
  const int32_t records = t.Engine().MaximumNumRecords();
  t.Engine().SetSizeLimits(size, 3);
  EXPECT_EQ(ErrorCodeOf([&] { Optimize(t, {}); }), QDB_TABLEFULL);
  t.Engine().SetSizeLimits(size, records);
  EXPECT_EQ(t.Snapshot(), files);
  EXPECT_EQ(mainttest::FolderNames(t), folder);
}

TEST(MaintOptimize, SecondaryIndexGivesThePhysicalOrder) {
  TPartsTable t;
  t.Create(false);
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open({});
    const char* codes[] = {"D", "C", "B", "A"};
    for (int n = 1; n <= 4; ++n) TPartsTable::Insert(table, n, codes[n - 1]);
    table.Close();
  }
  TOptimizeOptions o;
  o.OptimizeIndexName = "bycode";
  EXPECT_EQ(Optimize(t, o), 4);
  std::vector<int32_t> ids;
  for (const auto& [id, hash] : IdsAndHashes(t)) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_TRUE(t.Verify().Result);
}

TEST(MaintOptimize, EmptyTableSecondRunReplacesBackupsAndSuppressedBackups) {
  TPartsTable t;
  t.Create(false);
  std::vector<int> progress;
  EXPECT_EQ(Optimize(t, {}, &progress), 0);
  EXPECT_EQ(progress, std::vector<int>{100});
  EXPECT_EQ(Optimize(t, {}), 0) << "the backups of the first run are replaced";
  EXPECT_TRUE(std::filesystem::exists(t.Path() + ".dbk"));
  std::filesystem::remove(t.Path() + ".dbk");
  std::filesystem::remove(t.Path() + ".ibk");
  std::filesystem::remove(t.Path() + ".bbk");
  TOptimizeOptions o;
  o.SuppressBackups = true;
  EXPECT_EQ(Optimize(t, o), 0);
  EXPECT_FALSE(std::filesystem::exists(t.Path() + ".dbk"));
  EXPECT_TRUE(t.Verify().Result);
}

TEST(MaintOptimize, UnknownIndexLeavesTheSourceUntouched) {
  TPartsTable t;
  t.Create();
  const auto files = t.Snapshot();
  TOptimizeOptions o;
  o.OptimizeIndexName = "NoSuchIndex";
  EXPECT_EQ(ErrorCodeOf([&] { Optimize(t, o); }), QDB_INVALIDINDEXNAME);
  // A failed operation leaves every file byte-identical, header stamps included.
  EXPECT_EQ(t.Snapshot(), files);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(t.Path()).parent_path()),
                          std::filesystem::directory_iterator{}),
            3) << "no temporary table is made before the index is known";
  EXPECT_EQ(t.ReadAll().size(), 5u);
}

// The thread's whole identifier in ten digits and `number`: the temporary
// name the next one of this thread is when the process's next number is set.
std::string TemporaryStem(uint64_t number) {
  std::string id = std::to_string(os::CurrentThreadId());
  id.insert(0, 10 - id.size(), '0');
  return id + std::to_string(number);
}

TEST(MaintOptimize, TemporaryNameIsThreadIdAndFirstFreeNumber) {
  TPartsTable t;
  t.Create(false);
  TDataTable table(t.Engine(), t.Path());
  const std::string directory = std::filesystem::path(t.Path()).parent_path().string() + "/";
  SetNextTemporaryNumberForTesting(0);
  EXPECT_EQ(TemporaryTableName(table, directory), TemporaryStem(0));
  datatest::WriteFileBytes(directory + TemporaryStem(2) + ".dat", {1});
  SetNextTemporaryNumberForTesting(1);
  EXPECT_EQ(TemporaryTableName(table, directory), TemporaryStem(1));
  EXPECT_EQ(TemporaryTableName(table, directory), TemporaryStem(3)) << "a leftover's name is skipped";
}

std::map<int32_t, mainttest::TPartsValues> ById(const std::map<int32_t, mainttest::TPartsValues>& bySlot) {
  std::map<int32_t, mainttest::TPartsValues> result;
  for (const auto& [slot, v] : bySlot) result[v.ID] = v;
  return result;
}

// An in-memory database: the fresh table is an in-memory table under "Temp",
// and the rewritten table, its backups and nothing else stay in memory.
TEST(MaintOptimize, InMemoryTableIsRewrittenInMemory) {
  TDataEngine engine;
  TDataSession session(engine);
  TPartsTable shape;
  TDataDirectory& dir = session.OpenDirectory("MemDb", true);
  dir.CreateTable("Parts", shape.CreateParams());
  std::map<int32_t, mainttest::TPartsValues> before;
  SetNextTemporaryNumberForTesting(0);
  const std::string tempData = "Temp/" + TemporaryStem(0) + ".dat";
  bool tempInMemory = false;
  {
    TDataTable& table = dir.OpenTable("Parts", true);
    TPartsTable::InsertAll(table);
    before = ById(TPartsTable::ReadAll(table));
    TOptimizeOptions o;
    o.OnProgress = [&](uint16_t) { tempInMemory = engine.FileExists(tempData, true); };
    EXPECT_EQ(OptimizeTable(table, o), 5);
    dir.CloseTable(table);
  }
  EXPECT_TRUE(tempInMemory) << "the fresh table is " << tempData << " in memory";
  EXPECT_EQ(engine.MemoryFileCount(), 6);
  for (const char* ext : {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk"})
    EXPECT_TRUE(engine.FileExists(std::string("MemDb/Parts") + ext, true)) << ext;
  EXPECT_FALSE(engine.FileExists(tempData, true));
  EXPECT_EQ(engine.PhysicalFileCount(), 0);
  EXPECT_FALSE(std::filesystem::exists("MemDb"));
  EXPECT_FALSE(std::filesystem::exists("Temp"));

  TDataTable& table = dir.OpenTable("Parts", true);
  EXPECT_EQ(table.DataFile().NextEndingRecord(), 6) << "no deleted slot is left";
  EXPECT_EQ(ById(TPartsTable::ReadAll(table)), before);
  TRepairContext context;
  TRepairOptions verify;
  verify.VerifyOnly = true;
  EXPECT_TRUE(RepairTable(table, context, verify));
  dir.CloseTable(table);
}

TEST(MaintOptimize, ErrorsOfTheFreshTableNameTheSourceTable) {
  TPartsTable t;
  t.Create();
  const std::string directory = std::filesystem::path(t.Path()).parent_path().string() + "/";
  // The fresh table's index file cannot be made: a folder holds its name.
  SetNextTemporaryNumberForTesting(0);
  std::filesystem::create_directory(directory + TemporaryStem(0) + ".idx");
  TDataTable table(t.Engine(), t.Path());
  table.Open({}, true);
  try {
    OptimizeTable(table, {});
    ADD_FAILURE() << "the fresh table cannot be created";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorTableName(), "Parts");
  }
  EXPECT_EQ(t.ReadAll().size(), 5u) << "the source table is untouched";
}

TEST(MaintEmpty, CutsTheFilesAndKeepsTheDefinitions) {
  TPartsTable t;
  t.Create();
  const auto before = datatest::ReadFileBytes(t.DataPath());
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, true);
    EmptyTable(table);
    TPartsTable::Insert(table, 1);
    table.Close();
  }
  const auto f = datatest::ReadFileBytes(t.DataPath());
  EXPECT_EQ(f.size(), static_cast<size_t>(TPartsTable::SlotOffset(2)));
  EXPECT_EQ(GetInt32LE(f.data() + kDataHdrLastRecordIDOffset), 1) << "identifiers restart at 0";
  EXPECT_EQ(GetInt32LE(f.data() + kDataHdrRecordCountOffset), 1);
  EXPECT_TRUE(std::equal(before.begin() + 512, before.begin() + TPartsTable::SlotOffset(1), f.begin() + 512))
      << "the field definitions are unchanged";
  const auto values = t.ReadAll();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.begin()->second.ID, 1);
  EXPECT_TRUE(t.Verify().Result);

  TDataTable shared(t.Engine(), t.Path());
  shared.Open({});
  EXPECT_EQ(ErrorCodeOf([&] { EmptyTable(shared); }), QDB_NEEDEXCLACCESS);
  shared.Close();
}

// With the session forcing buffer flushes the emptied table is whole on disk
// before the table is closed; otherwise the reset headers wait for the close.
TEST(MaintEmpty, ForcedBufferFlushWritesTheCutTableAtOnce) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "not forced");
    TPartsTable t;
    t.Create();
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, true);
    EmptyTable(table, force);
    const auto data = datatest::ReadFileBytes(t.DataPath());
    const auto blob = datatest::ReadFileBytes(t.BlobPath());
    EXPECT_EQ(data.size(), static_cast<size_t>(TPartsTable::SlotOffset(1))) << "the cut itself is made at once";
    EXPECT_EQ(blob.size(), 512u);
    EXPECT_EQ(GetInt32LE(data.data() + kDataHdrRecordCountOffset) == 0, force);
    EXPECT_EQ(GetInt32LE(data.data() + kDataHdrNextEndingRecordOffset) == 1, force);
    EXPECT_EQ(GetInt32LE(blob.data() + kBlobHdrNextEndingBlockOffset) == 1, force);
    table.Close();
    EXPECT_TRUE(t.ReadAll().empty());
    EXPECT_TRUE(t.Verify().Result);
  }
}

}  // namespace
}  // namespace qdb
