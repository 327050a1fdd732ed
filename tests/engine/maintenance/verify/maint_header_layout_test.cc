// The data header fields that place the record slots and say how their bytes
// are read (FieldCount, RecordLength, the field definitions' offsets, types
// and lengths, BlobFieldCount): a repair follows a damaged one only where the
// records read under the layout it would give the table carry their hashes;
// otherwise it refuses (8961) and every file stays byte-identical. On the
// application's encrypted sample tables (built by the real quan_mkdb) and on
// plain tables. Also a bad BlobBlockSize on a table without blob fields:
// reported, mended, and optimize works afterwards.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/codec/data_password.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb::mainttest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJobsPassword = "Jobs7pw";

// Runs `args` as a child process; its exit code (-1 when it did not exit).
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The sample Jobs database, built once per test program by quan_mkdb.
const std::string& SampleJobs() {
  static datatest::TTableDir dir;
  static const std::string folder = [] {
    const std::string settings = dir / "Installation.ini";
    std::ofstream(settings) << "[Installation]\nKind=Solo Edition\n[Databases]\nJobsPassword=" << kJobsPassword
                            << "\nLibraryPassword=Lib7pwd\n";
    const std::string jobs = dir / "Jobs", library = dir / "Library";
    const int code = RunProgram({QUAN_MKDB_PATH, "--settings", settings, "sample", "--scale", "2", jobs, library});
    if (code != 0) throw std::runtime_error("quan_mkdb sample failed with exit code " + std::to_string(code));
    return jobs;
  }();
  return folder;
}

// Every file of a folder by name.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().filename().string()] = datatest::ReadFileBytes(e.path().string());
  return files;
}

// One table's files in a folder of its own.
class TTableCopy {
 public:
  // A table of the sample Jobs database.
  explicit TTableCopy(const std::string& sampleTable) : FName(sampleTable), FPasswords{kJobsPassword} {
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      const fs::path from = fs::path(SampleJobs()) / (sampleTable + ext);
      if (fs::exists(from)) fs::copy_file(from, FDir / (sampleTable + ext));
    }
  }
  // A table made by `create` in the folder under `name`.
  TTableCopy(const std::string& name, const std::vector<std::string>& passwords,
             const std::function<void(TDataEngine&, const std::string&)>& create)
      : FName(name), FPasswords(passwords) {
    create(FEngine, Path());
  }

  std::string Path() const { return FDir / FName; }
  std::string DataPath() const { return Path() + ".dat"; }
  std::string Folder() const { return fs::path(Path()).parent_path().string(); }
  TDataEngine& Engine() { return FEngine; }
  bool Encrypted() const { return !FPasswords.empty(); }

  // The definition area (FieldCount definitions at 512), deciphered.
  std::vector<uint8_t> Definitions(const std::vector<uint8_t>& file) const {
    const size_t count = GetUInt16LE(file.data() + kDataHdrFieldCountOffset);
    std::vector<uint8_t> area(file.begin() + 512, file.begin() + 512 + static_cast<long>(count * 768));
    if (Encrypted()) Password().Decrypt(area.data(), static_cast<int64_t>(area.size()));
    return area;
  }
  void PutDefinitions(std::vector<uint8_t>& file, std::vector<uint8_t> area) const {
    if (Encrypted()) Password().Encrypt(area.data(), static_cast<int64_t>(area.size()));
    std::copy(area.begin(), area.end(), file.begin() + 512);
  }

  // Active slot -> the record image followed by the bytes of each blob
  // field, as a normal open (header checks on) reads them.
  std::map<int32_t, std::vector<uint8_t>> Contents() {
    std::map<int32_t, std::vector<uint8_t>> result;
    TDataTable table(FEngine, Path());
    table.Open(FPasswords, false, true, true);
    const TFieldDefinitions& defs = table.FieldDefinitions();
    std::vector<uint8_t> record(table.RecordLength());
    for (int32_t slot = 1; slot < table.DataFile().NextEndingRecord(); ++slot) {
      if (table.ReadRecord(slot, record.data()) != kRecordStatusActive) continue;
      std::vector<uint8_t> bytes(record);
      for (const TFieldDefinition& d : defs) {
        if (d.DataType != kFieldTypeBlob) continue;
        TCursorBlobs blobs(table);
        const int32_t size = blobs.OpenBlob(d.FieldNum, record.data(), kBlobOpenRead);
        std::vector<uint8_t> value(static_cast<size_t>(size));
        if (size > 0) blobs.GetBlob(d.FieldNum, record.data(), 0, size, value.data());
        blobs.FreeAllBlobs(true);
        bytes.insert(bytes.end(), value.begin(), value.end());
      }
      result[slot] = bytes;
    }
    table.Close();
    return result;
  }

  // Verify or repair as a repairing cursor runs them; the lines logged.
  bool Run(bool verifyOnly, std::vector<std::string>& lines) {
    TRepairContext context;
    context.OnLog = [&lines](const std::string& line) { lines.push_back(line); };
    TRepairOptions options;
    options.VerifyOnly = verifyOnly;
    TDataTable table(FEngine, Path());
    table.Open(FPasswords, true, verifyOnly, false);
    try {
      const bool result = RepairTable(table, context, options);
      table.Close();
      return result;
    } catch (...) {
      table.Close();
      throw;
    }
  }

  int32_t Optimize() {
    TDataTable table(FEngine, Path());
    table.Open(FPasswords, true);
    TOptimizeOptions options;
    options.SuppressBackups = true;
    return OptimizeTable(table, options);
  }

 private:
  TDataPassword Password() const {
    TDataPassword p(FEngine.Codec());
    p.Initialize(FPasswords.front());
    return p;
  }

  datatest::TTableDir FDir;
  TDataEngine FEngine;
  std::string FName;
  std::vector<std::string> FPasswords;
};

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}
bool HasLineEndingIn(const std::vector<std::string>& lines, const std::string& tail) {
  for (const std::string& l : lines)
    if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return true;
  return false;
}

