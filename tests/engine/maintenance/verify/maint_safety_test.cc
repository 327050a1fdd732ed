// Maintenance never makes things worse: a repair that meets damage it cannot
// mend stops before it writes, and an operation that fails or changes
// nothing leaves every file byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/env/fault_env.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/record/data_file.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using mainttest::TPartsTable;
using mainttest::TRun;
using mainttest::TPartsValues;

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

struct TUnfixableCase {
  const char* Name;
  int64_t At;  // offset in the data file
  std::vector<uint8_t> Bytes;
  const char* Line;  // the repair form
};

int64_t FieldDef(int field, size_t offset) { return TPartsTable::FieldDefOffset(field) + static_cast<int64_t>(offset); }

TEST(MaintSafety, RepairStopsBeforeWritingOnAnUnfixableFieldDefinition) {
  const std::vector<TUnfixableCase> cases = {
      {"type byte 0", FieldDef(3, kFieldDefDataTypeOffset), {0},
       "Invalid field data type (Unknown) for field Qty in table header, error cannot be fixed"},
      {"string length 0", FieldDef(2, kFieldDefLengthOffset), {0, 0},
       "Invalid field length for field Code in table header (0), error cannot be fixed"},
      // One bit of a type byte: the memo field reads as a FLOAT of the same
      // size, or the FLOAT as a blob. Counting the blob fields from the types
      // would lose every memo, or every price, with hashes rewritten to match.
      {"memo typed FLOAT", FieldDef(4, kFieldDefDataTypeOffset), {kFieldTypeFloat},
       "Invalid BLOB field count in table header, error cannot be fixed"},
      {"FLOAT typed BLOB", FieldDef(5, kFieldDefDataTypeOffset), {kFieldTypeBlob},
       "Invalid BLOB field count in table header, error cannot be fixed"},
      // INTEGER to LARGEINT: the record keeps its length and the fields
      // after Qty would move 4 bytes, reading every memo reference askew.
      {"INTEGER typed LARGEINT", FieldDef(3, kFieldDefDataTypeOffset), {kFieldTypeLargeInt},
       "Invalid field offset for field Notes in table header, error cannot be fixed"},
      // A memo typed SMALLINT: the records would shrink to 64 bytes and the
      // 72-byte slots of the file be read across their boundaries.
      {"memo typed SMALLINT", FieldDef(4, kFieldDefDataTypeOffset), {kFieldTypeSmallInt},
       "Invalid physical record length in table header, error cannot be fixed"},
      // The blob file's blocks are found by this size alone (64 here, 0x40
      // in its high byte makes it 1 GB).
      {"blob block size", kDataHdrBlobBlockSizeOffset + 3, {0x40},
       "Invalid BLOB block size in table header, error cannot be fixed"},
  };
  for (const TUnfixableCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPartsTable t;
    t.Create();
    t.Patch(t.DataPath(), c.At, c.Bytes);
    const auto damaged = t.Snapshot();
    std::vector<std::string> lines;
    const uint16_t code = ErrorCodeOf([&] {
      TRepairContext context;
      context.OnLog = [&](const std::string& line) { lines.push_back(line); };
      TDataTable table(t.Engine(), t.Path());
      table.Open({}, true, false, false);
      try {
        RepairTable(table, context, {});
      } catch (...) {
        table.Close();
        throw;
      }
      table.Close();
    });
    EXPECT_EQ(code, QDB_HEADERCORRUPT);
    EXPECT_TRUE(HasLine(lines, c.Line));
    EXPECT_EQ(t.Snapshot(), damaged) << "not one byte of the three files changed";
    // The damage is the only thing between the table and its records: the
    // definition put back, every record is there.
    t.Restore(damaged);
    TPartsTable sound;
    sound.Create();
    const auto good = datatest::ReadFileBytes(sound.DataPath());
    t.Patch(t.DataPath(), c.At,
            std::vector<uint8_t>(good.begin() + c.At, good.begin() + c.At + static_cast<int64_t>(c.Bytes.size())));
    EXPECT_EQ(t.ReadAll().size(), 5u);
  }
}

TEST(MaintSafety, ClosingAnUnchangedExclusiveTableWritesNothing) {
  TPartsTable t;
  t.Create();
  const auto files = t.Snapshot();
  TDataTable table(t.Engine(), t.Path());
  table.Open({}, true);
  std::vector<uint8_t> record(table.RecordLength());
  table.ReadRecord(1, record.data());
  table.Close();
  EXPECT_EQ(t.Snapshot(), files);
}

