// Buffered files (level 3): a file made of a fixed header followed by
// equal-sized blocks, read and written through an LRU cache of TBuffer objects.
// TDataFile/TRecord, TIndexFile/TPage and
// TBlobFile/TBlock derive from TBufferedFile/TBuffer.
//
// FILE GEOMETRY
//   offset 0                       512-byte header image (FHeader); UpdateStamp
//                                  is the Int32 at offset 0; the rest of the
//                                  layout belongs to the subclass
//   512 ... HeaderSize()-1         kind-specific definition areas (subclass)
//   HeaderSize() + (n-1)*BlockSize()   block n (n >= 1), BlockSize() bytes on disk
//   Blocks in the file = ending counter - 1, the ending counter being the Int32
//   at params.EndingCounterOffset of the header. Where the ending counter and
//   the IsDirty byte lie is the kind's header layout; the kind says so in its
//   parameters.
//
// WHAT A SUBCLASS PROVIDES
//   * constructor: its TBufferedFileParams, filled from the constants of its
//     own header (header offsets, header encryption, probe count, growth
//     step, per-buffer overhead, cache budget, read-ahead reserve, record
//     limit, corrupt error code): TDataFile, TIndexFile and TBlobFile each
//     have a static CacheParams();
//   * HeaderSize(), BlockSize() and ImageSize() (pure virtual / virtual). They
//     must be valid when AfterOpen() / InitializeNewHeader() return, because
//     InitializeBuffers() then sizes the cache from them; a subclass that
//     learns its geometry later (e.g. from the data file) calls
//     InitializeBuffers() again once it knows it;
//   * NewBuffer(): its TBuffer kind (TRecord/TPage/TBlock) whose Decode/Encode
//     translate the on-disk block (BlockSize bytes, already decrypted) to the
//     in-memory image (ImageSize bytes) and back; the plain TBuffer copies;
//   * optional hooks: ProposeReadAheadCount (default 1), AfterHeaderRead,
//     BeforeHeaderWrite (e.g. the data file's LastUpdated), InitializeNewHeader,
//     AfterOpen (version/signature checks, definition areas), CheckHeader,
//     RepairHeader, ComputeCapacity / ComputeReadAheadReserve
//     (defaults follow the parameters of the kind).
//
// BUFFER PROTOCOL
//   TBuffer* b;
//   if (!file.GetBuffer(cursor, defPos, b, direction, readAhead, n)) restart;
//   ... read b->Data() / change it and call b->SetDirty() ...
//   file.PutBuffer(b);          // unpin; queue for writing when dirty
//   file.FlushBuffers();        // table flush writes the queue
//   file.WriteHeader(false);    // and the header when dirty
//   GetBuffer pins (use count + 1); every GetBuffer needs one PutBuffer.
//   A read that comes back short raises 9217 unless the table is exclusive,
//   or in a transaction that has written, or every block the read did not
//   cover is cached anyway (an appended block not flushed yet); uncovered
//   blocks that are not cached are then zero-filled.
//   GetBuffer(n) for n = blocks + 1 appends a zero-filled block (dirty) and
//   increments the ending counter; n = 0, n < 0 or n > blocks + 1 raises the
//   kind's corrupt error (params.CorruptError). Appending past the limits
//   raises 9479.
//
// WHEN BLOCKS ARE WRITTEN
//   A shared file writes its dirty blocks at the table's flush (the write
//   list, in release order) and recycles only clean buffers, growing when
//   none is free. An exclusive file keeps its dirty blocks until the table's
//   flush, which writes every one in block order; when it needs a buffer and
//   holds no clean one, it writes a batch of its least recently used dirty
//   buffers first (ExclusiveVictim in the .cc), never inside a transaction.
//   Nobody else reads an exclusive table's files meanwhile, and a block
//   written early is read back as written, so every flush and close leaves
//   the same bytes whatever the cache's size. An exclusive file's limit is
//   its part of a budget shared with the table's other files (TCacheShare).
//
// OWNER
//   A buffered file belongs to a table (TDataTable) through the
//   small interface TBufferedFileOwner. It may be null (tools, tests): the file
//   then counts as not encrypted, shared unless opened exclusively, and uses
//   its file name in error messages.
//
// Not thread-safe: one table object is used by the cursors of one session at
// a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cache/block_map.h"
#include "engine/cache/cache_share.h"
#include "engine/cache/image_pool.h"
#include "engine/cache/memory_arena.h"
#include "engine/core/engine_settings.h"
#include "engine/file/engine_file.h"

