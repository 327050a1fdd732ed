// Helpers of the component tests: an engine component of the test's own (so
// that sessions and databases of one test never meet those of another), a
// scratch folder with a database component on it, and the items table of the
// cursor tests created in that folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/table/data_session.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb::componenttest {

// The text of the EDatabaseError `f` raises ("" when none; engine errors
// count too, with their message).
template <typename F>
std::string DatabaseErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return {};
}

class TComponentFixture {
 public:
  TComponentFixture() : Database(nullptr, &Engine) {
    Database.SetDatabaseName("TestDatabase");
    Database.SetDirectory(Dir / "");
  }
  ~TComponentFixture() { Database.Close(); }

  std::string Folder() const { return Dir / ""; }
  std::string TablePath(const std::string& name) const { return Dir / name; }

  // The items table (primary index JobID, ItemID; "ByJobOrder", "ByDescription";
  // a memo) with `rows` records: job j in 1 ... jobs, item i in 1 ... per job,
  // Description "Item j.i", DisplayOrder 10 * i.
  void CreateItems(int jobs = 0, int perJob = 0, const std::string& name = "Items") {
    TDataEngine& engine = Engine.DataEngine();
    TDataTable(engine, TablePath(name)).Create(cursortest::ItemsTableParams());
    if (jobs == 0) return;
    TDataSession session(engine);
    TDataCursor cursor(session.OpenDirectory(Folder()));
    cursor.OpenCursor(name);
    for (int j = 1; j <= jobs; ++j)
      for (int i = 1; i <= perJob; ++i)
        cursortest::AppendItem(cursor, j, i, "Item " + std::to_string(j) + "." + std::to_string(i), 10 * i);
    cursor.CloseCursor();
  }

  // A table component on the test database.
  void Attach(TQdbTable& table, const std::string& name = "Items") {
    table.SetDatabaseName("TestDatabase");
    table.SetTableName(name);
  }

  datatest::TTableDir Dir;
  TQdbEngine Engine;
  TQdbDatabase Database;
};

// (JobID, ItemID) of every record from the current one to the end.
inline std::vector<std::pair<int32_t, int32_t>> Rest(TQdbTable& table) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (; !table.Eof(); table.Next())
    out.emplace_back(table.FieldByName("JobID").AsInteger(), table.FieldByName("ItemID").AsInteger());
  return out;
}

inline std::pair<int32_t, int32_t> Current(TQdbTable& table) {
  return {table.FieldByName("JobID").AsInteger(), table.FieldByName("ItemID").AsInteger()};
}

}  // namespace qdb::componenttest