TEST(MaintSafety, RepairOfASoundTableWritesNothing) {
  // Nothing to mend: the repair reports the table sound and not one byte of
  // the three files changes, header stamps and the last-update time included.
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "forced index rebuild" : "plain repair");
    TPartsTable t;
    t.Create();
    const auto files = t.Snapshot();
    TRepairOptions o;
    o.ForceIndexRebuild = forced;
    const TRun run = t.Repair(o);
    EXPECT_TRUE(run.Result);
    if (forced) {
      EXPECT_EQ(t.ReadAll().size(), 5u);
      continue;
    }
    for (const auto& [path, bytes] : t.Snapshot()) {
      const std::vector<uint8_t>& before = files.at(path);
      const auto diff = std::mismatch(before.begin(), before.end(), bytes.begin(), bytes.end());
      EXPECT_TRUE(before == bytes) << path << ": size " << before.size() << " -> " << bytes.size()
                                   << ", first change at " << (diff.first - before.begin());
    }
  }
}

TEST(MaintSafety, FailedOptimizeLeavesEveryFileByteIdentical) {
  TPartsTable t;
  t.Create();
  const auto files = t.Snapshot();
  // A folder in which no file can be made (read-only media, no rights).
  os::TFaultEnv env;
  env.FailNth(os::TEnvOp::Create, 1, EACCES);
  uint16_t code = 0;
  {
    os::TScopedEnv scoped(env);
    code = ErrorCodeOf([&] {
      TDataTable table(t.Engine(), t.Path());
      table.Open({}, true);
      TOptimizeOptions o;
      OptimizeTable(table, o);
    });
  }
  EXPECT_EQ(code, QDB_OSEACCES);
  EXPECT_EQ(t.Snapshot(), files);
}

// The passes read slots through a span; a span read that fails must not
// leave the slots it held before answering with the zeros of the failed read.
TEST(MaintSafety, ASlotReaderWhoseReadFailedReadsAgain) {
  TPartsTable t;
  t.Create();
  TDataTable table(t.Engine(), t.Path());
  table.Open({}, true);
  TDataFile& file = table.DataFile();
  const int64_t length = file.RecordLength();
  TSlotReader reader(file);
  const std::vector<uint8_t> first(reader.Read(1), reader.Read(1) + length);
  ASSERT_NE(first, std::vector<uint8_t>(static_cast<size_t>(length), 0));
  os::TFaultEnv env;
  env.FailNth(os::TEnvOp::Read, 1, EIO);
  {
    os::TScopedEnv scoped(env);
    // A slot far past the span: the reader must read, and the read fails.
    EXPECT_NE(ErrorCodeOf([&] { reader.Read(1000000); }), 0);
  }
  ASSERT_TRUE(env.Fired());
  const uint8_t* again = reader.Read(1);
  EXPECT_EQ(std::vector<uint8_t>(again, again + length), first);
}

TEST(MaintSafety, TextIndexParameterPointerOutOfRangeIsReportedAndMendedByRepair) {
  TPartsTable t;
  t.Create();
  t.PatchInt32(t.IndexPath(), static_cast<int64_t>(kIdxHdrDataRootPagesOffset) + 4 * kTextIndexSlot, 9999);
  const std::string line = "Invalid or corrupt text indexing parameters in index";
  EXPECT_TRUE(HasLine(t.Verify().Lines, line));
  EXPECT_TRUE(HasLine(t.Repair().Lines, line + ", error fixed")) << "both runs report the same finding";
  // The repair stored the default parameters, as its line says.
  {
    TDataTable table(t.Engine(), t.Path());
    table.Open({}, false, true);
    EXPECT_NE(table.IndexFile().GetDataRootPageNumber(kTextIndexSlot), 0);
    EXPECT_EQ(table.IndexFile().TextIndexParameters(), TTextIndexParameters::Defaults());
    table.Close();
  }
  TRun again = t.Verify();
  EXPECT_TRUE(again.Result) << (again.Lines.empty() ? "" : again.Lines.front());
}

