// The logical checks of the Library database: records of missing sections,
// suppliers without a valid resource type, item resources of missing library
// items. Each case damages a sample database with quan_mkdb (or edits it) and
// runs the real check run: check-only (exact lines), repair (exact lines and
// the records made), and check-only again (clean).
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/repair_tool/logical_lines.h"

namespace quan::runtest {
namespace {

const auto& kTitles = kLibraryTitles;

std::vector<TRecordedLine> LogicalLines(const TFindings& findings, bool errorsRemain) {
  return PhaseLines(kTitles, "Library", findings, errorsRemain);
}

// A table of the Library database through the engine's default session.
class TLibraryTable : public TDbRecord {
 public:
  explicit TLibraryTable(const std::string& table) : TDbRecord(table, TAppDatabase::Library) {}
  qdb::TQdbTable* operator->() { return &Table(); }
};

struct TLibraryCase {
  const char* Name;
  std::function<void(TInstallation&)> Damage;
  TFindings CheckOnly;
  TFindings Repair;
  std::function<void()> VerifyRepair;
  bool RepairLeavesErrors = false;
  TFindings SecondRepair = {};  // the lines of a second repair run, when it has any
};
void PrintTo(const TLibraryCase& c, std::ostream* os) { *os << c.Name; }

std::function<void(TInstallation&)> Kind(const char* kind) {
  return [kind](TInstallation& i) { ASSERT_EQ(i.Damage(i.LibraryFolder(), {kind}), 0); };
}

// Records of `table` given `sectionID` (null when absent).
std::function<void(TInstallation&)> SetSections(const std::string& table, std::vector<std::optional<int32_t>> ids) {
  return [table, ids](TInstallation&) {
    TLibraryTable t(table);
    t->First();
    for (const std::optional<int32_t>& id : ids) {
      ASSERT_FALSE(t->Eof());
      t->Edit();
      if (id) t->FieldByName("SectionID").SetAsInteger(*id);
      else t->FieldByName("SectionID").Clear();
      t->Post();
      t->Next();
    }
  };
}

std::vector<TLibraryCase> Cases() {
  return {
      {"missing_section", Kind("missing-section"),
       {{kTitles[0], {E("There are 1 missing sections")}}},
       {{kTitles[0], {E("There are 1 missing sections"), R("Created section <(Ref 700) Check&Repair Added> (ID 3)")}}},
       [] {
         TLibraryTable s("Sections");
         ASSERT_TRUE(s->Locate("SectionID", int32_t{3}));
         EXPECT_EQ(s->FieldByName("Name").AsString(), "(Ref 700) Check&Repair Added");
       }},
      // Null counts as section 0, which is created with the ID 0; 42 refers past
      // the last section ID and is not restored; 2 is never missing.
      {"null_and_corrupt_sections", SetSections("Material", {std::nullopt, 42, 2}),
       {{kTitles[0], {E("There are 2 missing sections")}}},
       {{kTitles[0],
         {E("There are 2 missing sections"), R("Created section <(Ref 700) Check&Repair Added> (ID 0)"),
          E("Unable to restore section ID 42: the value appears to be corrupt")}}},
       [] {
         TLibraryTable s("Sections");
         ASSERT_TRUE(s->Locate("SectionID", int32_t{0}));
         EXPECT_EQ(s->LastAutoIncValue(), 3);
       },
       true},
      {"bad_supplier_type", Kind("bad-supplier-type"),
       {{kTitles[1], {E("Bad ResType 'm' for <Northern Builders Merchants (General...>"), E("Bad ResType 'MS' for <Hire Direct (General Building)>")}}},
       {{kTitles[1],
         {E("Bad ResType 'm' for <Northern Builders Merchants (General...>"), R("Supplier has been grouped under Materials suppliers"),
          E("Bad ResType 'MS' for <Hire Direct (General Building)>"), R("Supplier has been grouped under Materials suppliers")}}},
       {}},
      // Two Item_L records of the one missing item: one item is made; it has no
      // section, so the next repair makes section 0 for it.
      {"orphan_item_resources", Kind("orphan-item-resources"),
       {{kTitles[2],
         {E("Orphan found in Item_M table : <Common bricks>"), E("Orphan found in Item_L table : <Bricklayer>"),
          E("Orphan found in Item_L table : <General labourer>"), E("Orphan found in Item_P table : <Mini excavator>"),
          E("Orphan found in Item_S table : <Electrical installation>"),
          E("Orphan found in Item_S table : <Plumbing first fix>")}}},
       {{kTitles[2],
         {E("Orphan found in Item_M table : <Common bricks>"), R("Item (ref 5000) Added to contain orphan resource(s)")}}},
       [] {
         TLibraryTable i("Items");
         ASSERT_TRUE(i->Locate("LibItemID", int32_t{1}));
         EXPECT_EQ(i->FieldByName("Quantity").AsFloat(), 1.0);
         EXPECT_TRUE(i->FieldByName("Description").AsString().starts_with(
             "(Ref: 5000) Added for Orphan Resources by Check & Repair on "));
       },
       false,
       {{kTitles[0],
         {E("There are 1 missing sections"), R("Created section <(Ref 700) Check&Repair Added> (ID 0)")}}}},
  };
}

class LibraryChecksTest : public ::testing::TestWithParam<TLibraryCase> {
 protected:
  void SetUp() override { FInstall.StartUp(); }
  std::vector<TRecordedLine> RunLibrary(TRunMode mode) {
    View.Run = {false, true, mode, false};
    TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
    run.StartCheck();
    return View.LogicalPhase(kTitles[0], "Library");
  }
  TInstallation FInstall;
  TRecordingView View;
};

TEST_P(LibraryChecksTest, CheckOnlyReportsRepairMendsAndTheNextRunIsClean) {
  const TLibraryCase& c = GetParam();
  c.Damage(FInstall);
  EXPECT_EQ(RunLibrary(TRunMode::CheckOnly), LogicalLines(c.CheckOnly, true));
  EXPECT_EQ(RunLibrary(TRunMode::RepairNOptimize), LogicalLines(c.Repair, c.RepairLeavesErrors));
  if (c.VerifyRepair) c.VerifyRepair();
  if (!c.SecondRepair.empty()) {
    EXPECT_EQ(RunLibrary(TRunMode::RepairNOptimize), LogicalLines(c.SecondRepair, false));
  }
  if (!c.RepairLeavesErrors) {
    EXPECT_EQ(RunLibrary(TRunMode::CheckOnly), LogicalLines({}, false));
    EXPECT_EQ(View.Messages.back(), "No errors were detected.");
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, LibraryChecksTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TLibraryCase>& info) { return std::string(info.param.Name); });

// Records whose slots lie in another order than their primary keys: a repair
// run optimizes "Material" in the order of its DescriptionIX (SectionID first),
// so its record of section 800 comes to lie before the one of section 900,
// which has the lower LibResID; the missing sections are still taken in the
// order the primary index first meets them. Item resources appended out of key
// order are reported in (LibItemID, ResNo) order.
TEST(LibraryKeyOrderTest, FindingsComeInPrimaryIndexOrderWhateverTheSlots) {
  TDatabaseRunner runner;
  runner.Install.StartUp();
  SetSections("Material", {900, 800})(runner.Install);
  int32_t lastSection = 0;
  {
    TLibraryTable sections("Sections");
    lastSection = sections->LastAutoIncValue();
  }
  ASSERT_LT(lastSection, 800) << "the sample has sections up to 800: the IDs would not be corrupt";
  {
    TLibraryTable resources("Item_M");
    const struct {
      int32_t LibItemID;
      int32_t ResNo;
      const char* Description;
    } appended[] = {{9002, 1, "B first"}, {9001, 2, "A second"}, {9001, 1, "A first"}};
    for (const auto& r : appended) {
      resources->Append();
      resources->FieldByName("LibItemID").SetAsInteger(r.LibItemID);
      resources->FieldByName("ResNo").SetAsInteger(r.ResNo);
      resources->FieldByName("Description").SetAsString(r.Description);
      resources->Post();
    }
  }
  const std::vector<TRecordedLine> orphans = {E("Orphan found in Item_M table : <A first>"),
                                              E("Orphan found in Item_M table : <A second>"),
                                              E("Orphan found in Item_M table : <B first>")};
  EXPECT_EQ(runner.RunLibrary(TRunMode::CheckOnly),
            LogicalLines({{kTitles[0], {E("There are 2 missing sections")}}, {kTitles[2], orphans}}, true));
  const auto corrupt = [](const std::string& what, int32_t id) {
    return E("Unable to restore " + what + " ID " + std::to_string(id) + ": the value appears to be corrupt");
  };
  EXPECT_EQ(runner.RunLibrary(TRunMode::RepairNOptimize),
            LogicalLines({{kTitles[0], {E("There are 2 missing sections"), corrupt("section", 900), corrupt("section", 800)}},
                          {kTitles[2],
                           {orphans[0], corrupt("item", 9001), orphans[1], corrupt("item", 9001), orphans[2],
                            corrupt("item", 9002)}}},
                         true));
}

// A library item made for orphan resources has no section, so the next check
// reports section 0 missing; a second repair makes section 0 (kept as 0) and
// the check after it is clean.
TEST(LibraryRepairSequenceTest, AnItemMadeForOrphansLeadsToSectionZeroOnTheNextRun) {
  TDatabaseRunner runner;
  ASSERT_EQ(runner.Install.Damage(runner.Install.LibraryFolder(), {"orphan-item-resources"}), 0);
  runner.Install.StartUp();
  const std::vector<TRecordedLine> firstRepair = runner.RunLibrary(TRunMode::RepairNOptimize);
  EXPECT_EQ(firstRepair.front(), TRecordedLine({1, lkSectionTitle, kTitles[0]}));
  EXPECT_EQ(firstRepair[1].Text, kTitles[1]) << "no section is missing before the repair";
  EXPECT_EQ(runner.View.Messages.back(), "Any errors were repaired, none remain.");
  {
    TLibraryTable items("Items");
    ASSERT_TRUE(items->Locate("LibItemID", int32_t{1}));
    EXPECT_TRUE(items->FieldByName("SectionID").IsNull());
    TLibraryTable sections("Sections");
    EXPECT_FALSE(sections->Locate("SectionID", int32_t{0}));
  }
  EXPECT_EQ(runner.RunLibrary(TRunMode::CheckOnly), LogicalLines({{kTitles[0], {E("There are 1 missing sections")}}}, true));
  EXPECT_EQ(runner.View.Messages.back(), "Errors were detected.");
  EXPECT_EQ(runner.RunLibrary(TRunMode::RepairNOptimize),
            LogicalLines({{kTitles[0],
                           {E("There are 1 missing sections"), R("Created section <(Ref 700) Check&Repair Added> (ID 0)")}}},
                         false));
  {
    TLibraryTable sections("Sections");
    ASSERT_TRUE(sections->Locate("SectionID", int32_t{0}));
    EXPECT_EQ(sections->FieldByName("Name").AsString(), "(Ref 700) Check&Repair Added");
  }
  EXPECT_EQ(runner.RunLibrary(TRunMode::CheckOnly), LogicalLines({}, false));
  EXPECT_EQ(runner.View.Messages.back(), "No errors were detected.");
}

}  // namespace
}  // namespace quan::runtest
