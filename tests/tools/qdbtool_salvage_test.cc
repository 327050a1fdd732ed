// qdbtool salvage and reinsert as real child processes on the application's
// sample tables (encrypted, built by the database builder):
//   * salvage of a table whose FieldCount is damaged, from the blank Jobs
//     archive (BlankJobs.zip) and from a reference table: every record comes
//     back with its values (dump), the table verifies clean, deep included,
//     and the backup holds the damaged files; a repair of the same damage is
//     refused;
//   * reinsert of a supplier that a repair deleted for a duplicate key: refused
//     while the clash stands (exit 1, one line, the table unchanged), put back
//     once the clash is removed with its address memo, recorded in the side
//     file, and a second reinsert finds it put back already.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/codec/data_password.h"
#include "engine/core/data_engine.h"
#include "engine/record/data_header.h"
#include "engine/record/record_fields.h"
#include "engine/record/record_hash.h"
#include "engine/table/data_table.h"
#include "tests/engine/record/data_test_support.h"
#include "tests/tools/tool_child.h"
#include "tools/quan_mkdb/db_builder.h"

namespace qdbtool {
namespace {

namespace fs = std::filesystem;
using namespace qdb;

constexpr const char* kPassword = "SALVAG7";

class QdbToolSalvage : public ::testing::Test {
 protected:
  void SetUp() override {
    TDataEngine engine;
    quan::mkdb::BuildSampleJobs(engine, Jobs(), kPassword, 1);
    quan::mkdb::BuildBlankJobs(engine, Blank(), kPassword);
    quan::mkdb::BuildSampleLibrary(engine, Library(), kPassword, 1);
    datatest::WriteFileBytes(PasswordFile(), std::vector<uint8_t>{'S', 'A', 'L', 'V', 'A', 'G', '7', '\n'});
  }
  std::string Jobs() const { return FDir / "Jobs"; }
  std::string Blank() const { return FDir / "Blank"; }
  std::string Library() const { return FDir / "Library"; }
  std::string PasswordFile() const { return FDir / "passwords"; }
  TToolResult Tool(const std::vector<std::string>& command) {
    std::vector<std::string> args = {"--password-file", PasswordFile()};
    args.insert(args.end(), command.begin(), command.end());
    return RunTool(FScratch, args);
  }
  std::map<std::string, std::vector<uint8_t>> Files(const std::string& folder, const std::string& name) const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file() && e.path().stem() == name)
        files[e.path().filename().string()] = datatest::ReadFileBytes(e.path().string());
    return files;
  }
  void DamageFieldCount(const std::string& table) {
    std::vector<uint8_t> file = datatest::ReadFileBytes(table + ".dat");
    PutUInt16LE(file.data() + kDataHdrFieldCountOffset, GetUInt16LE(file.data() + kDataHdrFieldCountOffset) + 3);
    datatest::WriteFileBytes(table + ".dat", file);
  }
  datatest::TTableDir FDir;
  datatest::TTableDir FScratch;
};

