// The schema check of the physical phase on a damaged installation, each
// table against its copy in the blank archive: a table whose definitions are
// damaged where a record's bytes lie is reported by a check and salvaged by a
// repair with every record back; a deleted index file comes back with every
// index definition of the blank table; without a blank copy the repair is
// what it was, with one line that says why the table could not be salvaged.
// Through the in-process controller and the real quan_dbcheck. Also the
// blank archive's table taken out as a reference (app/blank_table.h).
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "app/blank_table.h"
#include "engine/access/qdb_engine.h"
#include "engine/base/coding.h"
#include "engine/blob/blob_buffer.h"
#include "engine/index/index_definition.h"
#include "engine/index/index_file.h"
#include "engine/record/field_definition.h"
#include "engine/table/data_table.h"
#include "repair_tool/source/units/check_run.h"
#include "repair_tool/source/units/repair_log.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

const char* const kPlantLine =
    "Definitions of table Plant differ from its reference in the record layout (FieldCount 16, the reference 13): "
    "salvage instead of repair";
const char* const kSubConLine =
    "Definitions of table SubCon differ from its reference in the record layout (field 1 JobID: type 7, the "
    "reference 6): salvage instead of repair";
const char* const kMaterialLine =
    "Definitions of table Material differ from its reference in the index definitions (the index file is missing "
    "or shorter than its header and index definitions)";

using TContents = std::map<int32_t, std::vector<uint8_t>>;

// RecordID -> every field's stored bytes, then each blob's value, as a normal
// open reads them (slots may move: the optimize after a repair rewrites them).
TContents Contents(const std::string& folder, const std::string& table, const std::string& password) {
  qdb::TDataEngine engine;
  qdb::TDataTable t(engine, folder + "/" + table);
  t.Open({password}, false, true, true);
  TContents result;
  std::vector<uint8_t> record(t.RecordLength());
  for (int32_t slot = 1; slot < t.DataFile().NextEndingRecord(); ++slot) {
    if (t.ReadRecord(slot, record.data()) != qdb::kRecordStatusActive) continue;
    std::vector<uint8_t> bytes;
    for (const qdb::TFieldDefinition& d : t.FieldDefinitions()) {
      if (d.DataType != qdb::kFieldTypeBlob) {
        bytes.insert(bytes.end(), record.begin() + d.Offset, record.begin() + d.Offset + 1 + d.DataSize);
        continue;
      }
      qdb::TCursorBlobs blobs(t);
      const int32_t size = blobs.OpenBlob(d.FieldNum, record.data(), qdb::kBlobOpenRead);
      std::vector<uint8_t> value(static_cast<size_t>(size));
      if (size > 0) blobs.GetBlob(d.FieldNum, record.data(), 0, size, value.data());
      blobs.FreeAllBlobs(true);
      bytes.insert(bytes.end(), value.begin(), value.end());
    }
    result[qdb::GetInt32LE(record.data() + qdb::kRecordIDOffset)] = bytes;
  }
  t.Close();
  return result;
}

// The encoded index definitions: the primary index, each secondary, the text index.
std::vector<std::vector<uint8_t>> IndexDefinitions(const std::string& path, const std::string& password) {
  qdb::TDataEngine engine;
  qdb::TDataTable t(engine, path);
  t.Open({password}, false, true, true);
  std::vector<std::vector<uint8_t>> result;
  const auto add = [&](int slot) {
    std::vector<uint8_t> bytes(qdb::kIndexDefinitionSize);
    t.IndexFile().GetIndexDefinition(slot).Encode(bytes.data());
    result.push_back(bytes);
  };
  add(qdb::kPrimaryIndexSlot);
  for (int k = 1; k <= t.IndexFile().GetIndexCount(); ++k) add(k);
  add(qdb::kTextIndexSlot);
  t.Close();
  return result;
}

// The bytes of the table's files in `folder`.
std::map<std::string, std::vector<uint8_t>> TableFiles(const std::string& folder, const std::string& table) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (!e.is_regular_file() || e.path().stem() != table) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

