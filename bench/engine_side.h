// The engine's half of the side-by-side workload: the items table, its
// records and the loads and scans run on it. bench_side_by_side runs it beside
// SQLite; bench_engine_rows runs one of its operations alone.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/md5_digest.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/record/record_fields.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace qdb::bench {

using Clock = std::chrono::steady_clock;

// Generates a repeatable items table and times the engine's loads, scans, lookups, repair and
// optimize on it. MakeItems supplies the rows and ItemsParams the table definition; TEngineSide
// keeps one engine, session and directory that its operations share. Insert has to run first for a
// table name, because it creates the table the other methods open. The record operations go
// through a cursor on the directory, while repair, optimize and the floor measurement open the
// table by its path. The timings include opening the table.
constexpr int kItemsPerJob = 1000;

// Jobs and items count from 1. Order lies in 0 to 4999, Quantity in 0 to 99.9 by tenths and Rate
// in 0 to 999.99 by hundredths, so no number is negative.
struct TItem {
  int32_t Job, Item, Order;
  std::string Description;
  double Quantity, Rate;
  std::string Memo;  // empty in about nine records of ten
};

// The fixed seed and the constant number of draws per record make row i the same in every run and
// for every table size: a run of 1000 records loads exactly the first 1000 of a larger one.
inline std::vector<TItem> MakeItems(int records) {
  static const char* words[] = {"Window", "door", "frame", "Roof", "tile", "floor", "joist", "brick", "wall",
                                "paint", "labour", "plaster", "beam", "steel", "glass", "timber"};
  std::mt19937 random(12345);
  std::vector<TItem> items;
  items.reserve(static_cast<size_t>(records));
  for (int i = 0; i < records; ++i) {
    TItem t;
    // The record number splits into a unique pair, which the unique primary index needs: record
    // 2345 becomes job 3, item 346.
    t.Job = i / kItemsPerJob + 1;
    t.Item = i % kItemsPerJob + 1;
    t.Order = static_cast<int32_t>(random() % 5000);
    for (int w = 0; w < 5; ++w) {
      if (w) t.Description += ' ';
      t.Description += words[random() % 16];
    }
    // Keeps the text within the 60 characters of the Description field. Five words of at most
    // seven letters and four spaces make 39, so this cuts only once longer words are added.
    t.Description.resize(std::min<size_t>(t.Description.size(), 60));
    t.Quantity = static_cast<double>(random() % 1000) / 10.0;
    t.Rate = static_cast<double>(random() % 100000) / 100.0;
    // The draw is made whether or not a memo follows. The record number at the end makes each memo
    // different: record 1234 gets 204 bytes.
    if (random() % 10 == 0) t.Memo = std::string(200, 'm') + std::to_string(i);
    items.push_back(std::move(t));
  }
  return items;
}

// The steady clock never goes back, so a change of the system time during a run cannot distort a
// figure.
inline double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- engine side ---------------------------------------------------------------------------

inline TTableCreateParams ItemsParams() {
  auto field = [](const char* name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
    TFieldDefinition d;
    d.FieldName = name;
    d.DataType = type;
    d.Length = length;
    d.SubType = subType;
    return d;
  };
  // Key fields are numbered from 1 in the order of the field list, so {1, 4} means JobID and
  // DisplayOrder.
  auto index = [](const char* name, std::vector<uint16_t> fields, bool unique, bool caseInsensitive) {
    TIndexDefinition d;
    d.IndexName = name;
    d.KeyUnique = unique;
    d.KeyCaseInsensitive = caseInsensitive;
    for (uint16_t f : fields) d.KeyFields[d.KeyFieldCount++] = f;
    return d;
  };
  TTableCreateParams p;
  p.Fields = {field("JobID", kFieldTypeInteger),          field("ItemID", kFieldTypeInteger),
              field("Description", kFieldTypeVarChar, 60), field("DisplayOrder", kFieldTypeInteger),
              field("Quantity", kFieldTypeFloat),         field("Rate", kFieldTypeFloat),
              field("Notes", kFieldTypeBlob, 0, kSubTypeMemo)};
  // Only the JobID and ItemID pair is unique. DisplayOrder can repeat within a job and
  // descriptions can repeat anywhere, so a unique secondary index could refuse rows. ByDescription
  // ignores case because the word list mixes "Window" with "door".
  p.PrimaryIndex = index("", {1, 2}, true, false);
  p.SecondaryIndexes = {index("ByJobOrder", {1, 4}, false, false), index("ByDescription", {3}, false, true)};
  return p;
}