// A plain table without blob fields whose record length divides the 768
// bytes of a definition: two SMALLINT fields, 25 + 3 + 3 = 31 -> 32 bytes,
// so one field more or less gives the same record length and a FieldCount
// off by one moves slot 1 by whole slots.
void CreatePairs(TDataEngine& engine, const std::string& path) {
  TTableCreateParams p;
  p.Fields = {datatest::Field("Left", kFieldTypeSmallInt), datatest::Field("Right", kFieldTypeSmallInt)};
  TDataTable(engine, path).Create(p);
  TDataTable table(engine, path);
  table.Open({});
  const TFieldDefinitions& f = table.FieldDefinitions();
  std::vector<uint8_t> record(table.RecordLength());
  for (int16_t n = 1; n <= 60; ++n) {
    table.InitRecord(record.data());
    const int16_t right = static_cast<int16_t>(1000 - n);
    PutFieldValue(f[0], record.data(), &n, sizeof n);
    PutFieldValue(f[1], record.data(), &right, sizeof right);
    table.InsertRecord(record.data());
  }
  table.DeleteRecord(7);
  table.Close();
}

// The Parts table of the maintenance tests (memo field, 5 active records),
// plain or encrypted.
void CreateParts(TDataEngine& engine, const std::string& path, const std::string& password) {
  TPartsTable parts;
  parts.Password = password;
  TTableCreateParams p = parts.CreateParams();
  TDataTable(engine, path).Create(p);
  TDataTable table(engine, path);
  table.Open(password.empty() ? std::vector<std::string>{} : std::vector<std::string>{password});
  TPartsTable::InsertAll(table);
  table.Close();
}

std::unique_ptr<TTableCopy> MakeTable(const std::string& which) {
  if (which == "Pairs") return std::make_unique<TTableCopy>("Pairs", std::vector<std::string>{}, CreatePairs);
  if (which == "Parts")
    return std::make_unique<TTableCopy>("Parts", std::vector<std::string>{},
                                        [](TDataEngine& e, const std::string& p) { CreateParts(e, p, ""); });
  if (which == "Parts encrypted")
    return std::make_unique<TTableCopy>("Parts", std::vector<std::string>{"parts12"},
                                        [](TDataEngine& e, const std::string& p) { CreateParts(e, p, "parts12"); });
  return std::make_unique<TTableCopy>(which);
}

// ---- the damage -----------------------------------------------------------------

using TDamage = std::function<void(const TTableCopy&, std::vector<uint8_t>&)>;

