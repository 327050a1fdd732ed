// The upgrade of older-format tables: every format byte 0 to 5, plain and
// encrypted, with memos over several blocks, a text index parameter chain,
// deleted records and free blocks; a table already current; tables without
// index or blob file; the password check; and a block size that is not a
// multiple of 8.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/env/fault_env.h"
#include "engine/file/engine_file.h"
#include "engine/maintenance/upgrade/older_format.h"
#include "engine/maintenance/upgrade/older_values.h"
#include "engine/table/data_session.h"
#include "engine/table/data_table.h"
#include "tests/engine/maintenance/upgrade/upgrade_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using namespace upgradetest;

std::string Upgraded(const std::string& what) { return what + " upgraded to latest table version 4.00"; }

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<TGoodsValues> ReadGoods(TQdbTable& table) {
  std::vector<TGoodsValues> rows;
  table.Open();
  for (table.First(); !table.Eof(); table.Next()) {
    TGoodsValues v;
    v.ID = table.FieldByName("ID").AsInteger();
    v.Code = table.FieldByName("Code").AsString();
    v.Notes = table.FieldByName("Notes").AsString();
    if (!table.FieldByName("Price").IsNull()) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", table.FieldByName("Price").AsFloat());
      v.Price = text;
    }
    if (!table.FieldByName("Made").IsNull())
      v.MadeDay = static_cast<int32_t>(table.FieldByName("Made").AsDateTime()) + kDateTimeDayOffset;
    if (!table.FieldByName("_RecordHash").IsNull()) v.Hash = table.FieldByName("_RecordHash").AsString();
    rows.push_back(v);
  }
  table.Close();
  return rows;
}

struct TFormatCase {
  uint8_t Version;
  bool Encrypted;
  int32_t BlockSize;
};

// How a case reads in the test list and in failures.
void PrintTo(const TFormatCase& c, std::ostream* out) {
  *out << "format " << int{c.Version} << (c.Encrypted ? ", encrypted" : ", plain") << ", blocks of " << c.BlockSize;
}

class UpgradeFormats : public testing::TestWithParam<TFormatCase> {};

