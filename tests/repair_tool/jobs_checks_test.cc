// The logical checks of the Jobs database's folder tree, user accounts, job
// levels and orphans: each case damages a sample database with quan_mkdb and
// runs the real check run on it in check-only mode (exact lines), in repair mode
// (exact lines and the repaired records), and in check-only mode again (clean).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "repair_tool/source/checks/check_texts.h"
#include "tests/repair_tool/logical_lines.h"

namespace quan::runtest {

namespace {

// Checks the Jobs logic checks by comparing the whole recorded log of a run with expected lines,
// so an extra, missing or reordered line fails as much as a wrong one. Cases() pairs each kind of
// damage with its findings, keyed by check title, and a function that reads the mended records;
// JobsChecksTest takes a case through damage, start-up and four runs on the same data.
// JobsChecksEdits starts from the undamaged sample and changes records itself, for name clashes,
// skipped repairs and a stopped run. The last tests call the text helpers directly and need no
// database.
const auto& kTitles = kJobsTitles;
using TJobsRecord = TDbRecord;

// Only checks with findings need an entry in the argument. The titles of the other checks are
// expected as well, so an empty list with false describes the log of a clean run, not an empty
// log.
std::vector<TRecordedLine> LogicalLines(const TFindings& findings, bool errorsRemain) {
  return PhaseLines(kTitles, "Jobs", findings, errorsRemain);
}

// A missing folder gives -1 rather than 0, because 0 is the ParentID of top-level folders:
// comparing a ParentID with the result must not succeed just because the folder is absent.
int32_t FolderID(const std::string& name) {
  TJobsRecord f("Folders");
  return f.Find("Name", name) ? f["FolderID"].AsInteger() : -1;
}
// The lookup uses EXPECT, since the ASSERT macros return without a value and cannot stand in a
// function that returns one. A missing folder is therefore recorded as a failure under its name
// and the function goes on.
int32_t ParentOf(const std::string& name) {
  TJobsRecord f("Folders");
  EXPECT_TRUE(f.Find("Name", name)) << name;
  return f["ParentID"].AsInteger();
}

// The findings are kept apart for the two modes because they differ by more than the repair lines:
// mending one record can remove a finding of a later check or cause a new one.
struct TJobsCase {
  const char* Damage;
  TFindings CheckOnly;
  TFindings Repair;
  std::function<void()> VerifyRepair;  // the records after the repair run
  // Handed on as the errorsRemain argument for the repair run's expected lines.
  bool RepairLeavesErrors = false;
  bool CheckOnlyErrors = true;  // false when check-only finds only warnings
};

// GoogleTest finds this overload by argument type and names a failing case by its damage instead
// of dumping the bytes of the structure.
void PrintTo(const TJobsCase& c, std::ostream* os) { *os << c.Damage; }

const std::string kMillLane = "Extension, 14 Mill Lane";
const std::string kUnknownJob = "??" "?";  // GetJobDescription of a missing job

// The order counts: EntriesWithoutFolders() walks this array to build log lines that are compared
// in sequence.
const char* const kSampleJobs[] = {"Extension, 14 Mill Lane", "Garage conversion", "Two semi-detached houses",
                                   "Office refurbishment",    "Village hall repairs", "Loft conversion",
                                   "Housing framework"};
// The sample's folder entries once every folder is gone: their FolderIDs.
const int32_t kSampleEntryFolders[] = {3, 5, 7, 8, 9, 9, 10, 11};

// Builds the folder contents findings for a database whose folders are gone. Check-only gives one
// line for each of the 8 entries, with folder 9 named twice because two entries point to it.
// Repair gives 8 pairs for the entries and 7 pairs for the jobs, 30 lines in all.
std::vector<TRecordedLine> EntriesWithoutFolders(bool repair) {
  std::vector<TRecordedLine> lines;
  for (int32_t id : kSampleEntryFolders) {
    lines.push_back(E("Entry found for non-existent folder (id " + std::to_string(id) + ")"));
    if (repair) lines.push_back(R("Entry deleted"));
  }
  // Jobs become orphans only through the repair: once the entries are deleted no job is in a
  // folder, so the same check goes on to place each of them. In check-only mode the entries are
  // still there and no job is reported.
  if (repair)
    for (const char* job : kSampleJobs) {
      lines.push_back(E(std::string("Job <") + job + "> is an orphan, it is not in a job folder"));
      lines.push_back(R("Job has been placed in SuperUser's folder"));
    }
  return lines;
}

// A container job made by an earlier repair has no folder entry yet, so the folder contents check
// of the same run reports and places it. The description is passed as the log shows it, which may
// be shortened.
std::vector<TRecordedLine> ContainerPlaced(const std::string& description) {
  return {E("Job <" + description + "> is an orphan, it is not in a job folder"),
          R("Job has been placed in SuperUser's folder")};
}

// GoogleTest calls this while it registers the tests, before a fixture or an installation exists.
// Anything that opens a table must therefore stay inside the lambdas, which run after the repair.
// Where one repair covers several findings, the repair list is shorter: the job made for the first
// orphan item also takes in the second, so the second is never reported.
std::vector<TJobsCase> Cases() {
  const TRecordedLine noSuperUserFolder = E("No root folder exists for SuperUser");
  return {
      {"empty-folders",
       {{kTitles[0], {noSuperUserFolder}},
        {kTitles[1],
         {E("User <Alice> has no root job folder"), E("User <Bob> has no root job folder"),
          E("User <Carol> has no root job folder"), E("User <SuperUser> has no root job folder")}},
        {kTitles[6], EntriesWithoutFolders(false)}},
       {{kTitles[0], {noSuperUserFolder, R("Folder <SuperUser> created", 3)}},
        {kTitles[6], EntriesWithoutFolders(true)},
        {kTitles[1],
         {E("User <Alice> has no root job folder"), R("Folder <Alice> created", 3),
          E("User <Bob> has no root job folder"), R("Folder <Bob> created", 3),
          E("User <Carol> has no root job folder"), R("Folder <Carol> created", 3)}}},
       [] {
         // The four folders come from two checks: the folder check makes the one for SuperUser,
         // then the user check makes one each for Alice, Bob and Carol. That is why the repair
         // log, unlike the check-only log, has no line about SuperUser lacking a root job folder.
         TJobsRecord f("Folders");
         EXPECT_EQ(f.Table().RecordCount(), 4);
         for (const char* name : {"SuperUser", "Alice", "Bob", "Carol"}) {
           ASSERT_TRUE(f.Find("Name", name));
           EXPECT_EQ(f["ParentID"].AsInteger(), 0);
           EXPECT_TRUE(f["IsUserRootFolder"].AsBoolean());
         }
       }},
      {"self-parented-folder",
       {{kTitles[0], {E("Folder <Drafts> is circularly referenced")}}},
       {{kTitles[0], {E("Folder <Drafts> is circularly referenced"), R("Folder <Drafts> moved to \\SuperUser", 3)}}},
       [] {
         // Looked up by ID, so that the record examined is the damaged one itself and not another
         // folder of the same name.
         TJobsRecord f("Folders");
         ASSERT_TRUE(f.Find("FolderID", int32_t{3}));
         EXPECT_EQ(f["ParentID"].AsInteger(), FolderID("SuperUser"));
       }},
      {"folder-cycle",
       {{kTitles[0], {E("Folder <Housing> is circularly referenced")}}},
       {{kTitles[0], {E("Folder <Housing> is circularly referenced"), R("Folder <Housing> moved to \\SuperUser", 3)}}},
       [] {
         // Moving the one reported folder is enough to open the loop. Projects stays below
         // Housing, so the branch keeps its shape under SuperUser.
         EXPECT_EQ(ParentOf("Housing"), FolderID("SuperUser"));
         EXPECT_EQ(ParentOf("Projects"), FolderID("Housing"));
       }},
      {"folder-cycle-from-outside",
       {{kTitles[0], {E("Folder <Cycle B> is circularly referenced")}}},
       {{kTitles[0], {E("Folder <Cycle B> is circularly referenced"), R("Folder <Cycle B> moved to \\SuperUser", 3)}}},
       [] {
         // The repaired chain runs SuperUser, Cycle B, Cycle A, Cycle C. Only Cycle B is logged as
         // moved; the other two must still hang together below it.
         EXPECT_EQ(ParentOf("Cycle B"), FolderID("SuperUser"));
         EXPECT_EQ(ParentOf("Cycle A"), FolderID("Cycle B"));
         EXPECT_EQ(ParentOf("Cycle C"), FolderID("Cycle A"));
       }},
      {"misnamed-superuser-folder",
       {{kTitles[0], {noSuperUserFolder}},
        {kTitles[1],
         {E("User <SuperUser> has no root job folder"),
          E("User root folder <SuperUsr> has no corresponding user account")}}},
       {{kTitles[0], {noSuperUserFolder, R("Folder <SuperUser> created", 3)}},
        {kTitles[1],
         {E("User root folder <SuperUsr> has no corresponding user account"),
          R("Folder has been converted to a normal top-level folder", 3)}}},
       [] {
         // Both folders exist after the repair. The misspelt one is neither renamed nor deleted
         // but stays as a normal folder beside the new SuperUser folder.
         TJobsRecord f("Folders");
         ASSERT_TRUE(f.Find("Name", "SuperUsr"));
         // The conversion clears the flag to null instead of storing false, so code that looks for
         // normal folders has to accept null.
         EXPECT_TRUE(f["IsUserRootFolder"].IsNull());
         ASSERT_TRUE(f.Find("Name", "SuperUser"));
         EXPECT_TRUE(f["IsUserRootFolder"].AsBoolean());
       }},
      {"no-superuser-folder",
       {{kTitles[0], {noSuperUserFolder}}, {kTitles[1], {E("User <SuperUser> has no root job folder")}}},
       {{kTitles[0], {noSuperUserFolder, R("Folder <SuperUser> created", 3)}}},
       [] { EXPECT_EQ(ParentOf("SuperUser"), 0); }},
      {"no-superuser-account",
       {{kTitles[1],
         {E("SuperUser account does not exist"),
          E("User root folder <SuperUser> has no corresponding user account")}}},
       {{kTitles[1], {E("SuperUser account does not exist"), R("SuperUser account added with BLANK password.")}}},
       [] {
         // The account is added before the user check compares root folders with accounts, so the
         // existing SuperUser folder has its owner again and is not converted. The repair log
         // therefore lacks the second finding of the check-only log.
         TJobsRecord u("Users");
         ASSERT_TRUE(u.Find("Name", "SuperUser"));
         EXPECT_EQ(u["Name"].AsString(), "SuperUser");
         EXPECT_EQ(u["Level"].AsInteger(), 5);
         EXPECT_TRUE(u["LibMaintainer"].AsBoolean());
         EXPECT_TRUE(u["Administrator"].AsBoolean());
         // The blank password is stored as null, not as an empty string.
         EXPECT_TRUE(u["Password"].IsNull());
       }},
      {"user-without-root-folder",
       {{kTitles[1], {E("User <Dave> has no root job folder")}}},
       {{kTitles[1], {E("User <Dave> has no root job folder"), R("Folder <Dave> created", 3)}}},
       [] { EXPECT_EQ(ParentOf("Dave"), 0); }},
      {"root-folder-without-user",
       {{kTitles[1], {E("User root folder <Eve> has no corresponding user account")}}},
       {{kTitles[1],
         {E("User root folder <Eve> has no corresponding user account"),
          R("Folder has been converted to a normal top-level folder", 3)}}},
       [] {
         TJobsRecord f("Folders");
         ASSERT_TRUE(f.Find("Name", "Eve"));
         // Here it is enough that the flag no longer reads as true; the cases of the SuperUsr and
         // Zed folders require null.
         EXPECT_FALSE(f["IsUserRootFolder"].AsBoolean());
       }},
      {"null-parent-root-folder",
       {{kTitles[1], {E("User root folder <Zed> has no corresponding user account")}}},
       {{kTitles[1],
         {E("User root folder <Zed> has no corresponding user account"),
          R("Folder has been converted to a normal top-level folder", 3)}}},
       [] {
         TJobsRecord f("Folders");
         ASSERT_TRUE(f.Find("Name", "Zed"));
         EXPECT_TRUE(f["IsUserRootFolder"].IsNull());
       }},
      {"root-folder-below-top",
       {{kTitles[0], {E("User root folder <Alice> is not at the root level")}},
        {kTitles[1], {E("User <Alice> has no root job folder")}}},
       {{kTitles[0], {E("User root folder <Alice> is not at the root level"), R("Folder <Alice> moved to Root level", 3)}}},
       [] { EXPECT_EQ(ParentOf("Alice"), 0); }},
      {"folder-without-parent",
       {{kTitles[0], {E("Folder <Drafts> has no parent")}}},
       {{kTitles[0], {E("Folder <Drafts> has no parent"), R("Folder <Drafts> moved to \\SuperUser", 3)}}},
       [] {
         TJobsRecord f("Folders");
         ASSERT_TRUE(f.Find("FolderID", int32_t{3}));
         EXPECT_EQ(f["ParentID"].AsInteger(), FolderID("SuperUser"));
       }},
      {"bad-job-level",
       {{kTitles[2],
         {E("Job <" + kMillLane + "> has a Level value of 0"), E("Job <Garage conversion> has a Level value of 7")}}},
       {{kTitles[2],
         {E("Job <" + kMillLane + "> has a Level value of 0"), R("Level re-set to 5"),
          E("Job <Garage conversion> has a Level value of 7"), R("Level re-set to 5")}}},
       [] {
         // A bad level is not moved to the nearest bound: 0 and 7 both become 5, as does the -1 of
         // the next case.
         TJobsRecord j("Jobs");
         for (int32_t id : {1, 2}) {
           ASSERT_TRUE(j.Find("JobID", id));
           EXPECT_EQ(j["Level"].AsInteger(), 5);
         }
       }},
      {"negative-job-level",
       {{kTitles[2], {E("Job <Housing framework> has a Level value of -1")}}},
       {{kTitles[2], {E("Job <Housing framework> has a Level value of -1"), R("Level re-set to 5")}}},
       {}},
      {"orphan-resources",
       {{kTitles[3],
         {E("Orphan found in Material table : <Orphan Material resource>, Job 1: <" + kMillLane + ">"),
          E("Orphan found in Labour table : <Orphan Labour resource>, Job 1: <" + kMillLane + ">")}}},
       {{kTitles[3],
         {E("Orphan found in Material table : <Orphan Material resource>, Job 1: <" + kMillLane + ">"),
          R("Item (ref 1000) Added to contain orphan resource(s)")}},
        {kTitles[8], {E("Sequence in error for job <" + kMillLane + ">"), R("Sequence repaired, 1 records corrected")}}},
       [] {
         TJobsRecord i("Items");
         // The new item takes the ItemID the orphans already refer to, 9990, so the resources need
         // no change. The 1000 in the log is only a reference in the text. The labour orphan has
         // the same item and is covered by it, which is why repair mode reports only the material
         // one.
         ASSERT_TRUE(i.Find("JobID;ItemID", qdb::TQdbVariant::Array({int32_t{1}, int32_t{9990}})));
         // Made with 100000, renumbered after the job's two items by the item order check.
         EXPECT_EQ(i["DisplayOrder"].AsInteger(), 3);
         // Only the fixed beginning can be compared, as the description goes on after "on".
         EXPECT_TRUE(i["Description"].AsString().starts_with(
             "(Ref: 1000) Added for Orphan Resources by Check & Repair on "));
         for (const char* f : {"MarkupTypeM", "MarkupTypeL", "MarkupTypeP", "MarkupTypeS"}) EXPECT_EQ(i[f].AsString(), "J");
       }},
      {"orphan-items",
       {{kTitles[4], {E("Orphan found: <Orphan item 1>, Job ID 107"), E("Orphan found: <Orphan item 2>, Job ID 107")}}},
       {{kTitles[4], {E("Orphan found: <Orphan item 1>, Job ID 107"), R("Job (ref 100) created to contain orphan item(s)")}},
        {kTitles[6], ContainerPlaced("(Ref 100) For ORPHAN Items")}},
       [] {
         // The container job is created under the missing ID 107 that both items carry, so the
         // items stay untouched and find their job. The 100 in the description is a reference, not
         // the JobID.
         TJobsRecord j("Jobs");
         ASSERT_TRUE(j.Find("JobID", int32_t{107}));
         EXPECT_EQ(j["Description"].AsString(), "(Ref 100) For ORPHAN Items");
         EXPECT_FALSE(j["IsMasterJob"].AsBoolean());
         EXPECT_EQ(j["Level"].AsInteger(), 5);
         EXPECT_EQ(j["CreateUser"].AsString(), "SuperUser");
         // This test writes no options file of its own; the container job is then expected with 8
         // hours per day and a labour rate of 0.
         EXPECT_EQ(j["HoursPerDay"].AsFloat(), 8.0);
         EXPECT_EQ(j["LabourRate"].AsFloat(), 0.0);
         EXPECT_EQ(j["CreateDate"].AsDateTime(), TodayDate());
       }},
      {"orphan-subjobs",
       {{kTitles[5],
         {E("Orphan found: Sub-Job <Orphan sub-job entry 1>, Master ID 207"),
          E("Orphan found: Sub-Job <Orphan sub-job entry 2>, Master ID 207")}}},
       {{kTitles[5],
         {E("Orphan found: Sub-Job <Orphan sub-job entry 1>, Master ID 207"),
          R("Master Job (ref 200) created to contain orphan entries")}},
        {kTitles[6], ContainerPlaced("(Ref 200) Master For ORPHAN Sub-Job...")}},
       [] {
         TJobsRecord j("Jobs");
         ASSERT_TRUE(j.Find("JobID", int32_t{207}));
         // The full description has 43 characters. The log line expected above shows it cut after
         // "Sub-Job", so the record has to be read to see the whole text.
         EXPECT_EQ(j["Description"].AsString(), "(Ref 200) Master For ORPHAN Sub-Job Entries");
         // This is what sets the container for sub-job entries apart from the one for orphan
         // items, where the flag must be false.
         EXPECT_TRUE(j["IsMasterJob"].AsBoolean());
       }},
      {"orphan-resources-of-missing-job",
       {{kTitles[3], {E("Orphan found in Material table : <Material of a missing job>, Job 57: <" + kUnknownJob + ">")}}},
       {{kTitles[3],
         {E("Orphan found in Material table : <Material of a missing job>, Job 57: <" + kUnknownJob + ">"),
          R("Item (ref 1000) Added to contain orphan resource(s)")}},
        {kTitles[4],
         {E("Orphan found: <(Ref: 1000) Added for Orphan Resources...>, Job ID 57"),
          R("Job (ref 100) created to contain orphan item(s)")}},
        {kTitles[6], ContainerPlaced("(Ref 100) For ORPHAN Items")},
        {kTitles[8],
         {E("Sequence in error for job <(Ref 100) For ORPHAN Items>"), R("Sequence repaired, 1 records corrected")}}},
       {}},
      {"entry-missing-folder",
       {{kTitles[6], {E("Entry found for non-existent folder (id 511)")}}},
       {{kTitles[6], {E("Entry found for non-existent folder (id 511)"), R("Entry deleted")}}},
       {}},
      {"entry-missing-job",
       {{kTitles[6], {E("Entry found for non-existent job (id 307)")}}},
       {{kTitles[6], {E("Entry found for non-existent job (id 307)"), R("Entry deleted")}}},
       {}},
      {"job-in-no-folder",
       {{kTitles[6], {E("Job <Housing framework> is an orphan, it is not in a job folder")}}},
       {{kTitles[6],
         {E("Job <Housing framework> is an orphan, it is not in a job folder"),
          R("Job has been placed in SuperUser's folder")}}},
       [] {
         // Folder 1 is the SuperUser folder and job 7 is Housing framework. The pair is looked up
         // as one key, because either ID could also occur in other entries.
         TJobsRecord c("FolderContents");
         EXPECT_TRUE(c.Find("FolderID;JobID", qdb::TQdbVariant::Array({int32_t{1}, int32_t{7}})));
         TJobsRecord j("Jobs");
         ASSERT_TRUE(j.Find("JobID", int32_t{7}));
         // The repair note goes in front of the user's comment and a line break separates them.
         // Checking both the start and the end proves that the earlier text was kept without tying
         // the test to what follows "on".
         const std::string comment = j["Comment"].AsString();
         EXPECT_TRUE(comment.starts_with("Orphan - moved to SuperUser by Check & Repair on ")) << comment;
         EXPECT_TRUE(comment.ends_with("\r\nSample estimate 7\r\nPrices as quoted in January.")) << comment;
       }},
      {"wrong-labour-rate",
       {{kTitles[7], {E("Record <Carpenter> in job <" + kMillLane + "> has an incorrect rate")}}},
       {{kTitles[7], {E("Record <Carpenter> in job <" + kMillLane + "> has an incorrect rate"), R("Rate reset to job rate")}}},
       {}},
      {"broken-item-order",
       {{kTitles[8], {E("Sequence in error for job <" + kMillLane + ">")}}},
       {{kTitles[8], {E("Sequence in error for job <" + kMillLane + ">"), R("Sequence repaired, 1 records corrected")}}},
       {}},
      // A repeated display order: the tie is broken by the sort, one record moves.
      {"broken-resource-order",
       {{kTitles[9], {E("Sequence in error for job <" + kMillLane + "> item #2")}}},
       {{kTitles[9],
         {E("Sequence in error for job <" + kMillLane + "> item #2"), R("Sequence repaired, 1 records corrected")}}},
       {}},
      {"broken-subjob-order",
       {{kTitles[13], {E("Sequence in error for job <Housing framework>")}}},
       {{kTitles[13], {E("Sequence in error for job <Housing framework>"), R("Sequence repaired, 1 records corrected")}}},
       {}},
      {"job-locks",
       {{kTitles[14], {{2, lkWarning, "Table contains redundant records (non-critical error)"}}}},
       {{kTitles[14], {R("Emptying redundant records from Job Locks table")}}},
       [] { EXPECT_EQ(TJobsRecord("JobLocks").Table().RecordCount(), 0); },
       false,
       false},
      // Locks of a job and of a user that no longer exist are leftovers like any other.
      {"stale-job-locks",
       {{kTitles[14], {{2, lkWarning, "Table contains redundant records (non-critical error)"}}}},
       {{kTitles[14], {R("Emptying redundant records from Job Locks table")}}},
       [] { EXPECT_EQ(TJobsRecord("JobLocks").Table().RecordCount(), 0); },
       false,
       false},
  };
}

using TJobsRunner = TDatabaseRunner;

// GoogleTest builds a new fixture object for each case, so each one has its own runner,
// installation and view, and the damage of one case is not carried into the next by these members.
class JobsChecksTest : public ::testing::TestWithParam<TJobsCase>, protected TJobsRunner {
 protected:
  // Another name for the runner's own installation, not a second one; RunJobs() and the damage
  // work on the same object.
  TInstallation& FInstall = Install;
};

TEST_P(JobsChecksTest, CheckOnlyReportsRepairMendsAndTheNextRunIsClean) {
  const TJobsCase& c = GetParam();
  // A result of 0 means the damage was done. Without this stop the runs would look at an undamaged
  // sample and fail with misleading differences.
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {c.Damage}), 0);
  FInstall.StartUp();
  // CheckOnlyErrors is false for the job lock cases: their finding is a warning, and a run with
  // nothing but warnings does not end as one with errors.
  EXPECT_EQ(RunJobs(TRunMode::CheckOnly), LogicalLines(c.CheckOnly, c.CheckOnlyErrors));
  EXPECT_EQ(RunJobs(TRunMode::CheckOnly), LogicalLines(c.CheckOnly, c.CheckOnlyErrors)) << "check-only changed the data";
  EXPECT_EQ(RunJobs(TRunMode::RepairNOptimize), LogicalLines(c.Repair, c.RepairLeavesErrors));
  // Cases without a record check leave the function empty, and calling an empty std::function
  // throws. A failed ASSERT inside a lambda leaves only that lambda, so the final run below still
  // takes place.
  if (c.VerifyRepair) c.VerifyRepair();
  EXPECT_EQ(RunJobs(TRunMode::CheckOnly), LogicalLines({}, false));
  EXPECT_EQ(View.Messages.back(), "No errors were detected.");
}