namespace qdb {

class TDataPassword;  // data_password.h
class TBufferedFile;

// What a scan tells the cache about the blocks it wants next: the cursor of a
// scan passes itself down to the block reads as this hint, and a file kind
// asks it how far to read ahead.
class TReadAheadHint {
 public:
  virtual ~TReadAheadHint() = default;
  // How many blocks, `number` included, to read in one go in `direction`
  // (1 forward, 2 backward); at most `reserve`, at least 1.
  virtual int32_t ProposeReadAhead(int32_t number, int32_t direction, int32_t reserve) const = 0;
  // Whether the scan visits the blocks out of their order in the file (an
  // index-order scan of the records): a block it reads on its own is
  // followed by reads of its neighbours later on, not next.
  virtual bool ScansOutOfOrder() const { return false; }
};

// What a buffered file needs from the table that owns it (TDataTable).
class TBufferedFileOwner {
 public:
  virtual ~TBufferedFileOwner() = default;
  // Name used in the corrupt / table-full errors.
  virtual std::string TableName() const = 0;
  // The table was opened exclusively (cache keeps dirty blocks, writing the
  // least recently used early when it needs a buffer, flush rebuilds the
  // write list in block order, short reads accepted).
  virtual bool IsExclusive() const = 0;
  // Read-only table (no change-detection lock on a miss).
  virtual bool IsReadOnly() const = 0;
  virtual bool InTransaction() const = 0;
  // Inside a transaction: something has been written (short reads accepted).
  virtual bool HasWrittenInTransaction() const = 0;
  // Called after a header write ("mark the table as written to").
  virtual void SetWrittenTo() = 0;
  // Blocks (and index/blob headers) are encrypted with Password().
  virtual bool Encrypted() const = 0;
  virtual const TDataPassword* Password() const = 0;
  // Session setting StrictChangeDetection.
  virtual bool StrictChangeDetection() const = 0;
  // On a cache miss: take the table read lock with change detection for
  // `cursor` (may be null). Returns true when the table had changed, in which
  // case every buffer of the table's files has been dropped.
  virtual bool ReadLockForChangeDetection(TReadAheadHint* cursor) = 0;
};

// What a kind of buffered file tells the cache about itself. The cache knows
// no kind: each kind fills these from its own header's constants when it
// constructs its file (TDataFile::CacheParams() and its siblings, which say
// the values of each kind).
struct TBufferedFileParams {
  // Header offsets of the Int32 ending counter (blocks in the file + 1) and
  // of the IsDirty byte, in the kind's 512-byte header.
  int32_t EndingCounterOffset = 0;
  int32_t HeaderDirtyOffset = 0;
  // The header is enciphered on disk when the table is encrypted.
  bool EncryptHeader = false;
  int32_t ProbeCount = 1;      // MRU entries probed before the block map
  int32_t GrowthStep = 1;      // capacity growth when no buffer can be reused
  // Capacity = the engine's budget of the kind (Cache.*BudgetSize bytes, at
  // most Cache.*BudgetCount buffers) / (ImageSize() + BufferOverhead), at
  // least 1. A null budget member: one buffer.
  int32_t TCacheBudgets::*BudgetSize = nullptr;
  int32_t TCacheBudgets::*BudgetCount = nullptr;
  int32_t BufferOverhead = 0;
  // Buffers kept free for read-ahead: capacity / ReadAheadDivisor, at least
  // 1; 0 keeps one.
  int32_t ReadAheadDivisor = 0;
  // The blocks are record slots: an append also keeps the block count within
  // the engine's MaximumNumRecords.
  bool BlocksAreRecords = false;
  // Raised for a bad block number or a pinned buffer in the write list.
  uint16_t CorruptError = 0;
};

// One cached block. The image (Data(), Size() = the file's ImageSize()) is what
// callers read and change; Decode/Encode translate the on-disk form.
class TBuffer {
 public:
  TBuffer(TBufferedFile& file, int32_t imageSize);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // A file makes its buffers on its memory arena (new (file.MemoryArena())
  // T(...)), a cache of many small blocks then costs no heap allocation per
  // block; a plain new takes the heap. Either way `delete` finds its way back.
  static void* operator new(size_t size);
  static void* operator new(size_t size, TMemoryArena& arena);
  static void operator delete(void* memory, size_t size) noexcept;
  static void operator delete(void* memory, TMemoryArena& arena) noexcept;  // a constructor threw

