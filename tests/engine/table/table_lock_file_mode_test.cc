// A folder whose lock file can only be read (read-only media, no rights):
// no lock would keep two writers apart, so its tables open read-only and a
// write is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/env/os_env.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using mainttest::TPartsTable;

TEST(TableLockFileMode, AReadOnlyLockFileOpensTablesReadOnly) {
  TPartsTable t;
  t.Create();
  const std::string dir = std::filesystem::path(t.Path()).parent_path().string();
  const std::string lockFile = dir + "/qdb.lck";
  {
    TDataSession session(t.Engine());
    TDataDirectory& d = session.OpenDirectory(dir);
    TDataTable& table = d.OpenTable("Parts");
    EXPECT_FALSE(table.IsReadOnly()) << "a writable lock file: a writable table";
    d.CloseTable(table);
  }
  ASSERT_TRUE(std::filesystem::exists(lockFile));
  ASSERT_EQ(os::SetMarkedReadOnly(lockFile, true), 0);
  const auto files = t.Snapshot();
  {
    TDataSession session(t.Engine());
    TDataDirectory& d = session.OpenDirectory(dir);
    TDataTable& table = d.OpenTable("Parts");
    EXPECT_TRUE(table.IsReadOnly());
    EXPECT_EQ(ErrorCodeOf([&] { TPartsTable::Insert(table, 9); }), QDB_OSEACCES);
    EXPECT_EQ(TPartsTable::ReadAll(table).size(), 5u) << "reading goes on";
    d.CloseTable(table);
  }
  os::SetMarkedReadOnly(lockFile, false);
  EXPECT_EQ(t.Snapshot(), files);
}

}  // namespace
}  // namespace qdb
