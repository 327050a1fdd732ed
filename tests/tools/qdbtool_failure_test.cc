// qdbtool when things go wrong: a password file without end, a table that
// another program holds, and a repair whose writes fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/env/fault_env.h"
#include "tests/engine/maintenance/maint_test_support.h"
#include "tools/qdbtool/qdbtool_run.h"

namespace qdbtool {
namespace {

using namespace qdb;
using mainttest::TPartsTable;

// Runs the tool's entry point inside the test process with string streams for its output, so that
// a test can hold a table open or make a write fail around the call. Each test prepares a small
// table, spoils one condition, calls RunInProcess and then looks at the exit code and the captured
// text.
struct TInProcessRun {
  int ExitCode = -1;
  std::string Out, Err;
};

TInProcessRun RunInProcess(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  TToolIO io;
  io.Out = &out;
  io.Err = &err;
  TInProcessRun r;
  r.ExitCode = RunQdbTool(args, io);
  r.Out = out.str();
  r.Err = err.str();
  return r;
}

TEST(QdbToolFailure, APasswordFileWithoutEndIsRefused) {
  TPartsTable parts;
  parts.Create();
  // A device is no regular file: refused before a byte is read.
  TInProcessRun r = RunInProcess({"--password-file", "/dev/zero", "verify", parts.Path()});
  EXPECT_EQ(r.ExitCode, kExitError);
  EXPECT_NE(r.Err.find("'/dev/zero' is not a regular file"), std::string::npos) << r.Err;
  // A regular file past the bound.
  const std::string big = parts.Path() + ".passwords";
  std::ofstream(big, std::ios::binary) << std::string(65537, 'x');
  r = RunInProcess({"--password-file", big, "verify", parts.Path()});
  EXPECT_EQ(r.ExitCode, kExitError);
  EXPECT_NE(r.Err.find("is larger than 65536 bytes"), std::string::npos) << r.Err;
}

TEST(QdbToolFailure, ATableHeldByAnotherProgramGetsAHint) {
  TPartsTable parts;
  parts.Create();
  TDataTable holder(parts.Engine(), parts.Path());
  // The holder has to stay open until the run has returned; closing it earlier would remove the
  // conflict under test.
  holder.Open({}, true);
  const TInProcessRun r = RunInProcess({"verify", parts.Path()});
  holder.Close();
  EXPECT_EQ(r.ExitCode, kExitError);
  EXPECT_NE(r.Err.find("11013"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("in use by another program"), std::string::npos) << r.Err;
}

TEST(QdbToolFailure, ARepairWhoseWriteFailedClaimsNoFix) {
  TPartsTable parts;
  parts.Create();
  parts.PatchInt32(parts.DataPath(), kDataHdrRecordCountOffset, 9);
  os::TFaultEnv env;
  env.FailNth(os::TEnvOp::Write, 1, ENOSPC);
  TInProcessRun r;
  {
    os::TScopedEnv scoped(env);
    r = RunInProcess({"repair", "--no-backup", parts.Path()});  // the repair's own first write
  }
  ASSERT_TRUE(env.Fired());
  EXPECT_EQ(r.ExitCode, kExitError);
  EXPECT_NE(r.Out.find("Invalid total record count of 9"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("error fixed"), std::string::npos) << r.Out;
  // The message names the file (one of the table's) and the condition.
  EXPECT_NE(r.Err.find("9218 Error writing to the table or backup file '" + parts.Path() + "."), std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("' (No space left on device)\n"), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace qdbtool

namespace qdbtool {
namespace {

namespace fs = std::filesystem;
using namespace qdb;
using mainttest::TPartsTable;

std::string ReadTextFile(const fs::path& path) {
  const std::vector<uint8_t> bytes = datatest::ReadFileBytes(path.string());
  return std::string(bytes.begin(), bytes.end());
}

// A full disk under the side file: the note of a record cannot be written,
// so the repair stops before it writes that record (and claims no fix).
TEST(QdbToolFailure, ARepairWhoseSideFileCannotBeWrittenStopsBeforeTheRecordsWrite) {
  TPartsTable parts;
  parts.Create();
  // Three records whose checksums a repair would store again.
  for (int32_t slot : {1, 2, 3})
    parts.PatchInt32(parts.DataPath(), TPartsTable::SlotOffset(slot) + kRecordHashOffset, 0x1234 + slot);
  const std::vector<uint8_t> damagedData = datatest::ReadFileBytes(parts.DataPath());
  os::TFaultEnv env;
  // The side file's first line is the repair's first write; its second fails.
  env.FailNth(os::TEnvOp::Write, 2, ENOSPC);
  TInProcessRun r;
  {
    os::TScopedEnv scoped(env);
    r = RunInProcess({"repair", "--no-backup", parts.Path()});
  }
  ASSERT_TRUE(env.Fired());
  EXPECT_EQ(r.ExitCode, kExitError);
  EXPECT_NE(r.Err.find("The side file <"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("Parts.changes.jsonl> could not be written whole"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("the repair stopped before writing the record"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out.find("error fixed"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Checksum for physical record # 2"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("physical record # 3"), std::string::npos) << "the repair ended at record 2";
  // The records from the one whose note failed on are as they were.
  const std::vector<uint8_t> data = datatest::ReadFileBytes(parts.DataPath());
  for (int32_t slot : {2, 3}) {
    const int64_t at = TPartsTable::SlotOffset(slot);
    EXPECT_TRUE(std::equal(data.begin() + at, data.begin() + at + mainttest::kPartsRecordLength,
                           damagedData.begin() + at))
        << "slot " << slot;
  }
  // The side file holds the one record noted, whole.
  fs::path side;
  for (const auto& run : fs::directory_iterator(fs::path(parts.Path()).parent_path() / "Repair Backups"))
    side = run.path() / "Parts.changes.jsonl";
  const std::string text = ReadTextFile(side);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("\"slot\":1,"), std::string::npos) << text;
}

}  // namespace
}  // namespace qdbtool