// Parts with a compressed Notes field: slot 1 and 3 as usual, slot 2 ("Long")
// with a text that does not compress much, so that its compressed form needs
// several blocks. Returns that text.
std::string CreateCompressedParts(TPartsTable& t) {
  t.Create(false);
  t.PatchByte(t.DataPath(), TPartsTable::FieldDefOffset(4) + static_cast<int64_t>(kFieldDefCompressionOffset), 6);
  std::string notes;
  uint32_t state = 12345;
  while (notes.size() < 600) {
    state = state * 1103515245u + 12345u;
    notes += static_cast<char>('a' + (state >> 16) % 26);
    if ((state >> 8) % 7 == 0) notes += ' ';
  }
  TDataTable table(t.Engine(), t.Path());
  table.Open({}, true);
  TPartsTable::Insert(table, 1);
  const TFieldDefinitions& f = table.FieldDefinitions();
  std::vector<uint8_t> record(table.RecordLength());
  table.InitRecord(record.data());
  PutFieldText(f[1], record.data(), "Long");
  TCursorBlobs blobs(table);
  blobs.OpenBlob(4, record.data(), kBlobOpenReadWrite);
  blobs.PutBlob(4, record.data(), 0, static_cast<int32_t>(notes.size()), notes.data());
  table.InsertRecord(record.data(), &blobs);
  TPartsTable::Insert(table, 3);
  table.Close();
  return notes;
}

TEST(MaintSafety, RepairEmptiesACompressedValueWhoseChainWasCut) {
  TPartsTable t;
  const std::string notes = CreateCompressedParts(t);
  ASSERT_EQ(t.ReadAll().at(2).Notes, notes);
  t.PatchInt32(t.BlobPath(), TPartsTable::BlockOffset(t.FirstBlock(2)) + static_cast<int64_t>(kBlockNextNumberOffset), 0);
  const TRun repair = t.Repair();
  EXPECT_TRUE(HasLine(repair.Lines, "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2), "
                                    "error fixed"));
  const TRun again = t.Repair();
  EXPECT_TRUE(again.Result) << (again.Lines.empty() ? "" : again.Lines.front());
  const auto records = t.ReadAll();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.at(2).Notes, "") << "the cut compressed value is emptied";
  EXPECT_EQ(records.at(2).Code, "Long");
  EXPECT_EQ(records.at(1).Notes, mainttest::NotesText(1));
  EXPECT_EQ(records.at(3).Notes, mainttest::NotesText(3));
}

TEST(MaintSafety, ACompressionLevelThatCannotBeIsMendedAndAValueThatDoesNotInflateIsEmptied) {
  // A level outside 0 to 9: the definition is mended to 0 and every value
  // stays as it was stored.
  {
    TPartsTable t;
    t.Create();
    const auto before = t.ReadAll();
    t.PatchByte(t.DataPath(), TPartsTable::FieldDefOffset(4) + static_cast<int64_t>(kFieldDefCompressionOffset), 10);
    const std::string line = "Invalid compression level for field Notes in table header";
    EXPECT_TRUE(HasLine(t.Verify().Lines, line));
    EXPECT_TRUE(HasLine(t.Repair().Lines, line + ", error fixed"));
    const TRun again = t.Verify();
    EXPECT_TRUE(again.Result) << (again.Lines.empty() ? "" : again.Lines.front());
    EXPECT_EQ(t.ReadAll(), before);
  }
  // A whole chain whose bytes are no compressed stream cannot be read: the
  // verify names it, the repair empties it, and the other values stay.
  {
    TPartsTable t;
    CreateCompressedParts(t);
    const int64_t payload = TPartsTable::BlockOffset(t.FirstBlock(2)) + kBlockHeaderSize;
    t.Patch(t.BlobPath(), payload, std::vector<uint8_t>(8, 0x5A));
    const std::string line = "Invalid compressed BLOB data in BLOB file for physical record # 2 (logical record ID of 2)";
    EXPECT_TRUE(HasLine(t.Verify().Lines, line));
    EXPECT_TRUE(HasLine(t.Repair().Lines, line + ", error fixed"));
    const TRun again = t.Verify();
    EXPECT_TRUE(again.Result) << (again.Lines.empty() ? "" : again.Lines.front());
    const auto records = t.ReadAll();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.at(2).Notes, "");
    EXPECT_EQ(records.at(1).Notes, mainttest::NotesText(1));
    EXPECT_EQ(records.at(3).Notes, mainttest::NotesText(3));
  }
}

TEST(MaintSafety, VerifyOfADamagedTextIndexedMemoReportsTheIndexes) {
  TPartsTable t;
  CreateCompressedParts(t);
  // The compressed bytes garbled, the chain whole.
  const int64_t payload = TPartsTable::BlockOffset(t.FirstBlock(2)) + kBlockHeaderSize;
  t.Patch(t.BlobPath(), payload + 4, std::vector<uint8_t>(20, 0x5A));
  const TRun verify = t.Verify();
  EXPECT_FALSE(verify.Result);
  EXPECT_TRUE(HasLine(verify.Lines, "Indexes do not match record data and are invalid"));
  for (const std::string& line : verify.Lines) EXPECT_EQ(line.find("Unexpected error"), std::string::npos) << line;
}

