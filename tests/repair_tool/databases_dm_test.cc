// The database connection module on real sample databases: its four fatal
// messages (a wrong version, read-only files, another program holding the Jobs
// table, a missing table file) and the opens that must succeed.
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/access/qdb_session.h"
#include "engine/base/coding.h"
#include "repair_tool/source/units/databases_dm.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

// Each test opens the module on its own scratch installation, after first altering that
// installation's files or having another process hold a table. OpenMessage turns one open into
// text that can be compared: the engine exception's message, or an empty string when the open
// succeeds. PatchUInt16 edits a table file in place. Changes to the files stay for the rest of the
// test, so steps within a test build on one another. The last test goes through the program's
// start-up and its shared module instead of a local one.
class DatabasesDMTest : public ::testing::Test {
 protected:
  TDatabasesDM Make() const {
    return TDatabasesDM(FInstall.JobsFolder(), FInstall.LibraryFolder(), kJobsPassword, kLibraryPassword);
  }
  // The message of Open(readOnlyOK, doNotAccess), "" when it succeeds.
  std::string OpenMessage(bool readOnlyOK = false, bool doNotAccess = false) {
    // A new module for each call keeps one failed open from affecting the next. On failure Close
    // is skipped and the destructor alone cleans up.
    TDatabasesDM dm(FInstall.JobsFolder(), FInstall.LibraryFolder(), kJobsPassword, kLibraryPassword);
    try {
      dm.Open(readOnlyOK, doNotAccess);
    } catch (const qdb::Exception& e) {
      return e.Message();
    }
    dm.Close();
    return "";
  }
  void PatchUInt16(const std::string& file, long offset, uint16_t value) {
    // Opening for both reading and writing keeps the existing contents; output alone would empty
    // the table file. A missing file is not created, and the writes then do nothing without an
    // error.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t bytes[2];
    qdb::PutUInt16LE(bytes, value);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes), 2);
  }

  TInstallation FInstall;
};

TEST_F(DatabasesDMTest, ASoundInstallationOpensAndCloses) {
  TDatabasesDM dm = Make();
  dm.Open(false, false);
  EXPECT_TRUE(dm.tblJobTest.Active());
  EXPECT_TRUE(dm.tblLibTest.Active());
  EXPECT_EQ(dm.dbJobs.Session().ProgressSteps(), 80);
  dm.Close();
  EXPECT_FALSE(dm.tblJobTest.Active());
  EXPECT_FALSE(dm.dbJobs.Connected());
  EXPECT_FALSE(dm.dbLibrary.Connected());
}

TEST_F(DatabasesDMTest, AWrongUserVersionIsM1WithBothVersions) {
  PatchUInt16(FInstall.JobsFolder() + "/Jobs.dat", 195, 1);  // UserMinorVersion
  EXPECT_EQ(OpenMessage(),
            "Fatal Error: The Jobs database in folder " + FInstall.JobsFolder() +
                "/ is not compatible with this version of Quantiva.\r\n(Actual versions: 4.00 & 1.1; Expected "
                "versions: 4.00 & 1.0)");
  // Jobs goes back to 1.0 first, so that Library is the only database with a wrong version. The
  // two version fields are neighbours of two bytes each: a write at 193 covers 193 and 194 and
  // leaves the minor version at 195 alone.
  PatchUInt16(FInstall.JobsFolder() + "/Jobs.dat", 195, 0);
  PatchUInt16(FInstall.LibraryFolder() + "/Sections.dat", 193, 2);  // UserMajorVersion
  EXPECT_EQ(OpenMessage(),
            "Fatal Error: The Library database in folder " + FInstall.LibraryFolder() +
                "/ is not compatible with this version of Quantiva.\r\n(Actual versions: 4.00 & 2.0; Expected "
                "versions: 4.00 & 1.0)");
}

TEST_F(DatabasesDMTest, AMissingJobsTableIsM4WithTheEngineCodeAndMessage) {
  fs::remove(FInstall.JobsFolder() + "/Jobs.dat");
  const std::string message = OpenMessage();
  const std::string head = "Fatal Error: The Jobs database in folder " + FInstall.JobsFolder() +
                           "/ cannot be opened.\r\n\r\nThe error codes are 11010 and ";
  // Only the head is compared, because the second error code is left open. substr from 0 accepts a
  // message shorter than the head, so a wrong text fails here instead of throwing.
  EXPECT_EQ(message.substr(0, head.size()), head) << message;
  EXPECT_NE(message.find(".\r\n\r\nThe database engine error message is:\r\n"), std::string::npos);
  // Without access to the tables the module opens and closes all the same.
  EXPECT_EQ(OpenMessage(false, true), "");
}

TEST_F(DatabasesDMTest, AnotherProgramHoldingJobsIsM3) {
  // The constructor waits for the helper's answer line, so the table is already held when the open
  // is tried. The holder is destroyed before the fixture removes the folder.
  TTableHolder holder(FInstall.JobsFolder(), "Jobs", kJobsPassword);
  ASSERT_EQ(holder.Answer(), "ok");
  EXPECT_EQ(OpenMessage(), "Fatal Error: The Jobs database in folder " + FInstall.JobsFolder() +
                               "/ is currently locked for maintenance. Please consult your system administrator "
                               "and/or go and have a coffee and come back later.");
}

TEST_F(DatabasesDMTest, ReadOnlyFilesAreM2ForJobsOnly) {
  // The order matters because permissions are not put back: Library alone is read-only for the
  // first open, both databases for the next two. The last open differs from the failing one only
  // in readOnlyOK.
  MakeFilesReadOnly(FInstall.LibraryFolder());
  EXPECT_EQ(OpenMessage(), "");
  MakeFilesReadOnly(FInstall.JobsFolder());
  EXPECT_EQ(OpenMessage(),
            "Fatal Error: The files of the Jobs database in folder " + FInstall.JobsFolder() +
                "/ are set Read-Only. Quantiva requires that they are writeable. Please use Windows Explorer to "
                "remove the Read-Only attribute on all of these files.");
  EXPECT_EQ(OpenMessage(true, false), "");
}

// The program's start-up proves both databases and holds no table afterwards.
TEST_F(DatabasesDMTest, StartUpOpensTheModuleAndClosesItsTestTables) {
  FInstall.StartUp();
  ASSERT_NE(DatabasesDM(), nullptr);
  EXPECT_FALSE(DatabasesDM()->tblJobTest.Active());
  EXPECT_FALSE(DatabasesDM()->tblLibTest.Active());
  // The helper needs the table exclusively, so its "ok" proves from outside the process that
  // start-up left Jobs free, beyond what the Active flags say.
  TTableHolder holder(FInstall.JobsFolder(), "Jobs", kJobsPassword);
  EXPECT_EQ(holder.Answer(), "ok");
  holder.Release();
  // The fixture's destructor calls this again after the test, when the module is already gone.
  CloseDatabases();
  EXPECT_EQ(DatabasesDM(), nullptr);
}

}  // namespace
}  // namespace quan::runtest
