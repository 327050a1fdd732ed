// qdbtool reinsert puts a deleted record's blob values back with it, as real
// child processes on the sample Library's Supplier table, plain and
// encrypted: a supplier whose address memo spans several blocks and whose key
// clashes with another's is deleted by a repair; once the clash is removed
// the reinsert brings it back with its memo byte for byte, and the table
// verifies clean, deep included. A memo whose chain the repair had to cut is
// put back empty and the line says why; a side file of an older repair
// (without the values) still puts the record back, its memo empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/base/coding.h"
#include "engine/blob/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/record/record_hash.h"
#include "engine/table/data_table.h"
#include "tests/engine/record/data_test_support.h"
#include "tests/tools/tool_child.h"
#include "tools/quan_mkdb/db_builder.h"

namespace qdbtool {
namespace {

namespace fs = std::filesystem;
using namespace qdb;

constexpr const char* kPassword = "REINS3RT";

// Bytes of every value, NUL and the upper half included, that no compression
// shortens.
std::string MemoBytes(size_t size) {
  std::string v(size, '\0');
  uint32_t x = 2027;
  for (char& c : v) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return v;
}

class QdbToolReinsertBlobs : public ::testing::TestWithParam<bool> {
 protected:
  bool Encrypted() const { return GetParam(); }
  std::vector<std::string> Passwords() const {
    return Encrypted() ? std::vector<std::string>{kPassword} : std::vector<std::string>{};
  }
  void SetUp() override {
    TDataEngine engine;
    quan::mkdb::BuildSampleLibrary(engine, Library(), Encrypted() ? kPassword : "", 1);
    datatest::WriteFileBytes(PasswordFile(), std::vector<uint8_t>{'R', 'E', 'I', 'N', 'S', '3', 'R', 'T', '\n'});
  }
  std::string Library() const { return FDir / "Library"; }
  std::string Supplier() const { return Library() + "/Supplier"; }
  std::string PasswordFile() const { return FDir / "passwords"; }
  TToolResult Tool(const std::vector<std::string>& command) {
    std::vector<std::string> args;
    if (Encrypted()) args = {"--password-file", PasswordFile()};
    args.insert(args.end(), command.begin(), command.end());
    return RunTool(FScratch, args);
  }

