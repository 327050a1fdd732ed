// One workload on this engine and on SQLite in the same run, printed side by
// side: seconds for each and the ratio engine / SQLite per row. A table
// shaped like the Jobs database's items: JobID, ItemID, Description (text
// 60), DisplayOrder, two floats and a memo in about one record of ten;
// primary index on JobID, ItemID with 1000 items per job, secondary indexes
// on JobID, DisplayOrder and on Description without regard to case.
//
//   bench_side_by_side [--records N[,N...]] [--large] [--runs N] [--dir PATH]
//                      [--cache-mb N] [--save FILE] [--progress]
//   bench_side_by_side --growth FILE [FILE...]
//   (--large = 1,000,000 records; default 100,000; several sizes run one
//   after the other and end with the growth of every row between them;
//   --runs: each timed row is the fastest of N runs, default 3; a folder
//   given with --dir keeps the tables afterwards; --cache-mb 0 runs the
//   engine with its default cache sizes; --save appends the rows to FILE for
//   a later --growth, which prints the growth between the sizes saved; the
//   progress of the long steps goes to stderr from 1,000,000 records on, or
//   always with --progress)
//
// Each timed row is the fastest of its runs, engine and SQLite taking turns.
// A row that changes its table (a load, the repair, optimize) starts every
// run on the same files: a load on no table, the others on a copy of the
// table made before the first run and put back before each further one (the
// copy is not timed). The peak memory rows give the largest of the runs.
// Before anything is written the free space of the folder is checked
// against an estimate of what the run writes.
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
// The peak memory rows give, for verify, repair, optimize and the two loads,
// the growth of the resident size over the run (engine and SQLite alike,
// TPeakMemory).
// The upgrade row (upgrade_bench.h) compares the upgrade of a "3.00" table of
// the same number of records with a fresh write of them plus the repair.
// After the table, the process's peak resident size (getrusage ru_maxrss)
// before the upgrade row, beside what the program itself holds (the records
// it loads, their orders and keys) and the engine's caches plus the sort
// budget and SQLite's cache.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_report.h"
#include "bench/engine_side.h"
#include "bench/sqlite_side.h"
#include "bench/upgrade_bench.h"

namespace {

using namespace qdb;
using namespace qdb::bench;

constexpr int kRandomFinds = 100000;
constexpr int kRangeScans = 10000;
constexpr double kSqliteCacheMB = 64;  // cache_size=-65536 on every connection

struct TOptions {
  std::vector<int> Sizes;
  int Runs = 3;
  std::string Dir;   // empty: a fresh temporary folder, removed afterwards
  int CacheMb = 64;  // the budget SQLite gets (cache_size=-65536)
  std::string Save;
  bool Progress = false;
};

// The rows of one size, printed as they come and kept.
class TTable {
 public:
  explicit TTable(int64_t records) { FResults.Records = records; }
  void Row(const char* name, double engine, double sqlite, const std::string& note = {}) {
    PrintRow(name, engine, sqlite, note);
    FResults.Rows.push_back({name, engine, sqlite});
  }
  // A row without a SQLite side and a ratio of its own (none when 0).
  void Own(const char* name, double engine, double ratio, const std::string& note) {
    if (ratio > 0) std::printf("%-44s %10.3f %10s %8.2f  %s\n", name, engine, "", ratio, note.c_str());
    else std::printf("%-44s %10.3f %10s %8s  %s\n", name, engine, "", "", note.c_str());
    std::fflush(stdout);
    FResults.Rows.push_back({name, engine, 0});
  }
  void Size(const char* name, double engineMB, double sqliteMB) {
    std::printf("%-44s %9.1fM %9.1fM %8.2f\n", name, engineMB, sqliteMB, sqliteMB > 0 ? engineMB / sqliteMB : 0.0);
    std::fflush(stdout);
    FResults.Rows.push_back({name, engineMB, sqliteMB});
  }
  const TSizeResults& Results() const { return FResults; }

