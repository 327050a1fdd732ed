#include "engine/index/index_key_sorter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/base/locale_collation.h"
#include "engine/env/os_env.h"
#include "engine/index/index_key.h"

namespace qdb {

namespace {
constexpr size_t kChunkTarget = 65536;
}

struct TKeySorter::TRun {
  std::FILE* File = nullptr;
  int64_t Total = 0;         // entries of the run
  int64_t Remaining = 0;     // entries not yet handed out
  std::vector<uint8_t> Chunk;
  size_t InChunk = 0;        // entries of the chunk not yet consumed
  const uint8_t* Current = nullptr;
  ~TRun() {
    if (File != nullptr) std::fclose(File);
  }
};

TKeySorter::TKeySorter(const TKeyComparer& comparer, size_t keySize, int64_t memoryBudget, TRaise raise,
                       TChunkCipher encipher, TChunkCipher decipher)
    : FComparer(comparer),
      FKeySize(keySize),
      FRaise(std::move(raise)),
      FEncipher(std::move(encipher)),
      FDecipher(std::move(decipher)) {
  const int64_t budget = std::max(memoryBudget, kMinimumBudget);
  // Per entry: the entry, its sort position and (keys in byte order) the
  // 16-byte prefix pair of the sort.
  const size_t perEntry = EntrySize() + sizeof(uint32_t) + 16;
  FCapacity = std::max<size_t>(4, static_cast<size_t>(budget) / perEntry);
  FEntriesPerChunk = std::max<size_t>(1, kChunkTarget / EntrySize());
  FChunkBytes = (FEntriesPerChunk * EntrySize() + 7) / 8 * 8;
  // A thread of its own writes the runs after the first while the next keys
  // come in, when there is a processor to spare and no chunk is enciphered
  // (the cipher is the table's).
  FSpillAside = !FEncipher && std::thread::hardware_concurrency() >= 2;
  FFillCapacity = FCapacity;
  // Keys in byte order (no locale text comparison, no descending field)
  // compare as one run of bytes: the fields lie one after another from
  // offset 0 and the RecordID suffix compares ascending.
  const TKeyLayout* layout = comparer.Layout();
  FByteOrder = layout != nullptr && (comparer.Collation() == nullptr || comparer.Collation()->IsByteOrder());
  if (FByteOrder && !layout->IsTextIndex())
    for (const TKeyField& f : layout->Fields())
      if (f.Descending) FByteOrder = false;
}

TKeySorter::~TKeySorter() {
  if (FSpilling.joinable()) FSpilling.join();
}

int TKeySorter::Compare(const uint8_t* a, const uint8_t* b) const {
  const int c = CompareKeys(a, b);
  if (c != 0) return c;
  const int32_t x = GetInt32LE(a + FKeySize), y = GetInt32LE(b + FKeySize);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t TKeySorter::AddedNumber(size_t i) const noexcept { return GetInt32LE(AddedKey(i) + FKeySize); }

void TKeySorter::Add(const uint8_t* key, int32_t number) {
  std::memcpy(KeySpace(), key, FKeySize);
  Commit(number);
}

void TKeySorter::Expect(int64_t entries) {
  const size_t wanted = std::min(FCapacity, static_cast<size_t>(std::max<int64_t>(entries, 0)));
  if (wanted * EntrySize() > FBuffer.size()) FBuffer.resize(wanted * EntrySize());
}

uint8_t* TKeySorter::KeySpace() {
  if (FFilled == FFillCapacity) SpillBuffer();
  // The buffer grows only before the first run: it is whole from then on,
  // and a run being written aside reads the other half of it.
  if ((FRegion + FFilled + 1) * EntrySize() > FBuffer.size()) {
    const size_t grown = std::min(FCapacity, std::max<size_t>(1024, FFilled * 2));
    FBuffer.resize(grown * EntrySize());
  }
  return FBuffer.data() + (FRegion + FFilled) * EntrySize();
}

void TKeySorter::Commit(int32_t number) {
  uint8_t* at = FBuffer.data() + (FRegion + FFilled) * EntrySize();
  PutInt32LE(at + FKeySize, number);
  ++FFilled;
  ++FCount;
}

void TKeySorter::SortBuffer() { SortEntries(FBuffer.data() + FRegion * EntrySize(), FFilled, FOrder); }

void TKeySorter::SortEntries(const uint8_t* base, size_t filled, TPositions& order) const {
  order.resize(filled);
  for (size_t i = 0; i < filled; ++i) order[i] = static_cast<uint32_t>(i);
  const size_t size = EntrySize();
  // Entries that arrived in order (an index in the order of the records)
  // need no sort.
  size_t rising = 1;
  while (rising < filled && Compare(base + (rising - 1) * size, base + rising * size) <= 0) ++rising;
  if (rising >= filled) return;
  if (!FByteOrder) {
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return Compare(base + a * size, base + b * size) < 0; });
    return;
  }
  // Keys in byte order: sorted 8 bytes at a time, each 8 bytes as one
  // big-endian number (bytes past the key count as zero), entries whose
  // numbers are equal sorted again on the next 8 bytes, entries whose whole
  // keys are equal by their numbers; the order of Compare() without a
  // comparison of whole keys.
  std::vector<std::pair<uint64_t, uint32_t>, TChunkAllocator<std::pair<uint64_t, uint32_t>>> prefixed(filled);
  for (size_t i = 0; i < filled; ++i) prefixed[i].second = static_cast<uint32_t>(i);
  SortByteOrder(base, prefixed.data(), prefixed.data() + filled, 0);
  for (size_t i = 0; i < filled; ++i) order[i] = prefixed[i].second;
}

