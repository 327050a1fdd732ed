// Helpers of the maintenance tests: a small table with indexes, a text index
// and blobs ("Parts"), runs of verify and repair with their log and progress
// captured, file snapshots, and damage at offsets taken from the file layouts.
//
// Parts: 1 ID INTEGER AUTOINC, 2 Code VARCHAR(10), 3 Qty INTEGER,
// 4 Notes MEMO, 5 Price FLOAT; RecordLength 25 + 5 + 12 + 5 + 9 + 9 = 65 -> 72.
// Indexes: the automatic primary index, 1 "ByCode" (unique, Code),
// 2 "ByQty" (not unique, Qty); "Sys Text" on Code and Notes. Blob blocks of
// 64 bytes (46 payload bytes), index pages of 1024 bytes.
// Records: slots 1 ... 6 with codes A1 ... A6, Qty 10 n, Notes of 10 n + 20
// bytes of words, Price n + 0.5; slot 5 is deleted afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/blob/blob_buffer.h"
#include "engine/blob/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/index/index_definition.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/record/data_header.h"
#include "engine/record/record_fields.h"
#include "engine/record/record_hash.h"
#include "engine/table/data_table.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb::mainttest {

constexpr int kPartsFields = 5;
constexpr uint16_t kPartsRecordLength = 72;
constexpr int32_t kPartsBlockSize = 64;
constexpr int32_t kPartsPageSize = 1024;
constexpr int kPartsSlots = 6;
constexpr int kPartsDeletedSlot = 5;
// Offsets in a Parts slot (null flags).
constexpr size_t kIDField = 25, kCodeField = 30, kQtyField = 42, kNotesField = 47, kPriceField = 56;

// What one run logged and reported.
struct TRun {
  bool Result = false;
  std::vector<std::string> Lines;  // without the start and end lines
  std::vector<std::string> AllLines;
  std::vector<std::pair<std::string, int>> Progress;
};

// One record's values as read back.
struct TPartsValues {
  int32_t ID = 0;
  std::string Code;
  int32_t Qty = 0;
  std::string Notes;
  bool operator==(const TPartsValues&) const = default;
};

inline std::string NotesText(int n) {
  std::string text;
  const char* words[] = {"red", "green", "blue", "amber", "violet"};
  for (int i = 0; text.size() < static_cast<size_t>(10 * n + 20); ++i) text += std::string(words[(i + n) % 5]) + " ";
  text.resize(static_cast<size_t>(10 * n + 20));
  return text;
}

class TPartsTable {
 public:
  TPartsTable() = default;

  std::string Path() const { return FDir / "Parts"; }
  std::string DataPath() const { return Path() + ".dat"; }
  std::string IndexPath() const { return Path() + ".idx"; }
  std::string BlobPath() const { return Path() + ".blb"; }
  TDataEngine& Engine() { return FEngine; }
  std::vector<std::string> Passwords() const {
    return Password.empty() ? std::vector<std::string>{} : std::vector<std::string>{Password};
  }

  static int64_t SlotOffset(int32_t slot) {
    return DataFileHeaderSize(kPartsFields) + static_cast<int64_t>(slot - 1) * kPartsRecordLength;
  }
  static int64_t FieldDefOffset(int field) { return 512 + 768 * static_cast<int64_t>(field - 1); }
  static int64_t IndexDefOffset(int slot) { return 512 + 768 * static_cast<int64_t>(slot); }
  static int64_t BlockOffset(int32_t block) { return 512 + static_cast<int64_t>(block - 1) * kPartsBlockSize; }

  // Set before Create for an encrypted table; every open then uses it.
  std::string Password;
  // The sort budget of the runs' index rebuild and comparison.
  int64_t SortMemory = kDefaultSortMemory;
  // Every line logged by the last run that failed with an error.
  std::vector<std::string> LastFailedRunLines;

