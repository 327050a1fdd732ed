// The real qdbtool program on real tables, started as a child process with
// standard input from /dev/null (not a terminal: nobody answers a prompt):
// the dump of a table with every field type, verify and repair of a damaged
// table, optimize, empty, info, a missing table and an encrypted one.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/blob/blob_buffer.h"
#include "engine/core/data_engine.h"
#include "engine/record/field_values.h"
#include "engine/record/record_fields.h"
#include "engine/table/data_table.h"
#include "tests/engine/record/data_test_support.h"
#include "tests/engine/maintenance/maint_test_support.h"
#include "tests/engine/maintenance/upgrade/older_table_writer.h"
#include "tests/engine/maintenance/upgrade/upgrade_test_support.h"
#include "tests/tools/tool_child.h"

// Starts qdbtool as a separate process and judges it by its exit code, its output and the table
// files it leaves. Most tests build a table in the test process, run one or more commands on it,
// then read it back or compare snapshots of its bytes. Exit code 0 means nothing was found, 1 that
// verify or repair found errors, and 2 that a table or the command line failed. RunToolOnTerminal
// serves the behaviour that needs a terminal, and TKindsTable supplies the dump test with a value
// of each field type.
extern char** environ;

namespace qdbtool {
namespace {

using namespace qdb;
using mainttest::TPartsTable;

// Runs qdbtool with standard input, output and error on a new pseudo
// terminal; `answer` is typed once `prompt` has appeared. Returns the exit code
// and, as Out, everything the terminal showed.
TToolResult RunToolOnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                              const std::string& answer) {
  TToolResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The other side of the pair can be opened only after grantpt and unlockpt have succeeded.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo terminal: " << std::strerror(errno);
    if (master >= 0) close(master);
    return result;
  }
  // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
  const std::string slave = ptsname(master);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child: the terminal is opened as descriptor 0 first, then
  // copied to 1 and 2. The test itself never opens this side, so it closes with the child and the
  // read loop below comes to an end.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  const pid_t pid = Spawn(args, actions);
  if (pid < 0) {
    close(master);
    return result;
  }
  // Read until the terminal closes (EIO once the program has ended); every
  // wait is bounded so that a hanging program fails the test.
  bool answered = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The 30 seconds apply to each wait and start again with every piece of output; they do not
    // limit the whole run.
    if (poll(&p, 1, 30000) <= 0) {
      ADD_FAILURE() << "no output from qdbtool within 30 s: " << result.Out;
      // The child must be dead before the loop is left, because WaitExit below still collects it
      // and would otherwise wait for a program that hangs.
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    result.Out.append(buffer, static_cast<size_t>(n));
    // The whole output so far is searched, since the prompt may arrive split over two reads. The
    // flag is needed because the prompt stays in result.Out and would match again after each later
    // read.
    if (!answered && result.Out.find(prompt) != std::string::npos) {
      answered = true;
      // The newline completes the line for the reading program; an empty answer is therefore just
      // the Enter key.
      const std::string typed = answer + "\n";
      if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) ADD_FAILURE() << "write";
    }
  }
  close(master);
  result.ExitCode = WaitExit(pid);
  return result;
}

// ---- a table with every field type --------------------------------------------------------