class ReferenceRepair : public ::testing::Test {
 protected:
  void SetUp() override { FInstall.StartUp(); }

  bool Run(TRunMode mode, bool jobs = true, bool library = true) {
    View.Run = {jobs, library, mode, false};
    TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
    return run.StartCheck();
  }
  // The line logged right after `after`, or an empty line.
  TRecordedLine LineAfter(const std::string& after) const {
    for (size_t i = 0; i + 1 < View.Lines.size(); ++i)
      if (View.Lines[i].Text == after) return View.Lines[i + 1];
    return {};
  }
  std::vector<TRecordedLine> Errors() const {
    std::vector<TRecordedLine> errors;
    for (const TRecordedLine& l : View.Lines)
      if (l.Kind == lkError || l.Kind == lkCaughtError) errors.push_back(l);
    return errors;
  }

  TInstallation FInstall;
  TRecordingView View;
};

TEST_F(ReferenceRepair, ALayoutDamageIsReportedByACheckAndSalvagedByARepairWithEveryRecordBack) {
  const std::string jobs = FInstall.JobsFolder();
  const TContents plant = Contents(jobs, "Plant", kJobsPassword);
  const TContents subCon = Contents(jobs, "SubCon", kJobsPassword);
  ASSERT_FALSE(plant.empty());
  ASSERT_FALSE(subCon.empty());
  ASSERT_EQ(FInstall.Damage(jobs, {"damaged-field-count", "damaged-field-type"}), 0);
  const auto plantFiles = TableFiles(jobs, "Plant");
  const auto subConFiles = TableFiles(jobs, "SubCon");

  // A check says what a repair will do, one level below the table's line; the
  // verify fails as it did, and nothing is written.
  for (const TRunMode mode : {TRunMode::CheckOnly, TRunMode::CheckNOptimize}) {
    EXPECT_FALSE(Run(mode, true, false));
    EXPECT_EQ(LineAfter("Verifying table <Plant>"), (TRecordedLine{3, lkError, kPlantLine}));
    EXPECT_EQ(LineAfter("Verifying table <SubCon>"), (TRecordedLine{3, lkError, kSubConLine}));
    EXPECT_EQ(Errors().size(), 3u) << ::testing::PrintToString(Errors());  // and the phase's closing line
    EXPECT_FALSE(View.Has("Optimizing table <Plant>"));
    EXPECT_EQ(TableFiles(jobs, "Plant"), plantFiles);
    EXPECT_EQ(TableFiles(jobs, "SubCon"), subConFiles);
  }

  EXPECT_TRUE(Run(TRunMode::RepairNOptimize, true, false));
  EXPECT_EQ(View.Messages.back(), "Any errors were repaired, none remain.");
  EXPECT_EQ(LineAfter("Repairing table <Plant>"), (TRecordedLine{3, lkError, kPlantLine}));
  EXPECT_EQ(LineAfter("Repairing table <SubCon>"), (TRecordedLine{3, lkError, kSubConLine}));
  EXPECT_EQ(Errors().size(), 2u) << ::testing::PrintToString(Errors());
  EXPECT_TRUE(View.Has("Optimizing table <Plant>"));
  EXPECT_EQ(View.Count("Repair backup of tables Plant, SubCon kept in <"), 1);
  bool salvaged = false;
  for (const std::string& l : View.EngineLines)
    salvaged = salvaged || l.starts_with(std::to_string(plant.size()) +
                                         " slots of table Plant read under the definitions of its reference");
  EXPECT_TRUE(salvaged) << ::testing::PrintToString(View.EngineLines);
  EXPECT_EQ(Contents(jobs, "Plant", kJobsPassword), plant);
  EXPECT_EQ(Contents(jobs, "SubCon", kJobsPassword), subCon);

  EXPECT_TRUE(Run(TRunMode::CheckOnly));
  EXPECT_EQ(Errors(), std::vector<TRecordedLine>{});
  EXPECT_EQ(View.Messages.back(), "No errors were detected.");
}