void TKeySorter::SortByteOrder(const uint8_t* base, std::pair<uint64_t, uint32_t>* first,
                               std::pair<uint64_t, uint32_t>* last, size_t offset) const {
  const size_t size = EntrySize();
  // Past the first 8 bytes the entries of a group are met out of the order
  // of the buffer: the key of an entry a few places on is fetched ahead, so
  // that the reads at random overlap.
  constexpr ptrdiff_t kAhead = 8;
  const bool ahead = offset > 0;
  for (auto* e = first; e != last; ++e) {
    if (ahead && last - e > kAhead) __builtin_prefetch(base + static_cast<size_t>(e[kAhead].second) * size + offset);
    const uint8_t* key = base + static_cast<size_t>(e->second) * size;
    if (offset + 8 <= FKeySize) {
      e->first = GetUInt64BE(key + offset);
      continue;
    }
    uint64_t prefix = 0;
    for (size_t b = offset; b < offset + 8; ++b) prefix = (prefix << 8) | (b < FKeySize ? key[b] : 0u);
    e->first = prefix;
  }
  // Entries that came in the order of their first bytes (an index led by a
  // field the records are stored by) keep it: only the groups of equal
  // numbers are sorted further.
  const auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
  const bool keyEnds = offset + 8 >= FKeySize;
  for (auto* group = first; group != last;) {
    auto* end = group + 1;
    while (end != last && end->first == group->first) ++end;
    if (end - group > 1) {
      if (!keyEnds) {
        SortByteOrder(base, group, end, offset + 8);
      } else {
        std::sort(group, end, [&](const auto& a, const auto& b) {
          return GetInt32LE(base + static_cast<size_t>(a.second) * size + FKeySize) <
                 GetInt32LE(base + static_cast<size_t>(b.second) * size + FKeySize);
        });
      }
    }
    group = end;
  }
}

std::unique_ptr<TKeySorter::TRun> TKeySorter::WriteRun(const uint8_t* base, size_t filled,
                                                      const TPositions& order) const {
  auto run = std::make_unique<TRun>();
  run->File = os::OpenAnonymousTempFile();
  if (run->File == nullptr) FRaise(QDB_WRITEERR);
  std::vector<uint8_t> chunk(FChunkBytes);
  const size_t size = EntrySize();
  for (size_t first = 0; first < filled; first += FEntriesPerChunk) {
    const size_t n = std::min(FEntriesPerChunk, filled - first);
    std::fill(chunk.begin(), chunk.end(), 0);
    for (size_t i = 0; i < n; ++i) std::memcpy(chunk.data() + i * size, base + order[first + i] * size, size);
    if (FEncipher) FEncipher(chunk.data(), static_cast<int64_t>(chunk.size()));
    if (std::fwrite(chunk.data(), 1, chunk.size(), run->File) != chunk.size()) FRaise(QDB_WRITEERR);
  }
  if (std::fflush(run->File) != 0) FRaise(QDB_WRITEERR);
  run->Total = run->Remaining = static_cast<int64_t>(filled);
  return run;
}

void TKeySorter::SpillHere() {
  const uint8_t* base = FBuffer.data() + FRegion * EntrySize();
  SortEntries(base, FFilled, FOrder);
  FRuns.push_back(WriteRun(base, FFilled, FOrder));
  FFilled = 0;
}