  // Re-initialise for a new block: zero-fill the image and any decoded
  // header fields. Called for appended blocks and for recycled victims.
  virtual void Initialize();
  // `disk` holds BufferedFile().BlockSize() bytes, already decrypted. The
  // plain form copies Size() bytes.
  virtual void Decode(const uint8_t* disk);
  // Write BlockSize() bytes of on-disk form into `disk` (encrypted afterwards
  // by the file when the table is encrypted). The plain form copies Size()
  // bytes and zero-fills the rest.
  virtual void Encode(uint8_t* disk) const;

  int32_t Number() const noexcept { return FNumber; }
  uint8_t* Data() noexcept { return FBuffer; }
  const uint8_t* Data() const noexcept { return FBuffer; }
  int32_t Size() const noexcept { return FSize; }
  int32_t UseCount() const noexcept { return FUseCount; }
  bool IsDirty() const noexcept { return FIsDirty; }
  void SetDirty(bool dirty = true) noexcept { FIsDirty = dirty; }
  bool WriteFlag() const noexcept { return FWriteFlag; }
  bool ReadFlag() const noexcept { return FReadFlag; }
  TBufferedFile& BufferedFile() const noexcept { return *FBufferedFile; }

 protected:
  friend class TBufferedFile;
  TBufferedFile* FBufferedFile;
  TImagePool* FImageSource;    // the pool the image came from
  bool FPooledImage = false;   // cut from a slab of it
  int32_t FNumber = 0;
  uint8_t* FBuffer = nullptr;  // the image
  int32_t FSize = 0;
  int32_t FUseCount = 0;
  bool FIsDirty = false;
  bool FWriteFlag = false;  // queued in FWriteBuffers
  bool FReadFlag = false;   // written while a read-ahead image of its area is pending
  bool FDetached = false;   // dropped from the cache while pinned
  size_t FPoolIndex = 0;           // position in the file's FBuffers
  TBuffer* FPrevBuffer = nullptr;  // MRU chain (towards most recently used)
  TBuffer* FNextBuffer = nullptr;  // MRU chain (towards least recently used)
};

class TBufferedFile : public TEngineFile {
 public:
  static constexpr int32_t kHeaderSize = 512;
  // The largest single write of neighbouring dirty blocks (FlushBuffers).
  static constexpr int64_t kMaxWriteRunBytes = 1024 * 1024;

  TBufferedFile(TDataEngine& engine, TBufferedFileOwner* owner, const TBufferedFileParams& params);
  ~TBufferedFile() override;

  // ---- geometry (subclass) ---------------------------------------------------
  // Offset of block 1 (the 512-byte header and the kind's definition areas).
  virtual int64_t HeaderSize() const = 0;
  // Block size on disk.
  virtual int32_t BlockSize() const = 0;
  // In-memory image size (the block less what the kind's buffer decodes apart).
  virtual int32_t ImageSize() const { return BlockSize(); }

  // ---- open / create / close --------------------------------------------------
  // Open: TEngineFile::OpenFile, ReadHeader, AfterOpen(), InitializeBuffers.
  // A failure closes the file again and rethrows.
  void OpenFile(const std::string& fileName, const TFileOptions& options = {}) override;
  // Create: TEngineFile::CreateFile, zero header image, InitializeNewHeader(),
  // InitializeBuffers. Nothing is written: the subclass writes its header and
  // definition areas (WriteHeader(true)).
  void CreateFile(const std::string& fileName, const TFileOptions& options = {}) override;
  // Frees the cache first (without writing), then closes.
  void CloseFile() override;

