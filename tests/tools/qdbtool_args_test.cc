// The command line of qdbtool: a table of accepted lines with what they give,
// and a table of lines that are usage errors with the reason given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qdbtool/qdbtool_args.h"

namespace qdbtool {
namespace {

// Feeds argument lists straight to ParseToolArgs and checks what comes back, without starting the
// tool or touching a table. An accepted line is compared field by field with a TAcceptedCase; a
// refused one must throw EUsageError with exactly the expected message. Together the two tables
// fix which option belongs to which command, which options need a value and where options may
// stand.
struct TAcceptedCase {
  std::vector<std::string> Args;
  TCommand Command;
  std::vector<std::string> Tables;
  std::string PasswordFile;
  bool ForceIndexRebuild;
  std::string IndexName;
  bool NoBackups;
};

TEST(QdbToolArgs, AcceptedLines) {
  const std::vector<TAcceptedCase> cases = {
      {{"verify", "a/Jobs"}, TCommand::Verify, {"a/Jobs"}, "", false, "", false},
      {{"info", "x.dat", "y"}, TCommand::Info, {"x.dat", "y"}, "", false, "", false},
      {{"--password-file", "pw", "dump", "t"}, TCommand::Dump, {"t"}, "pw", false, "", false},
      {{"dump", "t", "--password-file=p w"}, TCommand::Dump, {"t"}, "p w", false, "", false},
      {{"repair", "--force-index-rebuild", "t"}, TCommand::Repair, {"t"}, "", true, "", false},
      {{"repair", "t"}, TCommand::Repair, {"t"}, "", false, "", false},
      {{"optimize", "--index", "ByCode", "--no-backups", "t"}, TCommand::Optimize, {"t"}, "", false, "ByCode", true},
      {{"optimize", "t", "--index=By Name"}, TCommand::Optimize, {"t"}, "", false, "By Name", false},
      {{"optimize", "--index", "", "t"}, TCommand::Optimize, {"t"}, "", false, "", false},
      {{"empty", "--", "--odd-name", "-"}, TCommand::Empty, {"--odd-name", "-"}, "", false, "", false},
      {{"upgrade", "--password-file", "pw", "a/Jobs", "b/Items.dat"}, TCommand::Upgrade, {"a/Jobs", "b/Items.dat"}, "pw",
       false, "", false},
      {{"--help"}, TCommand::Help, {}, "", false, "", false},
      {{"verify", "-h"}, TCommand::Help, {}, "", false, "", false},
      {{"--version"}, TCommand::Version, {}, "", false, "", false},
      {{"info", "dump", "verify"}, TCommand::Info, {"dump", "verify"}, "", false, "", false},
      {{"--index", "ByCode", "--password-file=pw", "optimize", "t"}, TCommand::Optimize, {"t"}, "pw", false, "ByCode",
       false},
      {{"--force-index-rebuild", "repair", "t"}, TCommand::Repair, {"t"}, "", true, "", false},
      {{"verify", "--deep", "--json", "t"}, TCommand::Verify, {"t"}, "", false, "", false},
      {{"repair", "--no-backup", "--deep", "t"}, TCommand::Repair, {"t"}, "", false, "", false},
      {{"restore-backup", "db/Repair Backups/x", "Parts"}, TCommand::RestoreBackup, {"Parts"}, "", false, "", false},
      {{"restore-backup", "db/Repair Backups/x"}, TCommand::RestoreBackup, {}, "", false, "", false},
  };
  for (const TAcceptedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TToolArgs a = ParseToolArgs(c.Args);
    EXPECT_EQ(a.Command, c.Command);
    EXPECT_EQ(a.Tables, c.Tables);
    EXPECT_EQ(a.PasswordFile, c.PasswordFile);
    EXPECT_EQ(a.ForceIndexRebuild, c.ForceIndexRebuild);
    EXPECT_EQ(a.IndexName, c.IndexName);
    EXPECT_EQ(a.NoBackups, c.NoBackups);
  }
  const TToolArgs deep = ParseToolArgs({"repair", "--json", "--no-backup", "--deep", "t"});
  EXPECT_TRUE(deep.Deep && deep.Json && deep.NoBackup);
  const TToolArgs before = ParseToolArgs({"--json", "--deep", "verify", "t"});
  EXPECT_TRUE(before.Deep && before.Json) << "a command's options may stand before it";
  EXPECT_EQ(ParseToolArgs({"restore-backup", "f", "A", "B"}).BackupFolder, "f");
  const TToolArgs salvage = ParseToolArgs({"salvage", "--reference", "BlankJobs.zip", "--no-backup", "a/Jobs"});
  EXPECT_EQ(salvage.Command, TCommand::Salvage);
  EXPECT_EQ(salvage.Reference, "BlankJobs.zip");
  EXPECT_TRUE(salvage.NoBackup);
  EXPECT_EQ(salvage.Tables, std::vector<std::string>{"a/Jobs"});
  const TToolArgs reinsert = ParseToolArgs({"reinsert", "--slot", "4", "s.qsf", "--slot=12"});
  EXPECT_EQ(reinsert.Command, TCommand::Reinsert);
  EXPECT_EQ(reinsert.Slots, (std::vector<int32_t>{4, 12}));
  EXPECT_EQ(reinsert.Tables, std::vector<std::string>{"s.qsf"});
  EXPECT_TRUE(ParseToolArgs({"restore-backup", "--json", "f"}).Json);
}

TEST(QdbToolArgs, UsageErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no command"},
      {{"check", "t"}, "unknown command 'check'"},
      {{"verify"}, "no table given"},
      {{"verify", "--force-index-rebuild", "t"}, "--force-index-rebuild belongs to repair"},
      {{"repair", "--index", "X", "t"}, "--index belongs to optimize"},
      {{"dump", "--no-backups", "t"}, "--no-backups belongs to optimize"},
      {{"upgrade", "--force-index-rebuild", "t"}, "--force-index-rebuild belongs to repair"},
      {{"optimize", "t", "--index"}, "--index needs a value"},
      {{"dump", "t", "--password-file"}, "--password-file needs a value"},
      {{"dump", "t", "--password-file="}, "--password-file needs a file name"},
      {{"repair", "--force-index-rebuild=yes", "t"}, "--force-index-rebuild takes no value"},
      {{"dump", "--verbose", "t"}, "unknown option --verbose"},
      {{"dump", "--password", "secret", "t"}, "passwords are not taken from the command line; use --password-file"},
      {{"dump", "--password=secret", "t"}, "passwords are not taken from the command line; use --password-file"},
      {{"dump", "--deep", "t"}, "--deep belongs to verify and repair"},
      {{"optimize", "--json", "t"}, "--json belongs to verify, repair and restore-backup"},
      {{"dump", "t", "--password-file", ""}, "--password-file needs a file name"},
      {{"verify", "--deep=1", "t"}, "--deep takes no value"},
      {{"info", "t", "--deep"}, "--deep belongs to verify and repair"},
      {{"--deep", "info", "t"}, "--deep belongs to verify and repair"},
      {{"verify", "--no-backup", "t"}, "--no-backup belongs to repair and salvage"},
      {{"restore-backup"}, "no backup folder given"},
      {{"salvage", "t"}, "salvage needs --reference"},
      {{"salvage", "--reference=", "t"}, "--reference needs a table or an archive"},
      {{"repair", "--reference", "r", "t"}, "--reference belongs to salvage"},
      {{"salvage", "--reference", "r", "--slot", "2", "t"}, "--slot belongs to reinsert"},
      {{"reinsert", "--slot", "2x", "s"}, "--slot: Value 2x not in range 1 to 2147483647"},
      {{"reinsert", "--slot", "0", "s"}, "--slot: Value 0 not in range 1 to 2147483647"},
      {{"reinsert"}, "no side file given"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    try {
      ParseToolArgs(args);
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

}  // namespace
}  // namespace qdbtool