// "Kinds": one field of each type; slot 1 holds a value in every field,
// slots 2 and 3 only their automatic IDs, slot 2 that of a record inserted
// after the first one there was deleted (ID 4): physical order differs from
// the order of the IDs.
class TKindsTable {
 public:
  explicit TKindsTable(const std::string& path) : FPath(path) {
    using datatest::Field;
    TTableCreateParams p;
    // The order matters elsewhere: InsertFull addresses these fields by position, from 0 for ID to
    // 16 for Big, and NullRecord and the expected dump line list them in the same order. A new
    // field in the middle means changing all three.
    p.Fields = {Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("Name", kFieldTypeVarChar, 40),
                Field("Code", kFieldTypeVarChar, 6, kSubTypeFixedChar), Field("Born", kFieldTypeDate),
                Field("Notes", kFieldTypeBlob, 0, kSubTypeMemo),     Field("Picture", kFieldTypeBlob, 0, kSubTypeGraphic),
                Field("Active", kFieldTypeBoolean),                  Field("Small", kFieldTypeSmallInt),
                Field("Count", kFieldTypeInteger),                   Field("Price", kFieldTypeFloat),
                Field("Amount", kFieldTypeDecimal),                  Field("Raw", kFieldTypeBytes, 4),
                Field("At", kFieldTypeTime),                         Field("Stamp", kFieldTypeTimeStamp),
                Field("Flags", kFieldTypeWord),                      Field("Var", kFieldTypeVarBytes, 3),
                Field("Big", kFieldTypeLargeInt)};
    // Position 10 is Amount; its two places match the value stored by InsertFull and the "-123.45"
    // expected in the dump.
    p.Fields[10].Decimals = 2;
    TDataTable(FEngine, FPath).Create(p);
    TDataTable table(FEngine, FPath);
    table.Open({});
    InsertFull(table);
    InsertEmpty(table);
    InsertEmpty(table);
    // The slots held IDs 1, 2, 3 and hold 1, 4, 3 after the next insert. The dump test expects its
    // lines in that order, which shows that dump follows the slots and not the IDs.
    table.DeleteRecord(2);
    InsertEmpty(table);  // reuses slot 2
    // Closed here so that the child process does not meet a table still held open by the test.
    table.Close();
  }

 private:
  void InsertFull(TDataTable& table) {
    const TFieldDefinitions& f = table.FieldDefinitions();
    std::vector<uint8_t> r(static_cast<size_t>(table.RecordLength()));
    table.InitRecord(r.data());
    // One scratch buffer serves all the values. Each put names the exact length, so bytes left
    // over from a longer earlier value are not copied.
    uint8_t v[qdb::kPackedDecimalSize] = {};
    const auto put = [&](int field, const void* bytes, size_t length) { PutFieldValue(f[field], r.data(), bytes, length); };
    PutFieldText(f[1], r.data(), "Caf\xE9 \"q\" back\\slash\ttab\x01\x80");
    // Two trailing blanks in a field of width 6: the dump has to show them as stored, neither
    // trimmed nor filled up to six characters.
    PutFieldText(f[2], r.data(), "AB  ");
    int32_t day = 0;
    EncodeDayNumber(2024, 2, 29, day);
    PutInt32LE(v, day);
    put(3, v, 4);
    PutUInt16LE(v, 1);
    put(6, v, 2);
    PutInt16LE(v, -7);
    put(7, v, 2);
    PutFieldInt32(f[8], r.data(), 123456);
    PutDoubleLE(v, 0.1);
    put(9, v, 8);
    EncodePackedDecimal(-1234500, 2, v);  // -123.45
    put(10, v, kPackedDecimalSize);
    // The zero byte in the middle shows that the field is handled by its length and not as text
    // that ends at a zero.
    const uint8_t raw[4] = {0xDE, 0xAD, 0x00, 0x0F};
    put(11, raw, 4);
    // Milliseconds since midnight: 13:45 is 825 minutes, with 7 seconds 49507 seconds, with 89
    // milliseconds 49507089, dumped as 13:45:07.089.
    PutInt32LE(v, ((13 * 60 + 45) * 60 + 7) * 1000 + 89);
    put(12, v, 4);
    EncodeDayNumber(1999, 12, 31, day);
    // The last millisecond of the day: one more would turn the date into 2000-01-01.
    PutDoubleLE(v, static_cast<double>(day) * kMillisecondsPerDay + (kMillisecondsPerDay - 1));
    put(13, v, 8);
    // The largest 16-bit value, which would come out as -1 if it were read as signed.
    PutUInt16LE(v, 65535);
    put(14, v, 2);
    const uint8_t var[3] = {0x01, 0xAB, 0xFF};
    put(15, var, 3);
    // This is -(2^53 + 1), which a double cannot hold; a dump that went through floating point
    // would print a neighbouring number.
    PutInt64LE(v, -9007199254740993LL);
    put(16, v, 8);
    TCursorBlobs blobs(table);
    const std::string memo = "line1\nline2 \x93quoted\x94";
    // Blob calls count fields from 1, unlike the positions used with f above: 5 is Notes, which is
    // f[4], and 6 is Picture, which is f[5].
    blobs.OpenBlob(5, r.data(), kBlobOpenReadWrite);
    blobs.PutBlob(5, r.data(), 0, static_cast<int32_t>(memo.size()), memo.data());
    const uint8_t picture[3] = {0x00, 0xFF, 0x10};
    blobs.OpenBlob(6, r.data(), kBlobOpenReadWrite);
    blobs.PutBlob(6, r.data(), 0, 3, picture);
    // Both blobs are filled before the insert, which receives the object that holds them together
    // with the record.
    table.InsertRecord(r.data(), &blobs);
  }
  void InsertEmpty(TDataTable& table) {
    std::vector<uint8_t> r(static_cast<size_t>(table.RecordLength()));
    // No field is set after InitRecord, so the dump shows null for everything but the ID that the
    // table assigns.
    table.InitRecord(r.data());
    table.InsertRecord(r.data());
  }

