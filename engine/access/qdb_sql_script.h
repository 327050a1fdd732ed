// The statement text of a query: the splitting of a script into statements
// and the parser of the maintenance statement UPGRADE TABLE.
//
// SPLITTING. From the current position the characters of the next statement
// are copied up to and including a semicolon outside quotes, or to the end of
// the text. Text in double quotes, in single quotes (a doubled quote inside
// stays part of it) and in square brackets is copied unchanged, so that no
// semicolon or colon inside a quoted table path ends the statement or starts
// a parameter. A colon outside quotes starts a parameter name (an identifier,
// or a quoted or bracketed name), which is replaced by "?" and listed. After
// the semicolon the position moves past blanks, line breaks and comments
// ("--" to the line end, "/* ... */"); they belong to the statement just
// ended. A statement of nothing but blanks and comments is no statement.
// Lines and columns count from 1 over the whole script.
//
// GRAMMAR (keywords in any letter case):
//   UPGRADE TABLE [IF EXISTS] table-name [;]
//   table-name: an identifier, a name in double quotes (a doubled double
//   quote stands for one) or in square brackets, optionally followed by a
//   backslash and a second such name (the two joined with a backslash).
// The first keyword decides the statement kind; an unknown one, a missing
// TABLE or EXISTS, a missing name or text after the statement is a parse
// error, raised as engine error 11949 "SQL parsing error - %s at line %u,
// column %u" with "Expected <what> but instead found <token> in <context>",
// or at the end of the text "Missing <what> in <context>"; the context is
// the statement's leading keywords in upper case and " SQL statement".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qdb {

class TDataEngine;

enum class TSQLStatementType {
  stUnknown,
  stSelect,
  stInsert,
  stUpdate,
  stDelete,
  stCreateTable,
  stCreateIndex,
  stAlterTable,
  stEmptyTable,
  stOptimizeTable,
  stExportTable,
  stImportTable,
  stVerifyTable,
  stRepairTable,
  stUpgradeTable,
  stDropIndex,
  stDropTable,
  stRenameTable,
  stStartTransaction,
  stRollbackTransaction,
  stCommitTransaction,
  stBackup,
  stRestore
};

// One statement of a script.
struct TSQLStatementText {
  std::string Text;                     // parameters replaced by "?"
  std::vector<std::string> ParamNames;  // in order of appearance
  int32_t Line = 1;                     // where Text begins in the script
  int32_t Column = 1;
};

class TSQLScript {
 public:
  explicit TSQLScript(std::string script);
  // The next statement; false when the text is used up.
  bool Next(TSQLStatementText& statement);
  // Back to the first statement.
  void Restart();

 private:
  void Advance(size_t count);
  void SkipBlanksAndComments();

  std::string FScript;
  size_t FPos = 0;
  int32_t FLine = 1;
  int32_t FColumn = 1;
};

// A parsed statement. For an upgrade: the table name and IF EXISTS.
struct TSQLStatement {
  TSQLStatementType Kind = TSQLStatementType::stUnknown;
  std::string Context;  // "UPGRADE TABLE SQL statement"
  bool OnlyIfExists = false;
  std::string TableName;
};

// Parses `statement`; raises 11949 through `engine` for a parse error.
// Statements other than UPGRADE TABLE are recognised by their first keyword
// only (Kind and Context set, nothing else parsed).
TSQLStatement ParseSQLStatement(TDataEngine& engine, const TSQLStatementText& statement);

}  // namespace qdb
