// TDataCursor: one open view of a table. It has a current order (an index, or
// the physical slot order), an optional key range, a current position, and it
// carries out the record operations of the access layer: open and close,
// choose an index, set a range, find and locate, navigate, read the current
// record, insert, update and delete with every index, blob, identifier, hash
// and lock upkeep. The cursors of one session share one TDataTable per table
// through the session's TDataDirectory.
//
// Files by concern:
//   data_cursor.cc           open / close, change detection and
//                            re-synchronisation, set index, record access,
//                            counts, bookmarks, locks, flush
//   data_cursor_navigate.cc  set to begin / end, next / prior, record numbers
//   data_cursor_find.cc      ranges, find, locate
//   data_cursor_write.cc     append, modify, delete, cancel, hooks
//
// POSITION. In index order the position is the current key (which ends with
// the "RecordID" in a non-unique index, so it names one record) and the
// search path to it; in physical order it is the current slot. A position can
// also lie "between" keys: the current record was deleted (by this cursor or
// another one); the next move forward then lands on the key that followed it.
// The cursor holds its order, range and position as one value (TPosition),
// which is kept and assigned back whole wherever a position must return.
//
// CHANGE DETECTION. Every write takes the table write lock for its duration.
// A read operation takes the table read lock for its duration when the
// session's StrictChangeDetection is on; otherwise (the default) it takes
// the read lock only when it has to read a block from disk, and blocks found
// in the cache are used as they are (TDataTable::TOperationScope). When the
// lock reports that another writer changed the table, or the cursor's three
// header stamps differ from the table's (this session wrote through another
// cursor, or the table object re-read its headers), the cursor copies the
// stamps, re-evaluates its range and re-positions: in index order by
// searching its current key, in physical order by re-reading its slot. A
// change found in the middle of a read operation (by its first cache miss)
// starts the operation again from the state it began with (RunRead). A table
// opened exclusively or marked read-only by the OS takes no locks at all.
//
// Status codes returned instead of raised: 8705 at the beginning, 8706 at the
// end, 8709 no current record, 8708 the record was changed or deleted
// elsewhere (raised when editing).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/table/data_table.h"
#include "engine/index/index_path.h"
#include "engine/table/session_settings.h"

