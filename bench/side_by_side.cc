// One workload on this engine and on SQLite in the same run, printed side by
// side: seconds for each and the ratio engine / SQLite per row. A table
// shaped like the Jobs database's items: JobID, ItemID, Description (text
// 60), DisplayOrder, two floats and a memo in about one record of ten;
// primary index on JobID, ItemID with 1000 items per job, secondary indexes
// on JobID, DisplayOrder and on Description without regard to case.
//
//   bench_side_by_side [--records N] [--large] [--dir PATH] [--cache-mb N]
//   (--large = 1,000,000 records; default 100,000; a folder given with --dir
//   keeps the tables afterwards; --cache-mb 0 runs the engine with its
//   default cache sizes)
//
// The engine opens its tables exclusively (buffers stay cached until the
// close) with caches of 64 MB per table by default, the budget SQLite gets.
// SQLite runs in one transaction with journal_mode=OFF and
// synchronous=OFF, the fastest settings that are safe for a single writer
// that does not crash. Not a test: it prints figures and checks nothing
// beyond the record counts.
//
// The maintenance rows run on the key-order table: verify (the table opened
// exclusively and read-only) against PRAGMA integrity_check, a repair with a
// forced index rebuild against REINDEX, optimize against VACUUM. The verify
// floor is what any verification of these files costs at least: reading the
// three files once from the page cache and the MD5 of every record image.
// The peak memory rows give, for verify, repair and optimize, the growth of
// the resident size over the run (engine and SQLite alike, TPeakMemory).
// The upgrade row (upgrade_bench.h) compares the upgrade of a "3.00" table of
// the same number of records with a fresh write of them plus the repair.
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/maintenance/optimize_table.h"
#include "engine/maintenance/repair_context.h"
#include "engine/maintenance/verify_repair.h"
#include "engine/cursor/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/cache/data_engine.h"
#include "engine/table/data_session.h"
#include "engine/base/md5_digest.h"
#include "engine/record/record_fields.h"
#include "bench/upgrade_bench.h"

