// The query component's maintenance statements: scripts of UPGRADE TABLE
// with and without IF EXISTS, quoted paths whose colons and semicolons are
// part of the name, the parse errors with their exact messages, the end of a
// script, and OnQueryError's three answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/access/qdb_query.h"
#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
#include "tests/engine/access/component_test_support.h"
#include "tests/engine/maintenance/upgrade/upgrade_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using upgradetest::FolderFiles;
using upgradetest::TOldTable;
using upgradetest::TOlderTableWriter;

// The path carries no extension. Tables written here have format "3.00", the value a test sees
// when a script never reached them. The rows are generated for the same version the writer uses,
// so the two must stay in step.
void WriteOldTable(const std::string& path) {
  TOldTable oldTable;
  oldTable.Rows = upgradetest::GoodsRows(oldTable.Version);
  TOlderTableWriter(oldTable).Write(path);
}

struct TQueryFixture {
  // The upgrade log handler captures this, so the fixture must stay where it was built and not be
  // copied or moved.
  TQueryFixture() : Database(nullptr, &Engine), Query(nullptr, &Engine) {
    Database.SetDatabaseName("Shop");
    Database.SetDirectory(Dir / "");
    Query.SetDatabaseName("Shop");
    Query.OnUpgradeLog = [this](TQdbComponent*, const std::string& line) { Log.push_back(line); };
  }
  // The body runs before any member is destroyed, so the database is closed while the engine, the
  // query and the log still exist.
  ~TQueryFixture() { Database.Close(); }

  // Ends with a path separator, which lets the tests append a table name directly.
  std::string Folder() const { return Dir / ""; }
  // The format of a table, by its header's version byte ("" without a data file).
  std::string Version(const std::string& path) {
    if (!std::filesystem::exists(path + ".dat")) return "";
    return TableVersionText(datatest::ReadFileBytes(path + ".dat").at(kDataHdrVersionNumOffset));
  }
  // Counts upgrades that really began. The rfind with position 0 is a prefix test, and each match
  // adds 1. A table skipped by IF EXISTS or already at the current version logs no such line.
  int StartLines() const {
    int n = 0;
    for (const std::string& line : Log) n += line.rfind("Upgrade of table ", 0) == 0 && line.find(" started at ") != std::string::npos;
    return n;
  }

  // Declared first and so destroyed last: the folder must outlive the engine and the components
  // that work in it.
  datatest::TTableDir Dir;
  TQdbEngine Engine;
  TQdbDatabase Database;
  TQdbQuery Query;
  std::vector<std::string> Log;
};

// The name is put between double quotes as it is, without doubling quotes inside it, so it suits
// only folders that contain none.
std::string Statement(const std::string& folder, const std::string& table, bool ifExists = true) {
  return std::string("UPGRADE TABLE ") + (ifExists ? "IF EXISTS " : "") + "\"" + folder + table + "\";";
}

TEST(ComponentQuery, AScriptWithAMissingMiddleTableSkipsItOnlyWithIfExists) {
  TQueryFixture f;
  const std::string dir = f.Folder();
  WriteOldTable(dir + "First");
  WriteOldTable(dir + "Third");
  // SQL holds the lines of one script; the semicolons, not the line ends, separate its three
  // statements.
  f.Query.SQL = {Statement(dir, "First"), Statement(dir, "Second"), Statement(dir, "Third")};
  f.Query.ExecSQL();
  EXPECT_EQ(f.Version(dir + "First"), "4.00");
  EXPECT_EQ(f.Version(dir + "Third"), "4.00");
  // Two starts for three statements: Second was passed over without an upgrade beginning.
  EXPECT_EQ(f.StartLines(), 2);
  EXPECT_EQ(f.Query.RowsAffected(), 0);
  EXPECT_TRUE(f.Query.Params.empty());

  // Without IF EXISTS the second statement fails; the third is not run.
  WriteOldTable(dir + "Fourth");
  WriteOldTable(dir + "Sixth");
  // Kept to show that Sixth is untouched byte for byte, which is stricter than comparing its
  // version.
  const auto sixth = datatest::ReadFileBytes(dir + "Sixth.dat");
  f.Query.SQL = {Statement(dir, "Fourth", false), Statement(dir, "Fifth", false), Statement(dir, "Sixth", false)};
  EXPECT_EQ(ErrorCodeOf([&] { f.Query.ExecSQL(); }), QDB_OSENOENT);
  // Statements take effect one by one: the failure of Fifth does not undo the finished upgrade of
  // Fourth.
  EXPECT_EQ(f.Version(dir + "Fourth"), "4.00");
  EXPECT_EQ(datatest::ReadFileBytes(dir + "Sixth.dat"), sixth);
}