namespace qdb {

class TDataDirectory;
class TIndexTree;

inline constexpr int kPhysicalOrder = 255;
inline constexpr uint16_t kCursorOk = 0;

struct TCursorOpenOptions {
  bool Exclusive = false;
  bool ReadOnly = false;
  // Opened for repair: header checks are skipped and no index is selected.
  bool ForRepair = false;
};

// The moves of a record block read (ReadRecordBlock).
enum class TRecordBlockMove : uint8_t { First, Next, Prior, Last, Absolute, Bookmarked };

struct TAppendOptions {
  bool RefreshFilter = true;        // re-evaluate range and filters, re-position
  bool KeepOriginalNumber = false;  // a table copy keeps the source slot number
  bool KeepAutoIncValues = false;   // the caller supplies autoinc values
  bool SkipKeyChecks = false;       // no duplicate check of unique indexes
  bool ComputeHash = true;          // store the record hash (else the image keeps the hash it holds)
};

// A test of a record image for visibility (the engine's filters).
using TRecordFilter = std::function<bool(const uint8_t* record)>;

class TDataCursor : public TReadAheadHint {
 public:
  explicit TDataCursor(TDataDirectory& directory);
  ~TDataCursor();
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // ---- open and close (data_cursor.cc) --------------------------------------------
  // Algorithm: open cursor.
  //  1. Open (or share) the table through the directory (exclusive, shared,
  //     read-only; the index file re-created when missing or unreadable).
  //  2. Synchronise the stamps, size the record images, clear range, filter
  //     and both flags.
  //  3. When the table's index file had to be re-created: rebuild the
  //     primary index under the table write lock (RecordCount recounted).
  //  4. Select the primary index and move to the beginning (not for repair).
  //  Any failure closes the cursor and the table again.
  void OpenCursor(const std::string& tableName, const TCursorOpenOptions& options = {});
  // Algorithm: close cursor: free the blob buffers, drop filter and range,
  // release this cursor's record lock, write changed text-index parameters,
  // then close the table through the directory (it stays open while a
  // transaction uses it).
  void CloseCursor();
  bool IsOpen() const noexcept { return FTable != nullptr; }
  TDataTable& Table() const;
  TDataDirectory& Directory() const noexcept { return *FDirectory; }
  TSessionSettings& Session() const noexcept;
  const std::string& TableName() const noexcept { return FTableName; }
  bool Exclusive() const noexcept { return FExclusive; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  int32_t RecordLength() const;
  // 10253 unless the table is open exclusively (structure operations).
  void RequireExclusive() const;

  // ---- order (data_cursor.cc) ----------------------------------------------------
  // The index of that name (case-insensitive; "" = primary); 10022 when none.
  void SetIndexName(const std::string& name);
  // 0 = primary, 1 ... IndexCount secondary, 255 = physical order.
  void SetIndexPosition(int position);
  int IndexPosition() const noexcept { return FPosition.IndexPos; }
  std::string IndexName() const;

  // ---- range and find (data_cursor_find.cc) --------------------------------------
  void ResetRange();
  // Begin and end from record images over the first `...FieldCount` key
  // fields (0 = all), or from keys when `keysProvided`. A null begin or end is
  // unbounded. Missing fields are filled with the lowest (begin) or highest
  // (end) values of the order.
  void SetRange(const uint8_t* begin, int beginFieldCount, const uint8_t* end, int endFieldCount,
                bool keysProvided = false);
  bool RangeInEffect() const noexcept { return FPosition.RangeInEffect; }
  // Algorithm: find. `search` is a record image, or a key when
  // `keyProvided`. `searchFieldCount` 0 = every key field; `partialLength`
  // > 0 compares only that many characters of the last (text) field.
  // Soft seek: success whenever a position was reached (find nearest);
  // otherwise the current key must match. The found record is copied to
  // `out` when given.
  bool Find(const uint8_t* search, bool keyProvided, uint8_t* out, int partialLength, bool softSeek,
            int searchFieldCount = 0);
  bool FindKey(const uint8_t* record, int fieldCount = 0, uint8_t* out = nullptr) {
    return Find(record, false, out, 0, false, fieldCount);
  }
  bool FindNearest(const uint8_t* record, int fieldCount = 0, uint8_t* out = nullptr) {
    return Find(record, false, out, 0, true, fieldCount);
  }
  bool ExactFind(const uint8_t* record) { return Find(record, false, nullptr, 0, false, 0); }
  // Algorithm: locate. The first record of the current order whose listed
  // fields (physical field numbers) equal those of `values`.
  bool Locate(const std::vector<uint16_t>& fields, const uint8_t* values, bool caseInsensitive,
              int partialLength = 0, uint8_t* out = nullptr);

  // ---- filters (the visible-record test of the query services) ----------------------
  void SetFilter(TRecordFilter filter);
  void ClearFilter();
  bool FiltersInEffect() const noexcept { return static_cast<bool>(FFilter); }

  // ---- navigation (data_cursor_navigate.cc) ----------------------------------------
  void SetToBegin();
  void SetToEnd();
  // 0, or 8706 / 8705 at the end / beginning (`out` is then zero-filled).
  uint16_t GetNextRecord(uint8_t* out);
  uint16_t GetPriorRecord(uint8_t* out);
  // The n-th visible record of the range (1-based); whether it was reached.
  bool SetToRecordNumber(int64_t n);
  // Batch form of the moves for a record cache: reads up to `count` records
  // into `out` (count x RecordLength bytes, in the order of travel) in one
  // read operation; the cursor stays where the last move left it (on the
  // last record read, or at the end that stopped the block). First / Next
  // move forward from the beginning / the current record, Last / Prior
  // backward from the end / the current record; Absolute starts on record
  // number `recordNumber`, Bookmarked on the record of `bookmark`, and both
  // go on forward. Returns the records read; `status` is 0 when the block
  // is full, else what stopped it (8706 / 8705 at the ends, 8709 when the
  // starting record does not exist), and the image after the last record
  // read is zero-filled.
  int32_t ReadRecordBlock(TRecordBlockMove move, int32_t count, uint8_t* out, uint16_t& status,
                          int64_t recordNumber = 0, const std::vector<uint8_t>* bookmark = nullptr);
  // Logical position relative to the range, 0 when there is none.
  int64_t GetRecordNumber();
  int32_t GetPhysicalRecordNumber();
  // Records of the range (or visible records under a filter).
  int64_t GetRecordCount();
  int32_t GetTotalRecordCount();
  bool AtBeginning() const noexcept { return FPosition.Place == TPlace::Bof; }
  bool AtEnd() const noexcept { return FPosition.Place == TPlace::Eof; }

  // ---- bookmarks (data_cursor.cc) --------------------------------------------------
  // Index order: the current key; physical order: the slot (4 bytes). Empty
  // when there is no current record.
  std::vector<uint8_t> GetBookmark();
  // Whether exactly that record was reached; with `nearOk` a missing record
  // leaves the cursor on the next one.
  bool SetToBookmark(const std::vector<uint8_t>& bookmark, bool nearOk = false);
  int CompareBookmarks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const;

  // ---- records (data_cursor.cc / data_cursor_write.cc) -------------------------------
  void InitRecord(uint8_t* record) const;
  // Algorithm: get current record. With `lock` (an edit begins) the record
  // becomes the last record; pessimistic mode locks it and, on a shared
  // table, compares the hash of `record` (the caller's image) with the
  // stored one: a difference or a deleted slot releases the lock and raises
  // 8708; optimistic mode compares without locking. Returns 8709 without a
  // current record, 8705 / 8706 at the ends, else copies the record.
  uint16_t GetCurrentRecord(uint8_t* record, bool lock = false);
  void AppendRecord(uint8_t* record, const TAppendOptions& options = {});
  void ModifyRecord(uint8_t* record, bool unlock = true, bool skipKeyChecks = false, bool refreshFilter = true);
  void DeleteRecord(const uint8_t* record, bool refreshFilter = true);
  void CancelRecord();
  TCursorBlobs& Blobs() noexcept { return *FBlobs; }

  // ---- locks (data_cursor.cc) ------------------------------------------------------
  // Locks of the shared table object; tables open exclusively or read-only
  // take none and every request succeeds.
  void LockRecord(int32_t slot);
  void UnlockRecord(int32_t slot);
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t k);
  bool UnlockSemaphore(int32_t k);
  bool RecordIsLocked(int32_t slot) const;

