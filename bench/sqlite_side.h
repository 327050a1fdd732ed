// The SQLite half of bench_side_by_side: the same items table in one SQLite
// file per table, with journal_mode=OFF, synchronous=OFF and a cache of 64 MB
// on every connection, each load in one transaction.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/engine_side.h"

namespace qdb::bench {

class TSqliteSide {
 public:
  explicit TSqliteSide(const std::string& dir) : FDir(dir) {}

  // Removes the table's file (a load starts on no file).
  void Drop(const std::string& table) {
    std::error_code ec;
    std::filesystem::remove(Path(table), ec);
  }

  // `tick` (when set) hears the count of records inserted every 65,536.
  double Insert(const std::string& table, const std::vector<TItem>& items, const std::vector<size_t>& order,
                const std::function<void(size_t)>& tick = {}) {
    const TConnection connection = Open(table);
    sqlite3* db = connection.get();
    Exec(db,
         "CREATE TABLE items(JobID INTEGER NOT NULL, ItemID INTEGER NOT NULL, Description TEXT, "
         "DisplayOrder INTEGER, Quantity REAL, Rate REAL, Notes TEXT, PRIMARY KEY(JobID, ItemID));"
         "CREATE INDEX ByJobOrder ON items(JobID, DisplayOrder);"
         "CREATE INDEX ByDescription ON items(Description COLLATE NOCASE);");
    const auto start = Clock::now();
    Exec(db, "BEGIN");
    sqlite3_stmt* s = Prepare(db, "INSERT INTO items VALUES(?,?,?,?,?,?,?)");
    size_t done = 0;
    for (size_t i : order) {
      if ((++done & 0xFFFF) == 0 && tick) tick(done);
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
    const TConnection connection = Open(table);
    sqlite3* db = connection.get();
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
    const TConnection connection = Open(table);
    sqlite3* db = connection.get();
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
    const TConnection connection = Open(table);
    sqlite3* db = connection.get();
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
    const TConnection connection = Open(table);
    sqlite3* db = connection.get();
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
  // One connection per operation, closed at its end: a file replaced between
  // repetitions is not kept alive by an older connection.
  struct TClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  using TConnection = std::unique_ptr<sqlite3, TClose>;

  std::string Path(const std::string& table) const { return FDir + "/" + table + ".sqlite"; }
  TConnection Open(const std::string& table) {
    sqlite3* db = nullptr;
    if (sqlite3_open(Path(table).c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("sqlite open");
    }
    TConnection connection(db);
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;");
    return connection;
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
};

}  // namespace qdb::bench
