// The salvage of a table from its reference: each damage of the data
// header's layout fields and of the definition area, on the application's
// encrypted sample tables (with blobs) and on plain and encrypted small
// tables, recovers every record and verifies clean, deep included; a
// reference that does not describe the table, a password that does not open
// both, and a fault at every file operation leave the files as they were; a
// dropped slot is noted with its memo; the backup holds the files as they were; a repair
// given a reference brings a lost index file's definitions back.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/env/fault_env.h"
#include "engine/table/table_swap.h"
#include "tests/engine/maintenance/salvage/salvage_test_support.h"

namespace qdb::salvagetest {
namespace {

using datatest::ErrorCodeOf;

struct TCaseKind {
  const char* Name;
  std::function<std::unique_ptr<TSalvageCase>()> Make;
};

const std::vector<TCaseKind>& CaseKinds() {
  static const std::vector<TCaseKind> kinds = {
      {"plain Parts", [] { return std::make_unique<TSalvageCase>(false); }},
      {"encrypted Parts", [] { return std::make_unique<TSalvageCase>(true); }},
      {"sample Items", [] { return std::make_unique<TSalvageCase>(std::string("Items")); }},
      {"sample Jobs", [] { return std::make_unique<TSalvageCase>(std::string("Jobs")); }},
      {"sample Users", [] { return std::make_unique<TSalvageCase>(std::string("Users")); }},
  };
  return kinds;
}

void Damage(TSalvageCase& c, const TLayoutDamage& damage) {
  std::vector<uint8_t> file = datatest::ReadFileBytes(c.DataPath());
  damage.Apply(c, file);
  datatest::WriteFileBytes(c.DataPath(), file);
}

// What a plain repair makes of the damage: the records it leaves, or the
// engine error with which it refused, the files as they were.
std::string RepairOutcome(TSalvageCase& c, size_t records) {
  const auto before = FolderBytes(c.Folder());
  try {
    c.Table.RepairTable();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(FolderBytes(c.Folder()), before) << "a refused repair wrote";
    return "refused (" + std::to_string(e.ErrorCode()) + ")";
  }
  const size_t kept = c.Contents().size();
  EXPECT_LE(kept, records);
  return std::to_string(kept);
}

TEST(MaintSalvage, EachLayoutDamageIsSalvagedWithEveryRecordAndVerifiesCleanDeep) {
  std::ostringstream table;
  for (const TCaseKind& kind : CaseKinds()) {
    for (const TLayoutDamage& damage : LayoutDamages()) {
      SCOPED_TRACE(std::string(kind.Name) + ": " + damage.Name);
      auto c = kind.Make();
      const auto records = c->Contents();
      ASSERT_FALSE(records.empty());
      Damage(*c, damage);
      const TSalvageResult result = c->Table.SalvageTable(c->Reference());
      EXPECT_EQ(result.Records, static_cast<int64_t>(records.size()));
      EXPECT_EQ(result.HashedRecords, static_cast<int64_t>(records.size()));
      EXPECT_EQ(result.Dropped, 0);
      EXPECT_EQ(c->Contents(), records);
      c->Log.clear();
      c->Table.DeepVerify = true;
      EXPECT_TRUE(c->Table.VerifyTable()) << ::testing::PrintToString(c->Log);
      // No file of the rewrite is left beside the table.
      for (const auto& [name, bytes] : FolderBytes(c->Folder())) EXPECT_EQ(name.rfind(c->Name() + ".", 0), 0u) << name;

      auto r = kind.Make();
      Damage(*r, damage);
      const std::string repaired = RepairOutcome(*r, records.size());
      table << "| " << kind.Name << " | " << damage.Name << " | " << records.size() << " | "
            << repaired << " | "
            << result.Records << " |\n";
    }
  }
  std::cout << "| table | damage | records | repair | salvage |\n" << table.str();
}

TEST(MaintSalvage, AReferenceThatDoesNotDescribeTheTableIsRefusedWithTheFilesAsTheyWere) {
  TSalvageCase c(std::string("Items"));
  // The blank Jobs table under the name Items: other fields, other record length.
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    fs::remove(c.Reference() + ext);
    fs::copy_file(fs::path(JobsDatabase("blank")) / (std::string("Jobs") + ext), c.Reference() + ext);
  }
  Damage(c, LayoutDamages()[0]);
  const auto before = FolderBytes(c.Folder());
  EXPECT_EQ(ErrorCodeOf([&] { c.Table.SalvageTable(c.Reference()); }), QDB_HEADERCORRUPT);
  EXPECT_EQ(FolderBytes(c.Folder()), before);
  ASSERT_FALSE(c.Log.empty());
  EXPECT_NE(c.Log.back().find("Salvage of table Items stopped: only "), std::string::npos) << c.Log.back();
  EXPECT_NE(c.Log.back().find("; the table is left as it was"), std::string::npos);
}

TEST(MaintSalvage, ThePasswordMustOpenTheReferenceAndTheDamagedTableAlike) {
  TSalvageCase c(true);
  // A reference enciphered with another password, which the session knows.
  mainttest::TPartsTable other;
  other.Password = "Other7pw";
  other.Create(false);
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    fs::remove(c.Reference() + ext);
    fs::copy_file(other.Path() + ext, c.Reference() + ext);
  }
  c.Engine.DefaultSession().AddPassword("Other7pw");
  Damage(c, LayoutDamages()[1]);
  const auto before = FolderBytes(c.Folder());
  EXPECT_EQ(ErrorCodeOf([&] { c.Table.SalvageTable(c.Reference()); }), QDB_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(FolderBytes(c.Folder()), before);
}

TEST(MaintSalvage, ASlotThatDoesNotReadIsDroppedAndNotedAndTheBackupHoldsTheFilesAsTheyWere) {
  TSalvageCase c(true);
  const auto records = c.Contents();
  std::vector<TRepairNote> notes;
  c.Table.OnRepairNote = [&notes](TQdbComponent*, const TRepairNote& note) { notes.push_back(note); };
  // Slot 3: a null flag of 7 (no value decodes) and a failed hash.
  std::vector<uint8_t> file = datatest::ReadFileBytes(c.DataPath());
  const int64_t slot3 = mainttest::TPartsTable::SlotOffset(3);
  auto key = c.Key();
  std::vector<uint8_t> image(file.begin() + slot3, file.begin() + slot3 + mainttest::kPartsRecordLength);
  key->Decrypt(image.data(), static_cast<int64_t>(image.size()));
  image[mainttest::kQtyField] = 7;
  key->Encrypt(image.data(), static_cast<int64_t>(image.size()));
  std::copy(image.begin(), image.end(), file.begin() + slot3);
  // Slot 2: a failed hash only, values that read.
  const int64_t slot2 = mainttest::TPartsTable::SlotOffset(2);
  std::vector<uint8_t> two(file.begin() + slot2, file.begin() + slot2 + mainttest::kPartsRecordLength);
  key->Decrypt(two.data(), static_cast<int64_t>(two.size()));
  two[kRecordHashOffset] ^= 0xFF;
  key->Encrypt(two.data(), static_cast<int64_t>(two.size()));
  std::copy(two.begin(), two.end(), file.begin() + slot2);
  LayoutDamages()[0].Apply(c, file);
  datatest::WriteFileBytes(c.DataPath(), file);
  const auto damaged = FolderBytes(c.Folder());
  c.Table.RepairBackupFolder = c.Table.MakeRepairBackupFolder();

  const TSalvageResult result = c.Table.SalvageTable(c.Reference());
  EXPECT_EQ(result.LiveSlots, 5);
  EXPECT_EQ(result.HashedRecords, 3);
  EXPECT_EQ(result.UnhashedKept, 1);
  EXPECT_EQ(result.Dropped, 1);
  EXPECT_EQ(result.Records, 4);
  auto expected = records;
  expected.erase(3);
  EXPECT_EQ(c.Contents(), expected);
  // The dropped slot as it was read, and the kept one whose hash was re-stamped.
  std::set<int32_t> noted;
  for (const TRepairNote& n : notes) {
    noted.insert(n.Slot);
    EXPECT_NE(n.TableKey, nullptr) << "an encrypted table's notes carry its key";
  }
  EXPECT_EQ(noted, (std::set<int32_t>{2, 3}));
  for (const TRepairNote& n : notes)
    if (n.Slot == 3) {
      EXPECT_NE(n.Reason.find("record dropped by the salvage"), std::string::npos) << n.Reason;
      // Its memo of two blocks, read from the damaged (enciphered) blob file
      // under the reference's block size.
      EXPECT_TRUE(n.HasBlobValues);
      ASSERT_EQ(n.Blobs.size(), 1u);
      EXPECT_EQ(n.Blobs[0].Field, "Notes");
      EXPECT_EQ(n.Blobs[0].State, TNoteBlob::TState::Value) << n.Blobs[0].Why;
      const std::string notes = mainttest::NotesText(3);
      EXPECT_EQ(n.Blobs[0].Value, std::vector<uint8_t>(notes.begin(), notes.end()));
    } else {
      EXPECT_FALSE(n.HasBlobValues) << "a changed record keeps its chains";
    }
  for (const auto& [name, bytes] : damaged)
    EXPECT_EQ(datatest::ReadFileBytes((fs::path(c.Table.RepairBackupFolder) / name).string()), bytes) << name;
}

TEST(MaintSalvage, AFaultAtAnyFileOperationLeavesTheTableAsItWasOrWhollySalvaged) {
  int64_t salvaged = 0, failed = 0;
  for (int64_t nth = 1;; ++nth) {
    SCOPED_TRACE("fault #" + std::to_string(nth));
    TSalvageCase c(true);
    const auto records = c.Contents();
    Damage(c, LayoutDamages()[0]);
    const auto damaged = FolderBytes(c.Folder());
    os::TFaultEnv env;
    os::TEnv* previous = os::SetCurrentEnv(&env);
    env.FailNthAny(nth);
    bool threw = false;
    try {
      c.Table.SalvageTable(c.Reference());
    } catch (const std::exception&) {
      threw = true;
    }
    const bool fired = env.Fired();
    env.Disarm();
    os::SetCurrentEnv(previous);
    if (!fired) {
      EXPECT_FALSE(threw);
      break;
    }
    // The next open finishes or undoes what the fault interrupted.
    RecoverTableRewrite(c.DataEngine(), c.Path(), c.Name());
    if (FolderBytes(c.Folder()) == damaged) {
      ++failed;
      continue;
    }
    ++salvaged;
    EXPECT_EQ(c.Contents(), records);
    for (const auto& [name, bytes] : FolderBytes(c.Folder())) EXPECT_EQ(name.rfind("Parts.", 0), 0u) << name;
  }
  EXPECT_GT(failed, 10);
  EXPECT_GT(salvaged, 0);
}

// An index file deleted or cut: a repair given the reference brings every
// index definition back and keeps every record.
TEST(MaintSalvage, ARepairGivenAReferenceRebuildsAMissingOrCutIndexFileWithItsDefinitions) {
  for (const bool cut : {false, true}) {
    for (const char* name : {"Jobs", "Items"}) {
      SCOPED_TRACE(std::string(name) + (cut ? " cut" : " deleted"));
      TSalvageCase c{std::string(name)};
      const auto records = c.Contents();
      const std::string index = c.Path() + ".idx";
      if (cut)
        fs::resize_file(index, 4096);
      else
        fs::remove(index);
      // Without the reference the repair refuses as before.
      EXPECT_EQ(ErrorCodeOf([&] { c.Table.RepairTable(); }), QDB_HEADERCORRUPT);
      c.Table.RepairReference = c.Reference();
      c.Log.clear();
      EXPECT_FALSE(c.Table.RepairTable());
      EXPECT_EQ(c.Log.front(),
                "Index file missing or shorter than its header and index definitions, the table is salvaged from "
                "its reference");
      EXPECT_EQ(c.Contents(), records);
      const TSchemaComparison same = c.Table.CompareWithReference(c.Reference());
      EXPECT_EQ(same.Difference, TSchemaDifference::None) << same.Text;
      c.Table.DeepVerify = true;
      EXPECT_TRUE(c.Table.VerifyTable()) << ::testing::PrintToString(c.Log);
    }
  }
}

TEST(MaintSalvage, TheSchemaComparisonTellsALayoutFromAnIndexDifference) {
  struct TRow {
    const char* Damage;
    TSchemaDifference Expected;
    const char* Text;
  };
  const std::vector<TRow> rows = {
      {"none", TSchemaDifference::None, "Definitions of table Items match its reference"},
      {"RecordLength", TSchemaDifference::RecordLayout,
       "Definitions of table Items differ from its reference in the record layout (RecordLength "},
      {"a field's type", TSchemaDifference::RecordLayout,
       "Definitions of table Items differ from its reference in the record layout (field "},
      {"FieldCount", TSchemaDifference::RecordLayout, "Definitions of table Items "},
      {"index deleted", TSchemaDifference::IndexDefinitions,
       "Definitions of table Items differ from its reference in the index definitions (the index file is missing"},
      {"field name", TSchemaDifference::FieldProperties,
       "Definitions of table Items differ from its reference in the properties of field 2 "},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Damage);
    TSalvageCase c{std::string("Items")};
    const std::string damage = row.Damage;
    if (damage == "index deleted") {
      fs::remove(c.Path() + ".idx");
    } else if (damage == "field name") {
      std::vector<uint8_t> file = datatest::ReadFileBytes(c.DataPath());
      std::vector<uint8_t> area = c.Definitions(file);
      area[768 + kFieldDefFieldNameOffset + 1] ^= 0x20;  // the case of the name's first letter
      c.PutDefinitions(file, area);
      datatest::WriteFileBytes(c.DataPath(), file);
    } else {
      for (const TLayoutDamage& d : LayoutDamages())
        if (damage == d.Name) Damage(c, d);
    }
    const auto before = FolderBytes(c.Folder());
    const TSchemaComparison result = c.Table.CompareWithReference(c.Reference());
    EXPECT_EQ(result.Difference, row.Expected) << result.Text;
    EXPECT_EQ(result.Text.rfind(row.Text, 0), 0u) << result.Text;
    EXPECT_EQ(result.NeedsSalvage(), row.Expected == TSchemaDifference::RecordLayout);
    EXPECT_EQ(FolderBytes(c.Folder()), before) << "the comparison wrote";
  }
}

}  // namespace
}  // namespace qdb::salvagetest