 private:
  TSizeResults FResults;
};

// The fastest of `runs` turns of an engine and a SQLite operation; `before`
// prepares every turn after the first (untimed).
std::pair<double, double> Turns(int runs, const std::function<double()>& engine,
                                const std::function<double()>& sqlite, const std::function<void()>& before = {}) {
  double e = std::numeric_limits<double>::max(), s = e;
  for (int i = 0; i < runs; ++i) {
    if (i > 0 && before) before();
    e = std::min(e, engine());
    s = std::min(s, sqlite());
  }
  return {e, s};
}

std::string Counts(int64_t a, int64_t b, const char* what) {
  return std::to_string(a) + " / " + std::to_string(b) + " " + what;
}

TSizeResults RunSize(int records, const TOptions& o, const std::string& dir) {
  TProgress progress(o.Progress || records >= 1000000);
  TPeakMemory peak;
  progress.Step("making the records");
  std::vector<TItem> items = MakeItems(records);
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
  // What the process holds before the first row: the records, their orders
  // and keys, the libraries (and what earlier sizes of the run left).
  ::malloc_trim(0);
  const double residentMB = static_cast<double>(ProcStatusKb("VmRSS:")) / 1024.0;

  TEngineSide engine(dir, o.CacheMb);
  TSqliteSide sqlite(dir);
  const double cacheMB = static_cast<double>(engine.CacheBudget()) / 1048576.0;
  const double sortMB = static_cast<double>(TEngineSide::SortBudget()) / 1048576.0;

  std::printf("Side by side, %d records (%d items per job), folder %s\n", records, kItemsPerJob, dir.c_str());
  if (o.CacheMb > 0)
    std::printf("Engine: tables opened exclusively (cache written at close), caches of %d MB per table "
                "(data 1/4, index 1/2, blob 1/4), sort budget %.0f MB.\n",
                o.CacheMb, sortMB);
  else
    std::printf("Engine: tables opened exclusively (cache written at close), default cache sizes, "
                "sort budget %.0f MB.\n",
                sortMB);
  std::printf("SQLite %s: one transaction per load, journal_mode=OFF, synchronous=OFF, cache_size=64 MB.\n",
              sqlite3_libversion());
  std::printf("Each timed row: the fastest of %d run%s; the peak memory rows: the largest.\n\n", o.Runs,
              o.Runs == 1 ? "" : "s");
  std::printf("%-44s %10s %10s %8s\n", "operation", "engine s", "SQLite s", "ratio");
  std::fflush(stdout);

  TTable table(records);
  int64_t a = 0, b = 0;
  const auto tick = [&](size_t done) { progress.Count(done, items.size()); };
  const auto stages = [&](const std::string& stage, uint16_t percent) { progress.Stage(stage, percent); };
  // `op` between a reset of the high-water mark and its reading; the largest
  // peak is kept in `into`.
  const auto measured = [&](double& into, const std::function<double()>& op) {
    peak.Start();
    const double seconds = op();
    into = std::max(into, peak.PeakMB());
    return seconds;
  };
  // One side's turn at a step: its progress heading, then the measured op.
  const auto turn = [&](const std::string& what, double& into, const std::function<double()>& op) {
    return [&progress, &measured, peaks = &into, what, op] {
      progress.Step(what);
      return measured(*peaks, op);
    };
  };

  // The loads: every run starts on no table.
  double memory[5][2] = {};  // verify, repair, optimize, key-order load, random-order load: engine, SQLite
  const auto load = [&](const char* name, const char* tableName, const std::vector<size_t>& order,
                        double (&peaks)[2]) {
    const auto [q, s] = Turns(
        o.Runs,
        turn(std::string("engine: ") + name, peaks[0],
             [&] {
               engine.Drop(tableName);
               return engine.Insert(tableName, items, order, tick);
             }),
        turn(std::string("SQLite: ") + name, peaks[1], [&] {
          sqlite.Drop(tableName);
          return sqlite.Insert(tableName, items, order, tick);
        }));
    table.Row(name, q, s);
  };
  load("bulk insert in key order", "Items", keyOrder, memory[3]);
  load("bulk insert in random order", "Shuffled", randomOrder, memory[4]);

  progress.Step("scans and finds");
  double q = 0, s = 0;
  std::tie(q, s) = Turns(o.Runs, [&] { return engine.Scan("Items", "", a); },
                         [&] { return sqlite.Query("Items", "SELECT * FROM items ORDER BY JobID, ItemID", b); });
  table.Row("full scan, primary order", q, s, Counts(a, b, "rows"));
  std::tie(q, s) =
      Turns(o.Runs, [&] { return engine.Scan("Items", "ByDescription", a); },
            [&] { return sqlite.Query("Items", "SELECT * FROM items ORDER BY Description COLLATE NOCASE", b); });
  table.Row("full scan, Description order", q, s, Counts(a, b, "rows"));
  std::tie(q, s) =
      Turns(o.Runs, [&] { return engine.Finds("Items", keys, a); }, [&] { return sqlite.Finds("Items", keys, b); });
  table.Row("100,000 random finds by key", q, s, Counts(a, b, "found"));
  std::tie(q, s) = Turns(o.Runs, [&] { return engine.Ranges("Items", rangeJobs, a); },
                         [&] { return sqlite.Ranges("Items", rangeJobs, b); });
  table.Row("10,000 range scans, all items of one job", q, s, Counts(a, b, "rows"));
  table.Size("file size (key-order table)", static_cast<double>(engine.FileSize("Items")) / 1048576.0,
             static_cast<double>(sqlite.FileSize("Items")) / 1048576.0);
  table.Size("file size (random-order table)", static_cast<double>(engine.FileSize("Shuffled")) / 1048576.0,
             static_cast<double>(sqlite.FileSize("Shuffled")) / 1048576.0);

  std::string answer;
  bool sound = true, result = false;
  // A verify of Items; `sound` stays true only while every run is.
  const auto verify = [&] {
    const double seconds = engine.Repair("Items", true, result, stages);
    sound = sound && result;
    return seconds;
  };
  std::tie(q, s) = Turns(o.Runs, turn("engine: verify", memory[0][0], verify),
                         turn("SQLite: PRAGMA integrity_check", memory[0][1],
                              [&] { return sqlite.Statement("Items", "PRAGMA integrity_check", answer); }));
  table.Row("verify / PRAGMA integrity_check", q, s, std::string(sound ? "sound" : "FINDINGS") + " / " + answer);
  const double verifySeconds = q;
  double read = std::numeric_limits<double>::max(), hash = read;
  progress.Step("verify floor");
  for (int i = 0; i < o.Runs; ++i) {
    double r = 0, h = 0;
    engine.Floor("Items", r, h);
    read = std::min(read, r);
    hash = std::min(hash, h);
  }
  char note[96];
  std::snprintf(note, sizeof note, "read %.3f s + MD5 %.3f s", read, hash);
  table.Own("verify floor (verify / floor)", read + hash, verifySeconds / (read + hash), note);

  // The rows that change the key-order tables: every run starts from the
  // files as they were before the first (both sides' files of Items). A
  // single run needs no copy.
  const auto changing = [&](const std::function<std::pair<double, double>(const std::function<void()>&)>& rows) {
    if (o.Runs == 1) return rows({});
    const TTableSnapshot snapshot(dir, "Items");
    return rows([&] { snapshot.Restore(); });
  };
  sound = true;
  std::tie(q, s) = changing([&](const std::function<void()>& restore) {
    return Turns(o.Runs, turn("engine: repair, forced index rebuild", memory[1][0], [&] {
                   const double seconds = engine.Repair("Items", false, result, stages);
                   sound = sound && result;
                   return seconds;
                 }),
                 turn("SQLite: REINDEX", memory[1][1], [&] { return sqlite.Statement("Items", "REINDEX items", answer); }),
                 restore);
  });
  table.Row("repair, forced index rebuild / REINDEX", q, s, sound ? "sound" : "FINDINGS");
  int32_t copied = 0;
  const auto optimizeProgress = [&](uint16_t percent) { progress.Percent(percent); };
  std::tie(q, s) = changing([&](const std::function<void()>& restore) {
    return Turns(o.Runs, turn("engine: optimize", memory[2][0], [&] { return engine.Optimize("Items", copied, optimizeProgress); }),
                 turn("SQLite: VACUUM", memory[2][1], [&] { return sqlite.Statement("Items", "VACUUM", answer); }),
                 restore);
  });
  table.Row("optimize / VACUUM", q, s, std::to_string(copied) + " copied");
  const char* memoryRows[5] = {"peak memory MB, verify / integrity_check", "peak memory MB, repair / REINDEX",
                               "peak memory MB, optimize / VACUUM", "peak memory MB, key-order load / insert",
                               "peak memory MB, random-order load / insert"};
  for (int i = 0; i < 5; ++i)
    table.Row(memoryRows[i], memory[i][0], memory[i][1], "resident growth over the run (VmHWM after clear_refs)");
  // Optimize makes its copy durable before the crash-safe swap; the VACUUM
  // above, with journal_mode=OFF and synchronous=OFF, neither journals nor
  // waits for the disk. Here it does both, as a crash-safe VACUUM must.
  std::tie(q, s) = changing([&](const std::function<void()>& restore) {
    double unused = 0;
    return Turns(o.Runs, turn("engine: optimize again", unused, [&] { return engine.Optimize("Items", copied, optimizeProgress); }),
                 turn("SQLite: VACUUM, crash-safe", unused,
                      [&] {
                        return sqlite.Statement("Items", "VACUUM", answer,
                                                "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
                      }),
                 restore);
  });
  table.Row("optimize again / VACUUM, crash-safe", q, s,
            std::to_string(copied) + " copied; VACUUM with journal_mode=DELETE, synchronous=FULL");
  sound = true;
  progress.Step("engine: verify after optimize");
  q = Fastest(o.Runs, verify);
  table.Own("verify after optimize", q, 0, sound ? "sound" : "FINDINGS");

  // The process's peak so far against what it holds itself and the budgets.
  const double maxResident = MaxResidentMB();
  const double bound = cacheMB + sortMB + kSqliteCacheMB;

  // The upgrade row: the records of the loads are no longer needed.
  std::vector<TItem>().swap(items);
  std::vector<size_t>().swap(keyOrder);
  std::vector<size_t>().swap(randomOrder);
  progress.Step("making the \"3.00\" table's rows");
  const upgradetest::TOldTable oldTable = upgradebench::OldTable(records);
  TDataEngine upgradeEngine;
  progress.Step("upgrade \"3.00\" table, fresh insert and repair");
  const upgradebench::TUpgradeTimes up = upgradebench::Fastest(o.Runs, upgradeEngine, dir, oldTable, stages);
  std::snprintf(note, sizeof note, "fresh insert %.3f s + repair %.3f s; %s", up.FreshInsert, up.Repair,
                up.Sound ? "sound" : "FINDINGS");
  table.Own("upgrade \"3.00\" table (upgrade / fresh + repair)", up.Upgrade, up.Upgrade / (up.FreshInsert + up.Repair),
            note);

  std::printf("\nPeak resident before the upgrade row (getrusage ru_maxrss): %.0f MB; resident at the first row\n"
              "(the program's records, orders and keys) %.0f MB; the growth %.0f MB against the caches of one\n"
              "table %.0f MB + the sort budget %.0f MB + SQLite's cache %.0f MB = %.0f MB: %s.\n",
              maxResident, residentMB, maxResident - residentMB, cacheMB, sortMB, kSqliteCacheMB, bound,
              maxResident - residentMB <= bound ? "within" : "ABOVE");
  std::printf("Largest growth of one engine operation (the peak rows): %.0f MB against caches + sort budget %.0f MB.\n",
              std::max({memory[0][0], memory[1][0], memory[2][0], memory[3][0], memory[4][0]}), cacheMB + sortMB);
  std::printf("Peak resident of the whole run: %.0f MB.\n", MaxResidentMB());
  std::fflush(stdout);
  return table.Results();
}

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream split(text);
  for (std::string part; std::getline(split, part, ',');) {
    const long long n = std::atoll(part.c_str());
    if (n < kItemsPerJob || n > 100000000) throw std::runtime_error("--records: " + part + " is not a size from 1000 to 100000000");
    sizes.push_back(static_cast<int>(n));
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

std::string FreshFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qdb_side_by_side_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

std::string Gigabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  std::vector<std::string> growth;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      const bool value = i + 1 < argc;
      if (a == "--large") o.Sizes = {1000000};
      else if (a == "--cache-mb" && value) o.CacheMb = std::atoi(argv[++i]);
      else if (a == "--records" && value) o.Sizes = ParseSizes(argv[++i]);
      else if (a == "--runs" && value) o.Runs = std::max(1, std::atoi(argv[++i]));
      else if (a == "--dir" && value) o.Dir = argv[++i];
      else if (a == "--save" && value) o.Save = argv[++i];
      else if (a == "--progress") o.Progress = true;
      else if (a == "--growth") {
        while (i + 1 < argc && argv[i + 1][0] != '-') growth.emplace_back(argv[++i]);
      } else {
        std::fprintf(stderr, "unknown option %s\n", a.c_str());
        return 2;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  if (!growth.empty()) {
    const std::vector<TSizeResults> sizes = LoadResults(growth);
    if (sizes.size() < 2) {
      std::fprintf(stderr, "--growth needs the rows of two sizes at least\n");
      return 2;
    }
    for (size_t i = 1; i < sizes.size(); ++i) PrintGrowth(sizes[i - 1], sizes[i]);
    return 0;
  }
  if (o.Sizes.empty()) o.Sizes = {100000};

  const bool keep = !o.Dir.empty();
  std::string root;
  try {
    root = keep ? o.Dir : FreshFolder();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Sizes kept with --dir stay side by side; otherwise each size's folder
  // goes before the next begins, and the largest decides.
  int64_t needed = 0;
  for (int n : o.Sizes) needed = keep ? needed + DiskEstimate(n) : std::max(needed, DiskEstimate(n));
  const int64_t available = FreeBytes(root);
  if (available >= 0 && available < needed) {
    std::fprintf(stderr,
                 "Not enough free space in %s: the run needs about %s (%lld bytes a record and a margin), "
                 "%s are free.\n",
                 root.c_str(), Gigabytes(needed).c_str(), static_cast<long long>(kDiskBytesPerRecord),
                 Gigabytes(available).c_str());
    if (!keep) std::filesystem::remove_all(root);
    return 1;
  }

  std::vector<TSizeResults> results;
  int rc = 0;
  for (int n : o.Sizes) {
    const std::string dir = o.Sizes.size() == 1 ? root : root + "/" + std::to_string(n);
    try {
      std::filesystem::create_directories(dir);
      results.push_back(RunSize(n, o, dir));
      if (!o.Save.empty()) SaveResults(o.Save, results.back());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      rc = 1;
    }
    std::error_code ec;
    if (!keep && dir != root) std::filesystem::remove_all(dir, ec);
    if (rc != 0) break;
    if (n != o.Sizes.back()) std::printf("\n\n");
  }
  for (size_t i = 1; i < results.size(); ++i) PrintGrowth(results[i - 1], results[i]);
  std::error_code ec;
  if (!keep) std::filesystem::remove_all(root, ec);
  return rc;
}
