// qdbtool as a real child process on tables of the sample Jobs database
// (encrypted, built by the database builder): a missing index file is
// reported and refused with the files as they were, and repaired once the
// blank database's index file of the table is put in place; a free chain
// head that names a live user is reported by the plain verify and mended by
// the repair with every user kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/core/data_engine.h"
#include "engine/record/data_header.h"
#include "tests/engine/record/data_test_support.h"
#include "tests/tools/tool_child.h"
#include "tools/quan_mkdb/db_builder.h"

namespace qdbtool {
namespace {

namespace fs = std::filesystem;
using namespace qdb;

constexpr const char* kPassword = "IDXFRE7";

class QdbToolIndexFree : public ::testing::Test {
 protected:
  void SetUp() override {
    TDataEngine engine;
    quan::mkdb::BuildSampleJobs(engine, Jobs(), kPassword, 1);
    quan::mkdb::BuildBlankJobs(engine, Blank(), kPassword);
    datatest::WriteFileBytes(PasswordFile(), std::vector<uint8_t>{'I', 'D', 'X', 'F', 'R', 'E', '7', '\n'});
  }
  std::string Jobs() const { return FDir / "Jobs"; }
  std::string Blank() const { return FDir / "Blank"; }
  std::string PasswordFile() const { return FDir / "passwords"; }
  TToolResult Tool(const std::string& command, const std::string& table, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--password-file", PasswordFile(), command};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(table);
    return RunTool(FScratch, args);
  }
  // The table's files in the folder.
  std::map<std::string, std::vector<uint8_t>> Files(const std::string& name) const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::directory_iterator(Jobs()))
      if (e.is_regular_file() && e.path().stem() == name)
        files[e.path().filename().string()] = datatest::ReadFileBytes(e.path().string());
    return files;
  }
  datatest::TTableDir FDir;
  datatest::TTableDir FScratch;
};

TEST_F(QdbToolIndexFree, AMissingIndexFileIsRefusedUntilTheBlankDatabasesCopyIsInPlace) {
  const std::string plant = Jobs() + "/Plant";
  const TToolResult dump = Tool("dump", plant);
  ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
  fs::remove(plant + ".idx");
  const auto damaged = Files("Plant");

  const TToolResult verify = Tool("verify", plant);
  EXPECT_EQ(verify.ExitCode, 2) << verify.Out;
  EXPECT_NE(verify.Out.find("\nIndex file missing or shorter than its header and index definitions\n"),
            std::string::npos)
      << verify.Out;
  EXPECT_NE(verify.Err.find("8961"), std::string::npos) << verify.Err;

  const TToolResult repair = Tool("repair", plant, {"--no-backup"});
  EXPECT_EQ(repair.ExitCode, 2) << repair.Out;
  EXPECT_NE(repair.Out.find("Index file missing or shorter than its header and index definitions, error cannot be "
                            "fixed\n"),
            std::string::npos)
      << repair.Out;
  EXPECT_EQ(Files("Plant"), damaged) << "no index file made, nothing written";

  fs::copy_file(Blank() + "/Plant.idx", plant + ".idx");
  const TToolResult rebuilt = Tool("repair", plant, {"--no-backup"});
  EXPECT_EQ(rebuilt.ExitCode, 1) << rebuilt.Out << rebuilt.Err;
  EXPECT_NE(rebuilt.Out.find("Invalid indexes fixed\n"), std::string::npos) << rebuilt.Out;
  const TToolResult info = Tool("info", plant);
  EXPECT_NE(info.Out.find("  1 DisplayOrderIX: JobID, ItemID, DisplayOrder\n"), std::string::npos) << info.Out;
  const TToolResult clean = Tool("verify", plant, {"--deep"});
  EXPECT_EQ(clean.ExitCode, 0) << clean.Out;
  EXPECT_EQ(Tool("dump", plant).Out, dump.Out);
}

TEST_F(QdbToolIndexFree, AFreeChainHeadNamingALiveUserIsFoundByThePlainVerifyAndMended) {
  const std::string users = Jobs() + "/Users";
  const TToolResult dump = Tool("dump", users);
  ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
  std::vector<uint8_t> data = datatest::ReadFileBytes(users + ".dat");
  PutInt32LE(data.data() + kDataHdrNextFreeRecordOffset, 2);
  datatest::WriteFileBytes(users + ".dat", data);

  const TToolResult verify = Tool("verify", users);
  EXPECT_EQ(verify.ExitCode, 1) << verify.Out;
  EXPECT_NE(verify.Out.find("\nInvalid next free record pointer\n"), std::string::npos) << verify.Out;
  EXPECT_EQ(datatest::ReadFileBytes(users + ".dat"), data);

  const TToolResult repair = Tool("repair", users, {"--no-backup"});
  EXPECT_EQ(repair.ExitCode, 1) << repair.Out;
  EXPECT_NE(repair.Out.find("\nInvalid next free record pointer, error fixed\n"), std::string::npos) << repair.Out;
  EXPECT_EQ(Tool("verify", users, {"--deep"}).ExitCode, 0);
  EXPECT_EQ(Tool("dump", users).Out, dump.Out) << "every user kept";
}

}  // namespace
}  // namespace qdbtool