TEST(MaintSafety, AFailedMemoUpdateLeavesTheOldOrTheNewValueNeverABrokenOne) {
  const std::string newNotes(300, 'n');
  int64_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("failing operation " + std::to_string(nth));
    TPartsTable t;
    t.Create();
    const std::string oldNotes = mainttest::NotesText(2);
    os::TFaultEnv env;
    env.FailNthAny(nth);
    bool updated = false;
    {
      os::TScopedEnv scoped(env);
      try {
        TDataTable table(t.Engine(), t.Path());
        table.Open({});
        try {
          std::vector<uint8_t> record(table.RecordLength());
          table.ReadRecord(2, record.data());
          TCursorBlobs blobs(table);
          blobs.OpenBlob(4, record.data(), kBlobOpenReadWrite);
          blobs.PutBlob(4, record.data(), 0, static_cast<int32_t>(newNotes.size()), newNotes.data());
          table.ModifyRecord(2, record.data(), nullptr, &blobs);
          updated = true;
        } catch (...) {
          table.Close();
          throw;
        }
        table.Close();
      } catch (const EQdbEngineError&) {
        updated = false;
      }
    }
    if (!env.Fired()) {
      EXPECT_TRUE(updated);
      break;
    }
    std::map<int32_t, mainttest::TPartsValues> records;
    const uint16_t code = ErrorCodeOf([&] { records = t.ReadAll(); });
    if (code != 0) {
      t.Repair();
      records = t.ReadAll();
    }
    ASSERT_EQ(records.size(), 5u);
    const std::string& notes = records.at(2).Notes;
    EXPECT_TRUE(notes == oldNotes || notes == newNotes) << notes;
    if (updated) {
      EXPECT_EQ(notes, newNotes);
    }
    for (int n : {1, 3, 4, 6}) EXPECT_EQ(records.at(n).Notes, mainttest::NotesText(n));
    if (HasFailure()) return;
  }
  EXPECT_GT(nth, 5);
}

struct THeaderDamage {
  const char* Name;
  std::function<void(TPartsTable&)> Damage;
  const char* Line;    // the verification form
  bool NotesKept;      // the blob values survive the repair
};

TEST(MaintSafety, SmallHeaderDamageIsLeftToTheHeaderChecksAndRepaired) {
  const std::vector<THeaderDamage> cases = {
      {"zeroed blob header", [](TPartsTable& t) { t.Patch(t.BlobPath(), 0, std::vector<uint8_t>(512, 0)); },
       "Invalid BLOB file header", true},
      {"blob file cut to 0 bytes", [](TPartsTable& t) { datatest::WriteFileBytes(t.BlobPath(), {}); },
       "BLOB file missing or shorter than its header", false},
      {"blob file missing", [](TPartsTable& t) { std::filesystem::remove(t.BlobPath()); },
       "BLOB file missing or shorter than its header", false},
      {"one byte of the data file signature",
       [](TPartsTable& t) {
         const auto f = datatest::ReadFileBytes(t.DataPath());
         t.PatchByte(t.DataPath(), kDataHdrFileSignatureOffset + 3,
                     static_cast<uint8_t>(f[kDataHdrFileSignatureOffset + 3] ^ 0x40));
       },
       "Invalid file signature in table header", true},
  };
  for (const THeaderDamage& c : cases) {
    SCOPED_TRACE(c.Name);
    TPartsTable t;
    t.Create();
    const auto before = t.ReadAll();
    c.Damage(t);
    EXPECT_NE(ErrorCodeOf([&] { t.ReadAll(); }), 0) << "a normal open refuses the damaged table";
    const auto damaged = t.Snapshot();
    const TRun verify = t.Verify();
    EXPECT_FALSE(verify.Result);
    EXPECT_TRUE(HasLine(verify.Lines, c.Line));
    EXPECT_EQ(t.Snapshot(), damaged) << "the verification wrote nothing";
    const TRun repair = t.Repair();
    EXPECT_TRUE(HasLine(repair.Lines, std::string(c.Line) + ", error fixed"));
    const auto after = t.ReadAll();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [slot, values] : before) {
      TPartsValues expected = values;
      if (!c.NotesKept) expected.Notes.clear();
      EXPECT_EQ(after.at(slot), expected) << slot;
    }
    const TRun again = t.Verify();
    EXPECT_TRUE(again.Result) << (again.Lines.empty() ? "" : again.Lines.front());
  }
}

}  // namespace
}  // namespace qdb
