// Index tree throughput on a deep tree: random key inserts, exact searches,
// deletes and a full forward scan, at page size 1024 (a 5-byte key gives 112
// keys a leaf, 77 entries an internal page) over a prebuilt tree of 200,000
// keys. Arguments: the compression kind of the index's leaves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/index/index_file.h"
#include "engine/index/index_tree.h"

namespace qdb {
namespace {

// Measures inserts, searches, deletes and full scans on an index tree filled beforehand.
// TBenchTree creates an index file in a temporary folder, inserts the numbers 0 to 199999 in
// shuffled order and removes the folder at the end. Each benchmark builds its own, takes a tree
// handle from it and makes its keys with Key. Searches and deletes rely on Key giving the same
// bytes for a number as when it was inserted.
constexpr int kPrebuilt = 200000;

class TBenchTree {
 public:
  explicit TBenchTree(uint8_t compression) {
    std::string name = "qdb_bench_index_";
    // A random suffix keeps benchmarks running at the same time out of each other's folders.
    name += std::to_string(std::random_device{}());
    FDir = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(FDir);
    TFieldDefinitions fields(1);
    fields[0].FieldNum = 1;
    fields[0].FieldName.append(1, 'K');
    fields[0].DataType = kFieldTypeInteger;
    // The field layout is worked out before the index file receives the fields, and the file knows
    // its page size and fields before it is created.
    AssignFieldLayout(fields);
    FFile = std::make_unique<TIndexFile>(FEngine, nullptr);
    FFile->SetTableInfo(1024, 0, fields);
    FFile->CreateFile((FDir / "bench.idx").string());
    TIndexDefinition d;
    d.IndexName = "ByK";
    d.KeyFieldCount = 1;
    d.KeyFields[0] = 1;
    d.KeyCompressionType = compression;  // not unique: 9-byte keys with the suffix
    FSlot = FFile->AddSecondaryIndex(d);
    FValues.resize(kPrebuilt);
    std::iota(FValues.begin(), FValues.end(), 0);
    // The fixed seed repeats the same insertion order, so both compression kinds are compared on
    // the same sequence of inserts.
    std::shuffle(FValues.begin(), FValues.end(), std::mt19937(42));
    for (int v : FValues) Tree().Insert(Key(v).data(), v + 1);
  }
  // The file is closed and released before its folder is deleted. The error code form is used so
  // that a failed removal cannot throw out of the destructor.
  ~TBenchTree() {
    FFile->CloseFile();
    FFile.reset();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  // The handle refers to the file held here, so it must not outlive this object. Handles taken
  // separately work on the same index.
  TIndexTree Tree() { return TIndexTree(*FFile, FSlot); }
  // Nine bytes: a leading 1, four for the value and four for the record number, which is the value
  // plus one. For 7 the key holds 1, then the encoded 7, then the encoded 8.
  std::vector<uint8_t> Key(int32_t v) const {
    std::vector<uint8_t> key(9);
    key[0] = 1;
    EncodeKeyInt32(v, key.data() + 1);
    EncodeKeyInt32(v + 1, key.data() + 5);  // RecordID
    return key;
  }
  const std::vector<int>& Values() const { return FValues; }
  TIndexFile& File() { return *FFile; }

 private:
  std::filesystem::path FDir;
  TDataEngine FEngine;
  std::unique_ptr<TIndexFile> FFile;
  int FSlot = 0;
  std::vector<int> FValues;
};

void BM_IndexInsert(benchmark::State& state) {
  TBenchTree bench(static_cast<uint8_t>(state.range(0)));
  TIndexTree tree = bench.Tree();
  std::mt19937 rng(1);
  int32_t next = kPrebuilt;
  for (auto _ : state) {
    // New values start at 200000, just above the prebuilt ones, so an insert never meets a
    // prebuilt key.
    const int32_t v = static_cast<int32_t>(rng() % 100000000) + kPrebuilt;
    tree.Insert(bench.Key(v).data(), ++next);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IndexSearch(benchmark::State& state) {
  TBenchTree bench(static_cast<uint8_t>(state.range(0)));
  TIndexTree tree = bench.Tree();
  size_t i = 0;
  for (auto _ : state) {
    TIndexPath path;
    // Goes through the keys in shuffled order and starts over after the last, so every search is
    // for a key that is in the tree.
    benchmark::DoNotOptimize(tree.Search(bench.Key(bench.Values()[i++ % kPrebuilt]).data(), path));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IndexDelete(benchmark::State& state) {
  TBenchTree bench(static_cast<uint8_t>(state.range(0)));
  TIndexTree tree = bench.Tree();
  size_t i = 0;
  for (auto _ : state) {
    // After 200000 deletes the tree is empty. It is refilled with the clock stopped, so the next
    // round again deletes existing keys; the tree shrinks within each round, and the figure
    // averages over its sizes.
    if (i == static_cast<size_t>(kPrebuilt)) {
      state.PauseTiming();
      for (int v : bench.Values()) tree.Insert(bench.Key(v).data(), v + 1);
      i = 0;
      state.ResumeTiming();
    }
    const int v = bench.Values()[i++];
    tree.Delete(bench.Key(v).data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IndexScan(benchmark::State& state) {
  TBenchTree bench(static_cast<uint8_t>(state.range(0)));
  TIndexTree tree = bench.Tree();
  for (auto _ : state) {
    TIndexPath path;
    int64_t n = 0;
    // The path keeps the position between steps. Both calls return false when there is no entry,
    // so an empty tree would count 0.
    for (bool on = tree.First(path); on; on = tree.Next(path)) ++n;
    benchmark::DoNotOptimize(n);
  }
  // One iteration visits the whole tree, so it counts as 200000 items and the rate is per key, as
  // in the other benchmarks.
  state.SetItemsProcessed(state.iterations() * kPrebuilt);
}

// The arguments 0 and 3 become the index's KeyCompressionType. The scan is shown in milliseconds
// because one iteration covers all keys, where the others handle a single one.
BENCHMARK(BM_IndexInsert)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexSearch)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexDelete)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexScan)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qdb

BENCHMARK_MAIN();
