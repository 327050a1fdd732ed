// The later Jobs checks on samples edited record by record where one damage kind
// is not enough: which record of a tie gets the lower display order, the
// tolerance of the labour-rate comparison, folder contents when no SuperUser
// folder can be found or made, and the hours per day of a container job as the
// options file gives them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/repair_tool/logical_lines.h"

namespace quan::runtest {
namespace {

const auto& kTitles = kJobsTitles;
const char* const kItemOrderTitle = kJobsTitles[8];

std::vector<TRecordedLine> JobsLines(const TFindings& findings, bool errorsRemain) {
  return PhaseLines(kTitles, "Jobs", findings, errorsRemain);
}

class JobsChecksEditsTest : public ::testing::Test, protected TDatabaseRunner {
 protected:
  void SetUp() override { Install.StartUp(); }
  std::vector<int32_t> ItemOrders(int32_t jobID) {
    TDbRecord items("Items");
    items.Table().SetRange({jobID}, {jobID});
    std::vector<int32_t> orders;
    for (items.Table().First(); !items.Table().Eof(); items.Table().Next())
      orders.push_back(items["DisplayOrder"].AsInteger());
    return orders;
  }
  // The orders of the job's items `itemIDs` (by default the sample's 10, 20, ...).
  void SetItemOrders(int32_t jobID, const std::vector<int32_t>& orders, std::vector<int32_t> itemIDs = {}) {
    for (size_t i = itemIDs.size(); i < orders.size(); ++i) itemIDs.push_back(static_cast<int32_t>(10 * (i + 1)));
    TDbRecord items("Items");
    for (size_t i = 0; i < orders.size(); ++i) {
      ASSERT_TRUE(items.Find("JobID;ItemID", qdb::TQdbVariant::Array({jobID, itemIDs[i]})));
      items.Table().Edit();
      items["DisplayOrder"].SetAsInteger(orders[i]);
      items.Table().Post();
    }
  }
};

// ---- display orders -------------------------------------------------------

struct TOrderCase {
  const char* Name;
  int32_t JobID;
  const char* Job;                     // its description in the log
  std::vector<int32_t> Before;         // the display orders of its items 10, 20, ... in key order
  std::vector<int32_t> After;          // after the repair
  int Corrected;                       // -1: the sequence is valid
};

void PrintTo(const TOrderCase& c, std::ostream* os) { *os << c.Name; }

// The expected orders follow the judge's quicksort by hand: it is not a stable
// sort, so which record of a tie gets the lower number is part of the rule.
const TOrderCase kOrderCases[] = {
    {"valid_out_of_key_order", 3, "Two semi-detached houses", {4, 2, 3, 1}, {4, 2, 3, 1}, -1},
    // Two equal values: the record read second stands first after the sort.
    {"tie_of_two", 3, "Two semi-detached houses", {2, 2, 3, 4}, {2, 1, 3, 4}, 1},
    // Three equal values: the partition swaps the outer two and keeps the middle.
    {"tie_of_three", 3, "Two semi-detached houses", {1, 1, 1, 4}, {3, 2, 1, 4}, 2},
    {"gap", 3, "Two semi-detached houses", {1, 2, 4, 5}, {1, 2, 3, 4}, 2},
    {"zero_and_negative", 3, "Two semi-detached houses", {0, -1, 2, 1}, {2, 1, 4, 3}, 4},
    // The order a container item is made with.
    {"single_item_far_out", 7, "Housing framework", {100000}, {1}, 1},
};

class DisplayOrderTest : public JobsChecksEditsTest, public ::testing::WithParamInterface<TOrderCase> {};

TEST_P(DisplayOrderTest, ARepairRenumbersInTheOrderOfTheSortAndTheNextRunIsClean) {
  const TOrderCase& c = GetParam();
  ASSERT_EQ(ItemOrders(c.JobID).size(), c.Before.size()) << "the sample's items changed";
  SetItemOrders(c.JobID, c.Before);
  const std::string context = std::string("Sequence in error for job <") + c.Job + ">";
  const bool broken = c.Corrected >= 0;
  EXPECT_EQ(RunJobs(TRunMode::CheckOnly),
            JobsLines(broken ? TFindings{{kItemOrderTitle, {E(context)}}} : TFindings{}, broken));
  EXPECT_EQ(RunJobs(TRunMode::RepairNOptimize),
            JobsLines(broken ? TFindings{{kItemOrderTitle,
                                          {E(context), R("Sequence repaired, " + std::to_string(c.Corrected) +
                                                         " records corrected")}}}
                             : TFindings{},
                      false));
  EXPECT_EQ(ItemOrders(c.JobID), c.After);
  EXPECT_EQ(RunJobs(TRunMode::CheckOnly), JobsLines({}, false));
}

// An item added later lies last in the data file but first in its job's key
// order: the judge sees the items in key order, as a range shows them.
TEST_F(JobsChecksEditsTest, ItemsAreJudgedInKeyOrderWhereverTheyLie) {
  {
    TDbRecord items("Items");
    items.Table().Append();
    items["JobID"].SetAsInteger(3);
    items["ItemID"].SetAsInteger(5);
    items["DisplayOrder"].SetAsInteger(1);
    items["Description"].SetAsString("Site set-up");
    items.Table().Post();
  }
  SetItemOrders(3, {1, 2, 2, 3, 4}, {5, 10, 20, 30, 40});
  EXPECT_EQ(RunJobs(TRunMode::RepairNOptimize),
            JobsLines({{kItemOrderTitle,
                        {E("Sequence in error for job <Two semi-detached houses>"),
                         R("Sequence repaired, 3 records corrected")}}},
                      false));
  // Sorted from key order 5, 10, 20, 30, 40: 5 stays first, the tie puts 20 before 10.
  EXPECT_EQ(ItemOrders(3), (std::vector<int32_t>{1, 3, 2, 4, 5}));
}

// The resource order check names an item by its display order as the item
// order check has just left it: after that check renumbered job 3's items
// 1, 2, 4, 5 to 1, 2, 3, 4, the broken resources of its item 30 are those of
// "item #3", in check-only mode still of "item #4".
TEST_F(JobsChecksEditsTest, ResourcesNameTheirItemByItsRenumberedOrder) {
  SetItemOrders(3, {1, 2, 4, 5});
  int resources = 0;
  {
    TDbRecord material("Material");
    material.Table().SetRange({int32_t{3}, int32_t{30}}, {int32_t{3}, int32_t{30}});
    for (material.Table().First(); !material.Table().Eof(); material.Table().Next()) {
      material.Table().Edit();
      material["DisplayOrder"].SetAsInteger(material["DisplayOrder"].AsInteger() + 10);
      material.Table().Post();
      ++resources;
    }
  }
  ASSERT_GT(resources, 0) << "the sample's item 30 of job 3 has no material resources";
  const std::string job = "Two semi-detached houses";
  EXPECT_EQ(RunJobs(TRunMode::CheckOnly),
            JobsLines({{kItemOrderTitle, {E("Sequence in error for job <" + job + ">")}},
                       {kTitles[9], {E("Sequence in error for job <" + job + "> item #4")}}},
                      true));
  EXPECT_EQ(RunJobs(TRunMode::RepairNOptimize),
            JobsLines({{kItemOrderTitle,
                        {E("Sequence in error for job <" + job + ">"), R("Sequence repaired, 2 records corrected")}},
                       {kTitles[9],
                        {E("Sequence in error for job <" + job + "> item #3"),
                         R("Sequence repaired, " + std::to_string(resources) + " records corrected")}}},
                      false));
  EXPECT_EQ(RunJobs(TRunMode::CheckOnly), JobsLines({}, false));
}

INSTANTIATE_TEST_SUITE_P(Items, DisplayOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<TOrderCase>& info) { return std::string(info.param.Name); });

// ---- labour rates ---------------------------------------------------------

// Rates within 1e-7 of the job's rate (an absolute difference, the bound
// included) are equal; anything beyond is a finding.
TEST_F(JobsChecksEditsTest, LabourRatesDifferingByAtMostOneTenMillionthAreEqual) {
  struct TRateCase {
    double JobRate;
    double Rate;
    bool Finding;
  };
  const TRateCase cases[] = {
      {12.5, 12.50000005, false},
      {12.5, 12.5 - 0.9e-7, false},
      {12.5, 12.51, true},
      {12.5, 12.5 - 1.5e-7, true},
      {0.0, 1e-7, false},                        // exactly the bound
      {0.0, std::nextafter(1e-7, 1.0), true},    // the next double above it
      {0.0, -1e-7, false},
  };
  for (const TRateCase& c : cases) {
    // The job's rate, and the same rate in every labour resource of the job
    // that was not taken from the library.
    std::vector<TRecordedLine> findings;
    {
      TDbRecord jobs("Jobs");
      ASSERT_TRUE(jobs.Find("JobID", int32_t{1}));
      jobs.Table().Edit();
      jobs["LabourRate"].SetAsFloat(c.JobRate);
      jobs.Table().Post();
      TDbRecord labour("Labour");
      labour.Table().SetRange({int32_t{1}}, {int32_t{1}});
      for (labour.Table().First(); !labour.Table().Eof(); labour.Table().Next()) {
        if (labour["LibResID"].AsInteger() != 0) continue;
        findings.push_back(E("Record <" + labour["Description"].AsString() +
                             "> in job <Extension, 14 Mill Lane> has an incorrect rate"));
        labour.Table().Edit();
        labour["Rate"].SetAsFloat(c.Rate);
        labour.Table().Post();
      }
      ASSERT_EQ(findings.size(), 2u) << "the sample's labour resources changed";
    }
    EXPECT_EQ(RunJobs(TRunMode::CheckOnly),
              JobsLines(c.Finding ? TFindings{{kTitles[7], findings}} : TFindings{}, c.Finding))
        << c.JobRate << " against " << c.Rate;
  }
}

// ---- resource records out of key order ------------------------------------

// Resource records whose slots lie in another order than their keys (appended
// in a mixed order, which a check-only run does not optimize away): the orphans
// and the incorrect labour rates are reported in the order of the primary
// index (JobID, ItemID, ResID), a null JobID before every value and a negative
// one before the positive ones.
TEST_F(JobsChecksEditsTest, ResourcesAreReportedInKeyOrderWhateverTheirSlots) {
  struct TResource {
    const char* Table;
    qdb::TQdbVariant JobID;
    int32_t ItemID;
    int32_t ResID;
    const char* Description;
    int32_t LibResID;
    double RateAboveJob;  // the rate less the job's labour rate
  };
  const qdb::TQdbVariant null;
  const TResource appended[] = {
      {"Material", int32_t{1}, 9003, 1, "M 9003/1", 0, 0},    {"Material", int32_t{1}, 9001, 2, "M 9001/2", 0, 0},
      {"Material", null, 9001, 1, "M of no job", 0, 0},        {"Material", int32_t{1}, 9002, 1, "M 9002/1", 0, 0},
      {"Material", int32_t{-4}, 5, 1, "M of job -4", 0, 0},    {"Material", int32_t{1}, 9001, 1, "M 9001/1", 0, 0},
      {"Labour", int32_t{1}, 9001, 3, "L from the library", 7, 3}, {"Labour", int32_t{1}, 9001, 2, "L 9001/2", 0, 1},
      {"Labour", int32_t{1}, 9001, 1, "L 9001/1", 0, 2},
  };
  double jobRate = 0;
  {
    TDbRecord jobs("Jobs");
    ASSERT_TRUE(jobs.Find("JobID", int32_t{1}));
    jobRate = jobs["LabourRate"].AsFloat();
  }
  for (const TResource& r : appended) {
    TDbRecord resource(r.Table);
    resource.Table().Append();
    resource["JobID"].SetAsVariant(r.JobID);
    resource["ItemID"].SetAsInteger(r.ItemID);
    resource["ResID"].SetAsInteger(r.ResID);
    resource["DisplayOrder"].SetAsInteger(r.ResID);
    resource["Description"].SetAsString(r.Description);
    resource["LibResID"].SetAsInteger(r.LibResID);
    resource["Rate"].SetAsFloat(jobRate + r.RateAboveJob);
    resource.Table().Post();
  }
  const auto orphan = [](const std::string& table, const std::string& description, int32_t job) {
    return E("Orphan found in " + table + " table : <" + description + ">, Job " + std::to_string(job) + ": <" +
             (job == 1 ? "Extension, 14 Mill Lane" : "??" "?") + ">");
  };
  const auto rate = [](const std::string& description) {
    return E("Record <" + description + "> in job <Extension, 14 Mill Lane> has an incorrect rate");
  };
  const TFindings expected = {
      {kTitles[3],
       {orphan("Material", "M of no job", 0), orphan("Material", "M of job -4", -4), orphan("Material", "M 9001/1", 1),
        orphan("Material", "M 9001/2", 1), orphan("Material", "M 9002/1", 1), orphan("Material", "M 9003/1", 1),
        orphan("Labour", "L 9001/1", 1), orphan("Labour", "L 9001/2", 1), orphan("Labour", "L from the library", 1)}},
      {kTitles[7], {rate("L 9001/1"), rate("L 9001/2")}}};
  EXPECT_EQ(RunJobs(TRunMode::CheckOnly), JobsLines(expected, true));
}

// ---- folder contents without a SuperUser folder ---------------------------

// The SuperUser folder carries the ID 0, so the folder check cannot tell it
// from none and cannot make another beside it: a job without a folder then has
// nowhere to go. It is reported as an unrepaired error and no entry for folder
// 0 is written.
TEST_F(JobsChecksEditsTest, WithoutASuperUserFolderAJobWithoutFolderStaysAnError) {
  ASSERT_EQ(Install.Damage(Install.JobsFolder(), {"job-in-no-folder"}), 0);
  {
    TDbRecord folders("Folders");
    ASSERT_TRUE(folders.Find("Name", "SuperUser"));
    folders.Table().Delete();
    folders.Table().Append();
    folders["FolderID"].SetAsInteger(0);
    folders["Name"].SetAsString("SuperUser");
    folders["ParentID"].SetAsInteger(0);
    folders["IsUserRootFolder"].SetAsBoolean(true);
    folders.Table().Post();
  }
  const std::vector<TRecordedLine> lines = RunJobs(TRunMode::RepairNOptimize);
  EXPECT_EQ(View.Messages.back(), "Errors remain unrepaired.");
  const TFindings expected = {
      {kTitles[0],
       {E("No root folder exists for SuperUser"),
        {2, lkCaughtError,
         "Unable to create root folder <SuperUser> due to name clash - please rename existing top level folder"}}},
      {kTitles[6], {E("Job <Housing framework> is an orphan, it is not in a job folder")}}};
  EXPECT_EQ(lines, JobsLines(expected, true));
  {
    TDbRecord contents("FolderContents");
    EXPECT_FALSE(contents.Find("FolderID", int32_t{0}));
    EXPECT_FALSE(contents.Find("JobID", int32_t{7}));
  }
  EXPECT_EQ(RunJobs(TRunMode::RepairNOptimize), JobsLines(expected, true)) << "the next run finds the same";
}

// ---- hours per day of a container job -------------------------------------

// The options file's hours per day are taken when they lie within 1 to 24,
// bounds included; otherwise the container job gets 8.
TEST(ContainerJobOptionsTest, HoursPerDayOutsideOneToTwentyFourBecomeEight) {
  const struct {
    const char* Option;
    double Expected;
  } cases[] = {{"0", 8.0}, {"30", 8.0}, {"7.5", 7.5}, {"24", 24.0}, {"1", 1.0}};
  for (const auto& c : cases) {
    TDatabaseRunner runner;
    ASSERT_EQ(runner.Install.Damage(runner.Install.JobsFolder(), {"orphan-items"}), 0);
    runner.Install.StartUp();  // the options of an earlier installation are forgotten
    std::filesystem::create_directories(std::filesystem::path(OptionsIniPath()).parent_path());
    std::ofstream(OptionsIniPath()) << "[Jobs]\r\nDefaultLabourRate=21.50\r\nDefaultHoursPerDay=" << c.Option << "\r\n";
    runner.RunJobs(TRunMode::RepairNOptimize);
    ASSERT_EQ(runner.View.Messages.back(), "Any errors were repaired, none remain.") << c.Option;
    TDbRecord jobs("Jobs");
    ASSERT_TRUE(jobs.Find("JobID", int32_t{107}));
    EXPECT_EQ(jobs["HoursPerDay"].AsFloat(), c.Expected) << c.Option;
    EXPECT_EQ(jobs["LabourRate"].AsFloat(), 21.5) << c.Option;
  }
}

}  // namespace
}  // namespace quan::runtest