TEST_F(ReferenceRepair, ADeletedIndexFileComesBackWithEveryIndexDefinitionOfTheBlankTable) {
  const std::string library = FInstall.LibraryFolder();
  const TContents material = Contents(library, "Material", kLibraryPassword);
  const auto definitions = IndexDefinitions(library + "/Material", kLibraryPassword);
  ASSERT_EQ(definitions.size(), 4u) << "the primary, DescriptionIX, CodeIX and the text index";
  ASSERT_EQ(FInstall.Damage(library, {"deleted-index-file"}), 0);

  EXPECT_FALSE(Run(TRunMode::CheckOnly, false, true));
  EXPECT_EQ(LineAfter("Verifying table <Material>"), (TRecordedLine{3, lkError, kMaterialLine}));
  EXPECT_EQ(LineAfter(kMaterialLine).Kind, lkCaughtError);  // the verify refuses the table as it did
  EXPECT_FALSE(fs::exists(library + "/Material.idx"));

  EXPECT_TRUE(Run(TRunMode::RepairNOptimize, false, true));
  EXPECT_EQ(LineAfter("Repairing table <Material>"), (TRecordedLine{3, lkError, kMaterialLine}));
  EXPECT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Errors());
  const TBlankTable blank(FInstall.Shared + "/dbzips/BlankLibrary.zip", "Material", qdb::TQdbEngine::Default());
  EXPECT_EQ(IndexDefinitions(blank.Path(), kLibraryPassword), definitions);
  EXPECT_EQ(IndexDefinitions(library + "/Material", kLibraryPassword), definitions);
  EXPECT_EQ(Contents(library, "Material", kLibraryPassword), material);

  EXPECT_TRUE(Run(TRunMode::CheckOnly, false, true));
  EXPECT_EQ(Errors(), std::vector<TRecordedLine>{});
}

// Without a usable blank copy of the table the repair refuses it as it did,
// its files as they were, and one line says why no salvage could mend it.
TEST(ReferenceRepairWithoutCopy, TheRepairIsWhatItWasAndSaysWhyTheTableCannotBeSalvaged) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& zip)> Spoil;
    std::string Why;  // a prefix of the reason; the archive's path replaces "<zip>"
  };
  const std::vector<TCase> cases = {
      {"no archive", [](const std::string& zip) { fs::remove(zip); },
       "the blank database archive <<zip>> does not exist"},
      {"no entry for the table",
       [](const std::string& zip) {
         int error = 0;
         zip_t* archive = zip_open(zip.c_str(), 0, &error);
         ASSERT_NE(archive, nullptr);
         ASSERT_EQ(zip_delete(archive, static_cast<zip_uint64_t>(zip_name_locate(archive, "Plant.dat", 0))), 0);
         ASSERT_EQ(zip_close(archive), 0);
       },
       "The archive <<zip>> holds no table Plant"},
      {"not an archive", [](const std::string& zip) { std::ofstream(zip, std::ios::trunc) << "not a zip"; }, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallation install;
    install.StartUp();
    const std::string jobs = install.JobsFolder();
    ASSERT_EQ(install.Damage(jobs, {"damaged-field-count"}), 0);
    c.Spoil(install.BlankJobsZip());
    const auto files = TableFiles(jobs, "Plant");
    TRecordingView view;
    view.Run = {true, false, TRunMode::RepairNOptimize, false};
    TCheckRun run(view, ResolvedRunDatabases(), LogicalChecks());
    EXPECT_FALSE(run.StartCheck());
    EXPECT_EQ(view.Messages.back(), "Errors remain unrepaired.");
    EXPECT_EQ(view.Count("Repairing table <"), 12);
    std::vector<TRecordedLine> errors;
    for (const TRecordedLine& l : view.Lines)
      if (l.Kind == lkError || l.Kind == lkCaughtError) errors.push_back(l);
    ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].Indent, 3);
    EXPECT_EQ(errors[0].Kind, lkCaughtError);
    EXPECT_TRUE(errors[0].Text.starts_with("QDB Engine Error # ")) << errors[0].Text;
    const std::string opening = "Table <Plant> cannot be salvaged without its blank copy: ";
    EXPECT_EQ(errors[1].Indent, 3);
    EXPECT_EQ(errors[1].Kind, lkError);
    const std::string why = std::regex_replace(c.Why, std::regex("<zip>"), install.BlankJobsZip());
    EXPECT_TRUE(errors[1].Text.starts_with(opening + why)) << errors[1].Text;
    EXPECT_GT(errors[1].Text.size(), opening.size());
    EXPECT_EQ(errors[2].Text, "Errors were detected during Physical Integrity Check - Cannot proceed further");
    EXPECT_EQ(TableFiles(jobs, "Plant"), files) << "a refused repair wrote";
  }
}