void TKeySorter::SpillBuffer() {
  WaitForSpill();
  if (!FSpillAside || FRuns.empty()) {
    SpillHere();
    // From the first run on, each half of the buffer takes keys while the
    // other is sorted and written.
    if (FSpillAside && FCapacity >= 8) FFillCapacity = FCapacity / 2;
    return;
  }
  const uint8_t* base = FBuffer.data() + FRegion * EntrySize();
  const size_t filled = FFilled;
  FSpilling = std::thread([this, base, filled] {
    try {
      SortEntries(base, filled, FOrder);
      FSpilledRun = WriteRun(base, filled, FOrder);
    } catch (...) {
      FSpillError = std::current_exception();
    }
  });
  FRegion = FRegion == 0 ? FFillCapacity : 0;
  FFilled = 0;
}

void TKeySorter::WaitForSpill() {
  if (!FSpilling.joinable()) return;
  FSpilling.join();
  if (FSpillError) {
    std::exception_ptr error = FSpillError;
    FSpillError = nullptr;
    std::rethrow_exception(error);
  }
  FRuns.push_back(std::move(FSpilledRun));
}

void TKeySorter::Finish() {
  WaitForSpill();
  if (FRuns.empty()) {
    SortBuffer();
    return;
  }
  if (FFilled > 0) SpillHere();
  FRegion = 0;
  decltype(FBuffer)().swap(FBuffer);
  decltype(FOrder)().swap(FOrder);
  for (auto& run : FRuns) run->Chunk.resize(FChunkBytes);
  Rewind();
}

void TKeySorter::Rewind() {
  FNextInMemory = 0;
  FHeap.clear();
  FHeapPrimed = false;
  for (auto& run : FRuns) {
    if (std::fseek(run->File, 0, SEEK_SET) != 0) FRaise(QDB_READERR);
    run->Remaining = run->Total;
    run->InChunk = 0;
    run->Current = nullptr;
  }
}

// Moves `run` to its next entry; false when it has none.
bool TKeySorter::Advance(TRun& run) {
  if (run.Remaining == 0) return false;
  if (run.InChunk == 0) {
    if (std::fread(run.Chunk.data(), 1, run.Chunk.size(), run.File) != run.Chunk.size()) FRaise(QDB_READERR);
    if (FDecipher) FDecipher(run.Chunk.data(), static_cast<int64_t>(run.Chunk.size()));
    run.InChunk = FEntriesPerChunk;
    run.Current = run.Chunk.data();
  } else {
    run.Current += EntrySize();
  }
  --run.InChunk;
  --run.Remaining;
  return true;
}

bool TKeySorter::Next(const uint8_t*& key, int32_t& number) {
  if (FRuns.empty()) {
    if (FNextInMemory >= FOrder.size()) return false;
    // Sorted entries lie anywhere in the buffer: the one a few places on is
    // fetched ahead.
    constexpr size_t kAhead = 8;
    if (FNextInMemory + kAhead < FOrder.size())
      __builtin_prefetch(FBuffer.data() + FOrder[FNextInMemory + kAhead] * EntrySize());
    key = FBuffer.data() + FOrder[FNextInMemory++] * EntrySize();
    number = GetInt32LE(key + FKeySize);
    return true;
  }
  // A heap of runs on their current entries, the smallest on top.
  const auto later = [this](size_t a, size_t b) {
    const int c = Compare(FRuns[a]->Current, FRuns[b]->Current);
    return c > 0 || (c == 0 && a > b);
  };
  if (!FHeapPrimed) {
    FHeapPrimed = true;
    for (size_t i = 0; i < FRuns.size(); ++i)
      if (Advance(*FRuns[i])) FHeap.push_back(i);
    std::make_heap(FHeap.begin(), FHeap.end(), later);
  } else if (!FHeap.empty()) {
    // The entry handed out last is consumed now (its key stayed valid until
    // this call).
    std::pop_heap(FHeap.begin(), FHeap.end(), later);
    const size_t run = FHeap.back();
    if (Advance(*FRuns[run]))
      std::push_heap(FHeap.begin(), FHeap.end(), later);
    else
      FHeap.pop_back();
  }
  if (FHeap.empty()) return false;
  key = FRuns[FHeap.front()]->Current;
  number = GetInt32LE(key + FKeySize);
  return true;
}

}  // namespace qdb