  // ---- cache --------------------------------------------------------------------
  // Zero the counters, size the cache (ComputeCapacity) and set the read-ahead
  // reserve (ComputeReadAheadReserve).
  void InitializeBuffers();
  // Pins and returns block `number` in `buffer`. Returns false
  // (buffer = null) only when the change-detection read lock taken on a miss
  // found the table changed; the caller restarts its operation. `direction`
  // 2 = backward (read-ahead span ends at `number`), anything else forward.
  bool GetBuffer(TReadAheadHint* cursor, int32_t definitionPos, TBuffer*& buffer, int32_t direction,
                 bool wantReadAhead, int32_t number);
  // Convenience: no cursor, no read-ahead; never returns null.
  TBuffer* GetBuffer(int32_t number);
  // Unpin; a dirty buffer not yet queued joins FWriteBuffers (release order).
  void PutBuffer(TBuffer* buffer);
  // Returns whether anything was written.
  bool FlushBuffers();
  // For a file that ends with a forced flush (a fresh copy written once):
  // after every `bytes` of block writes the system is asked to start writing
  // them back (StartFlush), so the device works while the copy goes on and
  // the final flush waits only for the tail. 0 (the default) never asks.
  void SetWritebackSpan(int64_t bytes) noexcept { FWritebackSpan = bytes; }
  // Writes `count` block images after the last block of the file at once,
  // past the cache, as that many appends through GetBuffer and a flush of
  // their buffers would: the same size checks (none is written when one
  // fails), the ending counter raised, each block enciphered in place when
  // the file is. For a file filled in order (a fresh copy) whose appended
  // blocks are not met again through the cache.
  void AppendBlocks(uint8_t* images, int32_t count);
  // Raise 9479 when the file cannot take `count` more blocks (record slots:
  // blocks used <= MaximumNumRecords; all: file size after the append <=
  // MaximumFileSize); what an append through GetBuffer checks.
  void CheckAppendRoom(int32_t count);
  // Drop every buffer without writing. A pinned buffer leaves the cache at
  // once but stays alive, detached, until its last PutBuffer, so that an
  // operation interrupted by change detection can still unwind.
  void FreeBuffers();
  // Shrink the cache to `capacity` (< 0: the normal capacity from
  // ComputeCapacity), dropping clean unpinned buffers from the LRU end. A
  // capacity given here (a maintenance pass that narrows or widens a cache
  // for its run) is kept to: the file then takes no part in its table's
  // shared budget until the normal capacity is back.
  void AdjustBuffers(int32_t capacity = -1);
  bool CapacityGiven() const noexcept { return FCapacityGiven; }
  // Header size + blocks x block size.
  int64_t GetFileSize() const;
  // Truncate the file to HeaderSize() and drop the cache (the subclass resets
  // its header counters).
  void ClearHeader();

  // ---- header -------------------------------------------------
  uint8_t* Header() noexcept { return FHeader; }
  const uint8_t* Header() const noexcept { return FHeader; }
  int32_t UpdateStamp() const;
  void SetUpdateStamp(int32_t stamp);
  int32_t EndingCounter() const;          // Int32 at params.EndingCounterOffset
  void SetEndingCounter(int32_t value);
  int32_t BlocksInFile() const { return EndingCounter() - 1; }
  bool HeaderIsDirty() const;             // byte at params.HeaderDirtyOffset
  void SetHeaderDirty(bool dirty);
  // Read the 512-byte header from offset 0 (decrypted when EncryptHeader and
  // the table is encrypted), clear the in-memory IsDirty (the disk keeps the
  // value it was written with), then AfterHeaderRead().
  void ReadHeader();
  // When forced or dirty: UpdateStamp + 1, BeforeHeaderWrite(), write 512
  // bytes at 0 under the file section (encrypted copy for index/blob), owner's
  // SetWrittenTo(), clear IsDirty. Returns whether it wrote.
  bool WriteHeader(bool force);
  // UpdateStamp + 1 and IsDirty, without writing.
  void UpdateHeaderStamp();
  // Re-read the header; true when UpdateStamp differs from the held one.
  // IsDirty is cleared.
  bool CheckForChanges();
  // Header check and repair hooks (default: nothing to check / nothing repaired).
  virtual void CheckHeader() {}
  virtual bool RepairHeader() { return false; }