// The same run through the real program: check, repair, check.
TEST(ReferenceRepairProcess, QuanDbcheckSalvagesTheDamagedTablesAndTheNextCheckIsClean) {
  TInstallation install;
  const std::map<std::pair<std::string, std::string>, TContents> before = {
      {{install.JobsFolder(), "Plant"}, Contents(install.JobsFolder(), "Plant", kJobsPassword)},
      {{install.JobsFolder(), "SubCon"}, Contents(install.JobsFolder(), "SubCon", kJobsPassword)},
      {{install.LibraryFolder(), "Material"}, Contents(install.LibraryFolder(), "Material", kLibraryPassword)},
  };
  ASSERT_EQ(install.Damage(install.JobsFolder(), {"damaged-field-count", "damaged-field-type"}), 0);
  ASSERT_EQ(install.Damage(install.LibraryFolder(), {"deleted-index-file"}), 0);
  const auto dbcheck = [&](std::vector<std::string> args) {
    args.insert(args.begin(), QUAN_DBCHECK_PATH);
    return RunChild(args, install.Environment());
  };
  const std::vector<std::string> lines = {std::string("3\terror\t") + kPlantLine + "\n",
                                          std::string("3\terror\t") + kSubConLine + "\n",
                                          std::string("3\terror\t") + kMaterialLine + "\n"};
  const TChildResult check = dbcheck({"--format", "tsv"});
  EXPECT_EQ(check.ExitCode, 1) << check.Errors;
  for (const std::string& line : lines) EXPECT_NE(check.Output.find(line), std::string::npos) << line << check.Output;

  const TChildResult repair = dbcheck({"--format", "tsv", "--mode", "repair"});
  EXPECT_EQ(repair.ExitCode, 0) << repair.Output << repair.Errors;
  for (const std::string& line : lines) EXPECT_NE(repair.Output.find(line), std::string::npos) << line << repair.Output;
  EXPECT_EQ(repair.Output.find("\tcaught\t"), std::string::npos) << repair.Output;
  for (const auto& [table, contents] : before)
    EXPECT_EQ(Contents(table.first, table.second, table.second == "Material" ? kLibraryPassword : kJobsPassword),
              contents)
        << table.second;

  const TChildResult again = dbcheck({"--format", "tsv"});
  EXPECT_EQ(again.ExitCode, 0) << again.Output;
  EXPECT_EQ(again.Output.find("\terror\t"), std::string::npos) << again.Output;
}