  // Calls `each` with the Supplier table open through the components.
  template <class F>
  void WithTable(F&& each) {
    TQdbEngine engine;
    for (const std::string& p : Passwords()) engine.DefaultSession().AddPassword(p);
    TQdbDatabase database(nullptr, &engine);
    database.SetDatabaseName("reinsert-test");
    database.SetDirectory(Library());
    TQdbTable table(nullptr, &engine);
    table.SetDatabaseName(database.DatabaseName());
    table.SetTableName("Supplier");
    table.Open();
    each(table);
    table.Close();
  }
  // The address of the record in slot `slot` ("<none>" without such a record).
  std::string AddressAt(int32_t slot) {
    std::string address = "<none>";
    WithTable([&](TQdbTable& table) {
      for (table.First(); !table.Eof(); table.Next())
        if (table.PhysicalRecordNumber() == slot) address = table.FieldByName("Address").AsString();
    });
    return address;
  }
  void SetAddress(int32_t slot, const std::string& value) {
    WithTable([&](TQdbTable& table) {
      for (table.First(); !table.Eof(); table.Next())
        if (table.PhysicalRecordNumber() == slot) {
          table.Edit();
          table.FieldByName("Address").SetAsString(value);
          table.Post();
          return;
        }
      FAIL() << "no record in slot " << slot;
    });
  }
  int32_t BlobBlockSize() {
    int32_t size = 0;
    WithTable([&](TQdbTable& table) { size = table.BlobBlockSize(); });
    return size;
  }
  // The Name and ResType of slot 1 written into slot 2, its hash stored
  // again: only the unique index "UniqueNameResTypeIX" clashes. With
  // `cutChain` the second block of slot 2's address chain also links
  // outside the file.
  void MakeDuplicate(bool cutChain) {
    TDataEngine engine;
    TDataTable table(engine, Supplier());
    table.Open(Passwords(), true, false, false);
    std::vector<uint8_t> a(table.RecordLength()), b(table.RecordLength());
    table.ReadRecord(1, a.data());
    table.ReadRecord(2, b.data());
    for (const TFieldDefinition& f : table.FieldDefinitions()) {
      if (f.FieldName == "Name" || f.FieldName == "ResType")
        std::copy(a.begin() + f.Offset, a.begin() + f.Offset + 1 + f.DataSize, b.begin() + f.Offset);
      if (f.FieldName == "Address" && cutChain) {
        TBlock* first = table.BlobFile().GetBlock(GetInt32LE(b.data() + f.Offset + 1));
        const int32_t second = first->NextNumber();
        table.BlobFile().PutBlock(first);
        TBlock* block = table.BlobFile().GetBlock(second);
        ASSERT_NE(block->NextNumber(), 0) << "the chain has a third block";
        block->SetNextNumber(1000000);
        table.BlobFile().PutBlock(block);
      }
    }
    StoreRecordHash(table.FieldDefinitions(), table.HasBlobFile(), b.data(), b.size());
    TRecord* record = table.DataFile().GetRecord(2);
    std::copy(b.begin(), b.end(), record->Data());
    record->SetDirty();
    table.DataFile().PutRecord(record);
    table.Close();
  }
  // The repair that deletes slot 2; returns its side file.
  std::string RepairDeletingSlot2() {
    const TToolResult repair = Tool({"repair", Supplier()});
    EXPECT_EQ(repair.ExitCode, 1) << repair.Out << repair.Err;
    EXPECT_NE(repair.Out.find("Error rebuilding index keys for physical record # 2 "), std::string::npos)
        << repair.Out;
    const size_t at = repair.Out.find("Records changed or deleted by the repair of table Supplier, as read: <");
    if (at == std::string::npos) {
      ADD_FAILURE() << repair.Out;
      return {};
    }
    const size_t start = repair.Out.find('<', at) + 1;
    return repair.Out.substr(start, repair.Out.find('>', start) - start);
  }
  void RemoveClash() {
    TDataEngine engine;
    TDataTable table(engine, Supplier());
    table.Open(Passwords(), true);
    table.DeleteRecord(1);
    table.Close();
  }
  // The slot a reinsert line names: "... put back as record ID I (slot M)...".
  static int32_t SlotOf(const std::string& line) {
    const size_t at = line.find("(slot ");
    return at == std::string::npos ? 0 : std::stoi(line.substr(at + 6));
  }

