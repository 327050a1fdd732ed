#include "engine/blob/blob_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/coding.h"

namespace qdb {

// Fields are stored one by one because the disk layout is packed: Signature sits at offset 10,
// where the struct in memory would normally have padding.
void EncodeBlockHeader(const TBlockHeader& h, uint8_t* out) noexcept {
  PutInt32LE(out + kBlockPrevNumberOffset, h.PrevNumber);
  PutInt32LE(out + kBlockNextNumberOffset, h.NextNumber);
  PutUInt16LE(out + kBlockLengthOffset, h.Length);
  PutInt32LE(out + kBlockSignatureOffset, h.Signature);
  PutInt32LE(out + kBlockTotalLengthOffset, h.TotalLength);
}

TBlockHeader DecodeBlockHeader(const uint8_t* in) noexcept {
  TBlockHeader h;
  h.PrevNumber = GetInt32LE(in + kBlockPrevNumberOffset);
  h.NextNumber = GetInt32LE(in + kBlockNextNumberOffset);
  h.Length = GetUInt16LE(in + kBlockLengthOffset);
  h.Signature = GetInt32LE(in + kBlockSignatureOffset);
  h.TotalLength = GetInt32LE(in + kBlockTotalLengthOffset);
  return h;
}

// ---- TBlock ------------------------------------------------------------------------

void TBlock::Initialize() {
  TBuffer::Initialize();
  // The decoded header lives outside the image, so it needs its own reset.
  FHeader = TBlockHeader{};
}

void TBlock::Decode(const uint8_t* disk) {
  FHeader = DecodeBlockHeader(disk);
  std::memcpy(Data(), disk + kBlockHeaderSize, static_cast<size_t>(Size()));
}

void TBlock::Encode(uint8_t* disk) const {
  EncodeBlockHeader(FHeader, disk);
  std::memcpy(disk + kBlockHeaderSize, Data(), static_cast<size_t>(Size()));
}

void TBlock::CheckRange(int32_t offset, int32_t length) const {
  // Subtracting instead of adding offset and length avoids integer overflow. With a 494-byte
  // payload, offset 490 and length 5 fail because 5 > 4, while offset 494 with length 0 passes.
  if (offset < 0 || length < 0 || offset > Size() || length > Size() - offset)
    BufferedFile().RaiseTableError(QDB_INVALIDBLOBLEN);
}

void TBlock::GetBlockData(int32_t offset, int32_t length, void* dest) const {
  CheckRange(offset, length);
  std::memcpy(dest, Data() + offset, static_cast<size_t>(length));
}

void TBlock::PutBlockData(int32_t offset, int32_t length, const void* source) {
  CheckRange(offset, length);
  std::memcpy(Data() + offset, source, static_cast<size_t>(length));
  // Length becomes the end of this write even if it was larger: 10 bytes at offset 0 after a
  // 400-byte write leave 10.
  FHeader.Length = static_cast<uint16_t>(offset + length);
  SetDirty();
}

void TBlock::TruncateBlockData(int32_t offset) {
  CheckRange(offset, 0);
  std::memset(Data() + offset, 0, static_cast<size_t>(Size() - offset));
  FHeader.Length = static_cast<uint16_t>(offset);
  SetDirty();
}

// ---- TBlobFile ---------------------------------------------------------------------

TBufferedFileParams TBlobFile::CacheParams() {
  return {.EndingCounterOffset = kBlobHdrNextEndingBlockOffset,
          .HeaderDirtyOffset = kBlobHdrIsDirtyOffset,
          .EncryptHeader = true,
          .ProbeCount = 4,
          .GrowthStep = 32,
          .BudgetSize = &TCacheBudgets::MaxBlobBufferSize,
          .BudgetCount = &TCacheBudgets::MaxBlobBufferCount,
          .BufferOverhead = 64,
          .ReadAheadDivisor = 0,
          .BlocksAreRecords = false,
          .CorruptError = QDB_MEMOCORRUPT};
}

TBlobFile::TBlobFile(TDataEngine& engine, TBufferedFileOwner* owner) : TBufferedFile(engine, owner, CacheParams()) {}

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() { return MakeBuffer<TBlock>(); }

void TBlobFile::InitializeNewHeader() {
  std::memset(FHeader, 0, sizeof FHeader);
  PutUInt8(FHeader + kBlobHdrVersionNumOffset, kBlobFileVersion);
  std::memcpy(FHeader + kBlobHdrFileSignatureOffset, Engine().SignatureDigest().data(), 16);
  SetEndingCounter(1);
}

void TBlobFile::AfterOpen() {
  if (FTolerateHeader) return;
  const uint8_t version = GetUInt8(FHeader + kBlobHdrVersionNumOffset);
  if (version != kBlobFileVersion) RaiseTableError(version < 7 ? QDB_OLDVERSION : QDB_BADSIGNATURE);
  TMD5Digest signature;
  std::memcpy(signature.data(), FHeader + kBlobHdrFileSignatureOffset, 16);
  // Either the engine's own digest or that of the fixed default text is accepted.
  if (signature != Engine().SignatureDigest() && signature != MD5Digest(std::string("QDB_SIG")))
    RaiseTableError(QDB_BADSIGNATURE);
}

int32_t TBlobFile::ProposeReadAheadCount(TReadAheadHint*, int32_t, int32_t, int32_t) { return FReadAheadHint; }

int32_t TBlobFile::ProposeReadGroup(TReadAheadHint*, int32_t, bool) {
  constexpr int32_t kGroupBytes = 32 * 1024;
  const int32_t blockSize = BlockSize();
  if (blockSize <= 0 || !IsExclusiveMode()) return 1;  // shared: a miss notices changes by others
  // With 512-byte blocks and a capacity of 100 this gives min(64, 25) = 25; a capacity below 4
  // still yields 1.
  return std::max(1, std::min(kGroupBytes / blockSize, Capacity() / 4));
}

int32_t TBlobFile::NextFreeBlock() const { return GetInt32LE(FHeader + kBlobHdrNextFreeBlockOffset); }

int32_t TBlobFile::GetNextFreeBlockNumber() const {
  const int32_t next = NextFreeBlock();
  return next != 0 ? next : NextEndingBlock();
}

void TBlobFile::SetNextFreeBlockNumber(int32_t number) {
  PutInt32LE(FHeader + kBlobHdrNextFreeBlockOffset, number);
  SetHeaderDirty(true);
}

TBlock* TBlobFile::AllocateBlock() {
  const int32_t number = GetNextFreeBlockNumber();
  TBlock* block = GetBlock(number);
  // The link must be read before Initialize clears it. If the head is 5 and block 5 links to 9,
  // the head becomes 9; an appended block leaves it 0.
  SetNextFreeBlockNumber(number == NextFreeBlock() ? block->NextNumber() : 0);
  block->Initialize();
  block->SetDirty();
  return block;
}

void TBlobFile::ReleaseChain(int32_t first) {
  const int32_t blocks = BlocksInFile();
  if (first < 1 || first > blocks) return;
  // Marks visited blocks so that a looping chain ends the walk; the extra element allows 1-based
  // numbers.
  std::vector<bool> met(static_cast<size_t>(blocks) + 1, false);
  TBlock* block = GetBlock(first);
  met[static_cast<size_t>(first)] = true;
  for (;;) {
    const int32_t next = block->NextNumber();
    if (next < 1 || next > blocks || met[static_cast<size_t>(next)]) break;
    met[static_cast<size_t>(next)] = true;
    PutBlock(block);
    block = GetBlock(next);
  }
  // Chain 3, 7, 4 with free head 9 becomes free chain 3, 7, 4, 9. This also overwrites a bad link
  // that stopped the walk.
  block->SetNextNumber(NextFreeBlock());
  PutBlock(block);
  SetNextFreeBlockNumber(first);
}

void TBlobFile::ClearHeader() {
  SetUpdateStamp(0);
  SetEndingCounter(1);
  PutInt32LE(FHeader + kBlobHdrNextFreeBlockOffset, 0);
  SetHeaderDirty(true);
  TBufferedFile::ClearHeader();
}

void TBlobFile::CheckHeader() {
  const int32_t blocks = BlocksInFile();
  const int32_t next = NextFreeBlock();
  // Only the head is checked, not the links behind it: with 10 blocks, 0 to 10 pass and 11 raises.
  if (blocks <= 0 ? next != 0 : (next < 0 || next > blocks)) RaiseTableError(QDB_HEADERCORRUPT);
}

}  // namespace qdb