TEST_P(UpgradeFormats, EveryValueHeaderAndDefinitionSurvivesAndTheTableVerifiesClean) {
  const TFormatCase c = GetParam();
  TOldTable oldTable;
  oldTable.Version = c.Version;
  oldTable.Encrypted = c.Encrypted;
  oldTable.BlockSize = c.BlockSize;
  if (c.Version == 5) oldTable.StopWords = StopWords();
  // Older formats keep limits and defaults in the locale's notation.
  if (c.Version == 5) oldTable.MadeMinimum = "2000-01-02", oldTable.MadeDefault = "CURRENT_DATE";
  TGoodsFixture f(oldTable);
  const auto before = FolderFiles(f.Folder());

  f.Table.UpgradeTable();

  // The log: the upgrade's own lines around the closing repair's.
  ASSERT_GE(f.Log.size(), 9u);
  EXPECT_TRUE(StartsWith(f.Log[0], "Upgrade of table Goods to version 4.00 started at ")) << f.Log[0];
  EXPECT_EQ(f.Log[1], "Field name 'RecordHash' is a reserved field name and has been changed to '_RecordHash'");
  EXPECT_EQ(f.Log[2], Upgraded("Field definitions of Goods"));
  EXPECT_EQ(f.Log[3], Upgraded("5 records of Goods"));
  EXPECT_EQ(f.Log[4], Upgraded("Index definitions of Goods"));
  EXPECT_EQ(f.Log[5], Upgraded("BLOB header of Goods"));
  EXPECT_EQ(f.Log[6], Upgraded(std::to_string(f.Blocks) + " BLOB blocks of Goods"));
  EXPECT_TRUE(StartsWith(f.Log[7], "Repair of table Goods started at ")) << f.Log[7];
  EXPECT_TRUE(StartsWith(f.Log.back(), "Upgrade of table Goods to version 4.00 completed at ")) << f.Log.back();
  for (const char* step : {"Upgrading field definitions for Goods", "Upgrading records for Goods",
                           "Upgrading index definitions for Goods", "Upgrading BLOB blocks for Goods"})
    EXPECT_NE(std::find(f.Progress.begin(), f.Progress.end(), std::make_pair(std::string(step), 100)),
              f.Progress.end())
        << step;

  // The old files under the upgrade extensions, unchanged.
  const auto after = FolderFiles(f.Folder());
  EXPECT_EQ(after.at("Goods.dup"), before.at("Goods.dat"));
  EXPECT_EQ(after.at("Goods.iup"), before.at("Goods.idx"));
  EXPECT_EQ(after.at("Goods.bup"), before.at("Goods.blb"));

  // The new header.
  const TDataHeader h = f.Table.Header();
  EXPECT_EQ(f.Table.VersionNum(), "4.00");
  EXPECT_EQ(h.RecordCount, 4);
  EXPECT_EQ(h.LastRecordID, 5);
  EXPECT_EQ(h.LastAutoIncID, 5);
  EXPECT_EQ(h.FieldCount, 6);
  EXPECT_EQ(h.BlobFieldCount, 1);
  EXPECT_EQ(h.BlobBlockSize, (c.BlockSize + 7) / 8 * 8);
  EXPECT_EQ(h.IndexPageSize, 4096);
  EXPECT_EQ(h.Description, oldTable.Description);
  EXPECT_EQ(h.Encrypted, c.Encrypted);
  EXPECT_EQ(h.LocaleID, 0x0409);
  EXPECT_EQ(h.UserMajorVersion, 3);
  EXPECT_EQ(h.UserMinorVersion, 14);
  EXPECT_EQ(h.NextEndingRecord, 6);

  // Every value of every record.
  EXPECT_EQ(ReadGoods(f.Table), ExpectedGoods());

  // Definitions, index definitions and the text index.
  f.Table.Open();
  std::vector<std::string> names;
  for (const TFieldDefinition& d : f.Table.FieldDefs()) names.push_back(d.FieldName);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "Code", "Notes", "Price", "Made", "_RecordHash"}));
  const TFieldDefinition& code = f.Table.FieldDefs()[1];
  EXPECT_TRUE(code.Required);
  EXPECT_EQ(code.CharCase, c.Version >= 4 ? kCharCaseUpper : kCharCaseUnchanged);
  EXPECT_EQ(code.Description, "Code of the goods");
  const TFieldDefinition& made = f.Table.FieldDefs()[4];
  EXPECT_EQ(made.Minimum, "2000-01-02");
  EXPECT_EQ(made.Default, "CURRENT_DATE");
  EXPECT_EQ(f.Table.FieldDefs()[2].SubType, kSubTypeMemo);
  const std::vector<TIndexDefinition> indexes = f.Table.IndexDefs();
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_EQ(indexes[1].IndexName, "ByCode");
  EXPECT_TRUE(indexes[1].KeyDescending);
  EXPECT_TRUE(indexes[1].KeyCaseInsensitive);
  EXPECT_FALSE(indexes[1].KeyUnique);
  for (bool descending : indexes[1].KeyDescendingFields) EXPECT_TRUE(descending);
  const TIndexDefinition text = f.Table.TextIndexDef();
  EXPECT_EQ(text.IndexName, "Sys Text");  // before "1.08" the repair's header check writes it
  EXPECT_EQ(text.KeyFieldCount, c.Version == 5 ? 1 : 0);
  EXPECT_EQ(text.KeyFields[0], c.Version == 5 ? 3 : 0);
  f.Table.Close();

  // The parameter chain, whatever order its pages had in the old file.
  if (c.Version == 5) {
    TDataTable table(f.Engine.DataEngine(), f.Path(""));
    table.Open(c.Encrypted ? std::vector<std::string>{oldTable.Password} : std::vector<std::string>{}, true);
    EXPECT_EQ(table.IndexFile().TextIndexParameters().StopWords, StopWords());
    EXPECT_EQ(table.IndexFile().NextEndingPage() > 2, true);
    table.Close();
  }

  EXPECT_TRUE(f.Table.VerifyTable());
}

