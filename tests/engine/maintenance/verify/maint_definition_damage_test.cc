// Damaged definitions that a repair must not follow without proof.
//
// Field definitions: on a table without blob fields the record hash covers
// a slot's bytes whatever the field boundaries, so the hashes cannot tell a
// damaged offset from a damaged type or length. A repair moves a field or
// changes its size only where the other definitions and the record length
// give exactly the corrected value; a definition garbled as a whole, a type
// or length that moves the fields after it, refuse (8961, "cannot be
// fixed", every file byte-identical). Single damaged values that the rest
// prove are still mended, every record kept.
//
// IndexCount: one damaged lower leaves whole index definitions in the slots
// after it, one damaged higher takes in empty slots. The repair restores the
// count the slots prove, with a line that says so, and every index is
// there afterwards; slots that prove no count refuse. A key compression type
// that no page can have is mended (the rebuild writes the pages anew).
//
// On real files, plain and enciphered.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/codec/data_password.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb::mainttest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "Contents7";
constexpr int kFields = 7;
constexpr int kRecords = 30;

// A table of the shape of the application's folder contents, without blob
// fields: 1 ID AUTOINC, 2 FolderID INTEGER, 3 JobID INTEGER, 4 Name
// VARCHAR(40), 5 IsRoot BOOLEAN, 6 Created TIMESTAMP, 7 Remark VARCHAR(512);
// RecordLength 25 + 5 + 5 + 5 + 41 + 3 + 9 + 513 = 606 -> 608. Indexes:
// the automatic primary index, "FolderIX" on FolderID and "JobIX" on JobID
// (neither unique). Records 1 ... 30, every seventh deleted.
class TContentsTable {
 public:
  explicit TContentsTable(bool encrypted) : FEncrypted(encrypted) {
    TTableCreateParams p;
    p.Encrypted = encrypted;
    p.Password = encrypted ? kPassword : "";
    p.Fields = {datatest::Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc),
                datatest::Field("FolderID", kFieldTypeInteger),
                datatest::Field("JobID", kFieldTypeInteger),
                datatest::Field("Name", kFieldTypeVarChar, 40),
                datatest::Field("IsRoot", kFieldTypeBoolean),
                datatest::Field("Created", kFieldTypeTimeStamp),
                datatest::Field("Remark", kFieldTypeVarChar, 512)};
    p.IndexPageSize = 1024;
    for (const auto& [name, field] : {std::pair<const char*, uint16_t>{"FolderIX", 2}, {"JobIX", 3}}) {
      TIndexDefinition d;
      d.IndexName = name;
      d.KeyFields[d.KeyFieldCount++] = field;
      p.SecondaryIndexes.push_back(d);
    }
    TDataTable(FEngine, Path()).Create(p);
    TDataTable table(FEngine, Path());
    table.Open(Passwords());
    const TFieldDefinitions& f = table.FieldDefinitions();
    std::vector<uint8_t> record(table.RecordLength());
    for (int n = 1; n <= kRecords; ++n) {
      table.InitRecord(record.data());
      PutFieldInt32(f[1], record.data(), 100 + n % 4);
      PutFieldInt32(f[2], record.data(), 5000 + n);
      PutFieldText(f[3], record.data(), "Folder entry " + std::to_string(n));
      const uint16_t root = n % 3 == 0;
      PutFieldValue(f[4], record.data(), &root, sizeof root);
      const double created = 63'900'000'000'000.0 + 86'400'000.0 * n;
      PutFieldValue(f[5], record.data(), &created, sizeof created);
      PutFieldText(f[6], record.data(), std::string(static_cast<size_t>(n), static_cast<char>('a' + n % 26)));
      table.InsertRecord(record.data());
    }
    for (int32_t slot = 3; slot <= kRecords; slot += 7) table.DeleteRecord(slot);
    table.Close();
  }

  std::string Path() const { return FDir / "FolderContents"; }
  std::string DataPath() const { return Path() + ".dat"; }
  std::string IndexPath() const { return Path() + ".idx"; }
  std::vector<std::string> Passwords() const {
    return FEncrypted ? std::vector<std::string>{kPassword} : std::vector<std::string>{};
  }

  std::map<std::string, std::vector<uint8_t>> Files() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::directory_iterator(fs::path(Path()).parent_path()))
      if (e.is_regular_file()) files[e.path().filename().string()] = datatest::ReadFileBytes(e.path().string());
    return files;
  }

  // Changes `length` bytes at `offset` of a buffer of the file that is
  // enciphered as one (the data file's definition area, the index file's
  // header or definition area): deciphered, changed, enciphered again.
  void ChangeDeciphered(const std::string& path, int64_t bufferOffset, int64_t bufferLength,
                        const std::function<void(uint8_t*)>& change) {
    std::vector<uint8_t> file = datatest::ReadFileBytes(path);
    uint8_t* buffer = file.data() + bufferOffset;
    TDataPassword password(FEngine.Codec());
    if (FEncrypted) {
      password.Initialize(kPassword);
      password.Decrypt(buffer, bufferLength);
    }
    change(buffer);
    if (FEncrypted) password.Encrypt(buffer, bufferLength);
    datatest::WriteFileBytes(path, file);
  }
  // Definition `field` (1-based) of the data file, as stored (deciphered).
  void ChangeDefinition(int field, const std::function<void(uint8_t*)>& change) {
    ChangeDeciphered(DataPath(), 512, 768 * kFields,
                     [&](uint8_t* area) { change(area + 768 * static_cast<size_t>(field - 1)); });
  }
  void ChangeIndexHeader(const std::function<void(uint8_t*)>& change) {
    ChangeDeciphered(IndexPath(), 0, 512, change);
  }
  void ChangeIndexSlot(int slot, const std::function<void(uint8_t*)>& change) {
    ChangeDeciphered(IndexPath(), 512, 768 * kIndexSlotCount,
                     [&](uint8_t* area) { change(area + 768 * static_cast<size_t>(slot)); });
  }

  // Active slot -> record image, as a normal open (header checks on) reads it.
  std::map<int32_t, std::vector<uint8_t>> Records() {
    std::map<int32_t, std::vector<uint8_t>> records;
    TDataTable table(FEngine, Path());
    table.Open(Passwords(), false, true, true);
    std::vector<uint8_t> record(table.RecordLength());
    for (int32_t slot = 1; slot < table.DataFile().NextEndingRecord(); ++slot)
      if (table.ReadRecord(slot, record.data()) == kRecordStatusActive) records[slot] = record;
    table.Close();
    return records;
  }
  // The secondary indexes by name, with their key fields.
  std::map<std::string, std::vector<uint16_t>> Indexes() {
    std::map<std::string, std::vector<uint16_t>> indexes;
    TDataTable table(FEngine, Path());
    table.Open(Passwords(), false, true, true);
    for (int k = 1; k <= table.IndexFile().GetIndexCount(); ++k) {
      const TIndexDefinition& d = table.IndexFile().GetIndexDefinition(k);
      indexes[d.IndexName] = std::vector<uint16_t>(d.KeyFields.begin(), d.KeyFields.begin() + d.KeyFieldCount);
    }
    table.Close();
    return indexes;
  }

  // Verify or repair as a repairing cursor runs them; the lines logged.
  bool Run(bool verifyOnly, std::vector<std::string>& lines) {
    TRepairContext context;
    context.OnLog = [&lines](const std::string& line) { lines.push_back(line); };
    TRepairOptions options;
    options.VerifyOnly = verifyOnly;
    TDataTable table(FEngine, Path());
    table.Open(Passwords(), true, verifyOnly, false);
    try {
      const bool result = RepairTable(table, context, options);
      table.Close();
      return result;
    } catch (...) {
      table.Close();
      throw;
    }
  }

 private:
  bool FEncrypted;
  datatest::TTableDir FDir;
  TDataEngine FEngine;
};

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}
bool HasLineEndingIn(const std::vector<std::string>& lines, const std::string& tail) {
  for (const std::string& l : lines)
    if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return true;
  return false;
}

