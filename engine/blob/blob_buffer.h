// Blobs held in memory by a cursor: TBlobBuffer (one open blob) and
// TCursorBlobs (the open blobs of one cursor, at most 128).
//
// While a blob is open, bytes 0-3 of its reference in the cursor's record
// image hold the negated handle of the buffer (a negative number); the null
// flag tells whether the value is non-empty. A stored record never holds a
// negative reference: posting writes the dirty blobs back and puts first block
// numbers and signatures into the image that is stored.
//
// Open modes: 1 read, 2 read and write, 3 private copy (changes are never
// written back).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/blob/blob_table.h"
#include "engine/cache/buffered_file.h"
#include "engine/record/field_definition.h"

namespace qdb {


constexpr uint8_t kBlobOpenRead = 1;
constexpr uint8_t kBlobOpenReadWrite = 2;
constexpr uint8_t kBlobOpenPrivate = 3;
constexpr int kMaxOpenBlobs = 128;

struct TBlobBuffer {
  TReadAheadHint* FDataCursor = nullptr;
  const TFieldDefinition* FFieldDefinition = nullptr;
  int32_t FBlockNumber = 0;   // first block, 0 = no chain yet
  int32_t FSignature = 0;     // signature read from the record
  int32_t FRecordNumber = 0;  // slot of the record (OriginalNumber of the image)
  std::vector<uint8_t> FBuffer;     // the whole value, decompressed
  std::vector<uint8_t> FOldBuffer;  // the value as opened (text-indexed fields)
  bool FHasOldBuffer = false;
  bool FIsDirty = false;
  // The value replaces a stored one: it is written into a fresh chain and
  // the stored chain is released only when the new one is complete and the
  // record names it, so a failure or a crash part-way leaves the old value
  // readable.
  bool FCopyOnWrite = false;
  int32_t FUseCount = 0;
  uint8_t FOpenMode = kBlobOpenRead;
  bool FEngineAllocated = false;
  int32_t FHandle = 0;  // > 0; the record image holds -FHandle

  int32_t FSize() const noexcept { return static_cast<int32_t>(FBuffer.size()); }
};

class TCursorBlobs {
 public:
  explicit TCursorBlobs(TBlobTable& table, TReadAheadHint* cursor = nullptr);
  ~TCursorBlobs();
  TCursorBlobs(const TCursorBlobs&) = delete;
  TCursorBlobs& operator=(const TCursorBlobs&) = delete;