TEST_F(QdbToolSalvage, ADamagedFieldCountIsSalvagedFromTheBlankArchiveOrAReferenceTable) {
  TDataEngine engine;
  const std::string archive = FDir / "BlankJobs.zip";
  quan::mkdb::WriteDatabaseArchive(engine, Blank(), true, archive);
  struct TRow {
    const char* Table;
    std::string Reference;
  };
  for (const TRow& row : {TRow{"Items", archive}, TRow{"Jobs", Blank() + "/Jobs"}, TRow{"Users", archive}}) {
    SCOPED_TRACE(row.Table);
    const std::string table = Jobs() + "/" + row.Table;
    const TToolResult dump = Tool({"dump", table});
    ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
    ASSERT_FALSE(dump.Out.empty());
    DamageFieldCount(table);
    const auto damaged = Files(Jobs(), row.Table);

    const TToolResult repair = Tool({"repair", "--no-backup", table});
    EXPECT_EQ(repair.ExitCode, 2) << repair.Out;
    EXPECT_EQ(Files(Jobs(), row.Table), damaged) << "a refused repair wrote";

    const TToolResult salvage = Tool({"salvage", "--reference", row.Reference, table});
    EXPECT_EQ(salvage.ExitCode, 1) << salvage.Out << salvage.Err;
    // A FieldCount past the file's end reads as no header at all.
    EXPECT_EQ(salvage.Out.rfind("Definitions of table " + std::string(row.Table) + " ", 0), 0u) << salvage.Out;
    EXPECT_NE(salvage.Out.find(": salvage instead of repair\n"), std::string::npos) << salvage.Out;
    EXPECT_NE(salvage.Out.find("Table " + std::string(row.Table) + " salvaged: "), std::string::npos) << salvage.Out;
    EXPECT_NE(salvage.Out.find(" 0 dropped)"), std::string::npos) << salvage.Out;
    EXPECT_EQ(Tool({"dump", table}).Out, dump.Out);
    const TToolResult verify = Tool({"verify", "--deep", table});
    EXPECT_EQ(verify.ExitCode, 0) << verify.Out;
    // The backup holds the damaged files.
    const size_t at = salvage.Out.find("Backup of table " + std::string(row.Table) + " in <");
    ASSERT_NE(at, std::string::npos) << salvage.Out;
    const size_t start = salvage.Out.find('<', at) + 1;
    const std::string folder = salvage.Out.substr(start, salvage.Out.find('>', start) - start);
    for (const auto& [name, bytes] : damaged) EXPECT_EQ(datatest::ReadFileBytes(folder + "/" + name), bytes) << name;
  }
}

TEST_F(QdbToolSalvage, AReferenceOfAnotherTableIsRefusedAndAnArchiveWithoutTheTableToo) {
  const std::string table = Jobs() + "/Items";
  DamageFieldCount(table);
  const auto damaged = Files(Jobs(), "Items");
  const TToolResult other = Tool({"salvage", "--no-backup", "--reference", Blank() + "/Jobs", table});
  EXPECT_EQ(other.ExitCode, 2) << other.Out;
  EXPECT_NE(other.Out.find("Salvage of table Items stopped: "), std::string::npos) << other.Out;
  EXPECT_NE(other.Err.find("8961"), std::string::npos) << other.Err;
  EXPECT_EQ(Files(Jobs(), "Items"), damaged);
  TDataEngine engine;
  const std::string library = FDir / "BlankLibrary.zip";
  quan::mkdb::BuildBlankLibrary(engine, FDir / "BlankLib", kPassword);
  quan::mkdb::WriteDatabaseArchive(engine, FDir / "BlankLib", false, library);
  const auto users = Files(Jobs(), "Users");
  const TToolResult missing = Tool({"salvage", "--no-backup", "--reference", library, Jobs() + "/Users"});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_NE(missing.Err.find("holds no table Users"), std::string::npos) << missing.Err;
  EXPECT_EQ(Files(Jobs(), "Users"), users);
}

// The Name and ResType of supplier slot `from` written into slot `to`, its
// hash stored again: only the unique index "UniqueNameResTypeIX" clashes.
void CopySupplierKey(const std::string& path, int32_t from, int32_t to) {
  TDataEngine engine;
  TDataTable table(engine, path);
  table.Open({kPassword}, true, false, false);
  std::vector<uint8_t> a(table.RecordLength()), b(table.RecordLength());
  table.ReadRecord(from, a.data());
  table.ReadRecord(to, b.data());
  for (const TFieldDefinition& f : table.FieldDefinitions())
    if (f.FieldName == "Name" || f.FieldName == "ResType")
      std::copy(a.begin() + f.Offset, a.begin() + f.Offset + 1 + f.DataSize, b.begin() + f.Offset);
  StoreRecordHash(table.FieldDefinitions(), table.HasBlobFile(), b.data(), b.size());
  TRecord* record = table.DataFile().GetRecord(to);
  std::copy(b.begin(), b.end(), record->Data());
  record->SetDirty();
  table.DataFile().PutRecord(record);
  table.Close();
}

