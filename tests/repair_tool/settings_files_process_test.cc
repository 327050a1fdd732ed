// The installation's settings files as quan_dbcheck meets them, through the
// real program: a missing or broken installation settings file is named in
// one line with the key it lacked, an unknown kind is a warning, and a FIFO in
// place of a settings file is refused instead of read for ever (each child
// runs under a timeout that would show a hang as exit code 124).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

class SettingsFilesProcess : public ::testing::Test {
 protected:
  TChildResult DbCheck() {
    return RunChild({"/usr/bin/timeout", "20", QUAN_DBCHECK_PATH, "--mode", "check", "--jobs-only"},
                    FInstall.Environment());
  }
  void WriteSettings(const std::string& text) {
    fs::remove(FInstall.Settings());
    std::ofstream(FInstall.Settings(), std::ios::binary) << text;
  }
  void MakeFifo(const std::string& path) {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }
  static size_t LineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  TInstallation FInstall;
};

TEST_F(SettingsFilesProcess, AMissingPasswordNamesTheFileAndTheKeyInOneLine) {
  const std::string head =
      "Fatal Error: The Jobs database in folder " + FInstall.JobsFolder() + "/ needs its password: the installation "
      "settings file <" + FInstall.Settings() + ">";
  const struct {
    const char* What;
    std::function<void()> Make;
    std::string Says;
  } cases[] = {
      {"missing", [&] { fs::remove(FInstall.Settings()); },
       " does not exist, so there is no JobsPassword in [Databases]"},
      {"a FIFO", [&] { MakeFifo(FInstall.Settings()); },
       " cannot be read (is not a regular file), so there is no JobsPassword in [Databases]"},
      {"without the key, a line malformed",
       [&] { WriteSettings("[Installation]\nKind=Solo Edition\n[Databases\nJobsPassword=x\n"); },
       " has no key JobsPassword in [Databases] (line 3 is neither a [section] nor a key=value line within a "
       "section)"},
      {"with an empty value", [&] { WriteSettings("[Databases]\nJobsPassword=\nLibraryPassword=x\n"); },
       " gives an empty JobsPassword in [Databases]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    c.Make();
    const TChildResult r = DbCheck();
    EXPECT_EQ(r.ExitCode, 2) << r.Errors;
    EXPECT_NE(r.Errors.find(head + c.Says + "\n"), std::string::npos) << r.Errors;
    EXPECT_EQ(r.Errors.find("The error codes are"), std::string::npos) << r.Errors;
  }
  // A FIFO is also a file that cannot be read: one warning line before the failure.
  MakeFifo(FInstall.Settings());
  const TChildResult r = DbCheck();
  EXPECT_EQ(LineCount(r.Errors), 2u) << r.Errors;
  EXPECT_TRUE(r.Errors.starts_with("warning: The installation settings file <" + FInstall.Settings() +
                                   "> cannot be read (is not a regular file); it is taken as empty\n"))
      << r.Errors;
}

TEST_F(SettingsFilesProcess, AnUnknownKindIsASoloEditionWithAWarning) {
  WriteSettings(std::string("[Installation]\nKind=Enterprise\n[Databases]\nJobsPassword=") + kJobsPassword +
                "\nLibraryPassword=" + kLibraryPassword + "\n");
  const TChildResult r = DbCheck();
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_NE(r.Errors.find("warning: The installation settings file <" + FInstall.Settings() +
                          "> gives Kind=Enterprise in [Installation], which is no installation kind (Solo Edition, "
                          "Team Client, Hub Edition); taken as a Solo Edition\n"),
            std::string::npos)
      << r.Errors;
  // A known kind in another spelling gives no warning.
  WriteSettings(std::string("[Installation]\nKind=so\n[Databases]\nJobsPassword=") + kJobsPassword +
                "\nLibraryPassword=" + kLibraryPassword + "\n");
  EXPECT_EQ(DbCheck().Errors.find("warning:"), std::string::npos);
}

// FIFOs in place of the other settings files: Qvant.INI (the database
// folders) and QvantOptions.INI (read by the logical checks) read as files
// without keys, so the run goes on with the default folders and options.
TEST_F(SettingsFilesProcess, AFifoInPlaceOfASettingsFileDoesNotHangTheRun) {
  MakeFifo(FInstall.Product + "/Settings/Qvant.INI");
  MakeFifo(FInstall.Product + "/Settings/QvantOptions.INI");
  const TChildResult r = DbCheck();
  EXPECT_EQ(r.ExitCode, 0) << r.Output << r.Errors;
  EXPECT_NE(r.Output.find("No errors were detected."), std::string::npos) << r.Output;
}

}  // namespace
}  // namespace quan::runtest