// ---- field definitions -------------------------------------------------------

// Fills `length` bytes at `offset` of a definition with the same junk every
// run (a garbled cipher block, a junk run in a plain file).
void Junk(uint8_t* d, size_t offset, size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < length; ++i) d[offset + i] = static_cast<uint8_t>(random());
}

struct TFieldCase {
  const char* Name;
  int Field;
  std::function<void(uint8_t*)> Change;
  // Empty: the repair mends the damage and every record reads as before.
  // Otherwise: the line (repair form) that refuses.
  const char* RefusedBy;
};

void PrintTo(const TFieldCase& c, std::ostream* os) { *os << c.Name; }

std::vector<TFieldCase> FieldCases() {
  return {
      // The definition garbled as a whole, its type now another of the same
      // size (the record length and the other offsets say nothing against
      // it): the offset 25 that its position gives is no proof of a
      // definition whose number, length and decimals are junk too.
      {"WholeDefinitionGarbled", 1,
       [](uint8_t* d) {
         Junk(d, 0, 164, 474);
         d[kFieldDefFieldNameOffset] = 9;  // a name that starts as a name does
         std::copy_n("Qz_junk!x", 9, d + kFieldDefFieldNameOffset + 1);
         d[kFieldDefDataTypeOffset] = kFieldTypeDate;
         d[kFieldDefSubTypeOffset] = 0;
         PutUInt16LE(d + kFieldDefLengthOffset, 7731);
         d[kFieldDefDecimalsOffset] = 3;
         PutUInt16LE(d + kFieldDefDataSizeOffset, 0x9a41);
         PutUInt16LE(d + kFieldDefOffsetOffset, 40000);
         PutUInt16LE(d + kFieldDefFieldNumOffset, 4242);
       },
       "Invalid field offset for field Qz_junk!x in table header, error cannot be fixed"},
      // The type bytes garbled, the offset kept: a length and decimals the
      // type does not have, and a stored size it does not give.
      {"TypeBytesGarbledSameSize", 3,
       [](uint8_t* d) {
         d[kFieldDefDataTypeOffset] = kFieldTypeTime;
         PutUInt16LE(d + kFieldDefLengthOffset, 0x3b17);
         PutUInt16LE(d + kFieldDefDataSizeOffset, 0x61c2);
       },
       "Invalid field length for field JobID in table header, error cannot be fixed"},
      // A type of another size in the middle: the fields after it would move
      // by 2 bytes while the record length stays 608.
      {"IntegerBecomesSmallInt", 2, [](uint8_t* d) { d[kFieldDefDataTypeOffset] = kFieldTypeSmallInt; },
       "Invalid field offset for field JobID in table header, error cannot be fixed"},
      // A length of another value moves the fields after it.
      {"StringLengthShorter", 4, [](uint8_t* d) { PutUInt16LE(d + kFieldDefLengthOffset, 38); },
       "Invalid field offset for field IsRoot in table header, error cannot be fixed"},
      // An over-long length cut to 512 where the field held 40.
      {"StringLengthOverlong", 4, [](uint8_t* d) { PutUInt16LE(d + kFieldDefLengthOffset, 600); },
       "Invalid field length for field Name in table header (600), error cannot be fixed"},
      // Two offsets damaged: neither is the only value that disagrees.
      {"TwoOffsets", 2,
       [](uint8_t* d) {
         PutUInt16LE(d + kFieldDefOffsetOffset, 31);
         PutUInt16LE(d + 768 + kFieldDefOffsetOffset, 37);
       },
       "Invalid field offset for field FolderID in table header, error cannot be fixed"},
      // One value damaged, the rest proving the corrected one.
      {"OneOffset", 3, [](uint8_t* d) { PutUInt16LE(d + kFieldDefOffsetOffset, 36); }, ""},
      {"FirstOffset", 1, [](uint8_t* d) { PutUInt16LE(d + kFieldDefOffsetOffset, 0); }, ""},
      {"LastOffset", 7, [](uint8_t* d) { PutUInt16LE(d + kFieldDefOffsetOffset, 90); }, ""},
      {"OverlongLengthOfAFullString", 7, [](uint8_t* d) { PutUInt16LE(d + kFieldDefLengthOffset, 700); }, ""},
      {"LengthOnAnInteger", 3, [](uint8_t* d) { PutUInt16LE(d + kFieldDefLengthOffset, 4); }, ""},
      {"DecimalsOnAnInteger", 3, [](uint8_t* d) { d[kFieldDefDecimalsOffset] = 2; }, ""},
      {"NameGarbled", 4,
       [](uint8_t* d) {
         Junk(d, kFieldDefFieldNameOffset, 61, 7);
         d[kFieldDefFieldNameOffset] = 6;
         d[kFieldDefFieldNameOffset + 1] = '#';
       },
       ""},
      {"FieldNumber", 5, [](uint8_t* d) { PutUInt16LE(d + kFieldDefFieldNumOffset, 9); }, ""},
      {"Minimum", 6, [](uint8_t* d) { std::copy_n("\x03x-y", 4, d + kFieldDefMinimumOffset); }, ""},
  };
}