  // ---- flush (data_cursor.cc) ------------------------------------------------------
  // Flush even an exclusive table (its headers forced).
  void FlushBuffers();
  // Ask the OS to write the table's files (nothing for read-only tables or
  // when every flush does so already).
  void FlushOSBuffers();

  // Read-ahead proposal for slot `number` read in `direction` (2 backward):
  // in index order 1 + the consecutive slots the following keys of the
  // current leaf page name; in physical order `limit`. At most `limit`.
  int32_t ProposeReadAhead(int32_t number, int32_t direction, int32_t limit) const override;
  bool ScansOutOfOrder() const override { return IndexOrder(); }

  bool FSuppressTriggers = false;
  bool FSuppressRecordIDs = false;
  // Cached-updates mode (the cursor writes a private copy of the records):
  // written slots get Status 3, an update keeps the hash the image holds, a
  // delete sets the Status only (the free chain stays), and images read keep
  // their OriginalNumber instead of taking the slot number.
  bool FCachedUpdates = false;

 private:
  // Before the first / after the last record, on a record, or between two
  // records (the current one was deleted).
  enum class TPlace { Bof, Eof, OnKey, Between };

  // The cursor's position: its order, its range and where it stands in
  // them. One value, so that whatever must come back to a position (a read
  // operation that starts again, a walk that counts records, a bookmark
  // that was not found) keeps a copy and assigns it back whole.
  struct TPosition {
    // The order: the index slot (kPhysicalOrder for slot order) and the
    // size of its keys (0 in slot order).
    int IndexPos = kPhysicalOrder;
    size_t KeySize = 0;
    // The range: begin and end key (zero-filled when that side is open)
    // and the logical positions that bound it (1 and RecordCount without
    // a range).
    bool RangeInEffect = false;
    bool HasBeginKey = false, HasEndKey = false;
    std::vector<uint8_t> BeginKey, EndKey;
    int64_t BeginSequenceNumber = 1, EndSequenceNumber = 0;
    // Where the cursor stands: in index order the current key and the
    // search path to it, in slot order the slot; the 1-based logical
    // position of the current key (0 while not known: an index without key
    // statistics counts it when asked).
    TPlace Place = TPlace::Bof;
    TIndexPath Path;
    std::vector<uint8_t> CurrentKey;
    int32_t CurRecordNumber = 0;
    int64_t SequenceNumber = 0;
    // Set by this cursor's writes: the next operation re-positions (the
    // path is searched again only when an operation needs it).
    bool Stale = false;
  };

