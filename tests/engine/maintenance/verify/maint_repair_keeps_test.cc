// What a repair keeps, on the sample databases quan_mkdb builds (encrypted
// tables with memos):
//   * a slot copied over another (same RecordID, key and blob reference
//     twice): the copy is deleted, the original keeps its memo, the table
//     reads whole and verifies clean;
//   * a record whose unique key was changed to another record's without its
//     hash: the damaged record is deleted (and noted), the sound one stays;
//     when both hashes hold, the later slot goes as before;
//   * a repair that fails (damage the rebuild cannot index, or a fault at any
//     file operation) leaves the three files byte-identical; one that
//     completes leaves a sound table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/blob/blob_buffer.h"
#include "engine/core/data_engine.h"
#include "engine/env/fault_env.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/verify/deep_verify.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/record/data_header.h"
#include "engine/record/record.h"
#include "engine/record/record_hash.h"
#include "engine/table/data_table.h"
#include "tests/engine/maintenance/maint_test_support.h"
#include "tests/engine/record/data_test_support.h"
#include "tools/quan_mkdb/db_builder.h"

namespace qdb {
namespace {

namespace fs = std::filesystem;
using datatest::ErrorCodeOf;

constexpr const char* kJobsPassword = "JobPass";
constexpr const char* kLibraryPassword = "LibPass";

using TFiles = std::map<std::string, std::vector<uint8_t>>;

// One sample database in a folder of its own.
class TSample {
 public:
  // `jobs`: the Jobs database, else the Library database, `scale` copies.
  TSample(bool jobs, int scale) : FPassword(jobs ? kJobsPassword : kLibraryPassword) {
    FFolder = FDir / (jobs ? "Jobs" : "Library");
    if (jobs)
      quan::mkdb::BuildSampleJobs(FEngine, FFolder, FPassword, scale);
    else
      quan::mkdb::BuildSampleLibrary(FEngine, FFolder, FPassword, scale);
  }

  TDataEngine& Engine() { return FEngine; }
  const std::string& Password() const { return FPassword; }
  std::string Path(const std::string& table) const { return FFolder + "/" + table; }
  std::vector<std::string> Files(const std::string& table) const {
    std::vector<std::string> files;
    for (const char* ext : {".dat", ".idx", ".blb"})
      if (fs::exists(Path(table) + ext)) files.push_back(Path(table) + ext);
    return files;
  }
  TFiles Snapshot(const std::string& table) const {
    TFiles files;
    for (const std::string& f : Files(table)) files[f] = datatest::ReadFileBytes(f);
    return files;
  }
  static void Restore(const TFiles& files) {
    for (const auto& [path, bytes] : files) datatest::WriteFileBytes(path, bytes);
  }