TEST(ComponentQuery, QuotedPathsKeepTheirColonsSemicolonsQuotesAndBackslashes) {
  TQueryFixture f;
  // A drive-like folder name with colons, given with backslashes, and a
  // folder whose name holds a double quote and a semicolon.
  const std::string root = f.Folder();
  std::filesystem::create_directories(root + "C:/old data:3");
  std::filesystem::create_directories(root + "say \"hi\"; then");
  WriteOldTable(root + "C:/old data:3/Goods");
  WriteOldTable(root + "say \"hi\"; then/Goods");
  // The C++ escapes yield single backslashes. The table was written under the same path with
  // forward slashes, so the query has to convert them to find it.
  std::string backslashed = root + "C:\\old data:3\\";
  // The second statement doubles the quote inside its quoted name, so ""hi"" stands for "hi". It
  // also shows that keywords may be lower case and that the last statement needs no semicolon.
  f.Query.SQL = {"UPGRADE TABLE \"" + backslashed + "Goods\";",
                 "upgrade table if exists \"" + root + "say \"\"hi\"\"; then/Goods\""};
  f.Query.ExecSQL();
  EXPECT_TRUE(f.Query.Params.empty());
  EXPECT_EQ(f.Version(root + "C:/old data:3/Goods"), "4.00");
  EXPECT_EQ(f.Version(root + "say \"hi\"; then/Goods"), "4.00");
  // Two starts show that the semicolon inside the second folder name did not split its statement.
  EXPECT_EQ(f.StartLines(), 2);
  EXPECT_EQ(f.Query.SQLStatementType(), TSQLStatementType::stUpgradeTable);

  // A colon outside quotes starts a parameter (the statement then fails to parse).
  f.Query.SQL = {"UPGRADE TABLE :Name;"};
  EXPECT_EQ(ErrorCodeOf([&] { f.Query.ExecSQL(); }), QDB_SQLPARSE);
  // The parameter is collected even though the statement fails, and its name is stored without the
  // colon. ASSERT stops the test before the next line would index an empty list.
  ASSERT_EQ(f.Query.Params.size(), 1u);
  EXPECT_EQ(f.Query.Params[0].Name, "Name");
}

TEST(ComponentQuery, AStatementInTheTablesDatabaseAndOneAlreadyCurrent) {
  TQueryFixture f;
  // Written into the folder of the Shop database, because the statements below name the table
  // without a path.
  WriteOldTable(f.Folder() + "Goods");
  // The trailing semicolon and line break end the script: no empty statement.
  f.Query.SQL = {"UPGRADE TABLE Goods;", ""};
  f.Query.ExecSQL();
  EXPECT_EQ(f.Version(f.Folder() + "Goods"), "4.00");
  // Drops the lines of the first upgrade, so the comparison below covers the second run alone.
  f.Log.clear();
  // Comments, blank lines and the space before the semicolon are passed over, and square brackets
  // quote a name as double quotes do.
  f.Query.SQL = {"-- again", "UPGRADE TABLE [Goods] ; /* done */", "  "};
  f.Query.ExecSQL();
  EXPECT_EQ(f.Log, std::vector<std::string>{"Goods is already at the highest table version of 4.00, upgrade aborted"});
}