  // The definitions of Parts.
  TTableCreateParams CreateParams() const {
    TTableCreateParams p;
    p.Encrypted = !Password.empty();
    p.Password = Password;
    p.Fields = {datatest::Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc),
                datatest::Field("Code", kFieldTypeVarChar, 10), datatest::Field("Qty", kFieldTypeInteger),
                datatest::Field("Notes", kFieldTypeBlob, 0, kSubTypeMemo), datatest::Field("Price", kFieldTypeFloat)};
    p.BlobBlockSize = kPartsBlockSize;
    p.IndexPageSize = kPartsPageSize;
    TIndexDefinition byCode;
    byCode.IndexName = "ByCode";
    byCode.KeyUnique = true;
    byCode.KeyFields[byCode.KeyFieldCount++] = 2;
    TIndexDefinition byQty;
    byQty.IndexName = "ByQty";
    byQty.KeyFields[byQty.KeyFieldCount++] = 3;
    p.SecondaryIndexes = {byCode, byQty};
    p.TextIndexFields = {2, 4};
    return p;
  }

  void Create(bool withRecords = true) {
    TDataTable(FEngine, Path()).Create(CreateParams());
    if (!withRecords) return;
    TDataTable table(FEngine, Path());
    table.Open(Passwords());
    InsertAll(table);
    table.Close();
  }

  // Slots 1 ... 6, slot 5 deleted.
  static void InsertAll(TDataTable& table) {
    for (int n = 1; n <= kPartsSlots; ++n) Insert(table, n);
    table.DeleteRecord(kPartsDeletedSlot);
  }

  static void Insert(TDataTable& table, int n, const std::string& code = {}) {
    const TFieldDefinitions& f = table.FieldDefinitions();
    std::vector<uint8_t> record(table.RecordLength());
    table.InitRecord(record.data());
    PutFieldText(f[1], record.data(), code.empty() ? "A" + std::to_string(n) : code);
    PutFieldInt32(f[2], record.data(), 10 * n);
    const double price = n + 0.5;
    PutFieldValue(f[4], record.data(), &price, sizeof price);
    TCursorBlobs blobs(table);
    blobs.OpenBlob(4, record.data(), kBlobOpenReadWrite);
    const std::string notes = NotesText(n);
    blobs.PutBlob(4, record.data(), 0, static_cast<int32_t>(notes.size()), notes.data());
    table.InsertRecord(record.data(), &blobs);
  }

  // The three files' bytes.
  std::map<std::string, std::vector<uint8_t>> Snapshot() const {
    return {{DataPath(), datatest::ReadFileBytes(DataPath())},
            {IndexPath(), datatest::ReadFileBytes(IndexPath())},
            {BlobPath(), datatest::ReadFileBytes(BlobPath())}};
  }
  void Restore(const std::map<std::string, std::vector<uint8_t>>& files) const {
    for (const auto& [path, bytes] : files) datatest::WriteFileBytes(path, bytes);
  }

  // Runs verify (read-only, exclusive) or repair (exclusive) as a repairing
  // cursor does: header checks skipped at the open, closed afterwards.
  TRun Run(TRepairOptions options, int progressSteps = 100) {
    TRun run;
    TRepairContext context;
    context.ProgressSteps = progressSteps;
    context.SortMemory = SortMemory;
    context.OnLog = [&run](const std::string& line) { run.AllLines.push_back(line); };
    context.OnSteppedProgress = [&run](const std::string& step, uint16_t percent) {
      run.Progress.emplace_back(step, percent);
    };
    TDataTable table(FEngine, Path());
    table.Open(Passwords(), true, options.VerifyOnly, false);
    try {
      run.Result = RepairTable(table, context, options);
    } catch (...) {
      LastFailedRunLines = run.AllLines;
      table.Close();
      throw;
    }
    table.Close();
    if (run.AllLines.size() >= 2) run.Lines.assign(run.AllLines.begin() + 1, run.AllLines.end() - 1);
    return run;
  }
  TRun Verify() {
    TRepairOptions o;
    o.VerifyOnly = true;
    return Run(o);
  }
  TRun Repair(TRepairOptions o = {}) {
    o.VerifyOnly = false;
    return Run(o);
  }

  // Active records as a normal open reads them (open-time checks on).
  std::map<int32_t, TPartsValues> ReadAll() {
    TDataTable table(FEngine, Path());
    table.Open(Passwords(), false, true, true);
    auto result = ReadAll(table);
    table.Close();
    return result;
  }
  // Active records of an open table by slot.
  static std::map<int32_t, TPartsValues> ReadAll(TDataTable& table) {
    std::map<int32_t, TPartsValues> result;
    const TFieldDefinitions& f = table.FieldDefinitions();
    std::vector<uint8_t> record(table.RecordLength());
    for (int32_t slot = 1; slot < table.DataFile().NextEndingRecord(); ++slot) {
      if (table.ReadRecord(slot, record.data()) != kRecordStatusActive) continue;
      TPartsValues v;
      v.ID = GetInt32LE(record.data() + kRecordIDOffset);
      v.Code = GetFieldText(f[1], record.data());
      v.Qty = GetFieldInt32(f[2], record.data());
      TCursorBlobs blobs(table);
      const int32_t size = blobs.OpenBlob(4, record.data(), kBlobOpenRead);
      v.Notes.assign(static_cast<size_t>(size), '\0');
      blobs.GetBlob(4, record.data(), 0, size, v.Notes.data());
      blobs.FreeAllBlobs(true);
      result[slot] = v;
    }
    return result;
  }

  // ---- damage ------------------------------------------------------------------
  void Patch(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) const {
    std::vector<uint8_t> f = datatest::ReadFileBytes(path);
    if (f.size() < static_cast<size_t>(offset) + bytes.size()) f.resize(static_cast<size_t>(offset) + bytes.size());
    std::memcpy(f.data() + offset, bytes.data(), bytes.size());
    datatest::WriteFileBytes(path, f);
  }
  void PatchInt32(const std::string& path, int64_t offset, int32_t v) const {
    uint8_t b[4];
    PutInt32LE(b, v);
    Patch(path, offset, {b, b + 4});
  }
  void PatchUInt16(const std::string& path, int64_t offset, uint16_t v) const {
    uint8_t b[2];
    PutUInt16LE(b, v);
    Patch(path, offset, {b, b + 2});
  }
  void PatchByte(const std::string& path, int64_t offset, uint8_t v) const { Patch(path, offset, {v}); }
  // A counted text (length byte + characters).
  void PatchText(const std::string& path, int64_t offset, const std::string& text) const {
    std::vector<uint8_t> b{static_cast<uint8_t>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    Patch(path, offset, b);
  }
  void Append(const std::string& path, size_t count) const {
    std::vector<uint8_t> f = datatest::ReadFileBytes(path);
    f.resize(f.size() + count, 0xAB);
    datatest::WriteFileBytes(path, f);
  }
  // Rewrites a slot through `change` and stores its hash again, so that the
  // damage reaches the checks behind the hash check.
  template <typename F>
  void ChangeSlot(int32_t slot, F&& change, bool fixHash = true) {
    std::vector<uint8_t> f = datatest::ReadFileBytes(DataPath());
    uint8_t* r = f.data() + SlotOffset(slot);
    change(r);
    if (fixHash) {
      TDataTable table(FEngine, Path());
      table.Open(Passwords(), false, true, false);
      StoreRecordHash(table.FieldDefinitions(), true, r, kPartsRecordLength);
      table.Close();
    }
    datatest::WriteFileBytes(DataPath(), f);
  }
  // The first blob block of slot `slot`.
  int32_t FirstBlock(int32_t slot) const {
    const std::vector<uint8_t> f = datatest::ReadFileBytes(DataPath());
    return GetInt32LE(f.data() + SlotOffset(slot) + kNotesField + 1);
  }

 private:
  datatest::TTableDir FDir;
  TDataEngine FEngine;
};

// The active records sorted by record ID (an optimize moves them to other
// slots), as a normal open reads them.
inline std::vector<TPartsValues> RecordsById(TPartsTable& t) {
  std::vector<TPartsValues> v;
  for (const auto& [slot, values] : t.ReadAll()) v.push_back(values);
  std::sort(v.begin(), v.end(), [](const TPartsValues& a, const TPartsValues& b) { return a.ID < b.ID; });
  return v;
}

// The names of the files in the table's folder.
inline std::set<std::string> FolderNames(const TPartsTable& t) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(t.Path()).parent_path()))
    names.insert(e.path().filename().string());
  return names;
}

}  // namespace qdb::mainttest
