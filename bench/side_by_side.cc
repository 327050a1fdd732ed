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
// forced index rebuild against REINDEX, optimize against VACUUM (and once
// more against a crash-safe VACUUM, journalled and synchronous). The verify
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
#include "engine/base/md5_digest.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/record/record_fields.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "bench/upgrade_bench.h"
#include "bench/engine_side.h"

namespace {

using namespace qdb;
using namespace qdb::bench;

constexpr int kRandomFinds = 100000;
constexpr int kRangeScans = 10000;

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
  // `settings`: pragmas run before the clock starts, on this connection only.
  double Statement(const std::string& table, const char* sql, std::string& first, const char* settings = nullptr) {
    sqlite3* db = Open(table);
    if (settings != nullptr) Exec(db, settings);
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
    // Optimize makes its copy durable before the crash-safe swap; the VACUUM
    // above, with journal_mode=OFF and synchronous=OFF, neither journals nor
    // waits for the disk. Here it does both, as a crash-safe VACUUM must.
    q = engine.Optimize("Items", copied);
    s = sqlite.Statement("Items", "VACUUM", answer, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    Row("optimize again / VACUUM, crash-safe", q, s,
        std::to_string(copied) + " copied; VACUUM with journal_mode=DELETE, synchronous=FULL");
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