INSTANTIATE_TEST_SUITE_P(Formats, UpgradeFormats,
                         testing::Values(TFormatCase{0, false, 64}, TFormatCase{0, true, 64},
                                         TFormatCase{1, false, 64}, TFormatCase{1, true, 64},
                                         TFormatCase{2, false, 64}, TFormatCase{2, true, 64},
                                         TFormatCase{3, false, 64}, TFormatCase{3, true, 64},
                                         TFormatCase{4, false, 64}, TFormatCase{4, true, 64},
                                         TFormatCase{5, false, 64}, TFormatCase{5, true, 64},
                                         // Block sizes that are not a multiple of 8: chains repacked.
                                         TFormatCase{5, false, 61}, TFormatCase{3, true, 60},
                                         TFormatCase{1, false, 67}),
                         [](const testing::TestParamInfo<TFormatCase>& info) {
                           return "Version" + std::to_string(info.param.Version) +
                                  (info.param.Encrypted ? "Encrypted" : "Plain") + "Block" +
                                  std::to_string(info.param.BlockSize);
                         });

TEST(Upgrade, ATableAlreadyCurrentLogsOneLineAndChangesNothing) {
  TGoodsFixture f(TOldTable{});
  f.Table.UpgradeTable();
  const auto before = FolderFiles(f.Folder());
  f.Log.clear();
  f.Table.UpgradeTable();
  EXPECT_EQ(f.Log, std::vector<std::string>{
                       "Goods is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(FolderFiles(f.Folder()), before);
}

TEST(Upgrade, ANewerFormatIsLeftAlone) {
  TGoodsFixture f(TOldTable{});
  datatest::TTableDir dir;
  auto bytes = datatest::ReadFileBytes(f.Path(".dat"));
  bytes[8] = 7;
  datatest::WriteFileBytes(f.Path(".dat"), bytes);
  const auto before = FolderFiles(f.Folder());
  f.Table.UpgradeTable();
  EXPECT_EQ(f.Log, std::vector<std::string>{"Goods is already at a higher table version then the current engine "
                                            "version, upgrade aborted"});
  EXPECT_EQ(FolderFiles(f.Folder()), before);
}

TEST(Upgrade, WithoutIndexOrBlobFileOnlyTheFilesThereAreConverted) {
  TOldTable oldTable;
  oldTable.WithIndex = false;
  oldTable.WithMemo = false;
  TGoodsFixture f(oldTable);
  f.Table.UpgradeTable();
  const auto files = FolderFiles(f.Folder());
  EXPECT_EQ(files.count("Goods.dup"), 1u);
  EXPECT_EQ(files.count("Goods.iup"), 0u);
  EXPECT_EQ(files.count("Goods.bup"), 0u);
  EXPECT_EQ(files.count("Goods.blb"), 0u);
  EXPECT_EQ(f.Table.VersionNum(), "4.00");
  EXPECT_TRUE(f.Table.VerifyTable());
  f.Table.Open();
  EXPECT_EQ(f.Table.RecordCount(), 4);
  f.Table.Close();
}

TEST(Upgrade, AMissingPrimaryIndexBecomesTheAutomaticOne) {
  TOldTable oldTable;
  oldTable.NoPrimaryFlag = true;
  TGoodsFixture f(oldTable);
  f.Table.UpgradeTable();
  f.Table.Open();
  EXPECT_TRUE(f.Table.IndexDefs()[0].IsAutomaticPrimary());
  f.Table.Close();
  EXPECT_TRUE(f.Table.VerifyTable());
}

TEST(Upgrade, AnEncryptedTableWithoutItsPasswordFailsBeforeAnyFileIsMade) {
  TOldTable oldTable;
  oldTable.Encrypted = true;
  TGoodsFixture f(oldTable);
  f.Engine.DefaultSession().RemoveAllPasswords();
  f.Engine.DefaultSession().AddPassword("not it");
  const auto before = FolderFiles(f.Folder());
  EXPECT_EQ(ErrorCodeOf([&] { f.Table.UpgradeTable(); }), QDB_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(FolderFiles(f.Folder()), before);

  // The password given when the session asks: the upgrade runs.
  f.Engine.DefaultSession().OnPassword = [&](TQdbSession& session, bool& go) {
    session.AddPassword(oldTable.Password);
    go = true;
  };
  f.Table.UpgradeTable();
  EXPECT_EQ(ReadGoods(f.Table), ExpectedGoods());
}

TEST(Upgrade, ATableComponentSetReadOnlyOrAnOpenTableIsRefused) {
  TGoodsFixture f(TOldTable{});
  const auto before = FolderFiles(f.Folder());
  f.Table.SetReadOnly(true);
  EXPECT_EQ(ErrorCodeOf([&] { f.Table.UpgradeTable(); }), QDB_OSEACCES);
  f.Table.SetReadOnly(false);
  // Another session's handle on the data file: the exclusive open fails.
  TEngineFile other(f.Engine.DataEngine());
  other.OpenFile(f.Path(".dat"));
  EXPECT_EQ(ErrorCodeOf([&] { f.Table.UpgradeTable(); }), QDB_OSEACCES);
  other.CloseFile();
  EXPECT_EQ(FolderFiles(f.Folder()), before);
}

TEST(Upgrade, OlderUpgradeCopiesAreReplaced) {
  TGoodsFixture f(TOldTable{});
  datatest::WriteFileBytes(f.Path(".dup"), {1, 2, 3});
  const auto before = FolderFiles(f.Folder());
  f.Table.UpgradeTable();
  const auto after = FolderFiles(f.Folder());
  EXPECT_EQ(after.at("Goods.dup"), before.at("Goods.dat"));
  EXPECT_EQ(after.size(), before.size() + 2);  // .iup and .bup; no temporary file left
}

}  // namespace
}  // namespace qdb

namespace qdb {
namespace {

// An I/O failure injected at every step of the conversion, one run per step:
// afterwards the table is either fully upgraded (every value there, a clean
// verify) or its files are exactly the old ones, never anything between.
class UpgradeFaults : public testing::TestWithParam<TFormatCase> {};

TEST_P(UpgradeFaults, AFailedUpgradeLeavesTheOldFilesOrACompleteNewTable) {
  const TFormatCase c = GetParam();
  int failed = 0, completed = 0;
  for (int64_t nth = 1;; ++nth) {
    TOldTable oldTable;
    oldTable.Version = c.Version;
    oldTable.Encrypted = c.Encrypted;
    oldTable.BlockSize = c.BlockSize;
    if (c.Version == 5) oldTable.StopWords = StopWords();
    TGoodsFixture f(oldTable);
    const auto before = FolderFiles(f.Folder());
    os::TFaultEnv env;
    bool fired = false;
    bool threw = false;
    {
      os::TScopedEnv scoped(env);
      env.FailNthAny(nth);
      try {
        f.Table.UpgradeTable();
      } catch (const EQdbEngineError&) {
        threw = true;
      }
      fired = env.Fired();
    }
    if (threw) {
      ++failed;
      EXPECT_EQ(FolderFiles(f.Folder()), before) << "fault " << nth;
    } else {
      ++completed;
      EXPECT_EQ(f.Table.VersionNum(), "4.00") << "fault " << nth;
      EXPECT_EQ(ReadGoods(f.Table), ExpectedGoods()) << "fault " << nth;
      EXPECT_TRUE(f.Table.VerifyTable()) << "fault " << nth;
    }
    if (!fired) break;
    ASSERT_LT(nth, 2000);
  }
  EXPECT_GT(failed, 10);
  EXPECT_GE(completed, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, UpgradeFaults,
                         testing::Values(TFormatCase{5, true, 61}, TFormatCase{1, false, 64}),
                         [](const testing::TestParamInfo<TFormatCase>& info) {
                           return "Version" + std::to_string(info.param.Version) +
                                  (info.param.Encrypted ? "Encrypted" : "Plain");
                         });

}  // namespace
}  // namespace qdb

namespace qdb {
namespace {

TEST(OlderValues, DecimalsOfTheOlderIntegerFormRoundHalfAwayFromZero) {
  struct TCase {
    int64_t Value;
    int64_t Fixed4;  // after rounding to 2 places
  };
  // The last digit counts the decimals of the digits before it.
  for (const TCase& c : {TCase{12342, 123400}, TCase{12353, 12400}, TCase{-12353, -12400}, TCase{-5003, -5000},
                         TCase{7, 0}, TCase{5, 0}, TCase{0, 0}, TCase{10, 10000}, TCase{99995, 1000}}) {
    uint8_t packed[kPackedDecimalSize];
    ASSERT_TRUE(older::DecimalOfOlderValue(c.Value, 2, packed)) << c.Value;
    EXPECT_EQ(PackedDecimalToFixed(packed), c.Fixed4) << c.Value;
  }
}

TEST(OlderValues, LocaleTextsOfLimitsAndDefaultsBecomeEngineNotation) {
  struct TCase {
    uint8_t Type;
    const char* Text;
    int32_t Locale;
    const char* Expected;
  };
  const TCase cases[] = {
      {kFieldTypeDate, "1/2/2000", 0x0409, "2000-01-02"},     {kFieldTypeDate, "1/2/2000", 0x0809, "2000-02-01"},
      {kFieldTypeDate, "31.12.99", 0x0407, "1999-12-31"},      {kFieldTypeDate, "2001/02/03", 0x0411, "2001-02-03"},
      {kFieldTypeDate, "date", 0x0409, "CURRENT_DATE"},        {kFieldTypeTime, "TIME", 0x0409, "CURRENT_TIME"},
      {kFieldTypeTime, "1:30 PM", 0x0409, "13:30:00:000"},     {kFieldTypeTimeStamp, "Now", 0, "CURRENT_TIMESTAMP"},
      {kFieldTypeTimeStamp, "2/29/2024 10:05:06", 0, "2024-02-29 10:05:06:000"},
      {kFieldTypeTimeStamp, "2/29/2024", 0, "2024-02-29 00:00:00:000"},
      {kFieldTypeFloat, "1.234,5", 0x0407, "1234.5"},          {kFieldTypeFloat, "1,234.5", 0x0409, "1234.5"},
      {kFieldTypeDecimal, "-0,25", 0x040C, "-0.25"},           {kFieldTypeDate, "2/30/2000", 0x0409, ""},
      {kFieldTypeFloat, "abc", 0x0409, ""},                    {kFieldTypeVarChar, " as is ", 0x0409, " as is "},
      {kFieldTypeDate, "", 0x0409, ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(older::EngineLiteralOfOlderText(c.Type, c.Text, older::OlderLocaleNotation(c.Locale)), c.Expected)
        << c.Text;
}

}  // namespace
}  // namespace qdb

namespace qdb {
namespace {

// What an upgrade of a damaged older table may end in: an error with every
// file as it was, the "already" line with every file as it was (a version
// byte of 6 or more), or a complete new table holding every record with all
// its values and verifying clean. Never a table with fewer or other records.
enum class TUpgradeEnd { Refused, Aborted, Upgraded };

TUpgradeEnd UpgradeDamaged(TGoodsFixture& f, const std::string& trace) {
  SCOPED_TRACE(trace);
  const auto before = FolderFiles(f.Folder());
  try {
    f.Table.UpgradeTable();
  } catch (const EQdbEngineError&) {
    EXPECT_EQ(FolderFiles(f.Folder()), before);
    return TUpgradeEnd::Refused;
  }
  if (FolderFiles(f.Folder()) == before) return TUpgradeEnd::Aborted;
  EXPECT_EQ(f.Table.VersionNum(), "4.00");
  EXPECT_EQ(ReadGoods(f.Table), ExpectedGoods());
  EXPECT_TRUE(f.Table.VerifyTable());
  // The old files under the upgrade extensions, as they were.
  EXPECT_EQ(FolderFiles(f.Folder()).at("Goods.dup"), before.at("Goods.dat"));
  return TUpgradeEnd::Upgraded;
}

// Every byte of the older data header, changed in two ways, in a "1.04"
// table (byte offsets in the header) and in an encrypted "3.00" one.
TEST(UpgradeDamage, EveryChangedHeaderByteEndsInTheOldFilesOrEveryRecordWhole) {
  for (const auto& [version, encrypted] : {std::pair<uint8_t, bool>{2, false}, {5, true}}) {
    int refused = 0, upgraded = 0;
    for (size_t offset = 0; offset < kOlderDataHeaderSize; ++offset) {
      for (const int change : {1, 0x80}) {
        TOldTable oldTable;
        oldTable.Version = version;
        oldTable.Encrypted = encrypted;
        TGoodsFixture f(oldTable);
        std::vector<uint8_t> data = datatest::ReadFileBytes(f.Path(".dat"));
        data[offset] = static_cast<uint8_t>(data[offset] + change);
        datatest::WriteFileBytes(f.Path(".dat"), data);
        const TUpgradeEnd end = UpgradeDamaged(f, "version " + std::to_string(version) + " offset " +
                                                      std::to_string(offset) + " +" + std::to_string(change));
        if (end == TUpgradeEnd::Refused) ++refused;
        if (end == TUpgradeEnd::Upgraded) ++upgraded;
        if (HasFailure()) return;
      }
    }
    // Bytes the conversion does not read (or reads as values) upgrade; the
    // counts and sizes that place the records are refused.
    EXPECT_GT(refused, 10);
    EXPECT_GT(upgraded, 100);
  }
}

// The damage the report named: the record length of a "1.04" table's header
// (offset 21) one lower. The upgrade refuses with the old files as they were
// and says why.
TEST(UpgradeDamage, ADamagedRecordLengthIsRefusedWithTheReason) {
  TOldTable oldTable;
  oldTable.Version = 2;
  TGoodsFixture f(oldTable);
  std::vector<uint8_t> data = datatest::ReadFileBytes(f.Path(".dat"));
  data[21] = static_cast<uint8_t>(data[21] - 1);
  datatest::WriteFileBytes(f.Path(".dat"), data);
  const auto before = FolderFiles(f.Folder());
  EXPECT_EQ(ErrorCodeOf([&] { f.Table.UpgradeTable(); }), QDB_HEADERCORRUPT);
  EXPECT_EQ(FolderFiles(f.Folder()), before);
  ASSERT_FALSE(f.Log.empty());
  EXPECT_EQ(f.Log.back(),
            "Upgrade of table Goods to version 4.00 stopped: the old data file does not hold the records its header "
            "states; the table is left as it was");
}

// Damage inside the old records that the closing repair would mend by
// changing or deleting a record: the upgrade is refused, the files as they
// were. Offsets are in the old record of the plain "1.04" Goods table.
TEST(UpgradeDamage, DamagedOldRecordsAreRefusedNotRepairedAway) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>& data, size_t firstSlot, size_t length)> Damage;
    const char* Reason = nullptr;  // the stop line's reason, when the case pins it
  };
  const std::vector<TCase> cases = {
      {"a status byte no engine writes",
       [](std::vector<uint8_t>& d, size_t first, size_t length) { d[first + length] = 7; }},
      {"a record ID another record has",
       [](std::vector<uint8_t>& d, size_t first, size_t length) {
         std::copy(d.begin() + static_cast<long>(first + 5), d.begin() + static_cast<long>(first + 9),
                   d.begin() + static_cast<long>(first + length + 5));
       }},
      {"a memo reference outside the blob file",
       [](std::vector<uint8_t>& d, size_t first, size_t) {
         // The Notes field of the first record: null flag at 25, reference at 26.
         PutInt32LE(d.data() + first + 26, 512 + 9999 * 64);
       }},
      // The ID at 9 of the first record in the second: the unique primary
      // index cannot hold both. The indexes built before the closing repair
      // leave the record to it, which would delete it.
      {"an ID another record has",
       [](std::vector<uint8_t>& d, size_t first, size_t length) {
         std::copy(d.begin() + static_cast<long>(first + 9), d.begin() + static_cast<long>(first + 13),
                   d.begin() + static_cast<long>(first + length + 9));
       },
       "the closing repair found damaged records in the old files"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOldTable oldTable;
    oldTable.Version = 2;
    TGoodsFixture f(oldTable);
    std::vector<uint8_t> data = datatest::ReadFileBytes(f.Path(".dat"));
    const size_t length = GetUInt16LE(data.data() + 21);
    const size_t first = older::kDefinitionsOffset + 6 * older::FieldDefinitionSize(2);
    c.Damage(data, first, length);
    datatest::WriteFileBytes(f.Path(".dat"), data);
    const auto before = FolderFiles(f.Folder());
    EXPECT_EQ(ErrorCodeOf([&] { f.Table.UpgradeTable(); }), QDB_HEADERCORRUPT);
    EXPECT_EQ(FolderFiles(f.Folder()), before);
    ASSERT_FALSE(f.Log.empty());
    EXPECT_TRUE(StartsWith(f.Log.back(), "Upgrade of table Goods to version 4.00 stopped: ")) << f.Log.back();
    if (c.Reason != nullptr) {
      EXPECT_EQ(f.Log.back(), std::string("Upgrade of table Goods to version 4.00 stopped: ") + c.Reason +
                                  "; the table is left as it was");
    }
  }
}

}  // namespace
}  // namespace qdb

namespace qdb {
namespace {

// Random damage anywhere in the three old files (a changed byte, a zeroed
// run, a cut tail), a few hundred cases over a plain "1.04" and an encrypted
// "3.00" table: an upgrade that goes through verifies clean and holds all
// four records (a changed value byte inside a record cannot be told from a
// value: the older formats carry no record hash); one that fails leaves
// every file as it was.
TEST(UpgradeDamage, RandomDamageNeverUpgradesIntoFewerRecordsOrAnUncleanTable) {
  std::mt19937 random(20270104);
  int refused = 0, upgraded = 0;
  for (int n = 0; n < 300; ++n) {
    TOldTable oldTable;
    oldTable.Version = n % 2 == 0 ? 2 : 5;
    oldTable.Encrypted = n % 2 == 1;
    if (oldTable.Version == 5) oldTable.StopWords = StopWords();
    TGoodsFixture f(oldTable);
    const char* extensions[] = {".dat", ".idx", ".blb"};
    const std::string path = f.Path(extensions[random() % 3]);
    std::vector<uint8_t> bytes = datatest::ReadFileBytes(path);
    const size_t at = random() % bytes.size();
    std::string what;
    switch (random() % 3) {
      case 0:
        bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1u << (random() % 8)));
        what = "bit flip";
        break;
      case 1:
        std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(std::min(at + 16, bytes.size())), 0);
        what = "zeroed run";
        break;
      default:
        bytes.resize(at);
        what = "cut";
        break;
    }
    datatest::WriteFileBytes(path, bytes);
    SCOPED_TRACE("case " + std::to_string(n) + ": " + what + " at " + std::to_string(at) + " of " + path);
    const auto before = FolderFiles(f.Folder());
    bool threw = false;
    try {
      f.Table.UpgradeTable();
    } catch (const EQdbEngineError&) {
      threw = true;
    }
    if (threw || FolderFiles(f.Folder()) == before) {
      EXPECT_EQ(FolderFiles(f.Folder()), before);
      ++refused;
    } else {
      ++upgraded;
      EXPECT_EQ(f.Table.VersionNum(), "4.00");
      // Field names may be what the damage made of them: the records are
      // counted by walking the table.
      int records = 0;
      f.Table.Open();
      for (f.Table.First(); !f.Table.Eof(); f.Table.Next()) ++records;
      f.Table.Close();
      EXPECT_EQ(records, 4);
      EXPECT_TRUE(f.Table.VerifyTable());
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(refused, 20);
  EXPECT_GT(upgraded, 20);
  std::printf("random damage: %d upgraded, %d refused\n", upgraded, refused);
}

}  // namespace
}  // namespace qdb
