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
// A merge of more runs than this compares the forms of the runs' current
// entries: a form costs about as much as two comparisons through the
// collation of keys that neighbour each other in order (as a merge's do, and
// most of them are settled on their common beginning), and a heap of more
// runs asks more than that of each entry.
constexpr size_t kFormMergeRuns = 8;

// Two sort forms in their order: the first differing byte, else the shorter
// first.
int CompareForms(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) {
  const int r = std::memcmp(a, b, std::min(aLength, bLength));
  if (r != 0) return r;
  return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

// One entry of a sort on forms: the form's first 8 bytes as one big-endian
// number (bytes past its end as zero), where the form lies, and the entry.
struct TFormEntry {
  uint64_t Prefix;
  uint32_t Form;   // offset of the form's length in the region's forms
  uint32_t Entry;
};
}  // namespace

struct TKeySorter::TRun {
  std::FILE* File = nullptr;
  int64_t Total = 0;         // entries of the run
  int64_t Remaining = 0;     // entries not yet handed out
  std::vector<uint8_t> Chunk;
  size_t InChunk = 0;        // entries of the chunk not yet consumed
  const uint8_t* Current = nullptr;
  std::vector<uint8_t> Form;  // of Current, when the sorter uses forms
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
  // The forms of a region are found by 32-bit offsets.
  FBudget = FRegionBudget = std::min<int64_t>(budget, int64_t{1} << 31);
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
  FForms = !FByteOrder && comparer.HasSortForm();
  if (FForms) {
    // Until a sort has measured them, a form is taken to be its length, the
    // key's bytes and for each text a few bytes more (the sort key's
    // levels), an estimate on the large side: a form beyond it is still
    // sorted within the budget, in a run of its own or by the comparison.
    size_t texts = layout->IsTextIndex() ? 1 : 0;
    for (const TKeyField& f : layout->Fields())
      if (f.IsText()) ++texts;
    FFormBytes = 4 + FKeySize + 4 * texts;
  }
  FitFillCapacity();
}

void TKeySorter::FitFillCapacity() {
  const size_t whole = FHalves ? FCapacity / 2 : FCapacity;
  FRegionBudget = FHalves ? FBudget / 2 : FBudget;
  FFillCapacity = whole;
  if (!FForms) return;
  const size_t perEntry = EntrySize() + sizeof(uint32_t) + sizeof(TFormEntry) + FFormBytes;
  FFillCapacity = std::clamp<size_t>(static_cast<size_t>(FRegionBudget) / perEntry, 1, whole);
}

void TKeySorter::Measured(size_t entries, size_t formBytes) {
  if (!FForms || entries == 0) return;
  // The forms of the next regions are taken to be an eighth larger than
  // the average of the last.
  const size_t average = (formBytes + entries - 1) / entries;
  FFormBytes = average + average / 8 + 1;
  FitFillCapacity();
}

void TKeySorter::CompareWithoutSortForms() noexcept {
  FForms = false;
  FitFillCapacity();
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
  const size_t wanted = std::min(FFillCapacity, static_cast<size_t>(std::max<int64_t>(entries, 0)));
  if (FRegion == 0 && wanted * EntrySize() > FBuffer.size()) FBuffer.resize(wanted * EntrySize());
}

