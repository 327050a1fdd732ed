// TKeySorter: sorts the (key, number) entries of one index for a bottom-up
// build, in memory while they fit the memory budget, else by an external
// merge sort through temporary files.
//
// Entries are added in any order; Finish() sorts; Next() then hands them out
// in ascending order of the index's key comparison, equal keys in the order of
// their numbers (a unique index holding two records' equal keys keeps the
// record of the lower slot first).
//
// Memory: the entries held at once (each KeySize + 4 bytes, a 4-byte sort
// position and 16 bytes of the sort's key prefix) never exceed the budget; a
// full buffer is sorted and written as a run.
//
// Keys whose comparison needs the locale's collation are sorted on their sort
// forms (key_compare.h): when a buffer (or half) is sorted, on the thread
// that sorts it, the form of each entry is made once into a block beside the
// entries (each a 4-byte length, little-endian, then the form). The forms
// count against the budget: a buffer takes as many entries as fit it with
// forms of the size the last sort measured (at first the key's size and 4
// bytes a text field); should a buffer's forms still pass what its entries
// leave of the budget, the entries whose forms fit are written as one run and
// the rest as the next, and a buffer kept in memory is then sorted by the
// comparison instead. The runs hold the entries alone: a merge of many runs
// makes the form of each run's current entry as it reads it, a merge of a few
// compares the entries. The order is exactly the
// comparison's: sorting on the forms and sorting with TKeyComparer::Compare
// hand out the same entries in the same order. Where a processor is to spare and no cipher is given, from the first
// run on each half of the buffer takes keys while the other half is sorted
// and written on a thread of the sorter's own. The merge reads every run
// through one chunk buffer of at most 64 KB.
//
// Run file (one per run; an anonymous temporary file that the system removes
// when it is closed or the process ends, so no way out leaves one behind):
// chunks of `ChunkBytes` bytes, each holding up to EntriesPerChunk entries
// of KeySize + 4 bytes (key, number Int32 little-endian) one after another,
// zero-padded to a multiple of 8 bytes; with a cipher each chunk is enciphered
// as one buffer, so that the keys of an encrypted table never reach the disk
// in the clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "engine/cache/memory_arena.h"
#include "engine/index/key_compare.h"

namespace qdb {

class TKeySorter {
 public:
  // Enciphers or deciphers a chunk in place (its length is a multiple of 8).
  using TChunkCipher = std::function<void(uint8_t* data, int64_t length)>;
  // Raises the engine error `code` (a run file that cannot be made, written
  // or read raises QDB_WRITEERR or QDB_READERR); must not return.
  using TRaise = std::function<void(uint16_t code)>;

  // A budget below this is raised to it.
  static constexpr int64_t kMinimumBudget = 4096;

  TKeySorter(const TKeyComparer& comparer, size_t keySize, int64_t memoryBudget, TRaise raise,
             TChunkCipher encipher = {}, TChunkCipher decipher = {});
  ~TKeySorter();
  TKeySorter(const TKeySorter&) = delete;
  TKeySorter& operator=(const TKeySorter&) = delete;

  // REQUIRES: Finish() not called yet.
  void Add(const uint8_t* key, int32_t number);
  // Add() in two steps, the key built in place: KeySize bytes for the next
  // entry's key, which Commit() then adds with its number. Space left without
  // a Commit() is taken by the next entry. REQUIRES: Finish() not called yet.
  uint8_t* KeySpace();
  void Commit(int32_t number);
  // About `entries` will be added: the buffer takes that size (within the
  // budget) at once instead of growing step by step.
  void Expect(int64_t entries);
  // Sorts what was added (the buffer stays in memory when no run was
  // written; otherwise it becomes the last run and the runs are merged).
  void Finish();
  // The next entry in order; false at the end. The key pointer is valid until
  // the next call. REQUIRES: Finish() was called.
  bool Next(const uint8_t*& key, int32_t& number);
  // Starts the delivery again from the first entry (a second read of the
  // runs when there are any).
  void Rewind();
  // Sorts and merges with the comparison itself, never on sort forms (the
  // same order, slower). REQUIRES: nothing added yet.
  void CompareWithoutSortForms() noexcept;
  bool UsesSortForms() const noexcept { return FForms; }

  // The index's comparison of two keys (one memcmp for keys in byte order).
  // Byte-identical keys are equal under any collation: the comparison with
  // the records of a sound index meets them at nearly every step, and needs
  // no collation call for them.
  int CompareKeys(const uint8_t* a, const uint8_t* b) const {
    if (FByteOrder) return std::memcmp(a, b, FKeySize);
    return std::memcmp(a, b, FKeySize) == 0 ? 0 : FComparer.Compare(a, b);
  }

  int64_t Count() const noexcept { return FCount; }
  // Runs written or being written.
  int RunCount() const noexcept { return static_cast<int>(FRuns.size()) + (FSpilling.joinable() ? 1 : 0); }

