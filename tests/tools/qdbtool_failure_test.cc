// qdbtool when things go wrong: a password file without end, a table that
// another program holds, and a repair whose writes fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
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