  // ---- state and statistics ------------------------------------------------------
  TBufferedFileOwner* Owner() const noexcept { return FDataTable; }
  void SetOwner(TBufferedFileOwner* owner) noexcept { FDataTable = owner; }
  const TBufferedFileParams& Params() const noexcept { return FParams; }
  // Exclusive mode keeps every block in memory (no victims).
  void SetBufferAll(bool all) noexcept { FBufferAll = all; }
  // The budget this file shares with the other files of its table (null:
  // its own capacity alone). See TCacheShare.
  void SetCacheShare(TCacheShare* share) noexcept { FCacheShare = share; }
  // The buffers the cache may hold before it recycles: the capacity, or in
  // an exclusive table the file's part of the shared budget.
  int64_t CacheLimit() const noexcept { return FCacheShare != nullptr ? FCacheShare->Limit(*this) : FCapacity; }
  // Write-backs of an exclusive cache that needed a buffer and held no clean
  // one (each writes a batch of its least recently used dirty buffers).
  int64_t WriteBacks() const noexcept { return FWriteBacks; }
  bool BufferAll() const noexcept { return FBufferAll; }
  int32_t Capacity() const noexcept { return FCapacity; }
  int32_t ReadAheadReserve() const noexcept { return FReadAheadBuffers; }
  int32_t BufferCount() const noexcept { return static_cast<int32_t>(FBuffers.size()); }
  int32_t WriteBufferCount() const noexcept { return static_cast<int32_t>(FWriteBuffers.size()); }
  int64_t CacheHits() const noexcept { return FCacheHits; }
  int64_t CacheMisses() const noexcept { return FCacheMisses; }
  int64_t Reads() const noexcept { return FReads; }     // OS reads of blocks
  // Memory for the buffer objects and what a kind of buffer holds beside its
  // image (the unpacked entries of an index page); outlives every buffer of
  // the file.
  TMemoryArena& MemoryArena() noexcept { return FMemoryArena; }
  int64_t Writes() const noexcept { return FWrites; }   // OS writes of block runs
  int64_t TotalReads() const noexcept { return FTotalReads; }  // bytes
  // The cached buffer of block `number`, or null (no pin, no MRU move).
  TBuffer* FindBuffer(int32_t number) const;
  // Most recently used first (tests).
  std::vector<int32_t> MruOrder() const;

  // Name used in this file's errors: the owner's TableName(), else FileName().
  std::string TableName() const;
  bool IsExclusiveMode() const;  // owner's IsExclusive(), else Exclusive()
  bool IsEncrypted() const;      // owner's Encrypted() with a password
  [[noreturn]] void RaiseCorrupt() const;             // params.CorruptError
  [[noreturn]] void RaiseTableError(uint16_t code) const;
  // Encrypt / decrypt with the owner's password (no-op when not encrypted).
  void EncryptData(uint8_t* data, int64_t length) const;
  void DecryptData(uint8_t* data, int64_t length) const;

 protected:
  // ---- hooks --------------------------------------------------------------------
  virtual std::unique_ptr<TBuffer> NewBuffer();
  // A buffer of kind T (constructed from the file and ImageSize()) on the
  // file's memory arena: what NewBuffer returns.
  template <class T>
  std::unique_ptr<TBuffer> MakeBuffer() {
    return std::unique_ptr<TBuffer>(new (FMemoryArena) T(*this, ImageSize()));
  }
  // Read-ahead proposal for block `number` (data: wanted-record bitmap walk;
  // index: keys of the current page; blob: remaining blocks). The result is
  // capped at blocks + 1 - number and at the capacity. Default 1.
  virtual int32_t ProposeReadAheadCount(TReadAheadHint* cursor, int32_t definitionPos, int32_t direction,
                                        int32_t number);
  // For a block whose read-ahead proposal is the block alone: the size of
  // the aligned group of blocks (1 + k*size ... (k+1)*size) that holds it and
  // is read in the same call, for a scan that will come back to the
  // neighbours while they are still cached. `wantReadAhead`: the caller asked
  // for read-ahead. Default 1: the block alone.
  virtual int32_t ProposeReadGroup(TReadAheadHint* cursor, int32_t number, bool wantReadAhead);
  // The group of `groupBytes` bytes when the file is open exclusively and
  // the cache holds the whole file with a group to spare (a group read then
  // never pushes out a block that will be wanted again), else 1. A shared
  // file reads a block alone: a miss is where changes by others are noticed.
  int32_t WholeFileReadGroup(int32_t groupBytes) const;
  virtual void AfterHeaderRead() {}
  virtual void BeforeHeaderWrite() {}
  virtual void InitializeNewHeader() {}
  virtual void AfterOpen() {}
  // The kind's budget / (ImageSize + BufferOverhead), <= its count, >= 1.
  virtual int32_t ComputeCapacity() const;
  // capacity / ReadAheadDivisor, >= 1; 1 without a divisor.
  virtual int32_t ComputeReadAheadReserve(int32_t capacity) const;