TEST(ComponentQuery, ParseErrorsNameWhatWasExpectedWhereAndInWhichStatement) {
  struct TCase {
    std::vector<std::string> SQL;
    std::string Message;
  };
  const std::string keywords =
      "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
      "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";
  // Lines and columns count from 1, blank lines and indentation included. A missing token is
  // placed one past the text: "UPGRADE TABLE" has 13 characters, so column 14. An unclosed quote
  // is placed at its opening character, column 15. The statement named in the message grows with
  // what was parsed: none for FETCH, UPGRADE before TABLE is read, UPGRADE TABLE after it.
  const std::vector<TCase> cases = {
      {{"UPGRADE \"/data/Goods\";"},
       "Expected TABLE but instead found \"/data/Goods\" in UPGRADE SQL statement at line 1, column 9"},
      {{"", "  upgrade", "   Goods"}, "Expected TABLE but instead found Goods in UPGRADE SQL statement at line 3, column 4"},
      {{"UPGRADE TABLE IF Goods"}, "Expected EXISTS but instead found Goods in UPGRADE TABLE SQL statement at line 1, column 18"},
      {{"UPGRADE TABLE IF EXISTS ;"}, "Expected table name but instead found ; in UPGRADE TABLE SQL statement at line 1, column 25"},
      {{"UPGRADE TABLE"}, "Missing table name in UPGRADE TABLE SQL statement at line 1, column 14"},
      {{"UPGRADE TABLE Goods Parts"}, "Expected end of statement but instead found Parts in UPGRADE TABLE SQL statement at line 1, column 21"},
      {{"UPGRADE TABLE \"Goods"}, "Missing \" in UPGRADE TABLE SQL statement at line 1, column 15"},
      {{"FETCH TABLE Goods"}, "Expected " + keywords + " but instead found FETCH in SQL statement at line 1, column 1"},
  };
  for (const TCase& c : cases) {
    TQueryFixture f;
    f.Query.SQL = c.SQL;
    try {
      f.Query.ExecSQL();
      // Reached only if ExecSQL returned without an error; the expected message tells which case
      // it was.
      ADD_FAILURE() << c.Message;
    } catch (const EQdbEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), QDB_SQLPARSE);
      EXPECT_EQ(e.Message(), "QDB Engine Error # 11949 SQL parsing error - " + c.Message);
    }
  }
  // A query without any SQL is refused by the component with a database error, not by the parser
  // with error 11949.
  TQueryFixture f;
  EXPECT_EQ(componenttest::DatabaseErrorOf([&] { f.Query.ExecSQL(); }), "No SQL statement available");
}

TEST(ComponentQuery, OnQueryErrorContinuesRetriesOrAborts) {
  for (TAbortAction answer : {TAbortAction::aaContinue, TAbortAction::aaRetry, TAbortAction::aaAbort}) {
    TQueryFixture f;
    const std::string dir = f.Folder();
    WriteOldTable(dir + "First");
    WriteOldTable(dir + "Third");
    int calls = 0;
    // The handler gives its answer through the action reference; ExecSQL acts on it after the
    // handler returns.
    f.Query.OnQueryError = [&](TQdbComponent* sender, const std::exception& e, TAbortAction& action) {
      EXPECT_EQ(sender, &f.Query);
      // The event passes a plain std::exception, so the engine's error code can be read only after
      // this cast, which gives null for another type.
      const auto* engine = dynamic_cast<const EQdbEngineError*>(&e);
      EXPECT_TRUE(engine != nullptr && engine->ErrorCode() == QDB_OSENOENT);
      ++calls;
      // A retry finds the missing table the handler put there.
      if (answer == TAbortAction::aaRetry) WriteOldTable(dir + "Second");
      action = answer;
    };
    f.Query.SQL = {Statement(dir, "First", false), Statement(dir, "Second", false), Statement(dir, "Third", false)};
    if (answer == TAbortAction::aaAbort) {
      // Aborting raises EAbort in place of the engine error that the handler was shown.
      EXPECT_THROW(f.Query.ExecSQL(), EAbort);
    } else {
      f.Query.ExecSQL();
    }
    // One call for each answer: continuing moves on to Third, and the retry succeeds at once
    // because the handler has supplied the table.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.Version(dir + "First"), "4.00");
    EXPECT_EQ(f.Version(dir + "Second"), answer == TAbortAction::aaRetry ? "4.00" : "");
    // Third keeps its old format only after an abort; continuing and retrying both go on to the
    // rest of the script.
    EXPECT_EQ(f.Version(dir + "Third"), answer == TAbortAction::aaAbort ? "3.00" : "4.00");
  }
}

}  // namespace
}  // namespace qdb