  bool IndexOrder() const noexcept { return FPosition.IndexPos != kPhysicalOrder; }
  // The tree of the current index (kept while the index stays selected).
  TIndexTree* Tree() const;
  void RequireOpen() const;
  void RequireWritable() const;
  // Change detection result of an operation's lock, or stamps that differ:
  // copy the stamps, re-evaluate the range, re-position.
  void Synchronise(bool changed);
  void CopyStamps();
  bool StampsDiffer() const;
  void Reposition();
  void ClearPosition(bool atEnd);
  // Takes the current key and slot from the path (REQUIRES Path.OnKey()).
  void TakePathKey();
  // The current key and `slot` were read from the path's entry: take them.
  void TakePathPosition(int32_t slot);
  bool KeyInRange(const uint8_t* key) const;
  bool SlotVisible(int32_t slot, uint8_t* image, int direction = 0);
  // The table's ReadRecord in this cursor's mode.
  uint8_t ReadSlot(int32_t slot, uint8_t* image, int readAhead = 0) {
    return FTable->ReadRecord(slot, image, FCachedUpdates, readAhead, this);
  }
  // Whether the record in `slot`, reached through the index, passes the filter.
  bool PathVisible(int32_t slot);
  void ComputeRangeSequences();
  int64_t PathSequence(TIndexPath& path);
  bool MoveToRecordNumber(int64_t n);
  bool MoveToBookmark(const std::vector<uint8_t>& bookmark, bool nearOk);
  uint16_t MoveNext();
  uint16_t MovePrior();
  // One visible record on (`forward`) or back, read into `out` (when
  // given): 0, or the status that stopped it (at an end `out` is zero-filled).
  uint16_t MoveAndRead(bool forward, uint8_t* out);
  // The walks that MoveNext and MovePrior end in: over the slots (physical
  // order) and over the keys of the index, in steps of `step` (+1 / -1).
  uint16_t ScanSlots(int32_t slot, int step);
  uint16_t WalkKeys(bool onKey, int32_t slot, int step);
  // `readAhead`: the direction of a scan (1 forward, 2 backward) or 0.
  uint16_t ReadCurrent(uint8_t* out, int readAhead = 0);
  void BuildSearchKey(const uint8_t* record, int fieldCount, uint8_t* key) const;
  size_t FieldsLength(int fieldCount) const;
  void FillKey(uint8_t* key, int fromField, bool high) const;
  bool PositionOnKey(const uint8_t* key, size_t length);
  void PositionAfterWrite(int32_t slot, const uint8_t* record, bool refresh);
  int32_t CurrentSlotToWrite() const;
  void SynchroniseOnSlot(bool changed, int32_t slot);
  bool LocateWithIndex(int slot, const std::vector<uint16_t>& fields, const uint8_t* values, int partialLength,
                       uint8_t* out);
  bool LocateWithFilter(const std::vector<uint16_t>& fields, const uint8_t* values, bool caseInsensitive,
                        int partialLength, uint8_t* out);
  int UsableLocateIndex(const std::vector<uint16_t>& fields, bool caseInsensitive) const;
  void CallTrigger(int kind, const uint8_t* oldRecord, const uint8_t* newRecord, int32_t slot);
  template <typename Operation>
  void RunWrite(int errorKind, const uint8_t* record, Operation&& operation);
  bool LockingActive() const;
  void DropEditLock() noexcept;
  // Runs one read operation `body` (returning a value) with change
  // detection; see RunRead below the class.
  template <typename Body>
  auto RunRead(Body&& body);

  TDataDirectory* FDirectory;
  TDataTable* FTable = nullptr;
  std::string FTableName;
  bool FExclusive = false;
  bool FReadOnly = false;
  std::unique_ptr<TCursorBlobs> FBlobs;

  std::vector<uint8_t> FCurrentRecord, FLastRecord, FScratchRecord;
  bool FHasLastRecord = false;
  int32_t FEditLockSlot = 0;  // record locked by an edit in pessimistic mode

  TPosition FPosition;
  // What a read operation may change, kept while it runs so that a restart
  // begins from the same place (see RunRead; the copy reuses the vectors'
  // storage, so keeping it allocates nothing once it has grown).
  TPosition FSavedPosition;
  bool FSavedHasLastRecord = false;
  uint64_t FAttemptChanges = 0;  // the table's ChangeCount() when the running attempt began

  mutable std::unique_ptr<TIndexTree> FTree;
  mutable int FTreeSlot = -1;
  TRecordFilter FFilter;

  int32_t FLastDataUpdateStamp = 0, FLastIndexUpdateStamp = 0, FLastBlobUpdateStamp = 0;
};

// A read operation. The operation's scope takes the read lock now (strict
// change detection) or at its first cache miss. When that miss finds the
// table changed, the cached blocks the operation was reading are gone: the
// cursor returns to the state the operation began with, re-synchronises and
// runs it again, now under the read lock, so a second restart cannot occur.
// An error raised while the table changed under the operation comes from
// the stale blocks and leads to the same restart. A table opened
// exclusively never changes under an operation: nothing is saved for it.
template <typename Body>
auto TDataCursor::RunRead(Body&& body) {
  constexpr int kRestarts = 2;
  TDataTable::TOperationScope scope(*FTable);
  bool changed = scope.Changed();
  const bool restartable = !FTable->IsExclusive();
  if (restartable) {
    FSavedPosition = FPosition;
    FSavedHasLastRecord = FHasLastRecord;
  }
  for (int attempt = 0;; ++attempt) {
    const uint64_t changes = FAttemptChanges = FTable->ChangeCount();
    try {
      Synchronise(changed);
      auto result = body();
      if (FTable->ChangeCount() == changes || attempt >= kRestarts || !restartable) return result;
    } catch (...) {
      if (FTable->ChangeCount() == changes || attempt >= kRestarts || !restartable) throw;
    }
    FPosition = FSavedPosition;
    FHasLastRecord = FSavedHasLastRecord;
    changed = true;
  }
}

}  // namespace qdb