uint16_t FieldCountOf(const std::vector<uint8_t>& f) { return GetUInt16LE(f.data() + kDataHdrFieldCountOffset); }
uint16_t RecordLengthOf(const std::vector<uint8_t>& f) { return GetUInt16LE(f.data() + kDataHdrRecordLengthOffset); }

TDamage FieldCount(int delta) {
  return [delta](const TTableCopy&, std::vector<uint8_t>& f) {
    PutUInt16LE(f.data() + kDataHdrFieldCountOffset, static_cast<uint16_t>(FieldCountOf(f) + delta));
  };
}
TDamage FieldCountTo(uint16_t value) {
  return [value](const TTableCopy&, std::vector<uint8_t>& f) { PutUInt16LE(f.data() + kDataHdrFieldCountOffset, value); };
}
TDamage RecordLength(int delta) {
  return [delta](const TTableCopy&, std::vector<uint8_t>& f) {
    PutUInt16LE(f.data() + kDataHdrRecordLengthOffset, static_cast<uint16_t>(RecordLengthOf(f) + delta));
  };
}
TDamage RecordLengthTo(uint16_t value) {
  return [value](const TTableCopy&, std::vector<uint8_t>& f) { PutUInt16LE(f.data() + kDataHdrRecordLengthOffset, value); };
}
TDamage BlobFieldCount(uint16_t value) {
  return [value](const TTableCopy&, std::vector<uint8_t>& f) {
    PutUInt16LE(f.data() + kDataHdrBlobFieldCountOffset, value);
  };
}
// Changes a stored field of definition `field` (1-based) in the deciphered
// definition area.
TDamage Definition(int field, const std::function<void(uint8_t*)>& change) {
  return [field, change](const TTableCopy& t, std::vector<uint8_t>& f) {
    std::vector<uint8_t> area = t.Definitions(f);
    change(area.data() + static_cast<size_t>(field - 1) * 768);
    t.PutDefinitions(f, area);
  };
}
TDamage Offset(int field, int delta) {
  return Definition(field, [delta](uint8_t* d) {
    PutUInt16LE(d + kFieldDefOffsetOffset, static_cast<uint16_t>(GetUInt16LE(d + kFieldDefOffsetOffset) + delta));
  });
}
TDamage Length(int field, int delta) {
  return Definition(field, [delta](uint8_t* d) {
    PutUInt16LE(d + kFieldDefLengthOffset, static_cast<uint16_t>(GetUInt16LE(d + kFieldDefLengthOffset) + delta));
  });
}
TDamage Type(int field, uint8_t type) {
  return Definition(field, [type](uint8_t* d) { d[kFieldDefDataTypeOffset] = type; });
}

struct TLayoutCase {
  const char* Name;
  const char* Table;
  TDamage Damage;
  bool Repaired;  // the records prove the layout the repair gives the table
};

void PrintTo(const TLayoutCase& c, std::ostream* os) { *os << c.Name; }

class MaintHeaderLayout : public ::testing::TestWithParam<TLayoutCase> {};