  // The entries in the order they were added, while all of them are in
  // memory (RunCount() == 0; before or after Finish(), which sorts only the
  // positions): entry i's key and number, i < AddedCount().
  size_t AddedCount() const noexcept { return RunCount() == 0 ? FFilled : 0; }
  const uint8_t* AddedKey(size_t i) const noexcept { return FBuffer.data() + i * EntrySize(); }
  int32_t AddedNumber(size_t i) const noexcept;

 private:
  struct TRun;
  size_t EntrySize() const noexcept { return FKeySize + 4; }
  int Compare(const uint8_t* a, const uint8_t* b) const;
  using TPositions = std::vector<uint32_t, TChunkAllocator<uint32_t>>;
  void SortBuffer();
  using TForms = std::vector<uint8_t>;
  // Sorts the positions of `filled` entries at `base` into `order`; `forms`
  // holds their sort forms when the sorter uses them.
  // `formRoom` is what the budget leaves for the forms, which are made into
  // `forms`; `formBytes` says how many bytes they took.
  void SortEntries(const uint8_t* base, size_t filled, int64_t formRoom, TForms& forms, TPositions& order,
                   size_t& formBytes) const;
  size_t SortOnForms(const uint8_t* base, size_t entries, int64_t formRoom, TForms& forms, TPositions& order,
                     size_t& formBytes) const;
  // Sorts `filled` entries at `base` and writes them as runs (more than one
  // only when their forms pass `formRoom`), into `runs`.
  void SortAndWrite(const uint8_t* base, size_t filled, int64_t formRoom, TForms& forms,
                    std::vector<std::unique_ptr<TRun>>& runs, size_t& formBytes);
  // The budget's bytes beside `filled` entries of the region taking keys.
  int64_t FormRoom(size_t filled) const noexcept;
  // The entries a region takes: all the buffer or its half holds, and with
  // forms as many as fit the region's budget with forms of FFormBytes.
  void FitFillCapacity();
  // A sort of `entries` made forms of `formBytes` bytes.
  void Measured(size_t entries, size_t formBytes);
  // The forms of the region taking keys.
  TForms& RegionForms() noexcept { return FRegionForms[FRegion == 0 ? 0 : 1]; }
  void SortByteOrder(const uint8_t* base, std::pair<uint64_t, uint32_t>* first, std::pair<uint64_t, uint32_t>* last,
                     size_t offset) const;
  std::unique_ptr<TRun> WriteRun(const uint8_t* base, size_t filled, const TPositions& order) const;
  // Sorts the entries taking keys and writes them as a run, on this thread.
  void SpillHere();
  void SpillBuffer();
  // The run being written aside joins the runs; its failure is raised here.
  void WaitForSpill();
  bool Advance(TRun& run);

  const TKeyComparer& FComparer;
  size_t FKeySize;
  bool FByteOrder = false;  // the comparison is one memcmp of the whole key
  bool FForms = false;      // sorted and merged on sort forms
  int64_t FBudget;
  int64_t FRegionBudget;    // bytes of entries and forms the region taking keys holds
  size_t FFormBytes = 0;    // bytes a form is taken to need, its length included
  bool FHalves = false;     // the buffer takes keys in halves
  bool FMergeOnForms = false;  // the merge compares forms of the runs' entries
  TForms FRegionForms[2];   // of the region at entry 0 and of the other half
  size_t FSpilledEntries = 0, FSpilledFormBytes = 0;  // of the run written aside
  size_t FCapacity;  // entries the buffer holds
  size_t FEntriesPerChunk;
  size_t FChunkBytes;
  TRaise FRaise;
  TChunkCipher FEncipher, FDecipher;
  // Bytes left uninitialised when the buffer grows: every entry is written
  // whole before it is read. The buffer and the sort positions may span
  // megabytes, in large-memory units.
  struct TUninitialised : TChunkAllocator<uint8_t> {
    using value_type = uint8_t;
    TUninitialised() = default;
    template <typename U>
    struct rebind {
      using other = TUninitialised;
    };
    void construct(uint8_t*) noexcept {}
  };
  std::vector<uint8_t, TUninitialised> FBuffer;
  TPositions FOrder;  // sort positions into the entries being sorted
  size_t FFilled = 0;        // entries in the half (or whole) buffer taking keys
  size_t FRegion = 0;        // its first entry in FBuffer
  size_t FFillCapacity = 0;  // entries it holds
  bool FSpillAside = false;
  std::thread FSpilling;     // writes FSpilledRuns
  std::vector<std::unique_ptr<TRun>> FSpilledRuns;
  std::exception_ptr FSpillError;
  int64_t FCount = 0;
  std::vector<std::unique_ptr<TRun>> FRuns;
  // In-memory delivery (no runs): the next position in FOrder.
  size_t FNextInMemory = 0;
  // Merge: run indexes ordered as a heap on their current entries.
  std::vector<size_t> FHeap;
  bool FHeapPrimed = false;
};

}  // namespace qdb
