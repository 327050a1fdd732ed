// Micro-benchmarks of the engine file layer: buffered block get/put with cache
// hits and misses, block encryption throughput and compression throughput.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cache/buffered_file.h"
#include "engine/codec/data_password.h"
#include "engine/core/data_engine.h"
#include "engine/record/data_file.h"

namespace {

using namespace qdb;

// Measures the buffered file layer, password encryption and compression with Google Benchmark. The
// owner and file classes answer the layer's virtual calls with fixed values and a few public
// switches, which the fixture and benchmarks set. TFixture joins them to an engine, fills an
// in-memory file and empties the cache, all before the timed loop. In the file benchmarks each
// buffer taken with GetBuffer is handed back with PutBuffer. The encryption and compression
// benchmarks work on plain memory without a file.
class TBenchOwner : public TBufferedFileOwner {
 public:
  explicit TBenchOwner(TDataEngine& engine) : Pwd(engine.Codec()) {}
  std::string TableName() const override { return "Bench"; }
  bool IsExclusive() const override { return Exclusive; }
  bool IsReadOnly() const override { return false; }
  bool InTransaction() const override { return false; }
  bool HasWrittenInTransaction() const override { return false; }
  void SetWrittenTo() override {}
  bool Encrypted() const override { return Encrypt; }
  const TDataPassword* Password() const override { return &Pwd; }
  bool StrictChangeDetection() const override { return true; }
  bool ReadLockForChangeDetection(TReadAheadHint*) override { return false; }
  bool Exclusive = true;
  bool Encrypt = false;
  TDataPassword Pwd;
};

class TBenchFile : public TBufferedFile {
 public:
  TBenchFile(TDataEngine& engine, TBufferedFileOwner* owner, int32_t blockSize)
      : TBufferedFile(engine, owner, TDataFile::CacheParams()), FBlockSize(blockSize) {}
  int64_t HeaderSize() const override { return 512; }
  int32_t BlockSize() const override { return FBlockSize; }
  int32_t Proposal = 1;

 protected:
  void InitializeNewHeader() override { SetEndingCounter(1); }
  int32_t ProposeReadAheadCount(TReadAheadHint*, int32_t, int32_t, int32_t) override { return Proposal; }