 private:
  datatest::TTableDir FDir;
  TDataEngine FEngine;
  std::string FPassword;
  std::string FFolder;
};

// One active record as a normal open reads it: the bytes of its fields
// other than blobs, and the text of each blob field.
struct TRow {
  std::vector<uint8_t> Fields;
  std::vector<std::string> Blobs;
  bool operator==(const TRow&) const = default;
};
using TRows = std::map<int32_t, TRow>;  // by RecordID

struct TReadRows {
  TRows Rows;
  std::map<int32_t, int32_t> SlotOf;  // RecordID -> slot
};

TReadRows ReadRows(TSample& s, const std::string& name) {
  TReadRows out;
  TDataTable table(s.Engine(), s.Path(name));
  table.Open({s.Password()}, false, true, true);
  const TFieldDefinitions& fields = table.FieldDefinitions();
  std::vector<uint8_t> record(table.RecordLength());
  for (int32_t slot = 1; slot < table.DataFile().NextEndingRecord(); ++slot) {
    if (table.ReadRecord(slot, record.data()) != kRecordStatusActive) continue;
    TRow row;
    for (const TFieldDefinition& d : fields) {
      if (d.DataType != kFieldTypeBlob) {
        row.Fields.insert(row.Fields.end(), record.begin() + d.Offset, record.begin() + d.Offset + d.DataSize + 1);
        continue;
      }
      TCursorBlobs blobs(table);
      const int32_t size = blobs.OpenBlob(d.FieldNum, record.data(), kBlobOpenRead);
      std::string text(static_cast<size_t>(size), '\0');
      blobs.GetBlob(d.FieldNum, record.data(), 0, size, text.data());
      blobs.FreeAllBlobs(true);
      row.Blobs.push_back(text);
    }
    const int32_t id = GetInt32LE(record.data() + kRecordIDOffset);
    out.Rows[id] = row;
    out.SlotOf[id] = slot;
  }
  table.Close();
  return out;
}

struct TRunResult {
  bool Result = false;
  std::vector<std::string> Lines;  // without the start and end lines
  std::vector<std::string> DeepLines;
  std::vector<TRepairNote> Notes;
};

// A verify (with the deep walk after it) or a repair, as a repairing cursor
// runs them: exclusive, header checks skipped at the open, closed after.
TRunResult RunTable(TSample& s, const std::string& name, bool verify) {
  TRunResult run;
  TRepairContext context;
  std::vector<std::string> lines;
  context.OnLog = [&lines](const std::string& line) { lines.push_back(line); };
  context.OnNote = [&run](const TRepairNote& note) { run.Notes.push_back(note); };
  TDataTable table(s.Engine(), s.Path(name));
  table.Open({s.Password()}, true, verify, false);
  try {
    TRepairOptions options;
    options.VerifyOnly = verify;
    run.Result = RepairTable(table, context, options);
    const size_t own = lines.size();
    if (verify) DeepVerifyTable(table, context);
    if (own >= 2) run.Lines.assign(lines.begin() + 1, lines.begin() + static_cast<long>(own) - 1);
    run.DeepLines.assign(lines.begin() + static_cast<long>(own), lines.end());
  } catch (...) {
    table.Close();
    throw;
  }
  table.Close();
  return run;
}

// The table's data file geometry, from its header (never encrypted).
struct TGeometry {
  int64_t First = 0;  // offset of slot 1
  int64_t Length = 0;
};
TGeometry Geometry(const TSample& s, const std::string& name) {
  const std::vector<uint8_t> f = datatest::ReadFileBytes(s.Path(name) + ".dat");
  TGeometry g;
  g.Length = GetUInt16LE(f.data() + kDataHdrRecordLengthOffset);
  g.First = 512 + 768 * static_cast<int64_t>(GetUInt16LE(f.data() + kDataHdrFieldCountOffset));
  return g;
}

// Copies the stored bytes of slot `from` over slot `to` (each slot is
// enciphered by itself, so the copy reads as the original).
void CopySlot(const TSample& s, const std::string& name, int32_t from, int32_t to) {
  const TGeometry g = Geometry(s, name);
  std::vector<uint8_t> f = datatest::ReadFileBytes(s.Path(name) + ".dat");
  std::memcpy(f.data() + g.First + (to - 1) * g.Length, f.data() + g.First + (from - 1) * g.Length,
              static_cast<size_t>(g.Length));
  datatest::WriteFileBytes(s.Path(name) + ".dat", f);
}

// Changes the decrypted image of slot `slot` through `change` and writes it
// back enciphered (its hash stays as it was unless `restamp`).
template <class F>
void ChangeSlot(TSample& s, const std::string& name, int32_t slot, bool restamp, F&& change) {
  TDataTable table(s.Engine(), s.Path(name));
  table.Open({s.Password()}, true);
  TRecord* record = table.DataFile().GetRecord(slot);
  change(table, record->Data());
  if (restamp) StoreRecordHash(table.FieldDefinitions(), true, record->Data(), static_cast<size_t>(table.RecordLength()));
  record->SetDirty();
  table.DataFile().PutRecord(record);
  table.Close();
}

const TFieldDefinition& FieldNamed(TDataTable& table, const std::string& name) {
  for (const TFieldDefinition& d : table.FieldDefinitions())
    if (d.FieldName == name) return d;
  throw std::runtime_error("no field " + name);
}

// Gives the memo of slot `slot` a value of `length` bytes (several blocks).
void SetLongNotes(TSample& s, const std::string& name, int32_t slot, size_t length) {
  TDataTable table(s.Engine(), s.Path(name));
  table.Open({s.Password()}, true);
  const TFieldDefinition& notes = FieldNamed(table, "Notes");
  std::vector<uint8_t> record(table.RecordLength());
  table.ReadRecord(slot, record.data());
  std::string text;
  for (int i = 0; text.size() < length; ++i) text += "line " + std::to_string(i) + " of a long note; ";
  text.resize(length);
  TCursorBlobs blobs(table);
  blobs.OpenBlob(notes.FieldNum, record.data(), kBlobOpenReadWrite);
  blobs.TruncateBlob(notes.FieldNum, record.data(), 0);
  blobs.PutBlob(notes.FieldNum, record.data(), 0, static_cast<int32_t>(text.size()), text.data());
  table.ModifyRecord(slot, record.data(), nullptr, &blobs);
  table.Close();
}

bool AllUnreachableBlockLines(const std::vector<std::string>& deep) {
  for (const std::string& line : deep)
    if (line.find("is reachable from no record and is not free") == std::string::npos) return false;
  return true;
}

// ---- a slot copied over another ------------------------------------------------

struct TCopyCase {
  const char* Name;
  int32_t From, To;
  size_t LongNotes;  // 0: the sample's one-block memos; else the original's memo length
};

TEST(MaintRepairKeeps, ACopiedSlotIsDeletedAndTheOriginalKeepsItsMemo) {
  const TCopyCase cases[] = {
      {"one-block memo, copy later than the original", 3, 7, 0},
      {"three-block memo, copy later than the original", 3, 7, 1200},
      {"three-block memo, copy earlier than the original", 7, 3, 1200},
  };
  for (const TCopyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSample s(true, 1);
    if (c.LongNotes > 0) SetLongNotes(s, "Items", c.From, c.LongNotes);
    const TReadRows before = ReadRows(s, "Items");
    // The record in the overwritten slot is gone with the damage; every
    // other record must come through.
    TRows expected = before.Rows;
    for (const auto& [id, slot] : before.SlotOf)
      if (slot == c.To) expected.erase(id);
    CopySlot(s, "Items", c.From, c.To);

    const TRunResult repair = RunTable(s, "Items", false);
    EXPECT_FALSE(repair.Result);
    const std::string deleted = "Error rebuilding index keys for physical record # " + std::to_string(std::max(c.From, c.To));
    bool logged = false;
    for (const std::string& line : repair.Lines) logged |= line.rfind(deleted, 0) == 0;
    EXPECT_TRUE(logged) << "the later slot of the pair is deleted";

    TReadRows after;
    ASSERT_EQ(ErrorCodeOf([&] { after = ReadRows(s, "Items"); }), 0) << "every record and memo reads";
    EXPECT_EQ(after.Rows, expected);
    if (c.LongNotes > 0) {
      const int32_t id = [&] {
        for (const auto& [i, slot] : before.SlotOf)
          if (slot == c.From) return i;
        return 0;
      }();
      ASSERT_EQ(after.Rows.count(id), 1u);
      EXPECT_EQ(after.Rows.at(id).Blobs.at(0).size(), c.LongNotes) << "the long memo is whole";
    }

    const TRunResult verify = RunTable(s, "Items", true);
    EXPECT_TRUE(verify.Result);
    EXPECT_EQ(verify.Lines, std::vector<std::string>{});
    // The overwritten slot's own chain is reachable from no record (the
    // damage lost its reference); no block is in two chains any more.
    EXPECT_TRUE(AllUnreachableBlockLines(verify.DeepLines)) << ::testing::PrintToString(verify.DeepLines);
    EXPECT_TRUE(RunTable(s, "Items", false).Result) << "a second repair finds nothing";

    // Optimize writes the blob file without the lost chain.
    {
      TDataTable table(s.Engine(), s.Path("Items"));
      table.Open({s.Password()}, true);
      OptimizeTable(table, {});
    }
    const TRunResult clean = RunTable(s, "Items", true);
    EXPECT_TRUE(clean.Result);
    EXPECT_EQ(clean.DeepLines, std::vector<std::string>{});
    EXPECT_EQ(ReadRows(s, "Items").Rows, expected);
  }
}

// A blob reference copied into another record (the keys differ, so no
// record is deleted): nothing tells whose value it is, so both keep it. The
// verify reports the sharing, a repair gives the record that met the chain
// second a copy of its own, and a later change of one value leaves the
// other as it was.
TEST(MaintRepairKeeps, TwoLiveRecordsSharingABlobChainEachKeepTheValue) {
  using mainttest::TPartsTable;
  struct TCase {
    int32_t From, To;  // slot To takes slot From's reference
    int Orphans;       // the blocks of slot To's own chain, which no record reaches then
  };
  for (const TCase c : {TCase{4, 6, 2}, TCase{4, 1, 1}}) {
    SCOPED_TRACE("slot " + std::to_string(c.From) + "'s memo reference copied into slot " + std::to_string(c.To));
    TPartsTable t;
    t.Create();
    std::vector<uint8_t> f = datatest::ReadFileBytes(t.DataPath());
    std::memcpy(f.data() + TPartsTable::SlotOffset(c.To) + mainttest::kNotesField,
                f.data() + TPartsTable::SlotOffset(c.From) + mainttest::kNotesField, 9);
    datatest::WriteFileBytes(t.DataPath(), f);
    auto expected = t.ReadAll();
    ASSERT_EQ(expected.at(c.To).Notes, mainttest::NotesText(c.From));
    const int32_t second = std::max(c.From, c.To);
    const std::string line = "Invalid BLOB offset in BLOB file for physical record # " + std::to_string(second) +
                             " (logical record ID of " + std::to_string(second) + ")";
    // The memo's words in the text index are the record's own, no longer
    // its value's: the indexes are rebuilt too.
    const std::vector<std::string> found = {line, "Indexes do not match record data and are invalid"};
    EXPECT_EQ(t.Verify().Lines, found);
    const std::vector<std::string> fixed = {line + ", error fixed",
                                            "Indexes do not match record data and are invalid, starting to fix indexes",
                                            "Invalid indexes fixed",
                                            std::to_string(c.Orphans) +
                                                " orphan blob blocks returned to the free block chain"};
    EXPECT_EQ(t.Repair().Lines, fixed);
    EXPECT_EQ(t.ReadAll(), expected);
    EXPECT_TRUE(t.Verify().Result);
    EXPECT_TRUE(t.Repair().Result) << "a second repair finds nothing";

    // The first record's memo changes; the other's stays.
    {
      TDataTable table(t.Engine(), t.Path());
      table.Open({}, true);
      std::vector<uint8_t> record(table.RecordLength());
      table.ReadRecord(c.From, record.data());
      TCursorBlobs blobs(table);
      blobs.OpenBlob(4, record.data(), kBlobOpenReadWrite);
      blobs.TruncateBlob(4, record.data(), 0);
      const std::string text = "a new note, longer than one block of forty-six bytes";
      blobs.PutBlob(4, record.data(), 0, static_cast<int32_t>(text.size()), text.data());
      table.ModifyRecord(c.From, record.data(), nullptr, &blobs);
      table.Close();
      expected.at(c.From).Notes = text;
    }
    EXPECT_EQ(t.ReadAll(), expected);
    EXPECT_TRUE(t.Verify().Result);
  }
}

// A deleted slot whose blob reference leads into a live record's chain: the
// repair clears the deleted slot's reference, so the insert that reuses the
// slot writes its memo into blocks of its own, not over the live value.
TEST(MaintRepairKeeps, ADeletedSlotLetsGoOfALiveRecordsChain) {
  using mainttest::TPartsTable;
  TPartsTable t;
  t.Create();
  std::vector<uint8_t> f = datatest::ReadFileBytes(t.DataPath());
  std::memcpy(f.data() + TPartsTable::SlotOffset(mainttest::kPartsDeletedSlot) + mainttest::kNotesField,
              f.data() + TPartsTable::SlotOffset(4) + mainttest::kNotesField, 9);
  datatest::WriteFileBytes(t.DataPath(), f);
  const std::string line = "Invalid BLOB offset in BLOB file for physical record # 5 (logical record ID of 5)";
  EXPECT_EQ(t.Verify().Lines, std::vector<std::string>{line});
  // Slot 5's own chain, which nothing reaches then, goes to the free block chain.
  EXPECT_EQ(t.Repair().Lines, (std::vector<std::string>{line + ", error fixed",
                                                         "2 orphan blob blocks returned to the free block chain"}));
  EXPECT_TRUE(t.Verify().Result);
  auto expected = t.ReadAll();
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, true);
    TPartsTable::Insert(table, 9);
    table.Close();
  }
  const auto after = t.ReadAll();
  ASSERT_EQ(after.count(mainttest::kPartsDeletedSlot), 1u) << "the insert reused the deleted slot";
  EXPECT_EQ(after.at(mainttest::kPartsDeletedSlot).Notes, mainttest::NotesText(9));
  EXPECT_EQ(after.at(4), expected.at(4)) << "the live record's memo is as it was";
  EXPECT_TRUE(t.Verify().Result);
}

