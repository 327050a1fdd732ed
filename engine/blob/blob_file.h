// TBlobFile: the table's blob file (".blb"), a buffered file of fixed-size
// blocks (TBlock) that hold the values of blob fields as chains.
//
// File layout:
//
//   OFFSET SIZE                                   MEANING
//        0 512                                    TBlobHeader (encrypted as one buffer)
//      512 BlobBlockSize * (NextEndingBlock - 1)  blocks 1, 2, 3 ... (each encrypted by itself)
//
// TBlobHeader (512 bytes):
//
//   OFFSET SIZE MEANING
//        0    4 UpdateStamp      Int32, incremented on every header write
//        4    4 EmptySpace1      zero
//        8    1 VersionNum       6
//        9   16 FileSignature    MD5 digest of the engine signature
//       25    4 NextFreeBlock    Int32, first block of the free chain, 0 = none
//       29    4 NextEndingBlock  Int32, blocks in the file + 1
//       33    1 IsDirty          in-memory change flag
//       34  478 EmptySpace       zero
//
// Block (BlobBlockSize bytes) = TBlockHeader (18 bytes) + payload:
//
//   OFFSET SIZE MEANING
//        0    4 PrevNumber   Int32, previous block of the chain, 0 in the first block
//        4    4 NextNumber   Int32, next block, 0 = none; in a free block: next free block
//        8    2 Length       UInt16, payload bytes used in this block
//       10    4 Signature    Int32, first block: the blob's signature; others 0
//       14    4 TotalLength  Int32, first block: stored (compressed) length; others 0
//       18    . payload
//
// Blob reference in a record (after the field's null flag, DataSize 8):
//   bytes 0-3 first block number (0 = no chain yet; negative = the negated
//   handle of a blob a cursor holds in memory, never stored), bytes 4-7 the
//   blob signature. The null flag is 1 when the blob holds at least one byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cache/buffered_file.h"

namespace qdb {

constexpr size_t kBlobHeaderSize = 512;
constexpr uint8_t kBlobFileVersion = 6;
constexpr size_t kBlobHdrVersionNumOffset = 8;
constexpr size_t kBlobHdrFileSignatureOffset = 9;
constexpr size_t kBlobHdrNextFreeBlockOffset = 25;
constexpr size_t kBlobHdrNextEndingBlockOffset = 29;
constexpr size_t kBlobHdrIsDirtyOffset = 33;

constexpr int32_t kBlockHeaderSize = 18;
constexpr size_t kBlockPrevNumberOffset = 0;
constexpr size_t kBlockNextNumberOffset = 4;
constexpr size_t kBlockLengthOffset = 8;
constexpr size_t kBlockSignatureOffset = 10;
constexpr size_t kBlockTotalLengthOffset = 14;

// The reference stored after a blob field's null flag.
constexpr size_t kBlobReferenceBlockOffset = 0;
constexpr size_t kBlobReferenceSignatureOffset = 4;

// The decoded 18-byte block header.
struct TBlockHeader {
  int32_t PrevNumber = 0;
  int32_t NextNumber = 0;
  uint16_t Length = 0;
  int32_t Signature = 0;
  int32_t TotalLength = 0;
};
void EncodeBlockHeader(const TBlockHeader& header, uint8_t* out18) noexcept;
TBlockHeader DecodeBlockHeader(const uint8_t* in18) noexcept;

// One cached blob block: the header fields decoded, the payload as the image
// (BlobBlockSize - 18 bytes).
class TBlock : public TBuffer {
 public:
  using TBuffer::TBuffer;

  void Initialize() override;
  void Decode(const uint8_t* disk) override;
  void Encode(uint8_t* disk) const override;

  int32_t PrevNumber() const noexcept { return FHeader.PrevNumber; }
  int32_t NextNumber() const noexcept { return FHeader.NextNumber; }
  uint16_t Length() const noexcept { return FHeader.Length; }
  int32_t Signature() const noexcept { return FHeader.Signature; }
  int32_t TotalLength() const noexcept { return FHeader.TotalLength; }
  void SetPrevNumber(int32_t v) noexcept { FHeader.PrevNumber = v, SetDirty(); }
  void SetNextNumber(int32_t v) noexcept { FHeader.NextNumber = v, SetDirty(); }
  void SetLength(uint16_t v) noexcept { FHeader.Length = v, SetDirty(); }
  void SetSignature(int32_t v) noexcept { FHeader.Signature = v, SetDirty(); }
  void SetTotalLength(int32_t v) noexcept { FHeader.TotalLength = v, SetDirty(); }