 private:
  int32_t FBlockSize;
};

constexpr int32_t kBlockSize = 256;
// 4096 blocks of 256 bytes make 1 MB of data, far more than the caches of 64 or 256 buffers used
// below, so those cannot hold the whole file.
constexpr int32_t kBlocks = 4096;

// A memory-file table of kBlocks blocks.
struct TFixture {
  // Encryption and the cache limit are set before the file is created, so that every block is
  // written under the settings to be measured.
  TFixture(bool encrypted, int32_t cacheBuffers) : owner(engine) {
    owner.Encrypt = encrypted;
    if (encrypted) owner.Pwd.Initialize("benchmark");
    // The limit is in bytes, so the buffer count is multiplied by 300 a buffer: 64 buffers give
    // 19200.
    engine.Cache.MaxDataBufferSize = cacheBuffers * (kBlockSize + 44);
    file = std::make_unique<TBenchFile>(engine, &owner, kBlockSize);
    file->CreateFile("bench/t.dat", TFileOptions{.InMemory = true});
    for (int32_t n = 1; n <= kBlocks; ++n) {
      TBuffer* b = file->GetBuffer(n);
      // Each block is filled with the low byte of its number, so block 257 holds the same bytes as
      // block 1. It is marked dirty while still held, before it goes back to the cache.
      std::memset(b->Data(), n & 0xFF, kBlockSize);
      b->SetDirty();
      file->PutBuffer(b);
    }
    // The changed blocks and the header are written before the buffers are freed, so the
    // benchmarks read stored blocks and do not start with the cache filled here.
    file->FlushBuffers();
    file->WriteHeader(true);
    file->FreeBuffers();
    file->AdjustBuffers();
  }
  // The owner takes the engine and the file uses both, so this order builds them in turn and
  // destroys the file first.
  TDataEngine engine;
  TBenchOwner owner;
  std::unique_ptr<TBenchFile> file;
};

void BM_GetPutHit(benchmark::State& state) {
  TFixture fx(false, 64);
  // Loads blocks 1 to 32 before timing. They fit in the 64 buffers, so the timed gets find them in
  // the cache.
  for (int n = 1; n <= 32; ++n) fx.file->PutBuffer(fx.file->GetBuffer(n));
  int32_t n = 0;
  for (auto _ : state) {
    // The mask cycles through 0 to 31, hence blocks 1 to 32, without a division in the timed loop.
    TBuffer* b = fx.file->GetBuffer(1 + (n++ & 31));
    benchmark::DoNotOptimize(b->Data()[0]);
    fx.file->PutBuffer(b);
  }
  state.counters["hits"] = static_cast<double>(fx.file->CacheHits());
}
BENCHMARK(BM_GetPutHit);

void BM_GetPutMissRandom(benchmark::State& state) {
  // The cache holds 64 of 4096 blocks, so a random block is found there only about once in 64
  // times. The fixed seed gives the plain and the encrypted run the same sequence of blocks.
  TFixture fx(state.range(0) != 0, 64);
  std::mt19937 rng(1);
  for (auto _ : state) {
    TBuffer* b = fx.file->GetBuffer(1 + static_cast<int32_t>(rng() % kBlocks));
    benchmark::DoNotOptimize(b->Data()[0]);
    fx.file->PutBuffer(b);
  }
  state.counters["miss%"] = 100.0 * static_cast<double>(fx.file->CacheMisses()) /
                            static_cast<double>(fx.file->CacheMisses() + fx.file->CacheHits());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
}
BENCHMARK(BM_GetPutMissRandom)->Arg(0)->Arg(1)->ArgName("encrypted");

void BM_SequentialScanReadAhead(benchmark::State& state) {
  TFixture fx(false, 256);
  fx.file->Proposal = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    // Every pass starts with an empty cache, so blocks left by the pass before cannot serve as
    // hits; the freeing is part of the measured time.
    fx.file->FreeBuffers();
    for (int32_t n = 1; n <= kBlocks; ++n) {
      TBuffer* b = nullptr;
      fx.file->GetBuffer(nullptr, 0, b, 1, true, n);
      benchmark::DoNotOptimize(b->Data()[0]);
      fx.file->PutBuffer(b);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocks * kBlockSize);
}
BENCHMARK(BM_SequentialScanReadAhead)->Arg(1)->Arg(16)->Arg(64)->ArgName("span");

void BM_DirtyFlush(benchmark::State& state) {
  // The cache is sized for all 1024 blocks the loop changes, so they can wait there for the flush
  // at the end of each round.
  TFixture fx(false, 1024);
  for (auto _ : state) {
    for (int32_t n = 1; n <= 1024; ++n) {
      TBuffer* b = fx.file->GetBuffer(n);
      // Flipping one bit changes the block in every round, so there is always something new to
      // write.
      b->Data()[0] ^= 1;
      b->SetDirty();
      fx.file->PutBuffer(b);
    }
    fx.file->FlushBuffers();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * kBlockSize);
}
BENCHMARK(BM_DirtyFlush);

void BM_Encrypt(benchmark::State& state) {
  TDataEngine engine;
  TDataPassword password(engine.Codec());
  password.Initialize("benchmark");
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    // Works in place, so each round encrypts the result of the one before; the length stays the
    // same and so does the work per round.
    password.Encrypt(buffer.data(), static_cast<int64_t>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Encrypt)->Arg(256)->Arg(4096)->Arg(65536);

void BM_Decrypt(benchmark::State& state) {
  TDataEngine engine;
  TDataPassword password(engine.Codec());
  password.Initialize("benchmark");
  // These bytes were never encrypted, so the result means nothing; only the time counts.
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    password.Decrypt(buffer.data(), static_cast<int64_t>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Decrypt)->Arg(4096);

// Builds repeatable text from eight words, which compresses well. The last word may run past n and
// is cut: for n = 10, words of 7 and 5 letters make 12, of which 10 are kept.
std::vector<uint8_t> TextLike(size_t n) {
  std::mt19937 rng(5);
  const char* words[] = {"labour ", "rate ", "job ", "folder ", "resource ", "supplier ", "item ", "12.50 "};
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  return std::vector<uint8_t>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

void BM_Compress(benchmark::State& state) {
  TDataEngine engine;
  const auto input = TextLike(65536);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    engine.Compress(input.data(), static_cast<int32_t>(input.size()), static_cast<int32_t>(state.range(0)), out);
    benchmark::DoNotOptimize(out.data());
  }
  // Taken from the last round's output, as input size over packed size: 65536 bytes packed into
  // 16384 would show 4.
  state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(out.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Compress)->Arg(1)->Arg(6)->Arg(9)->ArgName("level");

void BM_Decompress(benchmark::State& state) {
  TDataEngine engine;
  const auto input = TextLike(65536);
  std::vector<uint8_t> packed, out;
  // Packed once before timing, so the loop measures unpacking alone. The throughput counts
  // unpacked bytes, which makes it comparable with BM_Compress.
  engine.Compress(input.data(), 65536, 6, packed);
  for (auto _ : state) {
    engine.Decompress(packed.data(), static_cast<int32_t>(packed.size()), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Decompress);

}  // namespace

BENCHMARK_MAIN();