namespace {

using namespace qdb;
using Clock = std::chrono::steady_clock;

constexpr int kItemsPerJob = 1000;
constexpr int kRandomFinds = 100000;
constexpr int kRangeScans = 10000;

struct TItem {
  int32_t Job, Item, Order;
  std::string Description;
  double Quantity, Rate;
  std::string Memo;  // empty in about nine records of ten
};

std::vector<TItem> MakeItems(int records) {
  static const char* words[] = {"Window", "door", "frame", "Roof", "tile", "floor", "joist", "brick", "wall",
                                "paint", "labour", "plaster", "beam", "steel", "glass", "timber"};
  std::mt19937 random(12345);
  std::vector<TItem> items;
  items.reserve(static_cast<size_t>(records));
  for (int i = 0; i < records; ++i) {
    TItem t;
    t.Job = i / kItemsPerJob + 1;
    t.Item = i % kItemsPerJob + 1;
    t.Order = static_cast<int32_t>(random() % 5000);
    for (int w = 0; w < 5; ++w) {
      if (w) t.Description += ' ';
      t.Description += words[random() % 16];
    }
    t.Description.resize(std::min<size_t>(t.Description.size(), 60));
    t.Quantity = static_cast<double>(random() % 1000) / 10.0;
    t.Rate = static_cast<double>(random() % 100000) / 100.0;
    if (random() % 10 == 0) t.Memo = std::string(200, 'm') + std::to_string(i);
    items.push_back(std::move(t));
  }
  return items;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- engine side ---------------------------------------------------------------------------

TTableCreateParams ItemsParams() {
  auto field = [](const char* name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
    TFieldDefinition d;
    d.FieldName = name;
    d.DataType = type;
    d.Length = length;
    d.SubType = subType;
    return d;
  };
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
    const int64_t total = int64_t{cacheMb} << 20;
    FEngine.Cache.MaxDataBufferSize = static_cast<int32_t>(total / 4);
    FEngine.Cache.MaxIndexBufferSize = static_cast<int32_t>(total / 2);
    FEngine.Cache.MaxBlobBufferSize = static_cast<int32_t>(total / 4);
    FEngine.Cache.MaxDataBufferCount = FEngine.Cache.MaxIndexBufferCount = FEngine.Cache.MaxBlobBufferCount = 1 << 20;
  }

  double Insert(const std::string& table, const std::vector<TItem>& items, const std::vector<size_t>& order) {
    FDirectory.CreateTable(table, ItemsParams());
    const auto start = Clock::now();
    TDataCursor cursor(FDirectory);
    Open(cursor, table);
    std::vector<uint8_t> r(static_cast<size_t>(cursor.RecordLength()));
    const TFieldDefinitions& f = cursor.Table().FieldDefinitions();
    for (size_t i : order) {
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

  double Scan(const std::string& table, const std::string& index, int64_t& rows) {
    const auto start = Clock::now();
    TDataCursor cursor(FDirectory);
    Open(cursor, table);
    cursor.SetIndexName(index);
    std::vector<uint8_t> r(static_cast<size_t>(cursor.RecordLength()));
    rows = 0;
    double sum = 0;
    const TFieldDefinition& rate = cursor.Table().FieldDefinitions()[5];
    while (cursor.GetNextRecord(r.data()) == 0) {
      double v = 0;
      std::memcpy(&v, r.data() + rate.Offset + 1, 8);
      sum += v;
      ++rows;
    }
    if (sum < 0) std::puts("");
    return Seconds(start);
  }

  double Finds(const std::string& table, const std::vector<std::pair<int32_t, int32_t>>& keys, int64_t& found) {
    const auto start = Clock::now();
    TDataCursor cursor(FDirectory);
    Open(cursor, table);
    std::vector<uint8_t> key(static_cast<size_t>(cursor.RecordLength())), r(key.size());
    const TFieldDefinitions& f = cursor.Table().FieldDefinitions();
    cursor.InitRecord(key.data());
    found = 0;
    for (const auto& [job, item] : keys) {
      PutFieldInt32(f[0], key.data(), job);
      PutFieldInt32(f[1], key.data(), item);
      if (cursor.FindKey(key.data(), 0, r.data())) ++found;
    }
    return Seconds(start);
  }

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
      cursor.SetRange(key.data(), 1, key.data(), 1);
      while (cursor.GetNextRecord(r.data()) == 0) ++rows;
    }
    return Seconds(start);
  }

  // Verify (read-only) or repair with every index rebuilt. Returns the seconds.
  double Repair(const std::string& table, bool verifyOnly, bool& result) {
    const auto start = Clock::now();
    TDataTable t(FEngine, FDir + "/" + table);
    t.Open({}, true, verifyOnly, false);
    TRepairContext context;
    TRepairOptions options;
    options.VerifyOnly = verifyOnly;
    options.ForceIndexRebuild = !verifyOnly;
    result = RepairTable(t, context, options);
    t.Close();
    return Seconds(start);
  }

  double Optimize(const std::string& table, int32_t& copied) {
    const auto start = Clock::now();
    TDataTable t(FEngine, FDir + "/" + table);
    t.Open({}, true);
    TOptimizeOptions options;
    options.SuppressBackups = true;
    copied = OptimizeTable(t, options);
    return Seconds(start);
  }

  // The verify floor: the seconds to read the three files once (from the
  // page cache: they are read once before) and to MD5 every record image.
  void Floor(const std::string& table, double& read, double& hash) {
    std::vector<uint8_t> chunk(1 << 20);
    const auto readAll = [&] {
      for (const char* ext : {".dat", ".idx", ".blb"}) {
        const int fd = ::open((FDir + "/" + table + ext).c_str(), O_RDONLY);
        if (fd < 0) continue;
        while (::read(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
      }
    };
    readAll();
    auto start = Clock::now();
    readAll();
    read = Seconds(start);
    TDataTable t(FEngine, FDir + "/" + table);
    t.Open({}, true, true);
    const int64_t header = t.DataFile().HeaderSize();
    const size_t length = static_cast<size_t>(t.RecordLength());
    t.Close();
    std::vector<uint8_t> data(std::filesystem::file_size(FDir + "/" + table + ".dat"));
    const int fd = ::open((FDir + "/" + table + ".dat").c_str(), O_RDONLY);
    if (fd < 0 || ::pread(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("read of the data file");
    ::close(fd);
    start = Clock::now();
    uint8_t sum = 0;
    for (size_t at = static_cast<size_t>(header); at + length <= data.size(); at += length)
      sum ^= MD5Digest(data.data() + at, length)[0];
    hash = Seconds(start);
    if (sum == 1) std::puts("");
  }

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

  std::string FDir;
  TDataEngine FEngine;
  TDataSession FSession{FEngine};
  TDataDirectory& FDirectory = FSession.OpenDirectory(FDir);
};

// ---- SQLite side ---------------------------------------------------------------------------

class TSqliteSide {
 public:
  explicit TSqliteSide(const std::string& dir) : FDir(dir) {}
  ~TSqliteSide() {
    for (sqlite3* db : FOpen) sqlite3_close(db);
  }

  double Insert(const std::string& table, const std::vector<TItem>& items, const std::vector<size_t>& order) {
    sqlite3* db = Open(table);
    Exec(db,
         "CREATE TABLE items(JobID INTEGER NOT NULL, ItemID INTEGER NOT NULL, Description TEXT, "
         "DisplayOrder INTEGER, Quantity REAL, Rate REAL, Notes TEXT, PRIMARY KEY(JobID, ItemID));"
         "CREATE INDEX ByJobOrder ON items(JobID, DisplayOrder);"
         "CREATE INDEX ByDescription ON items(Description COLLATE NOCASE);");
    const auto start = Clock::now();
    Exec(db, "BEGIN");
    sqlite3_stmt* s = Prepare(db, "INSERT INTO items VALUES(?,?,?,?,?,?,?)");
    for (size_t i : order) {
      const TItem& t = items[i];
      sqlite3_bind_int(s, 1, t.Job);
      sqlite3_bind_int(s, 2, t.Item);
      sqlite3_bind_text(s, 3, t.Description.data(), static_cast<int>(t.Description.size()), SQLITE_STATIC);
      sqlite3_bind_int(s, 4, t.Order);
      sqlite3_bind_double(s, 5, t.Quantity);
      sqlite3_bind_double(s, 6, t.Rate);
      if (t.Memo.empty()) sqlite3_bind_null(s, 7);
      else sqlite3_bind_text(s, 7, t.Memo.data(), static_cast<int>(t.Memo.size()), SQLITE_STATIC);
      if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec(db, "COMMIT");
    return Seconds(start);
  }

  double Query(const std::string& table, const char* sql, int64_t& rows) {
    sqlite3* db = Open(table);
    const auto start = Clock::now();
    sqlite3_stmt* s = Prepare(db, sql);
    rows = 0;
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      Read(s, sum);
      ++rows;
    }
    sqlite3_finalize(s);
    if (sum < 0) std::puts("");
    return Seconds(start);
  }

  double Finds(const std::string& table, const std::vector<std::pair<int32_t, int32_t>>& keys, int64_t& found) {
    sqlite3* db = Open(table);
    const auto start = Clock::now();
    sqlite3_stmt* s = Prepare(db, "SELECT * FROM items WHERE JobID=? AND ItemID=?");
    found = 0;
    double sum = 0;
    for (const auto& [job, item] : keys) {
      sqlite3_bind_int(s, 1, job);
      sqlite3_bind_int(s, 2, item);
      if (sqlite3_step(s) == SQLITE_ROW) {
        Read(s, sum);
        ++found;
      }
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return Seconds(start);
  }

  double Ranges(const std::string& table, const std::vector<int32_t>& jobs, int64_t& rows) {
    sqlite3* db = Open(table);
    const auto start = Clock::now();
    sqlite3_stmt* s = Prepare(db, "SELECT * FROM items WHERE JobID=? ORDER BY JobID, ItemID");
    rows = 0;
    double sum = 0;
    for (int32_t job : jobs) {
      sqlite3_bind_int(s, 1, job);
      while (sqlite3_step(s) == SQLITE_ROW) {
        Read(s, sum);
        ++rows;
      }
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return Seconds(start);
  }

  // One statement (PRAGMA integrity_check, REINDEX, VACUUM); `first`
  // receives the first column of the first row it returns.
  double Statement(const std::string& table, const char* sql, std::string& first) {
    sqlite3* db = Open(table);
    const auto start = Clock::now();
    sqlite3_stmt* s = Prepare(db, sql);
    first.clear();
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      if (first.empty() && sqlite3_column_text(s, 0) != nullptr)
        first = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_finalize(s);
    return Seconds(start);
  }

  uint64_t FileSize(const std::string& table) {
    std::error_code ec;
    const auto s = std::filesystem::file_size(Path(table), ec);
    return ec ? 0 : s;
  }

 private:
  std::string Path(const std::string& table) const { return FDir + "/" + table + ".sqlite"; }
  sqlite3* Open(const std::string& table) {
    sqlite3* db = nullptr;
    if (sqlite3_open(Path(table).c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    FOpen.push_back(db);
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;");
    return db;
  }
  static void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "sqlite error";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  static sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    return s;
  }
  // Every column but the memo, as the engine reads the whole record image.
  static void Read(sqlite3_stmt* s, double& sum) {
    sum += sqlite3_column_int(s, 0) + sqlite3_column_int(s, 1) + sqlite3_column_int(s, 3);
    sum += static_cast<double>(sqlite3_column_bytes(s, 2)) + sqlite3_column_double(s, 4) + sqlite3_column_double(s, 5);
  }

  std::string FDir;
  std::vector<sqlite3*> FOpen;
};

// Peak resident memory of one operation: the freed heap is handed back to the
// system first, then /proc/self/clear_refs "5" resets the high-water mark
// VmHWM to the resident size; the peak is VmHWM afterwards minus that size.
class TPeakMemory {
 public:
  void Start() {
    ::malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    FBase = Status("VmRSS:");
  }
  double PeakMB() const { return static_cast<double>(std::max<int64_t>(Status("VmHWM:") - FBase, 0)) / 1024.0; }

 private:
  // A field of /proc/self/status in kB.
  static int64_t Status(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    int64_t value = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, field, std::strlen(field)) == 0) value = std::atoll(line + std::strlen(field));
    std::fclose(f);
    return value;
  }
  int64_t FBase = 0;
};

void Row(const char* name, double qdb, double sqlite, const std::string& note = {}) {
  std::printf("%-44s %10.3f %10.3f %8.2f  %s\n", name, qdb, sqlite, sqlite > 0 ? qdb / sqlite : 0.0, note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int records = 100000;
  std::string dir;
  bool keep = false;
  int cacheMb = 64;  // the budget SQLite gets below (cache_size=-65536)
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--large") records = 1000000;
    else if (a == "--cache-mb" && i + 1 < argc) cacheMb = std::atoi(argv[++i]);
    else if (a == "--records" && i + 1 < argc) records = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
      keep = true;
    }
  }
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qdb_side_by_side_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    dir = pattern;
  }
  try {
    const std::vector<TItem> items = MakeItems(records);
    std::vector<size_t> keyOrder(items.size()), randomOrder(items.size());
    for (size_t i = 0; i < items.size(); ++i) keyOrder[i] = randomOrder[i] = i;
    std::mt19937 random(777);
    std::shuffle(randomOrder.begin(), randomOrder.end(), random);
    std::vector<std::pair<int32_t, int32_t>> keys;
    for (int i = 0; i < kRandomFinds; ++i) {
      const TItem& t = items[random() % items.size()];
      keys.emplace_back(t.Job, t.Item);
    }
    const int32_t jobs = (records + kItemsPerJob - 1) / kItemsPerJob;
    std::vector<int32_t> rangeJobs;
    for (int i = 0; i < kRangeScans; ++i) rangeJobs.push_back(static_cast<int32_t>(random() % jobs) + 1);

    std::printf("Side by side, %d records (%d items per job), folder %s\n", records, kItemsPerJob, dir.c_str());
    if (cacheMb > 0)
      std::printf("Engine: tables opened exclusively (cache written at close), caches of %d MB per table "
                  "(data 1/4, index 1/2, blob 1/4).\n", cacheMb);
    else
      std::printf("Engine: tables opened exclusively (cache written at close), default cache sizes.\n");
    std::printf("SQLite %s: one transaction per load, journal_mode=OFF, synchronous=OFF, cache_size=64 MB.\n\n",
                sqlite3_libversion());
    std::printf("%-44s %10s %10s %8s\n", "operation", "engine s", "SQLite s", "ratio");
    TEngineSide engine(dir, cacheMb);
    TSqliteSide sqlite(dir);
    int64_t a = 0, b = 0;
    Row("bulk insert in key order", engine.Insert("Items", items, keyOrder), sqlite.Insert("Items", items, keyOrder));
    Row("bulk insert in random order", engine.Insert("Shuffled", items, randomOrder),
        sqlite.Insert("Shuffled", items, randomOrder));
    double q = engine.Scan("Items", "", a), s = sqlite.Query("Items", "SELECT * FROM items ORDER BY JobID, ItemID", b);
    Row("full scan, primary order", q, s, std::to_string(a) + " / " + std::to_string(b) + " rows");
    q = engine.Scan("Items", "ByDescription", a);
    s = sqlite.Query("Items", "SELECT * FROM items ORDER BY Description COLLATE NOCASE", b);
    Row("full scan, Description order", q, s, std::to_string(a) + " / " + std::to_string(b) + " rows");
    q = engine.Finds("Items", keys, a);
    s = sqlite.Finds("Items", keys, b);
    Row("100,000 random finds by key", q, s, std::to_string(a) + " / " + std::to_string(b) + " found");
    q = engine.Ranges("Items", rangeJobs, a);
    s = sqlite.Ranges("Items", rangeJobs, b);
    Row("10,000 range scans, all items of one job", q, s, std::to_string(a) + " / " + std::to_string(b) + " rows");
    const double mq = static_cast<double>(engine.FileSize("Items")) / 1048576.0;
    const double ms = static_cast<double>(sqlite.FileSize("Items")) / 1048576.0;
    std::printf("%-44s %9.1fM %9.1fM %8.2f\n", "file size (key-order table)", mq, ms, ms > 0 ? mq / ms : 0.0);
    const double rq = static_cast<double>(engine.FileSize("Shuffled")) / 1048576.0;
    const double rs = static_cast<double>(sqlite.FileSize("Shuffled")) / 1048576.0;
    std::printf("%-44s %9.1fM %9.1fM %8.2f\n", "file size (random-order table)", rq, rs, rs > 0 ? rq / rs : 0.0);

    std::string answer;
    bool sound = false;
    TPeakMemory peak;
    double memory[3][2] = {};  // verify, repair, optimize: engine, SQLite
    peak.Start();
    const double verify = engine.Repair("Items", true, sound);
    memory[0][0] = peak.PeakMB();
    peak.Start();
    s = sqlite.Statement("Items", "PRAGMA integrity_check", answer);
    memory[0][1] = peak.PeakMB();
    Row("verify / PRAGMA integrity_check", verify, s, std::string(sound ? "sound" : "FINDINGS") + " / " + answer);
    double read = 0, hash = 0;
    engine.Floor("Items", read, hash);
    std::printf("%-44s %10.3f %10s %8.2f  read %.3f s + MD5 %.3f s\n", "verify floor (verify / floor)", read + hash,
                "", verify / (read + hash), read, hash);
    peak.Start();
    q = engine.Repair("Items", false, sound);
    memory[1][0] = peak.PeakMB();
    peak.Start();
    s = sqlite.Statement("Items", "REINDEX items", answer);
    memory[1][1] = peak.PeakMB();
    Row("repair, forced index rebuild / REINDEX", q, s, sound ? "sound" : "FINDINGS");
    int32_t copied = 0;
    peak.Start();
    q = engine.Optimize("Items", copied);
    memory[2][0] = peak.PeakMB();
    peak.Start();
    s = sqlite.Statement("Items", "VACUUM", answer);
    memory[2][1] = peak.PeakMB();
    Row("optimize / VACUUM", q, s, std::to_string(copied) + " copied");
    const char* memoryRows[3] = {"peak memory MB, verify / integrity_check", "peak memory MB, repair / REINDEX",
                                 "peak memory MB, optimize / VACUUM"};
    for (int i = 0; i < 3; ++i)
      Row(memoryRows[i], memory[i][0], memory[i][1], "resident growth over the run (VmHWM after clear_refs)");
    q = engine.Repair("Items", true, sound);
    std::printf("%-44s %10.3f %10s %8s  %s\n", "verify after optimize", q, "", "", sound ? "sound" : "FINDINGS");
    TDataEngine upgradeEngine;
    const upgradebench::TUpgradeTimes up = upgradebench::Run(upgradeEngine, dir, records);
    std::printf("%-44s %10.3f %10s %8.2f  fresh insert %.3f s + repair %.3f s; %s\n",
                "upgrade \"3.00\" table (upgrade / fresh + repair)", up.Upgrade, "",
                up.Upgrade / (up.FreshInsert + up.Repair), up.FreshInsert, up.Repair, up.Sound ? "sound" : "FINDINGS");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    std::error_code ec;
    if (!keep) std::filesystem::remove_all(dir, ec);
    return 1;
  }
  std::error_code ec;
  if (!keep) std::filesystem::remove_all(dir, ec);
  return 0;
}
