// Bottom-up rebuild of every index of a table from its records (the repair's
// index rebuild, and the indexes of the fresh table an optimize writes).
//
// Algorithm:
//  1. One pass over the slots 1 ... `slots` in physical order: for every live
//     record, as the insert upkeep would take them, first the keys of the
//     unique indexes (an error here gives the record no key), then its key in
//     every index 0 ... IndexCount, then one text-index key per distinct word
//     of each indexed text field; every key goes to the sorter of its index
//     (the sort budget is shared by the sorters). An error on a record is
//     noted as a finding and the pass goes on.
//  2. With duplicate detection: each unique index's sorted keys are read once
//     for runs of equal keys; the records of such runs are then taken in
//     physical order, first those whose record hash held (all of them when
//     no damaged slots are given), then the damaged ones, and a record whose
//     key some unique index already holds for a record kept before it is a
//     duplicate (deleted by the caller). So of a pair the sound record stays
//     when the hash tells the damaged one; when both or neither hash held,
//     the earlier record stays, as when the records are inserted one by one.
//     Records of no such run cannot clash.
//  3. Every index is built bottom-up (index_bulk_build.h) from its sorted
//     keys, leaving out the duplicates.
// REQUIRES: the index file is empty (ClearIndexHeader) and nothing changes
// the data file during the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qdb {

class TDataTable;
class TRebuild;

struct TRebuildFinding {
  int32_t Number = 0;
  bool Duplicate = false;  // else an error with Message
  std::string Message;
};

struct TRebuildOptions {
  int32_t Slots = 0;            // the slots to read (1 ... Slots)
  size_t ImageSize = 0;         // bytes of the record image the keys may read (>= the record length)
  int64_t SortMemory = 0;       // the sort budget of all indexes together
  bool DetectDuplicates = true;
  int64_t ExpectedRecords = 0;  // about this many records will have keys (0: unknown)
  // Slots whose record hash did not hold when the repair read them (index =
  // slot; null or shorter: none): in a clash they give way (step 2).
  const std::vector<bool>* DamagedSlots = nullptr;
};

// Returns the findings in physical order (at most one per record).
std::vector<TRebuildFinding> RebuildIndexesBottomUp(TDataTable& table, const TRebuildOptions& options);

// The same rebuild without duplicate detection, fed by a caller that writes
// the records itself (the copy of an optimize): the keys are taken from each
// record image as it is written instead of in a second pass over the file.
// The records must come in ascending slot order, as the pass would meet them,
// each as stored (the data file's record length) with its slot `number`;
// Slots and DetectDuplicates of the options are not used.
class TIndexKeyCollector {
 public:
  TIndexKeyCollector(TDataTable& table, const TRebuildOptions& options);
  ~TIndexKeyCollector();
  TIndexKeyCollector(const TIndexKeyCollector&) = delete;
  TIndexKeyCollector& operator=(const TIndexKeyCollector&) = delete;

  // Record `number`'s keys and words into the sorters; an error is noted as a
  // finding of that record.
  void Add(const uint8_t* record, int32_t number);
  // Builds every index; returns the findings in slot order.
  std::vector<TRebuildFinding> Build();

 private:
  std::unique_ptr<TRebuild> FRebuild;
};

}  // namespace qdb