class MaintFieldDefinitionDamage : public ::testing::TestWithParam<std::tuple<TFieldCase, bool>> {};

// Refused: 8961 with the line, every file byte-identical, and a
// verification that does not call the table clean. Mended: the next
// verification is clean and every record reads as it did.
TEST_P(MaintFieldDefinitionDamage, ARepairMovesAFieldOnlyWhereTheOtherDefinitionsProveIt) {
  const auto& [c, encrypted] = GetParam();
  TContentsTable t(encrypted);
  const auto before = t.Records();
  ASSERT_EQ(before.size(), static_cast<size_t>(kRecords - 4));
  t.ChangeDefinition(c.Field, c.Change);
  const auto damaged = t.Files();

  std::vector<std::string> verify, repair;
  EXPECT_FALSE(t.Run(true, verify));
  EXPECT_EQ(t.Files(), damaged) << "a verification wrote";
  if (*c.RefusedBy != 0) {
    EXPECT_EQ(datatest::ErrorCodeOf([&] { t.Run(false, repair); }), QDB_HEADERCORRUPT)
        << ::testing::PrintToString(repair);
    EXPECT_TRUE(HasLine(repair, c.RefusedBy)) << ::testing::PrintToString(repair);
    EXPECT_EQ(t.Files(), damaged) << "a refused repair wrote";
    return;
  }
  EXPECT_FALSE(t.Run(false, repair));
  EXPECT_FALSE(HasLineEndingIn(repair, ", error cannot be fixed")) << ::testing::PrintToString(repair);
  std::vector<std::string> after;
  EXPECT_TRUE(t.Run(true, after)) << ::testing::PrintToString(after);
  EXPECT_EQ(t.Records(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaintFieldDefinitionDamage,
                         ::testing::Combine(::testing::ValuesIn(FieldCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<TFieldCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "Enciphered" : "Plain");
                         });

// ---- IndexCount and index definitions -----------------------------------------------

constexpr size_t kIndexCountOffset = 33;

struct TCountCase {
  const char* Name;
  std::function<void(TContentsTable&)> Damage;
  // Empty: the count is restored with this line (repair form) and both
  // indexes are there. Otherwise the refusing line.
  const char* Line;
  bool Refused;
};

void PrintTo(const TCountCase& c, std::ostream* os) { *os << c.Name; }

std::vector<TCountCase> CountCases() {
  auto count = [](uint8_t value) {
    return [value](TContentsTable& t) { t.ChangeIndexHeader([value](uint8_t* h) { h[kIndexCountOffset] = value; }); };
  };
  return {
      {"LowerByOne", count(1), "Invalid secondary index count of 1 in index header, error fixed", false},
      {"Zero", count(0), "Invalid secondary index count of 0 in index header, error fixed", false},
      {"Higher", count(5), "Invalid secondary index count of 5 in index header, error fixed", false},
      {"HighestSlots", count(30), "Invalid secondary index count of 30 in index header, error fixed", false},
      // A leaf encoding no page can have (every page of the index would be
      // unreadable, and so would the rebuild's): the rebuild writes the
      // pages anew, uncompressed.
      {"KeyCompressionType",
       [](TContentsTable& t) { t.ChangeIndexSlot(2, [](uint8_t* d) { d[kIdxDefKeyCompressionTypeOffset] = 53; }); },
       "Invalid key compression type of 53 for index JobIX, error fixed", false},
      {"PrimaryKeyCompressionType",
       [](TContentsTable& t) { t.ChangeIndexSlot(0, [](uint8_t* d) { d[kIdxDefKeyCompressionTypeOffset] = 0x35; }); },
       "Invalid key compression type of 53 for index , error fixed", false},
      // The count lowered and the second index's slot garbled: the first
      // index's definition beyond the count proves no count without the
      // junk after it.
      {"ZeroWithTheLastSlotGarbled",
       [](TContentsTable& t) {
         t.ChangeIndexHeader([](uint8_t* h) { h[kIndexCountOffset] = 0; });
         t.ChangeIndexSlot(2, [](uint8_t* d) { Junk(d, 0, 768, 3); });
       },
       "Invalid secondary index count of 0 in index header, error cannot be fixed", true},
  };
}

class MaintIndexDefinitionDamage : public ::testing::TestWithParam<std::tuple<TCountCase, bool>> {};

TEST_P(MaintIndexDefinitionDamage, ARepairMendsWhatTheSlotsProveAndNeverDropsAnIndex) {
  const auto& [c, encrypted] = GetParam();
  TContentsTable t(encrypted);
  const auto before = t.Records();
  const auto indexes = t.Indexes();
  ASSERT_EQ(indexes.size(), 2u);
  c.Damage(t);
  const auto damaged = t.Files();

  std::vector<std::string> verify, repair;
  EXPECT_FALSE(t.Run(true, verify));
  EXPECT_EQ(t.Files(), damaged) << "a verification wrote";
  if (c.Refused) {
    EXPECT_EQ(datatest::ErrorCodeOf([&] { t.Run(false, repair); }), QDB_HEADERCORRUPT)
        << ::testing::PrintToString(repair);
    EXPECT_TRUE(HasLine(repair, c.Line)) << ::testing::PrintToString(repair);
    EXPECT_EQ(t.Files(), damaged) << "a refused repair wrote";
    return;
  }
  EXPECT_FALSE(t.Run(false, repair));
  EXPECT_TRUE(HasLine(repair, c.Line)) << ::testing::PrintToString(repair);
  EXPECT_FALSE(HasLineEndingIn(repair, "index removed")) << ::testing::PrintToString(repair);
  std::vector<std::string> after;
  EXPECT_TRUE(t.Run(true, after)) << ::testing::PrintToString(after);
  EXPECT_EQ(t.Indexes(), indexes);
  EXPECT_EQ(t.Records(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaintIndexDefinitionDamage,
                         ::testing::Combine(::testing::ValuesIn(CountCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<TCountCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "Enciphered" : "Plain");
                         });

}  // namespace
}  // namespace qdb::mainttest
