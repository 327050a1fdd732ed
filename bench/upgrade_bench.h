// The upgrade row of bench_side_by_side: a "3.00" table of N records (the
// older-format writer of the upgrade tests; a memo in one record of ten)
// upgraded in place, against what the engine needs to write the same records
// into a fresh "4.00" table plus the closing repair the upgrade runs. Each
// repetition starts from a freshly written "3.00" table and no fresh table.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/upgrade/upgrade_table.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/record/record_fields.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/table/data_table.h"
#include "tests/engine/maintenance/upgrade/older_table_writer.h"

namespace upgradebench {

using namespace qdb;

// Times are in seconds. Sound is the result of the final verification of the upgraded table, not
// of the repair of the fresh one.
struct TUpgradeTimes {
  double Upgrade = 0;
  double FreshInsert = 0;
  double Repair = 0;
  bool Sound = false;
};

// Builds the same rows for the same count, so runs are comparable. Row i = 10 gets ID 11, Code
// C10, Price 1250, Made 731010 and a memo of 202 characters.
inline std::vector<upgradetest::TOldRow> Rows(int records) {
  std::vector<upgradetest::TOldRow> rows(static_cast<size_t>(records));
  for (int i = 0; i < records; ++i) {
    upgradetest::TOldRow& r = rows[static_cast<size_t>(i)];
    r.RecordID = r.ID = i + 1;
    std::string code = std::to_string(i);
    code.insert(code.begin(), 'C');
    r.Code = std::move(code);
    if (i % 10 == 0) r.Notes = std::string(200, 'm') + std::to_string(i);
    // Widened to 64 bits before the multiplication, because the product passes the 32-bit range
    // from i = 17179870 on.
    r.Price = int64_t{i} * 125;
    r.Made = 731000 + i % 1000;
    r.Hash = i;
  }
  return rows;
}

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fresh table: the upgraded table's definitions, the same records.
inline double InsertFresh(TDataEngine& engine, const std::string& path, const TDataTable& model,
                          const std::vector<upgradetest::TOldRow>& rows) {
  TTableCreateParams p;
  p.Fields = model.FieldDefinitions();
  p.BlobBlockSize = 64;
  TIndexDefinition byCode;
  byCode.IndexName = "ByCode";
  byCode.KeyCaseInsensitive = true;
  // Stores field 2, which is Code counted from 1, in the first key position and leaves
  // KeyFieldCount at 1.
  byCode.KeyFields[byCode.KeyFieldCount++] = 2;
  p.SecondaryIndexes = {byCode};
  p.TextIndexFields = {3};
  // The clock starts once the definitions are ready and stops after Close, so creating the table
  // and any writing left to the close are included.
  const auto start = std::chrono::steady_clock::now();
  TDataTable(engine, path).Create(p);
  TDataTable table(engine, path);
  table.Open({}, true);
  const TFieldDefinitions& f = table.FieldDefinitions();
  std::vector<uint8_t> record(table.RecordLength());
  for (const upgradetest::TOldRow& row : rows) {
    table.InitRecord(record.data());
    PutFieldInt32(f[0], record.data(), row.ID);
    // Code, Made and Hash are dereferenced without a test because Rows sets them in every row;
    // only Notes may be empty.
    PutFieldText(f[1], record.data(), *row.Code);
    PutFieldInt32(f[4], record.data(), *row.Made);
    PutFieldInt32(f[5], record.data(), *row.Hash);
    // A new object for each record, so no blob state passes from a row with a memo to one without.
    TCursorBlobs blobs(table);
    if (row.Notes) {
      blobs.OpenBlob(3, record.data(), kBlobOpenReadWrite);
      blobs.PutBlob(3, record.data(), 0, static_cast<int32_t>(row.Notes->size()), row.Notes->data());
    }
    table.InsertRecord(record.data(), &blobs);
  }
  table.Close();
  return Seconds(start);
}

inline double Repair(TDataDirectory& directory, const std::string& name, bool& sound,
                     const TRepairContext::TSteppedProgressSink& progress = {}) {
  const auto start = std::chrono::steady_clock::now();
  TRepairContext context;
  context.OnSteppedProgress = progress;
  TRepairOptions options;
  options.FixBlobSignatures = true;
  TDataTable& table = directory.OpenTable(name, true, false, false);
  sound = RepairTable(table, context, options);
  directory.CloseTable(table);
  return Seconds(start);
}

// The "3.00" table the upgrade row starts from, N records.
inline upgradetest::TOldTable OldTable(int records) {
  upgradetest::TOldTable oldTable;
  oldTable.Version = 5;
  oldTable.MadeMinimum = "2000-01-02";
  oldTable.MadeDefault = "CURRENT_DATE";
  oldTable.Rows = Rows(records);
  return oldTable;
}

// Removes every file of the tables named (the files "NAME.*" of the folder).
inline void RemoveTables(const std::string& dir, const std::vector<std::string>& names) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    for (const std::string& name : names)
      if (entry.is_regular_file() && file.compare(0, name.size() + 1, name + ".") == 0)
        std::filesystem::remove(entry.path());
  }
}

// One repetition: the "3.00" table written afresh (untimed), upgraded in
// place, then the fresh table and its repair. `progress` hears the steps of
// the upgrade and of the repair.
inline TUpgradeTimes Run(TDataEngine& engine, const std::string& dir, const upgradetest::TOldTable& oldTable,
                         const TRepairContext::TSteppedProgressSink& progress = {}) {
  TUpgradeTimes times;
  RemoveTables(dir, {"Goods3", "GoodsFresh"});
  upgradetest::TOlderTableWriter(oldTable).Write(dir + "/Goods3");
  TDataSession session(engine);
  TDataDirectory& directory = session.OpenDirectory(dir);
  TRepairContext context;
  context.OnSteppedProgress = progress;
  auto start = std::chrono::steady_clock::now();
  UpgradeTable(directory, "Goods3", context);
  times.Upgrade = Seconds(start);

  TDataTable model(engine, dir + "/Goods3");
  model.Open({}, true);
  times.FreshInsert = InsertFresh(engine, dir + "/GoodsFresh", model, oldTable.Rows);
  model.Close();
  bool repaired = false;
  times.Repair = Repair(directory, "GoodsFresh", repaired, progress);
  // The upgraded table verifies clean.
  TRepairContext verify;
  TRepairOptions verifyOnly;
  verifyOnly.VerifyOnly = true;
  TDataTable& table = directory.OpenTable("Goods3", true, true, false);
  times.Sound = RepairTable(table, verify, verifyOnly);
  directory.CloseTable(table);
  return times;
}

// The fastest of `runs` repetitions of each of the three times; sound when
// every repetition's upgraded table verified clean.
inline TUpgradeTimes Fastest(int runs, TDataEngine& engine, const std::string& dir,
                             const upgradetest::TOldTable& oldTable,
                             const TRepairContext::TSteppedProgressSink& progress = {}) {
  TUpgradeTimes best;
  best.Sound = true;
  for (int i = 0; i < runs; ++i) {
    const TUpgradeTimes t = Run(engine, dir, oldTable, progress);
    best.Upgrade = i == 0 ? t.Upgrade : std::min(best.Upgrade, t.Upgrade);
    best.FreshInsert = i == 0 ? t.FreshInsert : std::min(best.FreshInsert, t.FreshInsert);
    best.Repair = i == 0 ? t.Repair : std::min(best.Repair, t.Repair);
    best.Sound = best.Sound && t.Sound;
  }
  return best;
}

}  // namespace upgradebench