class TEngineSide {
 public:
  // cacheMb > 0: each table's caches get that budget, a quarter for the data
  // file, half for the index file and a quarter for the blob file (the
  // buffer counts no longer limit them); 0 keeps the engine's defaults.
  TEngineSide(const std::string& dir, int cacheMb) : FDir(dir) {
    if (cacheMb <= 0) return;
    // The shift is done in 64 bits, since 2048 << 20 no longer fits a 32-bit int. With 64 MB the
    // data, index and blob files get 16, 32 and 16 MB.
    const int64_t total = int64_t{cacheMb} << 20;
    FEngine.Cache.MaxDataBufferSize = static_cast<int32_t>(total / 4);
    FEngine.Cache.MaxIndexBufferSize = static_cast<int32_t>(total / 2);
    FEngine.Cache.MaxBlobBufferSize = static_cast<int32_t>(total / 4);
    FEngine.Cache.MaxDataBufferCount = FEngine.Cache.MaxIndexBufferCount = FEngine.Cache.MaxBlobBufferCount = 1 << 20;
  }

  // `tick` (when set) hears the count of records appended every 65,536.
  double Insert(const std::string& table, const std::vector<TItem>& items, const std::vector<size_t>& order,
                const std::function<void(size_t)>& tick = {}) {
    FDirectory.CreateTable(table, ItemsParams());
    const auto start = Clock::now();
    TDataCursor cursor(FDirectory);
    Open(cursor, table);
    std::vector<uint8_t> r(static_cast<size_t>(cursor.RecordLength()));
    const TFieldDefinitions& f = cursor.Table().FieldDefinitions();
    size_t done = 0;
    for (size_t i : order) {
      if ((++done & 0xFFFF) == 0 && tick) tick(done);
      const TItem& t = items[i];
      cursor.InitRecord(r.data());
      PutFieldInt32(f[0], r.data(), t.Job);
      PutFieldInt32(f[1], r.data(), t.Item);
      PutFieldText(f[2], r.data(), t.Description);
      PutFieldInt32(f[3], r.data(), t.Order);
      PutFieldValue(f[4], r.data(), &t.Quantity, 8);
      PutFieldValue(f[5], r.data(), &t.Rate, 8);
      if (!t.Memo.empty()) {
        cursor.Blobs().OpenBlob(7, r.data(), kBlobOpenReadWrite);
        cursor.Blobs().PutBlob(7, r.data(), 0, static_cast<int32_t>(t.Memo.size()), t.Memo.data());
      }
      cursor.AppendRecord(r.data());
    }
    cursor.CloseCursor();  // an exclusive table writes its cache at the close
    return Seconds(start);
  }

  // Walks the whole table in the order of `index` and reads Rate from every row, so that the
  // record's bytes are really used. The caller gets the row count to compare with what was loaded.
  double Scan(const std::string& table, const std::string& index, int64_t& rows) {
    const auto start = Clock::now();
    TDataCursor cursor(FDirectory);
    Open(cursor, table);
    cursor.SetIndexName(index);
    std::vector<uint8_t> r(static_cast<size_t>(cursor.RecordLength()));
    rows = 0;
    double sum = 0;
    const TFieldDefinition& rate = cursor.Table().FieldDefinitions()[5];
    // Zero means a row was read; any other result ends the scan.
    while (cursor.GetNextRecord(r.data()) == 0) {
      double v = 0;
      // The value starts one byte after the field's offset. It is copied because a double there
      // need not be aligned.
      std::memcpy(&v, r.data() + rate.Offset + 1, 8);
      sum += v;
      ++rows;
    }
    // Rates are never negative, so this prints nothing; the test uses the sum and so keeps the
    // compiler from dropping the reads.
    if (sum < 0) std::puts("");
    return Seconds(start);
  }

  // Looks up each job and item pair in the order the cursor opens with, and counts the hits in
  // `found`; keys that do not exist are allowed and just not counted.
  double Finds(const std::string& table, const std::vector<std::pair<int32_t, int32_t>>& keys, int64_t& found) {
    const auto start = Clock::now();
    TDataCursor cursor(FDirectory);
    Open(cursor, table);
    std::vector<uint8_t> key(static_cast<size_t>(cursor.RecordLength())), r(key.size());
    const TFieldDefinitions& f = cursor.Table().FieldDefinitions();
    // Once is enough here: every lookup overwrites the same two fields and touches no other.
    cursor.InitRecord(key.data());
    found = 0;
    for (const auto& [job, item] : keys) {
      PutFieldInt32(f[0], key.data(), job);
      PutFieldInt32(f[1], key.data(), item);
      if (cursor.FindKey(key.data(), 0, r.data())) ++found;
    }
    return Seconds(start);
  }

  // Counts the rows of each listed job. A full job gives 1000 rows, so jobs 1 and 3 of a table of
  // 100000 records give 2000; a job listed twice counts twice.
  double Ranges(const std::string& table, const std::vector<int32_t>& jobs, int64_t& rows) {
    const auto start = Clock::now();
    TDataCursor cursor(FDirectory);
    Open(cursor, table);
    std::vector<uint8_t> key(static_cast<size_t>(cursor.RecordLength())), r(key.size());
    const TFieldDefinitions& f = cursor.Table().FieldDefinitions();
    cursor.InitRecord(key.data());
    rows = 0;
    for (int32_t job : jobs) {
      PutFieldInt32(f[0], key.data(), job);
      // The same record serves as both ends, limited to its first field, so the range holds every
      // item of that job. It must be set again after each change of the key.
      cursor.SetRange(key.data(), 1, key.data(), 1);
      while (cursor.GetNextRecord(r.data()) == 0) ++rows;
    }
    return Seconds(start);
  }