// The tables a run holds (Jobs, Sections) and the start-up's probe of them:
// with their index files lost, their opens must not make fresh ones holding
// only the primary index. A check writes nothing and reports them; a repair
// brings back every index definition of the blank tables.
TEST(ReferenceRepairProcess, TheHeldTablesLostIndexFilesAreLeftForTheRunAndComeBackWithEveryDefinition) {
  TInstallation install;
  struct THeld {
    std::string Folder, Table, Password;
  };
  const std::vector<THeld> held = {{install.JobsFolder(), "Jobs", kJobsPassword},
                                   {install.LibraryFolder(), "Sections", kLibraryPassword}};
  std::vector<std::vector<std::vector<uint8_t>>> definitions;
  for (const THeld& h : held) {
    definitions.push_back(IndexDefinitions(h.Folder + "/" + h.Table, h.Password));
    ASSERT_GT(definitions.back().size(), 2u) << h.Table << ": a secondary index to lose";
    ASSERT_TRUE(fs::remove(h.Folder + "/" + h.Table + ".idx"));
  }
  const auto dbcheck = [&](std::vector<std::string> args) {
    args.insert(args.begin(), QUAN_DBCHECK_PATH);
    return RunChild(args, install.Environment());
  };
  const TChildResult check = dbcheck({"--format", "tsv"});
  EXPECT_EQ(check.ExitCode, 1) << check.Output << check.Errors;
  for (const THeld& h : held) {
    EXPECT_FALSE(fs::exists(h.Folder + "/" + h.Table + ".idx")) << h.Table << ": a check made an index file";
    const std::string line = "3\terror\tDefinitions of table " + h.Table +
                             " differ from its reference in the index definitions (the index file is missing or "
                             "shorter than its header and index definitions)\n";
    EXPECT_NE(check.Output.find(line), std::string::npos) << line << check.Output;
  }

  const TChildResult repair = dbcheck({"--format", "tsv", "--mode", "repair"});
  EXPECT_EQ(repair.ExitCode, 0) << repair.Output << repair.Errors;
  for (size_t i = 0; i < held.size(); ++i)
    EXPECT_EQ(IndexDefinitions(held[i].Folder + "/" + held[i].Table, held[i].Password), definitions[i])
        << held[i].Table;
  const TChildResult again = dbcheck({"--format", "tsv"});
  EXPECT_EQ(again.ExitCode, 0) << again.Output;
}

// ---- the blank archive's table as a reference -----------------------------------------

TEST(BlankTable, TakesTheTablesFilesOutUnderTheEnginesNamesAndRemovesThemWithItself) {
  TInstallation install;
  TScratchDir temporary;
  const std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", temporary.Path().c_str(), 1);
  struct TRestore {
    std::string Value;
    ~TRestore() {
      if (Value.empty()) ::unsetenv("TMPDIR");
      else ::setenv("TMPDIR", Value.c_str(), 1);
    }
  } restore{saved};
  const std::string zip = install.BlankJobsZip();
  struct TRow {
    const char* Table;
    std::set<std::string> Files;
  };
  for (const TRow& row :
       {TRow{"Items", {"Items.dat", "Items.idx", "Items.blb"}}, TRow{"Users", {"Users.dat", "Users.idx"}}}) {
    SCOPED_TRACE(row.Table);
    std::string folder;
    {
      const TBlankTable blank(zip, row.Table, qdb::TQdbEngine::Default());
      folder = blank.Folder();
      EXPECT_EQ(blank.Path(), folder + "/" + row.Table);
      EXPECT_EQ(fs::path(folder).parent_path(), fs::path(temporary.Path()));
      std::set<std::string> files;
      for (const auto& e : fs::directory_iterator(folder)) files.insert(e.path().filename().string());
      EXPECT_EQ(files, row.Files);
      EXPECT_NO_THROW(IndexDefinitions(blank.Path(), kJobsPassword));
    }
    EXPECT_FALSE(fs::exists(folder));
  }
  // Refusals leave no folder behind.
  const auto refused = [&](const std::string& path, const std::string& table) {
    try {
      const TBlankTable blank(path, table, qdb::TQdbEngine::Default());
    } catch (const qdb::Exception& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(refused(zip, "Nothing"), "The archive <" + zip + "> holds no table Nothing");
  EXPECT_TRUE(refused(temporary / "none.zip", "Items").starts_with("Cannot open file \""));
  EXPECT_TRUE(fs::is_empty(temporary.Path()));
}

}  // namespace
}  // namespace quan::runtest
