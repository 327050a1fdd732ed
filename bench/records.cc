// Record and blob throughput of the table object: inserts, reads by slot,
// updates, and blob writes and reads of several sizes, on real files in a
// scratch directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/blob/blob_buffer.h"
#include "engine/core/data_engine.h"
#include "engine/record/record_fields.h"
#include "engine/table/data_table.h"

namespace qdb {
namespace {

// Owns one fresh directory for a benchmark run. The benchmarks declare it before the engine and
// the table, so it is destroyed last, after both of them are gone.
class TScratch {
 public:
  TScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qdb_bench_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it gets the string's own writable
    // buffer and pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TScratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

TFieldDefinition Field(const std::string& name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  return d;
}

// A table like the application's item tables: an autoinc key, a few texts
// and numbers, and a memo.
std::unique_ptr<TDataTable> MakeTable(TDataEngine& engine, const std::string& path, bool exclusive) {
  TTableCreateParams p;
  // The position in this list matters: FieldDefinitions() is indexed from 0, so Code is f[1],
  // while the blob calls count fields from 1, so Notes is field 6.
  p.Fields = {Field("ItemID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("Code", kFieldTypeVarChar, 20),
              Field("Description", kFieldTypeVarChar, 120), Field("Qty", kFieldTypeFloat),
              Field("Rate", kFieldTypeFloat), Field("Notes", kFieldTypeBlob, 0, kSubTypeMemo)};
  p.Overwrite = true;
  TDataTable(engine, path).Create(p);
  auto table = std::make_unique<TDataTable>(engine, path);
  table->Open({}, exclusive);
  return table;
}

// Builds the image of record i in a buffer the caller reuses, which is why InitRecord runs first.
// For i = 2 it stores CODE2 and puts 3.0 in both Qty and Rate. ItemID and Notes are not set here.
void FillRecord(TDataTable& table, std::vector<uint8_t>& record, int64_t i) {
  table.InitRecord(record.data());
  const TFieldDefinitions& f = table.FieldDefinitions();
  PutFieldText(f[1], record.data(), "CODE" + std::to_string(i));
  PutFieldText(f[2], record.data(), "A description of item number " + std::to_string(i));
  uint8_t value[8];
  PutDoubleLE(value, static_cast<double>(i) * 1.5);
  PutFieldValue(f[3], record.data(), value, 8);
  PutFieldValue(f[4], record.data(), value, 8);
}

void BM_InsertRecords(benchmark::State& state) {
  const bool exclusive = state.range(0) != 0;
  TScratch dir;
  TDataEngine engine;
  auto table = MakeTable(engine, dir / "Items", exclusive);
  std::vector<uint8_t> record(table->RecordLength());
  int64_t i = 0;
  // Building the record is part of the timed loop, so its cost counts in the insert figure; the
  // Close after the loop does not.
  for (auto _ : state) {
    FillRecord(*table, record, i++);
    table->InsertRecord(record.data());
  }
  table->Close();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(exclusive ? "exclusive" : "shared");
}
BENCHMARK(BM_InsertRecords)->Arg(1)->Arg(0);

void BM_ReadRecords(benchmark::State& state) {
  TScratch dir;
  TDataEngine engine;
  auto table = MakeTable(engine, dir / "Items", true);
  std::vector<uint8_t> record(table->RecordLength());
  constexpr int kRecords = 20000;
  for (int i = 0; i < kRecords; ++i) {
    FillRecord(*table, record, i);
    table->InsertRecord(record.data());
  }
  table->Close();
  // The fill above is always exclusive; reopening here puts only the reads in the mode under test.
  table->Open({}, state.range(0) != 0);
  int32_t slot = 0;
  for (auto _ : state) {
    // Slots count from 1: 0 gives 1, 19999 gives 20000, and 20000 wraps back to 1. This relies on
    // the fill having used slots 1 to kRecords.
    slot = slot % kRecords + 1;
    benchmark::DoNotOptimize(table->ReadRecord(slot, record.data()));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) != 0 ? "exclusive" : "shared");
}
BENCHMARK(BM_ReadRecords)->Arg(1)->Arg(0);

void BM_ModifyRecords(benchmark::State& state) {
  TScratch dir;
  TDataEngine engine;
  auto table = MakeTable(engine, dir / "Items", true);
  std::vector<uint8_t> record(table->RecordLength());
  constexpr int kRecords = 5000;
  for (int i = 0; i < kRecords; ++i) {
    FillRecord(*table, record, i);
    table->InsertRecord(record.data());
  }
  int32_t slot = 0;
  for (auto _ : state) {
    slot = slot % kRecords + 1;
    // ModifyRecord takes a whole record image, so the current one is read first and only Code is
    // changed. The figure therefore covers a read and an update.
    table->ReadRecord(slot, record.data());
    // The first pass turns CODE0 in slot 1 into CHANGED1; later passes write the same text to that
    // slot again.
    PutFieldText(table->FieldDefinitions()[1], record.data(), "CHANGED" + std::to_string(slot));
    table->ModifyRecord(slot, record.data());
  }
  table->Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModifyRecords);

void BM_WriteBlobs(benchmark::State& state) {
  TScratch dir;
  TDataEngine engine;
  auto table = MakeTable(engine, dir / "Items", true);
  const std::string memo(static_cast<size_t>(state.range(0)), 'm');
  std::vector<uint8_t> record(table->RecordLength());
  TCursorBlobs blobs(*table);
  int64_t i = 0;
  for (auto _ : state) {
    FillRecord(*table, record, i++);
    // The memo is opened and filled against the record image before the insert, and the insert is
    // handed the same blobs object. Keep this order.
    blobs.OpenBlob(6, record.data(), kBlobOpenReadWrite);
    blobs.PutBlob(6, record.data(), 0, static_cast<int32_t>(memo.size()), memo.data());
    table->InsertRecord(record.data(), &blobs);
  }
  table->Close();
  // Only memo bytes are counted, not the rest of the record, though the time includes the whole
  // insert.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteBlobs)->Arg(100)->Arg(4000)->Arg(64000);

void BM_ReadBlobs(benchmark::State& state) {
  TScratch dir;
  TDataEngine engine;
  auto table = MakeTable(engine, dir / "Items", true);
  const std::string memo(static_cast<size_t>(state.range(0)), 'm');
  std::vector<uint8_t> record(table->RecordLength());
  TCursorBlobs blobs(*table);
  // At the largest size, 64000 bytes, the 200 records hold 12.8 million bytes of memo.
  constexpr int kRecords = 200;
  for (int i = 0; i < kRecords; ++i) {
    FillRecord(*table, record, i);
    blobs.OpenBlob(6, record.data(), kBlobOpenReadWrite);
    blobs.PutBlob(6, record.data(), 0, static_cast<int32_t>(memo.size()), memo.data());
    table->InsertRecord(record.data(), &blobs);
  }
  table->Close();
  table->Open({}, true);
  // Sized once before the loop, which is enough because every record was given a memo of exactly
  // this length.
  std::string out(memo.size(), '\0');
  int32_t slot = 0;
  for (auto _ : state) {
    slot = slot % kRecords + 1;
    table->ReadRecord(slot, record.data());
    const int32_t size = blobs.OpenBlob(6, record.data(), kBlobOpenRead);
    blobs.GetBlob(6, record.data(), 0, size, out.data());
    // Each OpenBlob is paired with a FreeBlob before the record buffer is loaded with the next
    // slot.
    blobs.FreeBlob(6, record.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadBlobs)->Arg(100)->Arg(4000)->Arg(64000);

}  // namespace
}  // namespace qdb

BENCHMARK_MAIN();