INSTANTIATE_TEST_SUITE_P(Damage, JobsChecksTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TJobsCase>& info) {
                           std::string name = info.param.Damage;
                           // GoogleTest allows only letters, digits and underscores in the name of
                           // a parameterised test, so "empty-folders" becomes "empty_folders". Two
                           // damages that differ only in these characters would get the same name,
                           // which is not allowed.
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

class JobsChecksEdits : public ::testing::Test, protected TJobsRunner {
 protected:
  void SetUp() override { Install.StartUp(); }
};

// A folder without parent whose name is taken under the SuperUser folder: the
// move fails on the unique key, the engine's refusal becomes the rename request,
// nothing is half-written and the check ends there.
TEST_F(JobsChecksEdits, AMoveThatClashesIsNotRepairedAndEndsTheCheck) {
  {
    // The new folder takes the name Drafts below SuperUser, which is just where the repair will
    // want to move the sample's own Drafts, folder 3.
    TJobsRecord f("Folders");
    f.Table().Append();
    f["Name"].SetAsString("Drafts");
    f["ParentID"].SetAsInteger(1);  // the SuperUser folder
    f.Table().Post();
    ASSERT_TRUE(f.Find("FolderID", int32_t{3}));
    f.Table().Edit();
    // No folder has the ID 999, which makes folder 3 the one reported as having no parent.
    f["ParentID"].SetAsInteger(999);
    f.Table().Post();
  }
  // One expected log serves both runs, because a refused move leaves the data as it was.
  const std::vector<TRecordedLine> expected =
      LogicalLines({{kTitles[0],
                     {E("Folder <Drafts> has no parent"),
                      {2, lkCaughtError,
                       "Unable to move folder <Drafts> to \\SuperUser due to name clash - please rename existing "
                       "folder at that level"}}}},
                   true);
  EXPECT_EQ(RunJobs(TRunMode::RepairNOptimize), expected);
  EXPECT_EQ(View.Messages.back(), "Errors remain unrepaired.");
  TJobsRecord f("Folders");
  ASSERT_TRUE(f.Find("FolderID", int32_t{3}));
  // The old parent is still stored, so the refused move did not reach the record.
  EXPECT_EQ(f["ParentID"].AsInteger(), 999);
  // This record object lives until the end of the test, unlike the one in the block above, so its
  // table is closed by hand before the next run works on Folders.
  f.Table().Close();
  EXPECT_EQ(RunJobs(TRunMode::RepairNOptimize), expected) << "the next run meets the same clash";
}

// A user root folder without user after an unrepaired error of the same run is
// left as it is: only the skip message follows.
TEST_F(JobsChecksEdits, AnEarlierUnrepairedErrorSkipsTheConversionOfARootFolder) {
  {
    // Two situations are set up together. Eve is a root folder without an account. Dave has an
    // account, but his folder is an ordinary top-level one that occupies the name his root folder
    // would need, which is the error that cannot be repaired.
    TJobsRecord f("Folders");
    for (const char* name : {"Eve", "Dave"}) {
      f.Table().Append();
      f["Name"].SetAsString(name);
      f["ParentID"].SetAsInteger(0);
      f["IsUserRootFolder"].SetAsBoolean(std::string(name) == "Eve");
      f.Table().Post();
    }
    TJobsRecord u("Users");
    u.Table().Append();
    u["Name"].SetAsString("Dave");
    u.Table().Post();
  }
  const std::vector<TRecordedLine> lines = RunJobs(TRunMode::RepairNOptimize);
  EXPECT_EQ(lines, LogicalLines({{kTitles[1],
                                  {E("User <Dave> has no root folder - please rename top-level folder with this "
                                     "name, then repair will be possible"),
                                   E("User root folder <Eve> has no corresponding user account"),
                                   E("Skipping repair because of previous unrepaired errors")}}},
                                true));
  // The log alone would not show a silent change, so the flag is read back: Eve must still be a
  // user root folder.
  TJobsRecord f("Folders");
  ASSERT_TRUE(f.Find("Name", "Eve"));
  EXPECT_TRUE(f["IsUserRootFolder"].AsBoolean());
}

// Stop while the job check runs: the check ends at once without an error and
// the later checks end before their first table.
TEST_F(JobsChecksEdits, StopDuringTheJobCheckEndsTheChecksWithoutErrors) {
  ASSERT_EQ(Install.Damage(Install.JobsFolder(), {"orphan-items"}), 0);
  TCheckRun* running = nullptr;
  View.OnStartStep = [&](int step) {
    if (step == 13) running->RequestStop();  // the 12 tables, then the job check
  };
  // The resource order check logs the title of its first table only.
  std::vector<TRecordedLine> expected = LogicalLines({}, false);
  std::erase_if(expected, [](const TRecordedLine& l) {
    return l.Text == kTitles[10] || l.Text == kTitles[11] || l.Text == kTitles[12];
  });
  EXPECT_EQ(RunJobs(TRunMode::CheckOnly, &running), expected);
  // No error was logged, but the run did not finish: its summary says where it stopped.
  EXPECT_EQ(View.Messages.back(),
            "The run was stopped before it finished: Jobs database, \"Checking Jobs\" was the last check run.");
}

struct TAbbreviation {
  const char* Text;
  const char* Expected;
};

// The limit applies to the text before the dots: a cut at 40 gives up to 43 characters. A text of
// exactly 40 is left alone, and one without a space to cut at is cut hard at 40. Leading control
// characters are dropped like blanks.
TEST(AbbreviateTextTest, FirstLineWithoutLeadingBlanksCutAtAWordWithinTheLimit) {
  const std::string sixty = "Alterations to the existing ground floor kitchen and utility";  // 60 characters
  const TAbbreviation cases[] = {
      {"  Two lines\r\nsecond line", "Two lines"},
      {"\t\x01Short   ", "Short   "},  // trailing blanks stay when nothing is cut
      {"", ""},
      // the 41st character is a letter: cut after the last space within 40
      {"Alterations to the existing ground floors and kitchen utility", "Alterations to the existing ground..."},
      // the 41st character is a space: cut at 40
      {"Alterations to the existing ground floor and more words follow", "Alterations to the existing ground floor..."},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGH",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN..."},
      {"Exactly forty characters long, no cut!!!", "Exactly forty characters long, no cut!!!"},
  };
  ASSERT_EQ(sixty.size(), 60u);
  for (const TAbbreviation& c : cases) EXPECT_EQ(AbbreviateText(c.Text, 40), c.Expected) << c.Text;
  // A limit of 0 means no limit: all 60 characters come back, not an empty text or bare dots.
  EXPECT_EQ(AbbreviateText(sixty, 0), sixty);
}

TEST(AbbreviateTextTest, NamesCompareIgnoringCaseOfTheCodePage) {
  EXPECT_TRUE(SameTextIgnoringCase("superUSER", "SuperUser"));
  // Both letters are single bytes above the ASCII range, so a comparison that folds only A to Z
  // would call these names different.
  EXPECT_TRUE(SameTextIgnoringCase("\xe9mile", "\xc9MILE"));  // é / É
  // Only case is ignored. A trailing blank still makes the names differ.
  EXPECT_FALSE(SameTextIgnoringCase("SuperUser ", "SuperUser"));
}

}  // namespace
}  // namespace quan::runtest
