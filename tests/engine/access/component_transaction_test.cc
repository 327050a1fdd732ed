// The table component's optimize and empty commit a pending transaction of
// the database first: the transaction's changes are kept, and the rewritten
// files are what the table holds afterwards (a rollback after an empty inside
// the transaction used to leave a table that failed with 8961).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/table/data_directory.h"
#include "tests/engine/access/component_test_support.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using mainttest::TPartsTable;

struct TPartsComponents {
  TPartsComponents() : Database(nullptr, &Engine), Table(nullptr, &Engine) {
    Parts.Create();
    Database.SetDatabaseName("PartsDatabase");
    Database.SetDirectory(std::filesystem::path(Parts.Path()).parent_path().string());
    Database.Open();  // stays connected between the table's opens
    Table.SetDatabaseName("PartsDatabase");
    Table.SetTableName("Parts");
    Table.SetExclusive(true);
  }
  // Opens the table, starts a transaction and appends one record in it.
  TDataDirectory& AppendInTransaction() {
    Table.Open();
    TDataDirectory& directory = Database.DataDirectory();
    directory.StartTransaction();
    Table.Append();
    Table.FieldByName("Code").SetAsString("InTrans");
    Table.Post();
    return directory;
  }
  TPartsTable Parts;
  TQdbEngine Engine;
  TQdbDatabase Database;
  TQdbTable Table;
};

TEST(ComponentTransaction, EmptyCommitsThePendingTransactionFirst) {
  TPartsComponents f;
  TDataDirectory& directory = f.AppendInTransaction();
  f.Table.EmptyTable();
  EXPECT_FALSE(directory.InTransaction()) << "committed";
  EXPECT_TRUE(f.Table.IsEmpty());
  directory.Rollback();  // nothing left to roll back
  f.Table.Close();
  EXPECT_EQ(f.Table.PhysicalRecordCount(), 0);
  EXPECT_TRUE(f.Table.VerifyTable());
  f.Table.Open();
  EXPECT_TRUE(f.Table.IsEmpty());
}

TEST(ComponentTransaction, OptimizeCommitsThePendingTransactionFirst) {
  TPartsComponents f;
  const size_t before = f.Parts.ReadAll().size();
  TDataDirectory& directory = f.AppendInTransaction();
  f.Table.Close();  // the table stays open in the transaction
  f.Table.OptimizeTable("", true);
  EXPECT_FALSE(directory.InTransaction()) << "committed";
  EXPECT_TRUE(f.Table.VerifyTable());
  const auto after = f.Parts.ReadAll();
  ASSERT_EQ(after.size(), before + 1) << "the transaction's record was kept";
  EXPECT_EQ(after.rbegin()->second.Code, "InTrans");
}

}  // namespace
}  // namespace qdb
