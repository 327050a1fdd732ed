// The reporting side of bench_side_by_side: the rows of a run (printed as
// they come, kept for the growth table and for --save), the fastest of N
// repetitions, snapshots that give every repetition of a row that changes its
// table the same starting state, progress lines on stderr, the free-space
// check and the memory figures.
//
// A saved run (--save FILE, appended) is a tab-separated text, one line per
// row: records, row name, engine figure, SQLite figure (0 where a row has no
// SQLite side). --growth FILE... reads such files and prints, for each pair of
// consecutive sizes, every row's factor beside the factor of n log n.
#pragma once

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>

namespace qdb::bench {

// ---- rows ----------------------------------------------------------------------------------

struct TRowResult {
  std::string Name;
  double Engine = 0;
  double Sqlite = 0;  // 0: the row has no SQLite side
};

// The rows of one size, in the order they were printed.
struct TSizeResults {
  int64_t Records = 0;
  std::vector<TRowResult> Rows;
};

// name, engine s, SQLite s, ratio, then the note.
inline void PrintRow(const char* name, double engine, double sqlite, const std::string& note) {
  std::printf("%-44s %10.3f %10.3f %8.2f  %s\n", name, engine, sqlite, sqlite > 0 ? engine / sqlite : 0.0,
              note.c_str());
  std::fflush(stdout);
}

inline void SaveResults(const std::string& path, const TSizeResults& results) {
  std::ofstream out(path, std::ios::app);
  for (const TRowResult& r : results.Rows)
    out << results.Records << '\t' << r.Name << '\t' << r.Engine << '\t' << r.Sqlite << '\n';
  if (!out) std::fprintf(stderr, "could not write %s\n", path.c_str());
}

// Every size found in the files, in increasing order; a size met twice keeps
// its last run.
inline std::vector<TSizeResults> LoadResults(const std::vector<std::string>& paths) {
  std::map<int64_t, TSizeResults> sizes;
  for (const std::string& path : paths) {
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      continue;
    }
    std::map<int64_t, bool> fresh;  // sizes of this file seen so far
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> cells;
      std::stringstream split(line);
      for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
      if (cells.size() != 4) continue;
      const int64_t records = std::atoll(cells[0].c_str());
      TSizeResults& size = sizes[records];
      if (!fresh[records]) size.Rows.clear();  // a later file replaces an earlier one's run of that size
      fresh[records] = true;
      size.Records = records;
      size.Rows.push_back({cells[1], std::atof(cells[2].c_str()), std::atof(cells[3].c_str())});
    }
  }
  std::vector<TSizeResults> out;
  for (auto& [records, size] : sizes) out.push_back(std::move(size));
  return out;
}

// The factor each row grew by from `small` to `large`, beside n log n. A row
// whose engine factor exceeds n log n is marked; fixed-work rows (the finds
// and the range scans do the same number of lookups at every size) should
// grow like log n only.
inline void PrintGrowth(const TSizeResults& small, const TSizeResults& large) {
  const double n1 = static_cast<double>(small.Records), n2 = static_cast<double>(large.Records);
  const double nlogn = (n2 * std::log(n2)) / (n1 * std::log(n1));
  std::printf("\nGrowth from %lld to %lld records (n grows %.1f times, n log n %.2f times)\n\n",
              static_cast<long long>(small.Records), static_cast<long long>(large.Records), n2 / n1, nlogn);
  std::printf("%-44s %10s %10s  %s\n", "operation", "engine x", "SQLite x", "engine against n log n");
  for (const TRowResult& b : large.Rows) {
    const auto a = std::find_if(small.Rows.begin(), small.Rows.end(),
                                [&](const TRowResult& r) { return r.Name == b.Name; });
    if (a == small.Rows.end() || a->Engine <= 0) continue;
    const double engine = b.Engine / a->Engine;
    char sqlite[32] = "";
    if (a->Sqlite > 0 && b.Sqlite > 0) std::snprintf(sqlite, sizeof sqlite, "%10.2f", b.Sqlite / a->Sqlite);
    std::printf("%-44s %10.2f %10s  %s\n", b.Name.c_str(), engine, sqlite,
                engine <= nlogn ? "within" : "ABOVE n log n");
  }
  std::fflush(stdout);
}

// ---- repetitions ---------------------------------------------------------------------------

// The fastest of `runs` repetitions of `run` (which returns its seconds);
// `before` prepares each repetition after the first (untimed).
inline double Fastest(int runs, const std::function<double()>& run, const std::function<void()>& before = {}) {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < runs; ++i) {
    if (i > 0 && before) before();
    best = std::min(best, run());
  }
  return best;
}

