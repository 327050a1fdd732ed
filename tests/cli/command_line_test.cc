// The three command-line programs follow one set of conventions: --help on
// standard output with every option, the exit codes and the environment;
// --version; a value after its option or after "="; a wrong command line as
// one line and a hint, exit code 2.
#include <algorithm>

#include "tests/cli/cli_test_support.h"

namespace quan::clitest {
namespace {

TEST(CommandLines, HelpIsOnStandardOutputWithEveryOptionTheExitCodesAndTheEnvironment) {
  const std::vector<std::pair<TProgram, std::vector<std::string>>> cases = {
      {kQdbTool,
       {"--password-file", "--deep", "--json", "--force-index-rebuild", "--no-backup", "--index", "--no-backups",
        "--version", "\n  info ", "\n  verify ", "\n  repair ", "\n  optimize ", "\n  empty ", "\n  dump ",
        "\n  upgrade ", "\n  restore-backup ", "\n  show-side-file ", "  2  an error", "TMPDIR"}},
      {kDbCheck,
       {"--jobs-only", "--library-only", "--mode", "--reconstruct-indexes", "--format", "--engine-log", "--deep",
        "--no-backup", "--quiet", "--jobs N", "--wait SECONDS", "--installation DIR", "--version",
        "  4  another program holds the databases", "XDG_DATA_HOME", "QUANTIVA_COMMON_APPDATA", "NO_COLOR",
        "TMPDIR"}},
      {kMkdb,
       {"--settings FILE", "--scale N", "--force", "--list", "--version", "\n  blank ", "\n  sample ",
        "\n  damage ", "\n  archives ", "  2  a wrong command line", "QUANTIVA_COMMON_APPDATA"}},
  };
  for (const auto& [program, names] : cases) {
    SCOPED_TRACE(program.Name);
    const TChildResult help = RunProgram(program, {"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Errors, "");
    EXPECT_TRUE(help.Output.starts_with(std::string("usage: ") + program.Name + " ")) << help.Output;
    for (const char* part : {"\nexit codes:\n", "\nenvironment:\n"})
      EXPECT_NE(help.Output.find(part), std::string::npos) << part;
    for (const std::string& name : names) EXPECT_NE(help.Output.find(name), std::string::npos) << name;
    for (const std::string& line : Lines(help.Output)) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(RunProgram(program, {"-h"}).Output, help.Output);
  }
}

TEST(CommandLines, VersionIsTheBuildsVersionOnStandardOutput) {
  for (const TProgram& program : {kQdbTool, kDbCheck, kMkdb}) {
    const TChildResult r = RunProgram(program, {"--version"});
    EXPECT_EQ(r.ExitCode, 0) << program.Name;
    EXPECT_EQ(r.Output, std::string(program.Name) + " (Quantiva database tools) " QDB_TEST_PROJECT_VERSION "\n");
    EXPECT_EQ(r.Errors, "");
  }
}

TEST(CommandLines, AWrongCommandLineIsOneLineAndAHintWithExitCodeTwo) {
  struct TCase {
    TProgram Program;
    std::vector<std::string> Args;
    std::string Reason;
  };
  const std::vector<TCase> cases = {
      {kQdbTool, {"verify", "--bogus", "t"}, "unknown option --bogus"},
      {kQdbTool, {"frobnicate", "t"}, "unknown command 'frobnicate'"},
      {kQdbTool, {"optimize", "t", "--index"}, "--index needs a value"},
      {kQdbTool, {"dump", "--deep", "t"}, "--deep belongs to verify and repair"},
      {kQdbTool, {}, "no command"},
      {kDbCheck, {"--mode", "fix"}, "--mode: fix not in {check,optimize,repair}"},
      {kDbCheck, {"--wait"}, "--wait needs a value"},
      {kDbCheck, {"--deep=yes"}, "--deep takes no value"},
      {kDbCheck, {"--jobs=many"}, "--jobs: Value many not in range 0 to 1024"},
      {kDbCheck, {"--no-backup"}, "--no-backup needs --mode repair"},
      {kDbCheck, {"stray"}, "unexpected argument 'stray'"},
      {kMkdb, {"blank", "a"}, "blank takes the Jobs and the Library folder"},
      {kMkdb, {"sample", "--scale", "0", "a", "b"}, "--scale: Value 0 not in range 1 to 10000"},
      {kMkdb, {"archives", "--force", "z"}, "--force belongs to blank, sample and damage"},
      {kMkdb, {}, "no command"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Program.Name) + " " + testing::PrintToString(c.Args));
    const TChildResult r = RunProgram(c.Program, c.Args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Output, "");
    EXPECT_EQ(r.Errors, std::string(c.Program.Name) + ": " + c.Reason + "\nTry '" + c.Program.Name +
                            " --help' for more information.\n");
  }
}

TEST(CommandLines, AValueFollowsItsOptionOrAnEqualsSign) {
  runtest::TInstallation install;
  // The same run with both spellings gives the same lines (but for the times).
  const auto digitless = [](std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
    return text;
  };
  const TChildResult apart =
      RunProgram(kDbCheck, {"--library-only", "--format", "tsv", "--mode", "check", "--wait", "5"}, install.Environment());
  const TChildResult joined =
      RunProgram(kDbCheck, {"--library-only", "--format=tsv", "--mode=check", "--wait=5"}, install.Environment());
  EXPECT_EQ(apart.ExitCode, 0) << apart.Errors;
  EXPECT_EQ(joined.ExitCode, 0) << joined.Errors;
  EXPECT_TRUE(apart.Output.starts_with("0\ttitle\tCheck of Library Database (")) << apart.Output;
  EXPECT_EQ(digitless(joined.Output), digitless(apart.Output));

  TScratchDir scratch;
  const TChildResult built = RunProgram(kMkdb, {"--settings=" + install.Settings(), "sample", "--scale=2",
                                         scratch / "Jobs", scratch / "Library"});
  EXPECT_EQ(built.ExitCode, 0) << built.Errors;
  const TChildResult info = RunProgram(kQdbTool, {"info", scratch / "Library/Sections", "--password-file=" + scratch / "pw"});
  EXPECT_EQ(info.ExitCode, 2) << "the password file is read from the name after '='";
  EXPECT_NE(info.Errors.find(scratch / "pw"), std::string::npos) << info.Errors;
}

}  // namespace
}  // namespace quan::clitest