  datatest::TTableDir FDir;
  datatest::TTableDir FScratch;
};

TEST_P(QdbToolReinsertBlobs, AMultiBlockMemoComesBackByteForByte) {
  const std::string memo = MemoBytes(static_cast<size_t>(BlobBlockSize()) * 3 + 123);
  SetAddress(2, memo);
  MakeDuplicate(false);
  const std::string side = RepairDeletingSlot2();
  ASSERT_FALSE(side.empty());
  EXPECT_EQ(fs::path(side).extension(), Encrypted() ? ".qsf" : ".jsonl");
  const std::string raw = ReadText(side);
  std::string hex;
  for (size_t i = 0; i < 16; ++i) {
    static const char* const kHex = "0123456789abcdef";
    hex += kHex[static_cast<uint8_t>(memo[i]) >> 4];
    hex += kHex[static_cast<uint8_t>(memo[i]) & 15];
  }
  if (Encrypted()) {
    EXPECT_EQ(raw.find(hex), std::string::npos) << "the memo is enciphered with the rest of the note";
    EXPECT_EQ(raw.find(memo.substr(0, 16)), std::string::npos);
  }
  const TToolResult shown = Tool({"show-side-file", side});
  EXPECT_NE(shown.Out.find(",\"blobs\":{\"Address\":\"" + hex), std::string::npos) << shown.Out.substr(0, 400);

  // The clash stands: refused, and no chain of the memo is written.
  const std::vector<uint8_t> blobBefore = datatest::ReadFileBytes(Supplier() + ".blb");
  const std::vector<uint8_t> dataBefore = datatest::ReadFileBytes(Supplier() + ".dat");
  const TToolResult refused = Tool({"reinsert", side});
  EXPECT_EQ(refused.ExitCode, 1) << refused.Out << refused.Err;
  EXPECT_EQ(refused.Out.rfind("Slot 2 of table Supplier not put back: ", 0), 0u) << refused.Out;
  EXPECT_EQ(datatest::ReadFileBytes(Supplier() + ".blb"), blobBefore);
  EXPECT_EQ(datatest::ReadFileBytes(Supplier() + ".dat"), dataBefore);

  RemoveClash();
  const TToolResult reinsert = Tool({"reinsert", side});
  ASSERT_EQ(reinsert.ExitCode, 0) << reinsert.Out << reinsert.Err;
  ASSERT_EQ(reinsert.OutLines().size(), 1u) << reinsert.Out;
  const std::string line = reinsert.OutLines()[0];
  EXPECT_EQ(line.rfind("Slot 2 of table Supplier put back as record ID ", 0), 0u) << line;
  EXPECT_EQ(line.back(), ')') << "no field left empty: " << line;
  const std::string back = AddressAt(SlotOf(line));
  EXPECT_EQ(back.size(), memo.size());
  EXPECT_TRUE(back == memo) << "the memo comes back byte for byte";
  const TToolResult verify = Tool({"verify", "--deep", Supplier()});
  EXPECT_EQ(verify.ExitCode, 0) << verify.Out << verify.Err;
}

TEST_P(QdbToolReinsertBlobs, AMemoWhoseChainTheRepairCutIsPutBackEmptyAndTheLineSaysSo) {
  SetAddress(2, MemoBytes(static_cast<size_t>(BlobBlockSize()) * 3 + 5));
  MakeDuplicate(true);
  const std::string side = RepairDeletingSlot2();
  ASSERT_FALSE(side.empty());
  RemoveClash();
  const TToolResult reinsert = Tool({"reinsert", side});
  ASSERT_EQ(reinsert.ExitCode, 0) << reinsert.Out << reinsert.Err;
  ASSERT_EQ(reinsert.OutLines().size(), 1u) << reinsert.Out;
  const std::string line = reinsert.OutLines()[0];
  const std::string suffix = "; Address left empty: the repair had to change its value before it could read it";
  ASSERT_GE(line.size(), suffix.size());
  EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
  EXPECT_EQ(AddressAt(SlotOf(line)), "");
  const TToolResult shown = Tool({"show-side-file", side});
  EXPECT_NE(shown.Out.find("\"blobs_left_empty\":[\"Address\"]"), std::string::npos) << shown.Out.substr(0, 400);
  EXPECT_EQ(Tool({"verify", "--deep", Supplier()}).ExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, QdbToolReinsertBlobs, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Encrypted") : std::string("Plain");
                         });

// A side file of an older repair holds no blob values: the record still goes
// back, its memo empty, and the line says so.
class QdbToolReinsertOlderSideFile : public QdbToolReinsertBlobs {};

TEST_P(QdbToolReinsertOlderSideFile, PutsTheRecordBackWithItsMemoEmpty) {
  SetAddress(2, MemoBytes(static_cast<size_t>(BlobBlockSize()) + 9));
  MakeDuplicate(false);
  const std::string side = RepairDeletingSlot2();
  ASSERT_FALSE(side.empty());
  // The lines as an older repair wrote them: without "blobs".
  std::string text = ReadText(side);
  size_t at;
  while ((at = text.find(",\"blobs\":{")) != std::string::npos) {
    const size_t end = text.find('}', at);
    text.erase(at, end + 1 - at);
  }
  datatest::WriteFileBytes(side, std::vector<uint8_t>(text.begin(), text.end()));
  RemoveClash();
  const TToolResult reinsert = Tool({"reinsert", side});
  ASSERT_EQ(reinsert.ExitCode, 0) << reinsert.Out << reinsert.Err;
  ASSERT_EQ(reinsert.OutLines().size(), 1u) << reinsert.Out;
  const std::string line = reinsert.OutLines()[0];
  EXPECT_NE(line.find(" put back as record ID "), std::string::npos) << line;
  EXPECT_NE(line.find("; its blob fields left empty: the side file of an older repair holds no blob values"),
            std::string::npos)
      << line;
  EXPECT_EQ(AddressAt(SlotOf(line)), "");
  EXPECT_EQ(Tool({"verify", "--deep", Supplier()}).ExitCode, 0);
}

// The plain side file only: its lines can be edited as text.
INSTANTIATE_TEST_SUITE_P(Plain, QdbToolReinsertOlderSideFile, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("Plain"); });

}  // namespace
}  // namespace qdbtool