  // Removes the table's files (a load starts on no table).
  void Drop(const std::string& table) {
    if (std::filesystem::exists(FDir + "/" + table + ".dat")) FDirectory.DeleteTable(table);
  }

  // Verify (read-only) or repair with every index rebuilt. Returns the seconds.
  // `progress` (when set) hears the run's steps and percentages.
  double Repair(const std::string& table, bool verifyOnly, bool& result,
                const TRepairContext::TSteppedProgressSink& progress = {}) {
    const auto start = Clock::now();
    TDataTable t(FEngine, FDir + "/" + table);
    t.Open({}, true, verifyOnly, false);
    TRepairContext context;
    context.OnSteppedProgress = progress;
    TRepairOptions options;
    options.VerifyOnly = verifyOnly;
    options.ForceIndexRebuild = !verifyOnly;
    result = RepairTable(t, context, options);
    t.Close();
    return Seconds(start);
  }

  // The caches of one table at their budgets, in bytes.
  int64_t CacheBudget() const {
    return int64_t{FEngine.Cache.MaxDataBufferSize} + FEngine.Cache.MaxIndexBufferSize + FEngine.Cache.MaxBlobBufferSize;
  }

  // The sort budget of the index rebuilds (repair and optimize).
  static int64_t SortBudget() { return kDefaultSortMemory; }

  double Optimize(const std::string& table, int32_t& copied, const std::function<void(uint16_t)>& progress = {}) {
    const auto start = Clock::now();
    TDataTable t(FEngine, FDir + "/" + table);
    t.Open({}, true);
    TOptimizeOptions options;
    options.OnProgress = progress;
    options.SuppressBackups = true;
    copied = OptimizeTable(t, options);
    return Seconds(start);
  }

  // The verify floor: the seconds to read the three files once (from the
  // page cache: they are read once before) and to MD5 every record image.
  void Floor(const std::string& table, double& read, double& hash) {
    std::vector<uint8_t> chunk(1 << 20);
    // Reads the files in 1 MB pieces and discards them. A file that cannot be opened is passed
    // over, so a table need not have all three.
    const auto readAll = [&] {
      for (const char* ext : {".dat", ".idx", ".blb"}) {
        const int fd = ::open((FDir + "/" + table + ext).c_str(), O_RDONLY);
        if (fd < 0) continue;
        while (::read(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
      }
    };
    // This first pass is not timed; it brings the files into the page cache so the second measures
    // reading without the disk.
    readAll();
    auto start = Clock::now();
    readAll();
    read = Seconds(start);
    // The table is opened only to learn where the records start and how long they are, and is
    // closed again before the file is read directly.
    TDataTable t(FEngine, FDir + "/" + table);
    t.Open({}, true, true);
    const int64_t header = t.DataFile().HeaderSize();
    const size_t length = static_cast<size_t>(t.RecordLength());
    t.Close();
    // The whole data file is in memory before the clock starts, so the hash time contains no
    // reading.
    std::vector<uint8_t> data(std::filesystem::file_size(FDir + "/" + table + ".dat"));
    const int fd = ::open((FDir + "/" + table + ".dat").c_str(), O_RDONLY);
    if (fd < 0 || ::pread(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("read of the data file");
    ::close(fd);
    start = Clock::now();
    uint8_t sum = 0;
    // Stops before a partial record at the end: with a header of 512, records of 100 and a file of
    // 762 bytes, those at 512 and 612 are hashed and the rest is left.
    for (size_t at = static_cast<size_t>(header); at + length <= data.size(); at += length)
      sum ^= MD5Digest(data.data() + at, length)[0];
    hash = Seconds(start);
    // Uses the combined digest bytes, so the hashing cannot be optimized away.
    if (sum == 1) std::puts("");
  }

  // Adds up the bytes of the table's three files; one whose size cannot be read counts as zero
  // instead of throwing.
  uint64_t FileSize(const std::string& table) {
    uint64_t size = 0;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      std::error_code ec;
      const auto s = std::filesystem::file_size(FDir + "/" + table + ext, ec);
      if (!ec) size += s;
    }
    return size;
  }

 private:
  void Open(TDataCursor& cursor, const std::string& table) {
    TCursorOpenOptions options;
    options.Exclusive = true;
    cursor.OpenCursor(table, options);
  }

  // The order of these members matters: the session is built on the engine and the directory is
  // opened from the session with FDir, so each must be declared after what it uses.
  std::string FDir;
  TDataEngine FEngine;
  TDataSession FSession{FEngine};
  TDataDirectory& FDirectory = FSession.OpenDirectory(FDir);
};

}  // namespace qdb::bench
