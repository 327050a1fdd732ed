#include "engine/access/qdb_sql_script.h"

#include <utility>

#include "engine/base/ansi_text.h"
#include "engine/core/data_engine.h"

namespace qdb {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool IsNameStart(char c) {
  // Bytes from 0x80 up count as letters, so accented and multi-byte characters do not split a
  // name. The cast is needed because char may be signed, which would make those bytes negative.
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || u >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// The end of a quoted or bracketed run that starts at `pos` (just past the
// closing character; the text's end when it is not closed). A doubled quote
// stays inside a quoted run.
size_t QuotedEnd(const std::string& text, size_t pos) {
  const char open = text[pos];
  const char close = open == '[' ? ']' : open;
  size_t i = pos + 1;
  while (i < text.size()) {
    if (text[i] == close) {
      // Brackets have no doubled form: "[a]]" ends after its first "]". The seven characters of
      // 'it''s' are one run, because the pair at offsets 3 and 4 is stepped over.
      if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return i;
}

// The end of a comment starting at `pos`, or `pos` when there is none.
size_t CommentEnd(const std::string& text, size_t pos) {
  // The line break belongs to the comment, so the caller resumes at the start of the next line.
  // compare cuts at the end of the text, so a lone "-" as last character is no match.
  if (text.compare(pos, 2, "--") == 0) {
    const size_t eol = text.find('\n', pos);
    return eol == std::string::npos ? text.size() : eol + 1;
  }
  if (text.compare(pos, 2, "/*") == 0) {
    const size_t end = text.find("*/", pos + 2);
    return end == std::string::npos ? text.size() : end + 2;
  }
  return pos;
}

}  // namespace

TSQLScript::TSQLScript(std::string script) : FScript(std::move(script)) {}

void TSQLScript::Restart() {
  FPos = 0;
  FLine = 1;
  FColumn = 1;
}

// Next and its helper move FPos only through here, which keeps line and column in step with it.
// Columns count bytes from 1.
void TSQLScript::Advance(size_t count) {
  for (size_t i = 0; i < count && FPos < FScript.size(); ++i, ++FPos) {
    if (FScript[FPos] == '\n') {
      ++FLine;
      FColumn = 1;
    } else {
      ++FColumn;
    }
  }
}

void TSQLScript::SkipBlanksAndComments() {
  while (FPos < FScript.size()) {
    if (IsBlank(FScript[FPos])) {
      Advance(1);
      continue;
    }
    const size_t end = CommentEnd(FScript, FPos);
    if (end == FPos) return;
    Advance(end - FPos);
  }
}

bool TSQLScript::Next(TSQLStatementText& statement) {
  // Goes round again when a piece held nothing but blanks, comments or a semicolon. "A;; B"
  // therefore yields "A;" and "B", not an empty statement in between.
  for (;;) {
    // Needed only at the start of the script; later statements find the blanks before them already
    // skipped by the call after the inner loop. Line and Column thus point at a statement's first
    // real character.
    if (FPos == 0) SkipBlanksAndComments();
    if (FPos >= FScript.size()) return false;
    statement = TSQLStatementText{};
    statement.Line = FLine;
    statement.Column = FColumn;
    bool content = false;
    while (FPos < FScript.size()) {
      const char c = FScript[FPos];
      // Tested before comments, parameters and semicolons, so that "--", ":x" or ";" inside quotes
      // stays plain text.
      if (c == '"' || c == '\'' || c == '[') {
        const size_t end = QuotedEnd(FScript, FPos);
        statement.Text.append(FScript, FPos, end - FPos);
        Advance(end - FPos);
        content = true;
      } else if (CommentEnd(FScript, FPos) != FPos) {
        const size_t end = CommentEnd(FScript, FPos);
        // Comments are copied whole but do not count as content, and a semicolon inside one does
        // not end the statement.
        statement.Text.append(FScript, FPos, end - FPos);
        Advance(end - FPos);
      } else if (c == ':' && FPos + 1 < FScript.size() &&
                 (IsNameStart(FScript[FPos + 1]) || FScript[FPos + 1] == '"' || FScript[FPos + 1] == '[')) {
        // "id = :id" becomes "id = ?" and adds "id" to ParamNames; a name used twice is added
        // twice. A colon before a digit, as in 12:30, is not a parameter and takes the last
        // branch.
        size_t start = FPos + 1;
        size_t end = start;
        std::string name;
        if (FScript[start] == '"' || FScript[start] == '[') {
          end = QuotedEnd(FScript, start);
          // Strips the two delimiters: for :"my id" at offset 0, start is 1 and end is 8, so five
          // characters are taken from offset 2.
          name = FScript.substr(start + 1, end - start - 2);
        } else {
          while (end < FScript.size() && IsNameChar(FScript[end])) ++end;
          name = FScript.substr(start, end - start);
        }
        statement.ParamNames.push_back(name);
        statement.Text += '?';
        Advance(end - FPos);
        content = true;
      } else {
        statement.Text += c;
        Advance(1);
        // The semicolon stays in the text but does not count as content.
        if (c == ';') break;
        if (!IsBlank(c)) content = true;
      }
    }
    SkipBlanksAndComments();
    if (content) return true;
  }
}

// ---- parser -------------------------------------------------------------------------------------

namespace {

enum class TTokenKind { End, Name, Quoted, Symbol };

struct TToken {
  TTokenKind Kind = TTokenKind::End;
  std::string Text;   // as written
  std::string Value;  // names: without quotes, doubled quotes single
  int32_t Line = 0;
  int32_t Column = 0;
};

// Keeps a reference to the statement's text, so the statement must outlive the tokenizer.
class TTokenizer {
 public:
  TTokenizer(TDataEngine& engine, const TSQLStatementText& statement)
      : FEngine(engine), FText(statement.Text), FLine(statement.Line), FColumn(statement.Column) {}

  TToken Next() {
    SkipBlanks();
    TToken t;
    t.Line = FLine;
    t.Column = FColumn;
    // The default kind is End, so reading past the last token is harmless and gives End again.
    if (FPos >= FText.size()) return t;
    const char c = FText[FPos];
    size_t end = FPos + 1;
    if (c == '"' || c == '[') {
      end = QuotedEnd(FText, FPos);
      const char close = c == '[' ? ']' : '"';
      // When the opening quote is the last character, FText[end - 1] is that quote itself and
      // would pass for the closing one; the length test catches this.
      if (end > FText.size() || FText[end - 1] != close || end == FPos + 1) {
        t.Text = FText.substr(FPos);
        Fail(std::string(1, close), t, true);
      }
      t.Kind = TTokenKind::Quoted;
      // For "a""b" the loop takes a, one quote and b, and stops before the closing quote.
      for (size_t i = FPos + 1; i + 1 < end; ++i) {
        t.Value += FText[i];
        if (c == '"' && FText[i] == '"') ++i;  // a doubled quote is one
      }
    } else if (IsNameStart(c)) {
      while (end < FText.size() && IsNameChar(FText[end])) ++end;
      t.Kind = TTokenKind::Name;
      t.Value = FText.substr(FPos, end - FPos);
    } else {
      // Each other character is a token of its own, digits included. A table name that starts with
      // a digit must be quoted: for 2024 the error reports that "2" was found.
      t.Kind = TTokenKind::Symbol;
      t.Value = std::string(1, c);
    }
    t.Text = FText.substr(FPos, end - FPos);
    Move(end);
    return t;
  }

  // Raises 11949 for `token`: "Expected what but instead found token in
  // context", or "Missing what in context" at the end of the text.
  [[noreturn]] void Fail(const std::string& what, const TToken& token, bool missing = false) {
    const std::string message = missing || token.Kind == TTokenKind::End
                                    ? "Missing " + what + " in " + Context
                                    : "Expected " + what + " but instead found " + token.Text + " in " + Context;
    FEngine.RaiseError(QDB_SQLPARSE, {}, {}, {}, {}, {}, {}, message, {}, {}, token.Line, token.Column);
  }

  // Ends up in the error messages; ParseSQLStatement narrows it as keywords are recognised, from
  // "UPGRADE SQL statement" to "UPGRADE TABLE SQL statement".
  std::string Context = "SQL statement";

 private:
  void Move(size_t to) {
    for (; FPos < to && FPos < FText.size(); ++FPos) {
      if (FText[FPos] == '\n') {
        ++FLine;
        FColumn = 1;
      } else {
        ++FColumn;
      }
    }
  }
  void SkipBlanks() {
    while (FPos < FText.size()) {
      if (IsBlank(FText[FPos])) {
        Move(FPos + 1);
        continue;
      }
      const size_t end = CommentEnd(FText, FPos);
      if (end == FPos) return;
      Move(end);
    }
  }

  TDataEngine& FEngine;
  const std::string& FText;
  size_t FPos = 0;
  int32_t FLine;
  int32_t FColumn;
};

// Quoted tokens do not match, so a table called IF or TABLE can be named in quotes. The keyword
// must be passed in capitals.
bool IsKeyword(const TToken& t, const char* keyword) {
  return t.Kind == TTokenKind::Name && AnsiUpperCase(t.Value) == keyword;
}

struct TKindEntry {
  const char* Keyword;
  TSQLStatementType Kind;
};

// The first word alone decides the kind, so whatever follows CREATE or DROP, the statement is
// classed as a table statement.
constexpr TKindEntry kKinds[] = {
    {"SELECT", TSQLStatementType::stSelect},         {"INSERT", TSQLStatementType::stInsert},
    {"UPDATE", TSQLStatementType::stUpdate},         {"DELETE", TSQLStatementType::stDelete},
    {"CREATE", TSQLStatementType::stCreateTable},    {"ALTER", TSQLStatementType::stAlterTable},
    {"EMPTY", TSQLStatementType::stEmptyTable},      {"OPTIMIZE", TSQLStatementType::stOptimizeTable},
    {"EXPORT", TSQLStatementType::stExportTable},    {"IMPORT", TSQLStatementType::stImportTable},
    {"VERIFY", TSQLStatementType::stVerifyTable},    {"REPAIR", TSQLStatementType::stRepairTable},
    {"UPGRADE", TSQLStatementType::stUpgradeTable},  {"DROP", TSQLStatementType::stDropTable},
    {"RENAME", TSQLStatementType::stRenameTable},    {"START", TSQLStatementType::stStartTransaction},
    {"ROLLBACK", TSQLStatementType::stRollbackTransaction},
    {"COMMIT", TSQLStatementType::stCommitTransaction},
};

constexpr const char* kStatementKeywords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
    "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

bool IsNameToken(const TToken& t) { return t.Kind == TTokenKind::Name || t.Kind == TTokenKind::Quoted; }

}  // namespace

TSQLStatement ParseSQLStatement(TDataEngine& engine, const TSQLStatementText& statement) {
  TTokenizer tokens(engine, statement);
  TSQLStatement result;
  TToken t = tokens.Next();
  for (const TKindEntry& entry : kKinds)
    if (IsKeyword(t, entry.Keyword)) result.Kind = entry.Kind;
  if (result.Kind == TSQLStatementType::stUnknown) tokens.Fail(kStatementKeywords, t);
  std::string keywords = AnsiUpperCase(t.Value);
  tokens.Context = keywords + " SQL statement";
  // The rest of the statement is not examined here; the caller gets the kind and a Context for its
  // message, such as "SELECT SQL statement".
  if (result.Kind != TSQLStatementType::stUpgradeTable) {
    result.Context = tokens.Context;
    return result;
  }
  t = tokens.Next();
  if (!IsKeyword(t, "TABLE")) tokens.Fail("TABLE", t);
  tokens.Context = keywords + " TABLE SQL statement";
  result.Context = tokens.Context;
  t = tokens.Next();
  if (IsKeyword(t, "IF")) {
    t = tokens.Next();
    if (!IsKeyword(t, "EXISTS")) tokens.Fail("EXISTS", t);
    result.OnlyIfExists = true;
    t = tokens.Next();
  }
  if (!IsNameToken(t)) tokens.Fail("table name", t);
  result.TableName = t.Value;
  t = tokens.Next();
  // Without quotes, one folder part joined by a backslash is accepted: Memory\orders. A deeper
  // path or one with "/" has to be quoted as a whole, since "/" is a symbol that fails as "end of
  // statement" below.
  if (t.Kind == TTokenKind::Symbol && t.Value == "\\") {
    t = tokens.Next();
    if (!IsNameToken(t)) tokens.Fail("table name", t);
    result.TableName += "\\" + t.Value;
    t = tokens.Next();
  }
  // Next leaves the closing semicolon in the text, and the last statement of a script may lack it,
  // so both forms must pass.
  if (t.Kind == TTokenKind::Symbol && t.Value == ";") t = tokens.Next();
  if (t.Kind != TTokenKind::End) tokens.Fail("end of statement", t);
  return result;
}

}  // namespace qdb