TEST_F(QdbToolSalvage, AReinsertPutsBackADeletedDuplicateOnceTheClashIsRemoved) {
  const std::string supplier = Library() + "/Supplier";
  const TToolResult before = Tool({"dump", supplier});
  ASSERT_EQ(before.ExitCode, 0) << before.Err;
  CopySupplierKey(supplier, 1, 2);
  const TToolResult repair = Tool({"repair", supplier});
  ASSERT_EQ(repair.ExitCode, 1) << repair.Out << repair.Err;
  ASSERT_NE(repair.Out.find("Error rebuilding index keys for physical record # 2 "), std::string::npos) << repair.Out;
  const size_t at = repair.Out.find("Records changed or deleted by the repair of table Supplier, as read: <");
  ASSERT_NE(at, std::string::npos) << repair.Out;
  const size_t start = repair.Out.find('<', at) + 1;
  const std::string side = repair.Out.substr(start, repair.Out.find('>', start) - start);
  EXPECT_EQ(fs::path(side).extension(), ".qsf") << "an encrypted table's side file is enciphered";

  // The clash stands: refused, one line, nothing written to the table.
  const auto repaired = Files(Library(), "Supplier");
  const TToolResult refused = Tool({"reinsert", side});
  EXPECT_EQ(refused.ExitCode, 1) << refused.Out << refused.Err;
  EXPECT_EQ(refused.OutLines().size(), 1u) << refused.Out;
  EXPECT_EQ(refused.Out.rfind("Slot 2 of table Supplier not put back: ", 0), 0u) << refused.Out;
  EXPECT_EQ(Files(Library(), "Supplier"), repaired);
  // A slot the side file holds no deleted record of.
  const TToolResult unknown = Tool({"reinsert", "--slot", "5", side});
  EXPECT_EQ(unknown.ExitCode, 1);
  EXPECT_EQ(unknown.Out, "Slot 5 not put back: the side file holds no record deleted from it\n");

  // The administrator removes the clash: the record that kept the key goes.
  {
    TDataEngine engine;
    TDataTable table(engine, supplier);
    table.Open({kPassword}, true);
    table.DeleteRecord(1);
    table.Close();
  }
  const TToolResult reinsert = Tool({"reinsert", "--slot", "2", side});
  EXPECT_EQ(reinsert.ExitCode, 0) << reinsert.Out << reinsert.Err;
  EXPECT_EQ(reinsert.Out.rfind("Slot 2 of table Supplier put back as record ID ", 0), 0u) << reinsert.Out;
  const TToolResult shown = Tool({"show-side-file", side});
  EXPECT_NE(shown.Out.find("{\"type\":\"reinserted\",\"table\":\"Supplier\",\"from_slot\":2,\"slot\":"),
            std::string::npos)
      << shown.Out;
  EXPECT_NE(shown.Out.find(",\"image\":\""), std::string::npos) << "the note carries the record as read";
  const TToolResult again = Tool({"reinsert", side});
  EXPECT_EQ(again.ExitCode, 0) << again.Out;
  EXPECT_EQ(again.Out.rfind("Slot 2 of table Supplier was put back already (record ID ", 0), 0u) << again.Out;
  EXPECT_EQ(Tool({"verify", "--deep", supplier}).ExitCode, 0);
  // The supplier is back as the repair read it: the name and type it took
  // from slot 1, its own phone and its own address memo (the note kept the
  // memo's value before the repair let its chain go).
  const std::vector<std::string> lines = before.OutLines();
  ASSERT_GE(lines.size(), 2u);
  const auto part = [](const std::string& line, const std::string& from, const std::string& to) {
    const size_t a = line.find(from);
    return line.substr(a, line.find(to, a) - a);
  };
  const std::string key = part(lines[0], "\"ResType\"", ",\"Contact\"");
  const std::string phone = part(lines[1], "\"Phone\"", ",\"Address\"");
  const std::string address = lines[1].substr(lines[1].find("\"Address\""));
  ASSERT_EQ(address.find("\"Address\":null"), std::string::npos) << "the sample supplier has an address";
  bool found = false;
  for (const std::string& line : Tool({"dump", supplier}).OutLines())
    found = found || (line.find(key) != std::string::npos && line.find(phone) != std::string::npos &&
                      line.find(address) != std::string::npos);
  EXPECT_TRUE(found) << key << " " << phone << " " << address;
}

}  // namespace
}  // namespace qdbtool