uint8_t* TKeySorter::KeySpace() {
  if (FFilled == FFillCapacity) SpillBuffer();
  // The buffer grows only before it is split in halves: it is whole from
  // then on, and a run being written aside reads the other half of it.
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

int64_t TKeySorter::FormRoom(size_t filled) const noexcept {
  return FRegionBudget - static_cast<int64_t>(filled * (EntrySize() + sizeof(uint32_t) + sizeof(TFormEntry)));
}

void TKeySorter::SortBuffer() {
  size_t formBytes = 0;
  SortEntries(FBuffer.data() + FRegion * EntrySize(), FFilled, FormRoom(FFilled), RegionForms(), FOrder, formBytes);
  // The entries are handed out from their sorted positions: the forms are
  // done with.
  for (TForms& forms : FRegionForms) TForms().swap(forms);
}

void TKeySorter::SortEntries(const uint8_t* base, size_t filled, int64_t formRoom, TForms& forms, TPositions& order,
                             size_t& formBytes) const {
  formBytes = 0;
  if (FForms && SortOnForms(base, filled, formRoom, forms, order, formBytes) == filled) return;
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

// Sorts on the forms as the comparison would sort the entries: the same
// std::sort, asked the same questions (forms in the order of the keys, equal
// forms by the entries' numbers), so that it gives the very order Compare()
// gives, equal entries included; most questions are settled by the prefixes
// without reading a form.
//  1. The forms of the entries are made one after another into `forms`
//     (each its 4-byte length and its bytes) until they would pass
//     `formRoom` bytes; the entries whose forms were made (at least one)
//     are the ones sorted, and their count is returned.
//  2. Each entry's first 8 form bytes, the offset of its form and its
//     position are gathered; entries already in order need no sort.
//  3. std::sort on them; the positions in order go to `order`.
size_t TKeySorter::SortOnForms(const uint8_t* base, size_t entries, int64_t formRoom, TForms& forms,
                               TPositions& order, size_t& formBytes) const {
  forms.clear();
  const size_t size = EntrySize();
  size_t filled = 0;
  while (filled < entries) {
    const size_t start = forms.size();
    forms.resize(start + 4);
    FComparer.AppendSortForm(base + filled * size, forms);
    PutUInt32LE(forms.data() + start, static_cast<uint32_t>(forms.size() - start - 4));
    if (filled > 0 && static_cast<int64_t>(forms.size()) > formRoom) {
      forms.resize(start);
      break;
    }
    ++filled;
  }
  formBytes = forms.size();
  order.resize(filled);
  for (size_t i = 0; i < filled; ++i) order[i] = static_cast<uint32_t>(i);
  if (filled < 2) return filled;
  std::vector<TFormEntry, TChunkAllocator<TFormEntry>> sorted(filled);
  const uint8_t* data = forms.data();
  size_t at = 0;
  for (size_t i = 0; i < filled; ++i) {
    const size_t length = GetUInt32LE(data + at);
    const uint8_t* form = data + at + 4;
    uint64_t prefix = 0;
    if (length >= 8) {
      prefix = GetUInt64BE(form);
    } else {
      for (size_t b = 0; b < 8; ++b) prefix = (prefix << 8) | (b < length ? form[b] : 0u);
    }
    sorted[i] = {prefix, static_cast<uint32_t>(at), static_cast<uint32_t>(i)};
    at += 4 + length;
  }
  const auto compare = [&](const TFormEntry& a, const TFormEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix ? -1 : 1;
    const int c = CompareForms(data + a.Form + 4, GetUInt32LE(data + a.Form), data + b.Form + 4,
                               GetUInt32LE(data + b.Form));
    if (c != 0) return c;
    const int32_t x = GetInt32LE(base + static_cast<size_t>(a.Entry) * size + FKeySize);
    const int32_t y = GetInt32LE(base + static_cast<size_t>(b.Entry) * size + FKeySize);
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  // Entries that arrived in order need no sort.
  size_t rising = 1;
  while (rising < filled && compare(sorted[rising - 1], sorted[rising]) <= 0) ++rising;
  if (rising >= filled) return filled;
  std::sort(sorted.begin(), sorted.end(), [&](const TFormEntry& a, const TFormEntry& b) { return compare(a, b) < 0; });
  for (size_t i = 0; i < filled; ++i) order[i] = sorted[i].Entry;
  return filled;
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

void TKeySorter::SortAndWrite(const uint8_t* base, size_t filled, int64_t formRoom, TForms& forms,
                              std::vector<std::unique_ptr<TRun>>& runs, size_t& formBytes) {
  formBytes = 0;
  if (!FForms) {
    size_t unused = 0;
    SortEntries(base, filled, formRoom, forms, FOrder, unused);
    runs.push_back(WriteRun(base, filled, FOrder));
    return;
  }
  // Forms beyond the room: the entries whose forms fit make a run, the rest
  // the next ones.
  for (size_t first = 0; first < filled;) {
    size_t bytes = 0;
    const size_t sorted = SortOnForms(base + first * EntrySize(), filled - first, formRoom, forms, FOrder, bytes);
    runs.push_back(WriteRun(base + first * EntrySize(), sorted, FOrder));
    formBytes += bytes;
    first += sorted;
  }
}

void TKeySorter::SpillHere() {
  const uint8_t* base = FBuffer.data() + FRegion * EntrySize();
  size_t formBytes = 0;
  SortAndWrite(base, FFilled, FormRoom(FFilled), RegionForms(), FRuns, formBytes);
  const size_t filled = FFilled;
  FFilled = 0;
  Measured(filled, formBytes);
}

void TKeySorter::SpillBuffer() {
  const bool joined = FSpilling.joinable();
  WaitForSpill();
  // What the run written aside measured, read before the next one starts.
  const size_t spilledEntries = FSpilledEntries, spilledFormBytes = FSpilledFormBytes;
  if (!FSpillAside || FRuns.empty()) {
    SpillHere();
    // From the first run on, each half of the buffer takes keys while the
    // other is sorted and written; the second half begins halfway, however
    // many entries the halves take, and the buffer is whole from now on.
    if (FSpillAside && FCapacity >= 8 && !FHalves) {
      FHalves = true;
      if (FBuffer.size() < FCapacity * EntrySize()) FBuffer.resize(FCapacity * EntrySize());
      FitFillCapacity();
    }
    return;
  }
  const uint8_t* base = FBuffer.data() + FRegion * EntrySize();
  const size_t filled = FFilled;
  const int64_t room = FormRoom(filled);
  TForms* forms = &RegionForms();
  FSpilling = std::thread([this, base, filled, room, forms] {
    try {
      SortAndWrite(base, filled, room, *forms, FSpilledRuns, FSpilledFormBytes);
      FSpilledEntries = filled;
    } catch (...) {
      FSpillError = std::current_exception();
    }
  });
  FRegion = FRegion == 0 ? FCapacity / 2 : 0;
  FFilled = 0;
  if (joined) Measured(spilledEntries, spilledFormBytes);
}

void TKeySorter::WaitForSpill() {
  if (!FSpilling.joinable()) return;
  FSpilling.join();
  if (FSpillError) {
    std::exception_ptr error = FSpillError;
    FSpillError = nullptr;
    std::rethrow_exception(error);
  }
  for (auto& run : FSpilledRuns) FRuns.push_back(std::move(run));
  FSpilledRuns.clear();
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
  for (TForms& forms : FRegionForms) TForms().swap(forms);
  for (auto& run : FRuns) run->Chunk.resize(FChunkBytes);
  FMergeOnForms = FForms && FRuns.size() > kFormMergeRuns;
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
  if (FMergeOnForms) {
    run.Form.clear();
    FComparer.AppendSortForm(run.Current, run.Form);
  }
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
    const TRun& x = *FRuns[a];
    const TRun& y = *FRuns[b];
    int c;
    if (FMergeOnForms) {
      c = CompareForms(x.Form.data(), x.Form.size(), y.Form.data(), y.Form.size());
      if (c == 0) {
        const int32_t m = GetInt32LE(x.Current + FKeySize), n = GetInt32LE(y.Current + FKeySize);
        c = m < n ? -1 : (m > n ? 1 : 0);
      }
    } else {
      c = Compare(x.Current, y.Current);
    }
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