  TDataEngine FEngine;
  std::string FPath;
};

// The dump line of a record with only its ID.
std::string NullRecord(int id) {
  std::string line = "{\"ID\":" + std::to_string(id);
  // The names follow the field order of TKindsTable, because the dump line is compared as a whole.
  for (const char* name : {"Name", "Code", "Born", "Notes", "Picture", "Active", "Small", "Count", "Price", "Amount",
                           "Raw", "At", "Stamp", "Flags", "Var", "Big"})
    line += std::string(",\"") + name + "\":null";
  return line + "}";
}

class QdbToolProcess : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees the scratch files of another.
  datatest::TTableDir FScratch;
};

TEST_F(QdbToolProcess, DumpWritesEveryFieldTypeAsJson) {
  const std::string path = FScratch / "Kinds";
  TKindsTable kinds(path);
  // The table was created without an extension and is named here by its data file; both forms have
  // to reach the same table.
  const TToolResult r = RunTool(FScratch, {"dump", path + ".dat"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  // Byte fields and the graphic blob come as lower-case hex, the decimal as a quoted string that
  // keeps its places, and the 64-bit integer as a bare number with all its digits.
  const std::vector<std::string> expected = {
      "{\"ID\":1,\"Name\":\"Café \\\"q\\\" back\\\\slash\\ttab\\u0001€\",\"Code\":\"AB  \",\"Born\":\"2024-02-29\","
      "\"Notes\":\"line1\\nline2 “quoted”\",\"Picture\":\"00ff10\",\"Active\":true,\"Small\":-7,\"Count\":123456,"
      "\"Price\":0.1,\"Amount\":\"-123.45\",\"Raw\":\"dead000f\",\"At\":\"13:45:07.089\","
      "\"Stamp\":\"1999-12-31T23:59:59.999\",\"Flags\":65535,\"Var\":\"01abff\",\"Big\":-9007199254740993}",
      NullRecord(4), NullRecord(3)};
  EXPECT_EQ(r.OutLines(), expected);
}

TEST_F(QdbToolProcess, VerifyRepairVerifyOfADamagedTable) {
  TPartsTable parts;
  parts.Create();
  TToolResult r = RunTool(FScratch, {"verify", parts.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.OutLines().size(), 3u) << r.Out;  // the start and the end line, the summary

  // XOR with 0xFF changes the byte whatever it held, so the stored checksum is sure to differ.
  parts.ChangeSlot(2, [](uint8_t* slot) { slot[kRecordHashOffset] ^= 0xFF; }, false);
  const auto damaged = parts.Snapshot();
  const std::string finding =
      "Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely corrupted";
  r = RunTool(FScratch, {"verify", parts.Path()});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  const std::vector<std::string> lines = r.OutLines();
  // The three lines of a run without findings plus one for the finding, which stands between the
  // start line and the end line.
  ASSERT_EQ(lines.size(), 4u) << r.Out;
  // rfind with start position 0 can match only at the beginning, so this is a test for a prefix.
  EXPECT_EQ(lines[0].rfind("Verification of table ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], finding);
  EXPECT_EQ(parts.Snapshot(), damaged) << "verify wrote to the table";

  r = RunTool(FScratch, {"repair", parts.Path()});
  // Repair gives 1 because it found an error, even though it fixed it; the verify that follows is
  // what shows the table is sound again.
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Out.find(finding + ", error fixed\n"), std::string::npos) << r.Out;

  r = RunTool(FScratch, {"verify", parts.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
}

TEST_F(QdbToolProcess, OptimizeAndEmptyKeepTheTableSound) {
  TPartsTable parts;
  parts.Create();
  const auto before = parts.ReadAll();
  TToolResult r = RunTool(FScratch, {"optimize", "--index", "ByQty", "--no-backups", parts.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "Table " + parts.Path() + " optimized: 5 records\n");
  EXPECT_FALSE(parts.Engine().FileExists(parts.Path() + ".dbk", false));
  EXPECT_EQ(parts.ReadAll().size(), before.size());
  EXPECT_EQ(RunTool(FScratch, {"verify", parts.Path()}).ExitCode, 0);

  // An unknown index name has to end in an engine error and not in an optimize by some default
  // order.
  r = RunTool(FScratch, {"optimize", "--index", "NoSuchIndex", parts.Path()});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("QDB Engine Error # 10022"), std::string::npos) << r.Err;

  r = RunTool(FScratch, {"empty", parts.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(parts.ReadAll().empty());
  // With no records left the dump prints nothing at all, not even an empty line.
  EXPECT_EQ(RunTool(FScratch, {"dump", parts.Path()}).Out, "");
  EXPECT_EQ(RunTool(FScratch, {"verify", parts.Path()}).ExitCode, 0);
}

TEST_F(QdbToolProcess, InfoListsHeaderFieldsAndIndexes) {
  TPartsTable parts;
  parts.Create();
  const TToolResult r = RunTool(FScratch, {"info", parts.DataPath()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // The items are wrapped in std::string because a braced list in a range-for needs a single
  // element type. Each is searched with its newline, so "RecordCount: 5" cannot match a count such
  // as 50.
  for (const std::string& line :
       {"Table: " + parts.DataPath(), std::string("  VersionNum: 6 (4.00)"), std::string("  RecordCount: 5"),
        std::string("  NextEndingRecord: 7"), std::string("Fields: 5"), std::string("  1 ID AUTOINC"),
        std::string("  4 Notes MEMO"), std::string("Indexes: 3"),
        std::string("  Primary: RecordID; unique, automatic"), std::string("  1 ByCode: Code; unique"),
        std::string("  2 ByQty: Qty"), std::string("  Sys Text: Code, Notes")})
    EXPECT_NE(r.Out.find(line + "\n"), std::string::npos) << line << "\n" << r.Out;
}

TEST_F(QdbToolProcess, ErrorsAndUsageGiveExitTwo) {
  TToolResult r = RunTool(FScratch, {"verify", FScratch / "Missing"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err.rfind("qdbtool: QDB Engine Error # 11010 ", 0), 0u) << r.Err;

  r = RunTool(FScratch, {"verify"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Err, "qdbtool: no table given\nTry 'qdbtool --help' for more information.\n");

  r = RunTool(FScratch, {"dump", "--password-file", FScratch / "nothing.txt", FScratch / "Missing"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("Cannot read the password file"), std::string::npos) << r.Err;

  // One missing table among sound ones: the others are still processed.
  TPartsTable parts;
  parts.Create();
  r = RunTool(FScratch, {"verify", parts.Path(), FScratch / "Missing", parts.Path()});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.OutLines().size(), 6u) << r.Out;  // start, end and summary of each sound one
}

TEST_F(QdbToolProcess, EncryptedTableNeedsItsPassword) {
  TPartsTable parts;
  // The password has to be set before Create for the table to be written encrypted.
  parts.Password = "Geheim 7";
  parts.Create();
  TToolResult r = RunTool(FScratch, {"dump", parts.Path()});
  EXPECT_EQ(r.ExitCode, 2);
  // Standard input is not a terminal here, so the missing password ends in an error and not in a
  // prompt.
  EXPECT_EQ(r.Err.rfind("qdbtool: QDB Engine Error # 10498 ", 0), 0u) << r.Err;

  const std::string passwords = FScratch / "passwords.txt";
  // The right password comes third, after a wrong one and an empty line, and ends in CR LF. The
  // dump works only if the tool goes on past the first two lines and drops the carriage return.
  const std::string content = "wrong\n\nGeheim 7\r\n";
  datatest::WriteFileBytes(passwords, std::vector<uint8_t>(content.begin(), content.end()));
  r = RunTool(FScratch, {"dump", "--password-file", passwords, parts.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  ASSERT_EQ(r.OutLines().size(), 5u) << r.Out;
  EXPECT_EQ(r.OutLines()[0].rfind("{\"ID\":1,\"Code\":\"A1\",\"Qty\":10,\"Notes\":\"", 0), 0u) << r.OutLines()[0];
  EXPECT_EQ(RunTool(FScratch, {"verify", "--password-file", passwords, parts.Path()}).ExitCode, 0);
}

// On a terminal the missing password is asked for without echo, and the
// verification draws its progress bar.
TEST_F(QdbToolProcess, TerminalPromptsForThePasswordWithoutEcho) {
  TPartsTable parts;
  parts.Password = "Geheim 7";
  parts.Create();
  // The same text triggers the typed answer and is looked for in the output, so it must match the
  // tool's prompt exactly.
  const std::string prompt = "Password for table " + parts.Path() + ": ";
  const TToolResult r = RunToolOnTerminal({"verify", parts.Path()}, prompt, "Geheim 7");
  EXPECT_EQ(r.ExitCode, 0) << r.Out;
  EXPECT_NE(r.Out.find(prompt), std::string::npos) << r.Out;
  // Out holds everything the terminal showed, including any echo of typed keys, so an echoed
  // password would turn up in it.
  EXPECT_EQ(r.Out.find("Geheim"), std::string::npos) << "the password was echoed: " << r.Out;
  EXPECT_NE(r.Out.find("Verification of table Parts completed at "), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("[" + std::string(30, '#') + "] 100%"), std::string::npos) << r.Out;

  // Only Enter is typed, and an empty password ends in the same engine error as none at all.
  const TToolResult wrong = RunToolOnTerminal({"dump", parts.Path()}, prompt, "");
  EXPECT_EQ(wrong.ExitCode, 2) << wrong.Out;
  EXPECT_NE(wrong.Out.find("QDB Engine Error # 10498"), std::string::npos) << wrong.Out;
}

TEST_F(QdbToolProcess, UpgradeConvertsOlderTablesAndReportsFailuresWithExitCode2) {
  qdb::upgradetest::TOldTable plain;
  plain.Version = 3;
  // The rows are made for a given table version, so Version has to be set before this call.
  plain.Rows = qdb::upgradetest::GoodsRows(plain.Version);
  qdb::upgradetest::TOlderTableWriter(plain).Write(FScratch / "Plain");
  qdb::upgradetest::TOldTable secret;
  secret.Encrypted = true;
  secret.Rows = qdb::upgradetest::GoodsRows(secret.Version);
  qdb::upgradetest::TOlderTableWriter(secret).Write(FScratch / "Secret");
  const std::string passwords = FScratch / "passwords.txt";
  const std::string content = secret.Password + "\n";
  datatest::WriteFileBytes(passwords, std::vector<uint8_t>(content.begin(), content.end()));

  // The missing table is in the middle and Secret is named by its data file; both real tables must
  // still be upgraded although the run ends with 2.
  TToolResult r = RunTool(FScratch, {"upgrade", "--password-file", passwords, FScratch / "Plain",
                                     FScratch / "Missing", FScratch / "Secret.dat"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("QDB Engine Error # 11010"), std::string::npos) << r.Err;
  for (const char* table : {"Plain", "Secret"}) {
    EXPECT_NE(r.Out.find(std::string("Upgrade of table ") + table + " to version 4.00 completed at "),
              std::string::npos)
        << r.Out;
    // A .dup file is expected beside each table after its upgrade.
    EXPECT_TRUE(std::filesystem::exists(FScratch / (std::string(table) + ".dup")));
  }
  // One password file serves both tables, although only Secret is encrypted.
  r = RunTool(FScratch, {"verify", "--password-file", passwords, FScratch / "Plain", FScratch / "Secret"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;

  // A table that already has the highest version counts as success: the message speaks of an
  // abort, but the exit code is 0.
  r = RunTool(FScratch, {"upgrade", FScratch / "Plain"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "Plain is already at the highest table version of 4.00, upgrade aborted\n");
}

}  // namespace
}  // namespace qdbtool