// ---- a unique key set to another record's ------------------------------------------

struct TKeyCase {
  const char* Name;
  int32_t Damaged, Other;  // slot Damaged takes Other's SectionID
  bool Restamped;          // the damaged slot's hash stored again (both hold)
  int32_t Deleted;         // the slot the repair deletes
};

TEST(MaintRepairKeeps, OfTwoRecordsWithOneUniqueKeyTheOneWhoseHashHeldStays) {
  const TKeyCase cases[] = {
      {"the earlier record damaged", 10, 14, false, 10},
      {"the later record damaged", 14, 10, false, 14},
      {"both hashes hold: the later slot goes", 10, 14, true, 14},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSample s(false, 5);
    const TReadRows before = ReadRows(s, "Sections");
    ASSERT_GE(before.Rows.size(), 14u);
    std::vector<uint8_t> otherKey;
    ChangeSlot(s, "Sections", c.Other, false, [&](TDataTable& t, uint8_t* r) {
      const TFieldDefinition& id = FieldNamed(t, "SectionID");
      otherKey.assign(r + id.Offset, r + id.Offset + id.DataSize + 1);
    });
    ChangeSlot(s, "Sections", c.Damaged, c.Restamped, [&](TDataTable& t, uint8_t* r) {
      const TFieldDefinition& id = FieldNamed(t, "SectionID");
      std::memcpy(r + id.Offset, otherKey.data(), otherKey.size());
    });
    const int32_t keptSlot = c.Deleted == c.Damaged ? c.Other : c.Damaged;
    int32_t deletedID = 0, keptID = 0;
    for (const auto& [id, slot] : before.SlotOf) {
      if (slot == c.Deleted) deletedID = id;
      if (slot == keptSlot) keptID = id;
    }

    const TRunResult repair = RunTable(s, "Sections", false);
    EXPECT_FALSE(repair.Result);
    const std::string line = "Error rebuilding index keys for physical record # " + std::to_string(c.Deleted) +
                             " (logical record ID of " + std::to_string(deletedID) +
                             "), error fixed but physical record deleted";
    EXPECT_NE(std::find(repair.Lines.begin(), repair.Lines.end(), line), repair.Lines.end())
        << ::testing::PrintToString(repair.Lines);
    bool noted = false;
    for (const TRepairNote& n : repair.Notes)
      noted |= n.Slot == c.Deleted && n.Reason.find("physical record deleted") != std::string::npos;
    EXPECT_TRUE(noted) << "the deleted record is in the side file";

    const TReadRows after = ReadRows(s, "Sections");
    EXPECT_EQ(after.Rows.count(deletedID), 0u);
    ASSERT_EQ(after.Rows.count(keptID), 1u);
    EXPECT_EQ(after.SlotOf.at(keptID), keptSlot);
    if (!c.Restamped || keptSlot != c.Damaged) {
      EXPECT_EQ(after.Rows.at(keptID), before.Rows.at(keptID)) << "the sound record is untouched";
    }
    EXPECT_EQ(after.Rows.size(), before.Rows.size() - 1);
    const TRunResult verify = RunTable(s, "Sections", true);
    EXPECT_TRUE(verify.Result);
    EXPECT_EQ(verify.DeepLines, std::vector<std::string>{});
  }
}