  uint8_t FHeader[kHeaderSize] = {};

 private:
  // `initialize` false: the caller decodes a whole block into it at once.
  friend class TBuffer;  // images from FImagePool
  std::unique_ptr<TBuffer> ObtainBuffer(bool initialize = true);
  TBuffer* FindVictim() const;
  // The buffer an exclusive cache at its limit recycles (see the .cc).
  TBuffer* ExclusiveVictim(int64_t limit, bool mayWrite);
  // A clean, unpinned, unqueued buffer among the few least recently used,
  // other than `keep`, or null.
  TBuffer* CleanNearTail(const TBuffer* keep) const;
  // Take `victim` out of the cache for a new block.
  std::unique_ptr<TBuffer> Recycle(TBuffer* victim, bool initialize);
  // Write the buffers of `list` (in block order) in runs of neighbours and
  // mark them clean; a pinned one raises the kind's corrupt error.
  bool WriteRuns(const std::vector<TBuffer*>& list);
  void AddBuffer(std::unique_ptr<TBuffer> buffer);
  std::unique_ptr<TBuffer> RemoveBuffer(int32_t number);
  void MruUnlink(TBuffer* b);
  void MruPushFront(TBuffer* b);
  void ReadBlocks(TReadAheadHint* cursor, int32_t definitionPos, int32_t direction, bool wantReadAhead,
                  int32_t number);
  bool AcceptShortRead() const;
  void ReadHeaderImage(uint8_t* out);
  // One write of `bytes` of block images (encoded, enciphered) from block
  // `first` on, under the file section, counted for the write-back hint.
  void WriteBlockRun(int32_t first, const uint8_t* disk, int64_t bytes);
  // StartFlush once SetWritebackSpan's bytes were written since the last.
  void HintWriteback() noexcept;

  TBufferedFileOwner* FDataTable;
  TBufferedFileParams FParams;
  // Before the buffer lists: the images and the arena outlive every buffer.
  TImagePool FImagePool;
  TMemoryArena FMemoryArena;
  // The cached buffers, in no order (the list and the scratch spans below
  // reach megabytes with a large cache: large-memory units).
  std::vector<std::unique_ptr<TBuffer>, TChunkAllocator<std::unique_ptr<TBuffer>>> FBuffers;
  TBlockMap FBlockMap;                             // block number -> buffer of FBuffers
  std::vector<TBuffer*> FWriteBuffers;             // release order
  std::vector<std::pair<int32_t, TBuffer*>> FFlushOrder;  // scratch of an exclusive flush
  std::vector<TBuffer*> FWriteBack;                // scratch of an exclusive write-back
  TCacheShare* FCacheShare = nullptr;
  int64_t FWriteBacks = 0;
  std::vector<std::unique_ptr<TBuffer>> FDetachedBuffers;  // dropped while pinned
  TBuffer* FFirstBuffer = nullptr;                 // MRU
  TBuffer* FLastBuffer = nullptr;                  // LRU
  int32_t FCapacity = 1;
  int32_t FReadAheadBuffers = 1;
  bool FCapacityGiven = false;  // AdjustBuffers was given a capacity
  bool FBufferAll = false;
  int64_t FCacheHits = 0, FCacheMisses = 0, FReads = 0, FWrites = 0, FTotalReads = 0;
  std::vector<uint8_t, TChunkAllocator<uint8_t>> FReadBuffer;   // scratch read span
  std::vector<uint8_t, TChunkAllocator<uint8_t>> FWriteBuffer;  // scratch write run
  int64_t FReadFilePos = 0;           // pending read-ahead window
  int64_t FReadSize = 0;
  bool FReadFlagsSet = false;         // a flush set FReadFlag inside the window
  int64_t FWritebackSpan = 0;         // SetWritebackSpan
  int64_t FWrittenSinceHint = 0;      // block bytes written since the last StartFlush
};

}  // namespace qdb