  // Payload access; a range beyond the payload raises 10029.
  void GetBlockData(int32_t offset, int32_t length, void* dest) const;
  // Copies and sets Length = offset + length.
  void PutBlockData(int32_t offset, int32_t length, const void* source);
  // Length = offset; the payload from there on is zero-filled.
  void TruncateBlockData(int32_t offset);

 private:
  void CheckRange(int32_t offset, int32_t length) const;
  TBlockHeader FHeader;
};

class TBlobFile : public TBufferedFile {
 public:
  TBlobFile(TDataEngine& engine, TBufferedFileOwner* owner);

  // What the cache is told about a blob file: the ending counter
  // NextEndingBlock and IsDirty at their header offsets (above), a header
  // enciphered when the table is; 4 MRU entries probed, capacity growth by
  // 32, the budget Cache.MaxBlobBufferSize / MaxBlobBufferCount at
  // BlobBlockSize - 18 + 64 bytes a buffer, one buffer kept for read-ahead,
  // 8963 for a corrupt buffer.
  static TBufferedFileParams CacheParams();

  // The block size comes from the data file header; set it before open/create.
  void SetBlobBlockSize(int32_t size) noexcept { FBlobBlockSize = size; }
  // A repairing open: the file is the table's blob file by its name, and
  // damage to its header (version, signature, counters) is the header
  // check's to report and mend.
  void SetTolerateDamagedHeader(bool tolerate) noexcept { FTolerateHeader = tolerate; }
  int64_t HeaderSize() const override { return static_cast<int64_t>(kBlobHeaderSize); }
  int32_t BlockSize() const override { return FBlobBlockSize; }
  int32_t ImageSize() const override { return FBlobBlockSize - kBlockHeaderSize; }
  int32_t PayloadSize() const noexcept { return FBlobBlockSize - kBlockHeaderSize; }

  int32_t NextFreeBlock() const;
  int32_t NextEndingBlock() const { return EndingCounter(); }
  // NextFreeBlock when non-zero, else NextEndingBlock.
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t number);

  TBlock* GetBlock(int32_t number) { return static_cast<TBlock*>(GetBuffer(number)); }
  void PutBlock(TBlock* block) { PutBuffer(block); }
  // Algorithm: allocate a block.
  //  1. Take NextFreeBlock when non-zero, else NextEndingBlock (appending a
  //     zero-filled block).
  //  2. NextFreeBlock = the taken block's NextNumber.
  //  3. Re-initialise the block (zero header and payload), dirty.
  // Returns the pinned block.
  TBlock* AllocateBlock();
  // Algorithm: put the chain that starts at block `first` on the free chain.
  //  1. Walk the chain to its last block (a next number outside the file or
  //     already met ends it).
  //  2. The last block's NextNumber = NextFreeBlock; NextFreeBlock = `first`.
  // No other byte of the chain changes, so the chain still reads whole until
  // its blocks are allocated again: a record that still names it on disk
  // (a crash before the record was written) keeps its value.
  void ReleaseChain(int32_t first);

  // UpdateStamp 0, NextEndingBlock 1, NextFreeBlock 0, file truncated to 512 bytes.
  void ClearHeader();
  // NextFreeBlock must be 0 when the file has no blocks, else within
  // 0 ... blocks; otherwise 8961.
  void CheckHeader() override;

 protected:
  std::unique_ptr<TBuffer> NewBuffer() override;
  void InitializeNewHeader() override;
  // VersionNum 6 (below 7: 12035, else 12036) and the signature (12036);
  // a repairing open checks neither (the header check does).
  void AfterOpen() override;
  // Blob reads propose the blocks the value still needs (SetReadAheadHint).
  int32_t ProposeReadAheadCount(TReadAheadHint* cursor, int32_t definitionPos, int32_t direction,
                                int32_t number) override;
  // The first block of a chain (whose length is not known yet) brings its
  // aligned group of 32 KB, or of a quarter of the cache when that is less,
  // when the file is open exclusively: the chains of neighbouring records
  // lie next to each other.
  int32_t ProposeReadGroup(TReadAheadHint* cursor, int32_t number, bool wantReadAhead) override;

 public:
  // Blocks the current blob read still needs, proposed for read-ahead.
  void SetReadAheadHint(int32_t blocks) noexcept { FReadAheadHint = blocks < 1 ? 1 : blocks; }

 private:
  int32_t FBlobBlockSize = 512;
  int32_t FReadAheadHint = 1;
  bool FTolerateHeader = false;
};

}  // namespace qdb
