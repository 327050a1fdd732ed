// Optimize and empty rewrite a table's files, which a transaction's cached
// changes and its rollback rely on: inside a transaction both are refused
// (10031) with every file byte-identical and the table still open, so the
// rollback and the commit that follow leave a sound table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "engine/table/data_session.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using mainttest::TPartsTable;

TEST(MaintTransaction, OptimizeAndEmptyInsideATransactionAreRefusedAndTheTableStaysSound) {
  struct TCase {
    const char* Name;
    void (*Run)(TDataTable& table);
    size_t RecordsAfter;  // after the commit and the run
  };
  const TCase cases[] = {
      {"optimize", [](TDataTable& table) { OptimizeTable(table, {}); }, 6},
      {"empty", [](TDataTable& table) { EmptyTable(table, true); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPartsTable t;
    t.Create();
    const auto records = t.ReadAll();
    const auto files = t.Snapshot();
    TDataSession session(t.Engine());
    TDataDirectory& directory = session.OpenDirectory(std::filesystem::path(t.Path()).parent_path().string());
    {
      TDataCursor cursor(directory);
      TCursorOpenOptions exclusive;
      exclusive.Exclusive = true;
      cursor.OpenCursor("Parts", exclusive);
      TDataTable& table = cursor.Table();

      // Refused, the rollback then finds the table as it was.
      directory.StartTransaction();
      TPartsTable::Insert(table, 7);
      EXPECT_EQ(ErrorCodeOf([&] { c.Run(table); }), QDB_TABLEOPEN);
      EXPECT_EQ(t.Snapshot(), files) << "nothing written";
      ASSERT_TRUE(table.IsOpen()) << "the refused table stays open in its transaction";
      directory.Rollback();
      EXPECT_EQ(TPartsTable::ReadAll(table), records);

      // Refused again, then committed: the transaction's record is kept and
      // the operation runs outside the transaction.
      directory.StartTransaction();
      TPartsTable::Insert(table, 7);
      EXPECT_EQ(ErrorCodeOf([&] { c.Run(table); }), QDB_TABLEOPEN);
      directory.Commit();
      EXPECT_EQ(TPartsTable::ReadAll(table).size(), records.size() + 1);
      c.Run(table);
      if (table.IsOpen()) table.Flush(true);
    }
    EXPECT_EQ(t.ReadAll().size(), c.RecordsAfter);
    EXPECT_TRUE(t.Verify().Result) << "the table is sound afterwards";
  }
}

}  // namespace
}  // namespace qdb