// Refused: 8961 with a line that cannot be fixed, every file byte-identical,
// and a verification that does not call the table clean. Repaired: the
// next verification is clean and every record (image and blob values) is as
// it was before the damage.
TEST_P(MaintHeaderLayout, RepairFollowsALayoutOnlyWhereTheRecordHashesProveIt) {
  const TLayoutCase& c = GetParam();
  std::unique_ptr<TTableCopy> t = MakeTable(c.Table);
  const auto before = t->Contents();
  ASSERT_FALSE(before.empty());
  std::vector<uint8_t> data = datatest::ReadFileBytes(t->DataPath());
  c.Damage(*t, data);
  datatest::WriteFileBytes(t->DataPath(), data);
  const auto damaged = FolderBytes(t->Folder());

  std::vector<std::string> verify;
  EXPECT_FALSE(t->Run(true, verify));
  EXPECT_EQ(FolderBytes(t->Folder()), damaged) << "a verification wrote";

  std::vector<std::string> repair;
  if (!c.Repaired) {
    EXPECT_EQ(datatest::ErrorCodeOf([&] { t->Run(false, repair); }), QDB_HEADERCORRUPT);
    EXPECT_TRUE(HasLineEndingIn(repair, ", error cannot be fixed"));
    EXPECT_EQ(FolderBytes(t->Folder()), damaged) << "a refused repair wrote";
    return;
  }
  EXPECT_FALSE(t->Run(false, repair));
  EXPECT_FALSE(HasLineEndingIn(repair, ", error cannot be fixed"));
  std::vector<std::string> after;
  EXPECT_TRUE(t->Run(true, after)) << ::testing::PrintToString(after);
  EXPECT_EQ(t->Contents(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaintHeaderLayout,
    ::testing::Values(
        // FieldCount places slot 1: never followed.
        TLayoutCase{"LabourFieldCount5", "Labour", FieldCountTo(5), false},
        TLayoutCase{"ItemsFieldCount0", "Items", FieldCountTo(0), false},
        TLayoutCase{"LabourFieldCountOneLess", "Labour", FieldCount(-1), false},
        TLayoutCase{"LabourFieldCountOneMore", "Labour", FieldCount(1), false},
        TLayoutCase{"ItemsFieldCountOneLess", "Items", FieldCount(-1), false},
        TLayoutCase{"UsersFieldCountOneLess", "Users", FieldCount(-1), false},
        TLayoutCase{"LabourFieldCountTwoMore", "Labour", FieldCount(2), false},
        TLayoutCase{"PartsFieldCountOneLess", "Parts", FieldCount(-1), false},
        TLayoutCase{"EncryptedPartsFieldCountOneLess", "Parts encrypted", FieldCount(-1), false},
        // The record length stays 32 and slot 1 moves by 24 whole slots.
        TLayoutCase{"PairsFieldCountOneLess", "Pairs", FieldCount(-1), false},
        TLayoutCase{"PairsFieldCountOneMore", "Pairs", FieldCount(1), false},
        // A damaged RecordLength: the definitions give the true one, and the
        // slots read at it (each deciphered by itself) carry their hashes.
        TLayoutCase{"LabourRecordLengthShorter", "Labour", RecordLength(-8), true},
        TLayoutCase{"LabourRecordLengthLonger", "Labour", RecordLength(8), true},
        TLayoutCase{"ItemsRecordLength0", "Items", RecordLengthTo(0), true},
        TLayoutCase{"UsersRecordLengthMax", "Users", RecordLengthTo(65535), true},
        TLayoutCase{"PartsRecordLengthLonger", "Parts", RecordLength(8), true},
        TLayoutCase{"EncryptedPartsRecordLengthShorter", "Parts encrypted", RecordLength(-16), true},
        // A damaged stored offset: the sizes give the true one.
        TLayoutCase{"LabourOffset", "Labour", Offset(7, 3), true},
        TLayoutCase{"ItemsOffset", "Items", Offset(13, -1), true},
        TLayoutCase{"PartsOffset", "Parts", Offset(3, 1), true},
        // A damaged BlobFieldCount: the types give the true one.
        TLayoutCase{"LabourBlobFieldCount0", "Labour", BlobFieldCount(0), true},
        TLayoutCase{"ItemsBlobFieldCount2", "Items", BlobFieldCount(2), true},
        TLayoutCase{"ItemsBlobFieldCount0", "Items", BlobFieldCount(0), true},
        TLayoutCase{"PartsBlobFieldCount0", "Parts", BlobFieldCount(0), true},
        TLayoutCase{"EncryptedPartsBlobFieldCount0", "Parts encrypted", BlobFieldCount(0), true},
        // A damaged length or type moves the fields after it, or turns a
        // memo's reference into a value: the hashes side against the sizes.
        TLayoutCase{"LabourCodeLength", "Labour", Length(6, 1), false},
        TLayoutCase{"ItemsDescriptionLength", "Items", Length(4, -40), false},
        TLayoutCase{"LabourIntegerBecomesFloat", "Labour", Type(5, kFieldTypeFloat), false},
        TLayoutCase{"ItemsMemoBecomesFloat", "Items", Type(13, kFieldTypeFloat), false},
        TLayoutCase{"UsersFieldBecomesMemo", "Users", Type(1, kFieldTypeBlob), false},
        TLayoutCase{"PartsCodeLength", "Parts", Length(2, 2), false},
        TLayoutCase{"EncryptedPartsQtyBecomesLargeInt", "Parts encrypted", Type(3, kFieldTypeLargeInt), false}),
    [](const ::testing::TestParamInfo<TLayoutCase>& info) { return std::string(info.param.Name); });

// A table without blob fields never reads its BlobBlockSize, but a copy of
// the table (optimize) is created with it: a bad one is reported, a repair
// sets the default, and optimize then works.
TEST(MaintHeaderLayoutBlobBlockSize, ABadBlockSizeWithoutBlobFieldsIsReportedAndMended) {
  for (const char* which : {"Users", "Pairs"}) {
    for (const int32_t size : {0, -1, 63, 100, 65544}) {
      SCOPED_TRACE(std::string(which) + " " + std::to_string(size));
      std::unique_ptr<TTableCopy> t = MakeTable(which);
      const auto before = t->Contents();
      std::vector<uint8_t> data = datatest::ReadFileBytes(t->DataPath());
      PutInt32LE(data.data() + kDataHdrBlobBlockSizeOffset, size);
      datatest::WriteFileBytes(t->DataPath(), data);
      const auto damaged = FolderBytes(t->Folder());

      std::vector<std::string> verify, repair, after;
      EXPECT_FALSE(t->Run(true, verify));
      EXPECT_TRUE(HasLine(verify, "Invalid BLOB block size in table header"));
      EXPECT_EQ(FolderBytes(t->Folder()), damaged);
      EXPECT_FALSE(t->Run(false, repair));
      EXPECT_TRUE(HasLine(repair, "Invalid BLOB block size in table header, error fixed"));
      EXPECT_EQ(GetInt32LE(datatest::ReadFileBytes(t->DataPath()).data() + kDataHdrBlobBlockSizeOffset),
                TTableCreateParams{}.BlobBlockSize);
      EXPECT_TRUE(t->Run(true, after)) << ::testing::PrintToString(after);
      EXPECT_EQ(t->Optimize(), static_cast<int32_t>(before.size()));
      std::vector<std::string> optimized;
      EXPECT_TRUE(t->Run(true, optimized)) << ::testing::PrintToString(optimized);
      // Optimize moves the records to other slots: compare them as a set,
      // without the slot number an image carries.
      auto records = [](const std::map<int32_t, std::vector<uint8_t>>& contents) {
        std::multiset<std::vector<uint8_t>> set;
        for (auto [slot, bytes] : contents) {
          PutInt32LE(bytes.data() + kRecordNumberOffset, 0);
          set.insert(bytes);
        }
        return set;
      };
      EXPECT_EQ(records(t->Contents()), records(before));
    }
  }
}

// On a table with blob fields the block size finds the blocks. A damaged
// one, out of bounds or a size a table could have (the blob file would be
// cut and every chain read from the wrong place; the first blocks of the
// records' blobs then do not carry their signatures), cannot be mended from
// the file: the repair refuses and writes nothing.
TEST(MaintHeaderLayoutBlobBlockSize, ABadBlockSizeWithBlobFieldsIsRefused) {
  for (const auto& [which, size] : std::vector<std::pair<std::string, int32_t>>{
           {"Items", 0}, {"Items", 1024}, {"Items", 520}, {"Items", 256}, {"Parts", 128}, {"Parts encrypted", 72}}) {
    SCOPED_TRACE(which + " " + std::to_string(size));
    std::unique_ptr<TTableCopy> t = MakeTable(which);
    std::vector<uint8_t> data = datatest::ReadFileBytes(t->DataPath());
    PutInt32LE(data.data() + kDataHdrBlobBlockSizeOffset, size);
    datatest::WriteFileBytes(t->DataPath(), data);
    const auto damaged = FolderBytes(t->Folder());
    std::vector<std::string> verify, repair;
    EXPECT_FALSE(t->Run(true, verify));
    EXPECT_EQ(datatest::ErrorCodeOf([&] { t->Run(false, repair); }), QDB_HEADERCORRUPT);
    EXPECT_TRUE(HasLine(repair, "Invalid BLOB block size in table header, error cannot be fixed"));
    EXPECT_EQ(FolderBytes(t->Folder()), damaged);
  }
}

}  // namespace
}  // namespace qdb::mainttest
