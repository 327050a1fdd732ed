// Reading and caching for the maintenance runs (verify, repair, optimize).
//
// TSlotReader reads the slots of a data file in physical order many at a
// time, past the file's cache: the passes of verify and repair visit every
// slot once, and a cache miss per slot would cost a read per slot. A slot
// the cache holds (a change a repair made and has not written yet) is taken
// from the cache, so the reader sees what the file's own reads would.
// REQUIRES: no slot after the one being read is changed while the reader
// holds its span (the passes change only the slot at hand).
//
// TMaintenanceCache widens the index cache of a table for the length of a
// run. The engine's budgets are sized for the cursors of many sessions; a run
// touches every page of every index, and searching or inserting keys in an
// order other than the index's own meets the same pages again and again.
// Afterwards the budget is the engine's again; when the run changed pages
// that are not written yet, the wide budget stays until the table is closed
// (every run ends with the close). Data and blob blocks are met once each in
// a run and keep the engine's budgets.
//
// NarrowCache does the opposite for files whose blocks a run meets once
// each: a wide budget would keep every block it read (a whole file of page
// images and unpacked entries first touched for nothing) where a narrow one
// recycles the buffers of the blocks already done. TNarrowScanCaches narrows
// the index cache of a verify or repair run for its length, and with
// `blobs` the blob cache too: the walk reads each index page once, depth
// first, a rebuild writes each page once, left to right (a page that leaves
// the cache is written then instead of at the close, with the same bytes),
// and the record pass reads each blob block once, in the order the chains
// were written.
#pragma once

#include <cstdint>
#include <vector>

namespace qdb {

class TBufferedFile;
class TDataFile;
class TDataTable;
class TSpanHasher;

class TSlotReader {
 public:
  explicit TSlotReader(TDataFile& file);
  ~TSlotReader();
  TSlotReader(const TSlotReader&) = delete;
  TSlotReader& operator=(const TSlotReader&) = delete;
  // Slot `slot`'s bytes (the file's record length, decrypted; zeros past the
  // end of the file). The pointer is valid until the next call.
  const uint8_t* Read(int32_t slot);
  // Every span read from now on is handed to `hasher` and taken back before
  // the next (span_hasher.h). REQUIRES: the hasher outlives the reader.
  void ShareSpans(TSpanHasher* hasher) noexcept { FSpanHasher = hasher; }

 private:
  TDataFile& FFile;
  TSpanHasher* FSpanHasher = nullptr;
  std::vector<uint8_t> FSpan;
  int32_t FFirst = 0;  // first slot of the span
  int32_t FCount = 0;  // slots in the span
};

class TMaintenanceCache {
 public:
  // Index pages a run may keep cached.
  static constexpr int64_t kIndexBytes = int64_t{256} << 20;

  explicit TMaintenanceCache(TDataTable& table);
  ~TMaintenanceCache();
  TMaintenanceCache(const TMaintenanceCache&) = delete;
  TMaintenanceCache& operator=(const TMaintenanceCache&) = delete;

 private:
  TDataTable& FTable;
};

// A cache of at most `bytes` of blocks for `file` (at least one block, never
// more than its present capacity); only clean unpinned buffers are dropped.
void NarrowCache(TBufferedFile& file, int64_t bytes);

class TNarrowScanCaches {
 public:
  static constexpr int64_t kBytes = int64_t{1} << 20;

  TNarrowScanCaches(TDataTable& table, bool blobs);
  // The engine's budgets again.
  ~TNarrowScanCaches();
  TNarrowScanCaches(const TNarrowScanCaches&) = delete;
  TNarrowScanCaches& operator=(const TNarrowScanCaches&) = delete;

 private:
  TDataTable& FTable;
  bool FBlobs;
};

}  // namespace qdb