// ---- a repair that fails changes nothing ---------------------------------------------

TEST(MaintRepairKeeps, ARepairThatFailsLeavesEveryFileByteIdentical) {
  TSample s(true, 1);
  // Bytes 487 ... 742 of the index file: the end of its header and the
  // start of the primary index's definition.
  const std::string index = s.Path("Items") + ".idx";
  std::vector<uint8_t> f = datatest::ReadFileBytes(index);
  std::fill(f.begin() + 487, f.begin() + 743, 0);
  datatest::WriteFileBytes(index, f);
  const TFiles damaged = s.Snapshot("Items");
  const uint16_t openBefore = ErrorCodeOf([&] { ReadRows(s, "Items"); });

  uint16_t code = 0;
  try {
    RunTable(s, "Items", false);
  } catch (const EQdbEngineError& e) {
    code = e.ErrorCode();
  }
  if (code == 0) {
    // A repair that mends this damage must leave a sound table.
    const TRunResult verify = RunTable(s, "Items", true);
    EXPECT_TRUE(verify.Result);
    EXPECT_EQ(verify.DeepLines, std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(s.Snapshot("Items"), damaged) << "failed with " << code;
  EXPECT_EQ(ErrorCodeOf([&] { ReadRows(s, "Items"); }), openBefore) << "the table opens as it did";
  EXPECT_TRUE(fs::exists(s.Path("Items") + ".blb"));
}

// A damaged table (a copied slot, a record whose hash fails, a cut blob
// chain and a partial record at the end: header cut, record and blob writes,
// an index rebuild) repaired with the N-th file operation failing, for every
// N: a repair that raises leaves the files byte-identical; one that
// completes leaves a table that reads and that a second repair makes sound,
// with the records of a repair without faults.
TEST(MaintRepairKeeps, AFaultAtAnyFileOperationOfARepairLeavesTheFilesAsTheyWereOrTheRepairComplete) {
  TSample s(true, 1);
  SetLongNotes(s, "Items", 5, 2000);
  CopySlot(s, "Items", 2, 9);
  ChangeSlot(s, "Items", 12, false, [](TDataTable& t, uint8_t* r) {
    const TFieldDefinition& quantity = FieldNamed(t, "Quantity");
    r[quantity.Offset + 3] ^= 0x40;
  });
  {
    std::vector<uint8_t> dat = datatest::ReadFileBytes(s.Path("Items") + ".dat");
    dat.resize(dat.size() + 100, 0x5A);
    datatest::WriteFileBytes(s.Path("Items") + ".dat", dat);
  }
  const TFiles damaged = s.Snapshot("Items");
  RunTable(s, "Items", false);
  const TRows expected = ReadRows(s, "Items").Rows;
  ASSERT_TRUE(RunTable(s, "Items", true).Result);

  int64_t nth = 1;
  int raised = 0, completed = 0;
  for (;; ++nth) {
    SCOPED_TRACE("failing operation " + std::to_string(nth));
    TSample::Restore(damaged);
    os::TFaultEnv env;
    env.FailNthAny(nth);
    bool failed = false;
    {
      os::TScopedEnv scoped(env);
      try {
        RunTable(s, "Items", false);
      } catch (const EQdbEngineError&) {
        failed = true;
      }
    }
    if (!env.Fired()) break;
    if (failed) {
      ++raised;
      ASSERT_EQ(s.Snapshot("Items"), damaged) << "a repair that fails changes no byte";
      continue;
    }
    ++completed;
    RunTable(s, "Items", false);
    const TRunResult verify = RunTable(s, "Items", true);
    ASSERT_TRUE(verify.Result) << ::testing::PrintToString(verify.Lines);
    ASSERT_EQ(ReadRows(s, "Items").Rows, expected);
  }
  EXPECT_GT(nth, 20);
  EXPECT_GT(raised, 0);
  std::cout << "faults: " << nth - 1 << ", repairs raised: " << raised << ", completed: " << completed << "\n";
}

// The three files of a Parts table, a missing one as absent.
std::map<std::string, std::optional<std::vector<uint8_t>>> PartsFiles(const mainttest::TPartsTable& t) {
  std::map<std::string, std::optional<std::vector<uint8_t>>> files;
  for (const std::string& path : {t.DataPath(), t.IndexPath(), t.BlobPath()})
    files[path] = fs::exists(path) ? std::optional(datatest::ReadFileBytes(path)) : std::nullopt;
  return files;
}

void PutPartsFiles(const std::map<std::string, std::optional<std::vector<uint8_t>>>& files) {
  for (const auto& [path, bytes] : files) {
    if (bytes)
      datatest::WriteFileBytes(path, *bytes);
    else
      fs::remove(path);
  }
}

// The same on a plain table (Parts of maint_test_support.h), for damage
// that makes a repair write in each of its phases, and for a blob file that
// the repair makes again (cut below its header, or missing).
TEST(MaintRepairKeeps, AFaultAtAnyFileOperationOfARepairOfAPlainTableLeavesItAsItWasOrRepaired) {
  using mainttest::TPartsTable;
  struct TCase {
    const char* Name;
    std::function<void(TPartsTable&)> Damage;
  };
  const TCase cases[] = {
      {"slot 2 copied over slot 4, slot 3's hash failing, slot 6's chain cut, a partial record",
       [](TPartsTable& t) {
         std::vector<uint8_t> f = datatest::ReadFileBytes(t.DataPath());
         std::memcpy(f.data() + TPartsTable::SlotOffset(4), f.data() + TPartsTable::SlotOffset(2),
                     mainttest::kPartsRecordLength);
         f[static_cast<size_t>(TPartsTable::SlotOffset(3) + mainttest::kQtyField + 2)] ^= 0x01;
         f.resize(f.size() + 30, 0xAB);
         datatest::WriteFileBytes(t.DataPath(), f);
         t.PatchInt32(t.BlobPath(), TPartsTable::BlockOffset(t.FirstBlock(6)) + kBlockNextNumberOffset, 0);
       }},
      {"blob file cut below its header, slot 2 copied over slot 4",
       [](TPartsTable& t) {
         std::vector<uint8_t> b = datatest::ReadFileBytes(t.BlobPath());
         b.resize(100);
         datatest::WriteFileBytes(t.BlobPath(), b);
         std::vector<uint8_t> f = datatest::ReadFileBytes(t.DataPath());
         std::memcpy(f.data() + TPartsTable::SlotOffset(4), f.data() + TPartsTable::SlotOffset(2),
                     mainttest::kPartsRecordLength);
         datatest::WriteFileBytes(t.DataPath(), f);
       }},
      {"blob file missing", [](TPartsTable& t) { fs::remove(t.BlobPath()); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPartsTable t;
    t.Create();
    c.Damage(t);
    const auto damaged = PartsFiles(t);
    t.Repair();
    const auto expected = t.ReadAll();
    ASSERT_TRUE(t.Verify().Result);

    int64_t nth = 1;
    int raised = 0;
    for (;; ++nth) {
      SCOPED_TRACE("failing operation " + std::to_string(nth));
      PutPartsFiles(damaged);
      os::TFaultEnv env;
      env.FailNthAny(nth);
      bool failed = false;
      {
        os::TScopedEnv scoped(env);
        try {
          t.Repair();
        } catch (const EQdbEngineError&) {
          failed = true;
        }
      }
      if (!env.Fired()) break;
      if (failed) {
        ++raised;
        ASSERT_EQ(PartsFiles(t), damaged) << "a repair that fails changes no byte";
        continue;
      }
      t.Repair();
      ASSERT_TRUE(t.Verify().Result);
      ASSERT_EQ(t.ReadAll(), expected);
    }
    EXPECT_GT(nth, 10);
    EXPECT_GT(raised, 0);
  }
}

}  // namespace
}  // namespace qdb