  // Algorithm: open a blob (field `fieldNum`, 1-based, of `record`) → its size.
  //  1. Change detection (the table's read lock) for the duration.
  //  2. A negative reference names an open buffer: its use count grows and
  //     the same buffer serves (an unknown one raises 9998). With 128 open
  //     buffers raise 9494.
  //  3. A new buffer takes the block number and signature of the reference
  //     and the record's slot from the image's OriginalNumber.
  //  4. Read: block 0 is the empty value. Otherwise the first block's
  //     Signature must equal the record's; when it differs the record is
  //     stale: run change detection, re-read the slot (deleted, or another
  //     RecordID: 8708), take its reference and signature into the caller's
  //     image and read again; a second mismatch raises 8963.
  //  5. Size the value to TotalLength and copy min(payload, remaining) bytes
  //     per block along NextNumber (a number outside 1 ... blocks or a block
  //     pinned by another holder: 8963); fewer bytes than TotalLength: 8711.
  //  6. A compressed field's non-empty value is decompressed (15002).
  //  7. Keep a copy for the text index; register the buffer; the image gets
  //     the negated handle and the null flag of a non-empty value.
  // Raises 10753 when the field is not a blob field.
  int32_t OpenBlob(int32_t fieldNum, uint8_t* record, uint8_t mode, bool engineAllocated = false);
  // Bytes copied from `offset` (stops at the end of the value).
  int32_t GetBlob(int32_t fieldNum, const uint8_t* record, int32_t offset, int32_t length, void* dest);
  // Mode 2 only: writes at `offset`, growing the value as needed; dirty.
  void PutBlob(int32_t fieldNum, uint8_t* record, int32_t offset, int32_t length, const void* source);
  // Mode 2 only: new size (shrinks or zero-extends); dirty.
  void TruncateBlob(int32_t fieldNum, uint8_t* record, int32_t newSize);
  int32_t GetBlobSize(int32_t fieldNum, const uint8_t* record);
  // Use count - 1; at 0 the buffer is discarded and the image gets back the
  // first block number.
  void FreeBlob(int32_t fieldNum, uint8_t* record);
  // Discard every buffer (`force`) or only the engine-allocated ones.
  void FreeAllBlobs(bool force);
  // Free every open blob of `record` that is not dirty or was engine-allocated.
  void CancelAllBlobs(uint8_t* record);
  // Open every blob field of `record` in mode 2 (engine-allocated) and
  // truncate it to empty.
  void DeleteAllBlobs(uint8_t* record);
  // Copy every blob field's reference (block number and signature) from
  // `source` to `target`.
  void CopyBlobBlocks(const uint8_t* source, uint8_t* target) const;
  // Every dirty buffer of `record` (mode other than 3) gets the next
  // signature, stored in the record.
  void UpdateBlobSignatures(uint8_t* record);
  // Algorithm: write back the dirty blobs of `record` (a record being posted).
  //  1. All dirty buffers (mode other than 3) must belong to one record slot,
  //     else 8963. Each gets the next signature, stored in the record.
  //  2. Empty value: a first block, if any, gets TotalLength 0 and the new
  //     signature; nothing else changes and no block is released.
  //  3. Non-empty value: compressed first when the field's Compression is set.
  //     The first block is reused or allocated; it gets the Signature and
  //     TotalLength. The value is copied in pieces of min(payload, remaining),
  //     one per block (Length = piece), following NextNumber (outside 1 ...
  //     blocks: 8963) or allocating a block when it is 0; links PrevNumber /
  //     NextNumber; later blocks get Signature 0 and TotalLength 0. Blocks of
  //     an older, longer chain beyond the new end stay as they are.
  //  4. Each buffer's first block number, signature and null flag go into
  //     the record; the buffers are clean afterwards.
  // Returns whether anything was written.
  bool WriteBackDirtyBlobs(uint8_t* record);
  // Write each open buffer's first block number, signature and null flag into
  // `record` in place of the handle. With `reuseFrom` (the image of the slot
  // being reused), a buffer without a chain first takes that image's block
  // number and signature, so the slot's chain is reused.
  void UpdateBlobBlocks(uint8_t* record, const uint8_t* reuseFrom = nullptr);

  // The open buffer a field of `record` refers to, or null.
  TBlobBuffer* FindBuffer(int32_t fieldNum, const uint8_t* record) const;
  int32_t OpenCount() const noexcept { return static_cast<int32_t>(FBuffers.size()); }
  TBlobTable& Table() const noexcept { return *FTable; }

  // The stored chains that copy-on-write values replaced. They are released
  // (put on the free chain) only after the record that now names the new
  // chains has been written, so that no crash leaves a record naming free
  // blocks.
  bool HasReplacedChains() const noexcept { return !FReplacedChains.empty(); }
  void ReleaseReplacedChains();

 private:
  const TFieldDefinition& BlobField(int32_t fieldNum) const;
  TBlobBuffer& RequireBuffer(int32_t fieldNum, const uint8_t* record) const;
  TBlobBuffer& RequireWritable(int32_t fieldNum, const uint8_t* record) const;
  void ReadValue(TBlobBuffer& buffer, uint8_t* record, TBlobReadScope& scope);
  bool ReadChain(TBlobBuffer& buffer);  // false: signature mismatch, or the table changed meanwhile
  void WriteValue(TBlobBuffer& buffer);
  void Discard(TBlobBuffer* buffer, uint8_t* record);

  TBlobTable* FTable;
  TReadAheadHint* FCursor;
  std::vector<std::unique_ptr<TBlobBuffer>> FBuffers;
  int32_t FLastHandle = 0;
  std::vector<int32_t> FReplacedChains;
};

}  // namespace qdb