// The files of one table (every file of the folder named after it, whatever
// its extension) copied aside, so that each repetition of a row that changes
// the table starts from the same bytes. The copy goes into a folder of its
// own beside the tables and is removed with the snapshot.
class TTableSnapshot {
 public:
  TTableSnapshot(const std::string& dir, const std::string& table) : FDir(dir), FTable(table) {
    FAside = std::filesystem::path(dir) / (".snapshot_" + table);
    std::filesystem::remove_all(FAside);
    std::filesystem::create_directory(FAside);
    for (const auto& file : Files(FDir)) std::filesystem::copy_file(file, FAside / file.filename());
  }
  ~TTableSnapshot() {
    std::error_code ec;
    std::filesystem::remove_all(FAside, ec);
  }
  TTableSnapshot(const TTableSnapshot&) = delete;
  TTableSnapshot& operator=(const TTableSnapshot&) = delete;

  // The table's files as they were when the snapshot was taken (the table
  // must be closed).
  void Restore() const {
    for (const auto& file : Files(FDir)) std::filesystem::remove(file);
    for (const auto& file : Files(FAside))
      std::filesystem::copy_file(file, std::filesystem::path(FDir) / file.filename());
  }

 private:
  std::vector<std::filesystem::path> Files(const std::filesystem::path& folder) const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().stem() == FTable) out.push_back(entry.path());
    return out;
  }
  std::string FDir, FTable;
  std::filesystem::path FAside;
};

// ---- progress ------------------------------------------------------------------------------

// Lines on stderr for the long steps of a large run: the start of each step
// with the time since the run began, and its percentages in tenths.
class TProgress {
 public:
  explicit TProgress(bool enabled) : FEnabled(enabled), FStart(std::chrono::steady_clock::now()) {}
  bool Enabled() const noexcept { return FEnabled; }

  void Step(const std::string& what) {
    if (!FEnabled) return;
    FStep = what;
    FStage.clear();
    FTenth = -1;
    std::fprintf(stderr, "[%8.1f s] %s\n", Elapsed(), what.c_str());
  }
  void Percent(int percent) {
    if (!FEnabled || percent / 10 <= FTenth) return;
    FTenth = percent / 10;
    std::fprintf(stderr, "[%8.1f s]   %s: %d%%\n", Elapsed(), FStep.c_str(), FTenth * 10);
  }
  void Count(size_t done, size_t total) {
    if (total > 0) Percent(static_cast<int>(done * 100 / total));
  }
  // A percentage of one of the step's own stages (a verify's record pass, an
  // index rebuild...): a new stage starts its tenths afresh.
  void Stage(const std::string& stage, int percent) {
    if (!FEnabled) return;
    if (stage != FStage) {
      FStage = stage;
      FTenth = -1;
    }
    if (percent / 10 <= FTenth) return;
    FTenth = percent / 10;
    std::fprintf(stderr, "[%8.1f s]   %s: %s %d%%\n", Elapsed(), FStep.c_str(), stage.c_str(), FTenth * 10);
  }

 private:
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  }
  bool FEnabled;
  std::chrono::steady_clock::time_point FStart;
  std::string FStep, FStage;
  int FTenth = -1;
};

// ---- disk and memory -----------------------------------------------------------------------

// What a run of N records writes at its largest, per record: the key-order
// and the random-order tables of both sides (about 340 bytes a record for the
// engine's three files, 160 for SQLite's), the snapshot of the key-order
// tables that the repair and optimize rows restore between repetitions,
// optimize's copy beside its table, VACUUM's temporary copy and the repair's
// kept bytes, rounded up; plus a fixed margin.
inline constexpr int64_t kDiskBytesPerRecord = 2300;
inline constexpr int64_t kDiskMarginBytes = int64_t{512} << 20;

inline int64_t DiskEstimate(int64_t records) { return records * kDiskBytesPerRecord + kDiskMarginBytes; }

// Free bytes for an unprivileged writer in `dir`, or -1.
inline int64_t FreeBytes(const std::string& dir) {
  struct statvfs s {};
  if (::statvfs(dir.c_str(), &s) != 0) return -1;
  return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}

// A field of /proc/self/status in kB.
inline int64_t ProcStatusKb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  int64_t value = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, std::strlen(field)) == 0) value = std::atoll(line + std::strlen(field));
  std::fclose(f);
  return value;
}

// The process's peak resident size so far (getrusage ru_maxrss, kB on Linux) in MB.
inline double MaxResidentMB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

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
    FBase = ProcStatusKb("VmRSS:");
  }
  double PeakMB() const {
    return static_cast<double>(std::max<int64_t>(ProcStatusKb("VmHWM:") - FBase, 0)) / 1024.0;
  }

 private:
  int64_t FBase = 0;
};

}  // namespace qdb::bench
