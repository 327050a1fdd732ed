/*
 * Holds the open BLOB values of a cursor in memory, between the record image and the block chains
 * of the blob file. Opening a value reads its chain, unpacks it and swaps the block number in the
 * record for a negated handle, through which later calls find the buffer. Edits touch only the
 * buffer and mark it dirty. WriteBackDirtyBlobs then assigns new signatures, writes the chains and
 * puts real block numbers back into the record. Chains replaced by copy-on-write are only queued
 * until ReleaseReplacedChains is called.
 */
#include "engine/blob/blob_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/blob/blob_file.h"
#include "engine/base/coding.h"

namespace qdb {
namespace {

// The byte at d.Offset is the field's flag, 0 for an empty value and 1 otherwise; the block number
// and signature follow it.
uint8_t* Reference(const TFieldDefinition& d, uint8_t* record) { return record + d.Offset + 1; }
const uint8_t* Reference(const TFieldDefinition& d, const uint8_t* record) { return record + d.Offset + 1; }
int32_t ReferenceBlock(const TFieldDefinition& d, const uint8_t* record) {
  return GetInt32LE(Reference(d, record) + kBlobReferenceBlockOffset);
}
int32_t ReferenceSignature(const TFieldDefinition& d, const uint8_t* record) {
  return GetInt32LE(Reference(d, record) + kBlobReferenceSignatureOffset);
}
void SetReference(const TFieldDefinition& d, uint8_t* record, int32_t block, int32_t signature) {
  PutInt32LE(Reference(d, record) + kBlobReferenceBlockOffset, block);
  PutInt32LE(Reference(d, record) + kBlobReferenceSignatureOffset, signature);
}

// Unpins a block on every way out.
class TBlockPin {
 public:
  TBlockPin(TBlobFile& file, TBlock* block) : FFile(file), FBlock(block) {}
  ~TBlockPin() { Release(); }
  TBlockPin(const TBlockPin&) = delete;
  TBlockPin& operator=(const TBlockPin&) = delete;
  TBlock* operator->() const { return FBlock; }
  TBlock* Get() const { return FBlock; }
  // The argument is evaluated before the call, so when moving along a chain the next block is
  // already pinned while the old one is let go.
  void Reset(TBlock* block) {
    Release();
    FBlock = block;
  }
  void Release() {
    if (FBlock != nullptr) FFile.PutBlock(FBlock);
    // Clearing the pointer keeps the destructor from unpinning the same block a second time.
    FBlock = nullptr;
  }

 private:
  TBlobFile& FFile;
  TBlock* FBlock;
};

}  // namespace

TCursorBlobs::TCursorBlobs(TBlobTable& table, TReadAheadHint* cursor) : FTable(&table), FCursor(cursor) {}

TCursorBlobs::~TCursorBlobs() = default;

const TFieldDefinition& TCursorBlobs::BlobField(int32_t fieldNum) const {
  const TFieldDefinition* d = FTable->DataFile().GetFieldDefinitionByNumber(fieldNum);
  // An unknown field number and a field of another type raise the same error; with no definition
  // to take a name from, the number itself is reported as the field name.
  if (d == nullptr || d->DataType != kFieldTypeBlob) {
    FTable->Engine().RaiseError(QDB_NOTABLOB, {}, {}, {}, FTable->TableName(),
                                d != nullptr ? d->FieldName : std::to_string(fieldNum));
  }
  return *d;
}

TBlobBuffer* TCursorBlobs::FindBuffer(int32_t fieldNum, const uint8_t* record) const {
  const TFieldDefinition* d = FTable->DataFile().GetFieldDefinitionByNumber(fieldNum);
  if (d == nullptr || d->DataType != kFieldTypeBlob) return nullptr;
  const int32_t ref = ReferenceBlock(*d, record);
  // Zero means no block and a positive number is a block in the file; only a negative value is a
  // handle, so -5 looks for the buffer with handle 5.
  if (ref >= 0) return nullptr;
  for (const auto& b : FBuffers)
    if (b->FHandle == -ref && b->FFieldDefinition->FieldNum == fieldNum) return b.get();
  return nullptr;
}

TBlobBuffer& TCursorBlobs::RequireBuffer(int32_t fieldNum, const uint8_t* record) const {
  BlobField(fieldNum);
  TBlobBuffer* b = FindBuffer(fieldNum, record);
  if (b == nullptr) FTable->Engine().RaiseTableError(QDB_INVALIDBLOBHANDLE, FTable->TableName());
  return *b;
}

TBlobBuffer& TCursorBlobs::RequireWritable(int32_t fieldNum, const uint8_t* record) const {
  TBlobBuffer& b = RequireBuffer(fieldNum, record);
  // Only read-write buffers pass, so a value opened for reading or privately cannot be changed
  // through PutBlob or TruncateBlob.
  if (b.FOpenMode != kBlobOpenReadWrite) FTable->Engine().RaiseTableError(QDB_INVALIDBLOBHANDLE, FTable->TableName());
  return b;
}

int32_t TCursorBlobs::OpenBlob(int32_t fieldNum, uint8_t* record, uint8_t mode, bool engineAllocated) {
  const TFieldDefinition& d = BlobField(fieldNum);
  const std::unique_ptr<TBlobReadScope> scope = FTable->BeginBlobRead();
  const int32_t ref = ReferenceBlock(d, record);
  // The value is already open: the buffer is shared and its use count raised, so each open needs
  // its own FreeBlob. The mode can rise from read to read-write but never drops back.
  if (ref < 0) {
    TBlobBuffer* b = FindBuffer(fieldNum, record);
    if (b == nullptr) FTable->Engine().RaiseTableError(QDB_INVALIDBLOBOFFSET, FTable->TableName());
    ++b->FUseCount;
    if (mode == kBlobOpenReadWrite && b->FOpenMode == kBlobOpenRead) b->FOpenMode = kBlobOpenReadWrite;
    return b->FSize();
  }
  if (OpenCount() >= kMaxOpenBlobs) FTable->Engine().RaiseTableError(QDB_OPENBLOBLIMIT, FTable->TableName());
  auto buffer = std::make_unique<TBlobBuffer>();
  buffer->FDataCursor = FCursor;
  buffer->FFieldDefinition = &d;
  buffer->FBlockNumber = ref;
  buffer->FSignature = ReferenceSignature(d, record);
  buffer->FRecordNumber = GetInt32LE(record + kRecordNumberOffset);
  buffer->FOpenMode = mode;
  buffer->FEngineAllocated = engineAllocated;
  buffer->FUseCount = 1;
  // Until this succeeds the buffer is not in FBuffers and the record holds no handle, so an
  // exception leaves nothing open.
  ReadValue(*buffer, record, *scope);
  if (d.Compression != 0 && !buffer->FBuffer.empty()) {
    std::vector<uint8_t> plain;
    FTable->Engine().Decompress(buffer->FBuffer.data(), buffer->FSize(), plain);
    buffer->FBuffer = std::move(plain);
  }
  // Text-indexed fields also keep the value as it was read, since edits overwrite FBuffer.
  if (FTable->IsTextIndexedField(fieldNum)) {
    buffer->FOldBuffer = buffer->FBuffer;
    buffer->FHasOldBuffer = true;
  }
  buffer->FHandle = ++FLastHandle;
  // Restarting at 0 makes the next handle 1, so a handle is never 0, which would read as "no
  // block", and its negation never overflows.
  if (FLastHandle == INT32_MAX) FLastHandle = 0;
  PutInt32LE(Reference(d, record) + kBlobReferenceBlockOffset, -buffer->FHandle);
  record[d.Offset] = buffer->FBuffer.empty() ? 0 : 1;
  const int32_t size = buffer->FSize();
  FBuffers.push_back(std::move(buffer));
  return size;
}

// Makes at most two attempts. If the first finds the record image out of date, the reference is
// refreshed from the stored record and the chain is read once more; a second mismatch is raised as
// corruption.
void TCursorBlobs::ReadValue(TBlobBuffer& buffer, uint8_t* record, TBlobReadScope& scope) {
  const TFieldDefinition& d = *buffer.FFieldDefinition;
  for (int attempt = 0;; ++attempt) {
    if (buffer.FBlockNumber == 0) {
      buffer.FBuffer.clear();
      return;
    }
    if (ReadChain(buffer)) return;
    if (attempt > 0) FTable->Engine().RaiseTableError(QDB_MEMOCORRUPT, FTable->TableName());
    // The record image is older than the blob: re-read the slot.
    scope.Redetect();
    const int32_t slot = buffer.FRecordNumber;
    TDataFile& data = FTable->DataFile();
    if (slot < 1 || slot >= data.NextEndingRecord())
      FTable->Engine().RaiseTableError(QDB_KEYORRECDELETED, FTable->TableName());
    TRecord* fresh = data.GetRecord(slot);
    const bool deleted = !IsLive(fresh->Status());
    // A different record ID means the slot now belongs to another record, so its blob must not be
    // taken for this one.
    const bool replaced = fresh->ID() != GetInt32LE(record + kRecordIDOffset);
    const int32_t block = ReferenceBlock(d, fresh->Data());
    const int32_t signature = ReferenceSignature(d, fresh->Data());
    const uint8_t flag = fresh->Data()[d.Offset];
    // Everything needed has been copied out by now; the record is given back before the checks so
    // that raising does not leave it held.
    data.PutRecord(fresh);
    if (deleted || replaced) FTable->Engine().RaiseTableError(QDB_KEYORRECDELETED, FTable->TableName());
    // The caller's image is corrected along with the buffer, so the next attempt and a later
    // restore of the block number both use the current chain.
    SetReference(d, record, block, signature);
    record[d.Offset] = flag;
    buffer.FBlockNumber = block;
    buffer.FSignature = signature;
  }
}

// Returns false when the reference looks out of date, which the caller answers by reading the slot
// again, and raises when the chain itself is broken.
bool TCursorBlobs::ReadChain(TBlobBuffer& buffer) {
  TBlobFile& file = FTable->BlobFile();
  auto corrupt = [&]() { FTable->Engine().RaiseTableError(QDB_MEMOCORRUPT, FTable->TableName()); };
  const int32_t blocks = file.BlocksInFile();
  if (buffer.FBlockNumber < 1 || buffer.FBlockNumber > blocks) corrupt();
  const int32_t payload = file.PayloadSize();
  // Blocks are read with a read-ahead proposal of the blocks the value still
  // needs, so a contiguous chain arrives in one read.
  // A miss whose change detection found the table changed (null block):
  // the record image is stale, the caller reads the slot again.
  auto readBlock = [&](int32_t number, int32_t wanted) {
    file.SetReadAheadHint(wanted);
    TBuffer* b = nullptr;
    file.GetBuffer(FCursor, buffer.FFieldDefinition->FieldNum, b, 1, true, number);
    return static_cast<TBlock*>(b);
  };
  // The length is known only once the first block is in, so this read proposes a single block.
  TBlockPin block(file, readBlock(buffer.FBlockNumber, 1));
  if (block.Get() == nullptr) return false;
  if (block->UseCount() > 1) corrupt();
  // Only the first block carries the value's signature. Each write back of a dirty value gives a
  // new one, so a mismatch shows that the record image and the chain come from different writes.
  if (block->Signature() != buffer.FSignature) return false;
  const int32_t total = block->TotalLength();
  // A length the chain cannot hold is not allocated for.
  if (total < 0 || static_cast<int64_t>(total) > static_cast<int64_t>(blocks) * payload)
    FTable->Engine().RaiseTableError(QDB_ENDOFBLOB, FTable->TableName());
  buffer.FBuffer.assign(static_cast<size_t>(total), 0);
  int32_t collected = 0;
  // Each pass that goes on has added a full payload, so even a chain that links back to itself
  // ends once total bytes are collected.
  while (collected < total) {
    const int32_t wanted = std::min(payload, total - collected);
    const int32_t available = std::min<int32_t>(wanted, block->Length());
    block->GetBlockData(0, available, buffer.FBuffer.data() + collected);
    collected += available;
    // A block holding less than its share stops the loop with collected below total, which is
    // raised below as QDB_ENDOFBLOB.
    if (available < wanted || collected >= total) break;
    const int32_t next = block->NextNumber();
    if (next < 1 || next > blocks) corrupt();
    const int32_t remaining = total - collected;
    // The proposal is rounded up: with a payload of 100 and 150 bytes remaining, (150 + 99) / 100
    // gives 2 blocks.
    block.Reset(readBlock(next, (remaining + payload - 1) / payload));
    if (block.Get() == nullptr) return false;
    if (block->UseCount() > 1) corrupt();
  }
  if (collected < total) FTable->Engine().RaiseTableError(QDB_ENDOFBLOB, FTable->TableName());
  return true;
}

int32_t TCursorBlobs::GetBlob(int32_t fieldNum, const uint8_t* record, int32_t offset, int32_t length, void* dest) {
  TBlobBuffer& b = RequireBuffer(fieldNum, record);
  if (offset < 0 || length < 0) FTable->Engine().RaiseTableError(QDB_INVALIDBLOBOFFSET, FTable->TableName());
  // Reading at or past the end yields 0 bytes, not an error. Otherwise the length is cut to what
  // is left: size 10, offset 8 and length 5 copy 2 bytes.
  if (offset >= b.FSize()) return 0;
  const int32_t n = std::min(length, b.FSize() - offset);
  std::memcpy(dest, b.FBuffer.data() + offset, static_cast<size_t>(n));
  return n;
}

void TCursorBlobs::PutBlob(int32_t fieldNum, uint8_t* record, int32_t offset, int32_t length, const void* source) {
  TBlobBuffer& b = RequireWritable(fieldNum, record);
  // The sum is formed in 64 bits, since offset + length could overflow an int32_t before the
  // comparison.
  if (offset < 0 || length < 0 || static_cast<int64_t>(offset) + length > INT32_MAX)
    FTable->Engine().RaiseTableError(QDB_INVALIDBLOBOFFSET, FTable->TableName());
  const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(length);
  // A write past the end fills the gap with zeros: size 4, offset 10 and length 3 give size 13
  // with bytes 4 to 9 zero. A length of 0 at offset 10 still grows the value to 10.
  if (end > b.FBuffer.size()) b.FBuffer.resize(end, 0);
  if (length > 0) std::memcpy(b.FBuffer.data() + offset, source, static_cast<size_t>(length));
  b.FIsDirty = true;
  record[b.FFieldDefinition->Offset] = b.FBuffer.empty() ? 0 : 1;
}

void TCursorBlobs::TruncateBlob(int32_t fieldNum, uint8_t* record, int32_t newSize) {
  TBlobBuffer& b = RequireWritable(fieldNum, record);
  if (newSize < 0) FTable->Engine().RaiseTableError(QDB_INVALIDBLOBOFFSET, FTable->TableName());
  // Despite the name, a newSize above the current size extends the value with zeros.
  b.FBuffer.resize(static_cast<size_t>(newSize), 0);
  b.FIsDirty = true;
  record[b.FFieldDefinition->Offset] = b.FBuffer.empty() ? 0 : 1;
}

int32_t TCursorBlobs::GetBlobSize(int32_t fieldNum, const uint8_t* record) {
  return RequireBuffer(fieldNum, record).FSize();
}

// Destroys the buffer, so callers must not use the pointer afterwards, and it must be in FBuffers,
// because erasing the end iterator is undefined. The block number goes back into the record only
// if the record still carries this buffer's handle.
void TCursorBlobs::Discard(TBlobBuffer* buffer, uint8_t* record) {
  if (record != nullptr) {
    const TFieldDefinition& d = *buffer->FFieldDefinition;
    if (ReferenceBlock(d, record) == -buffer->FHandle)
      PutInt32LE(Reference(d, record) + kBlobReferenceBlockOffset, buffer->FBlockNumber);
  }
  FBuffers.erase(std::find_if(FBuffers.begin(), FBuffers.end(), [&](const auto& p) { return p.get() == buffer; }));
}

void TCursorBlobs::FreeBlob(int32_t fieldNum, uint8_t* record) {
  TBlobBuffer& b = RequireBuffer(fieldNum, record);
  // The last release drops the buffer whether or not it is dirty; edits have to be written back
  // before that.
  if (--b.FUseCount <= 0) Discard(&b, record);
}

// Works without a record, so a handle still stored in a record image no longer finds a buffer
// after this. Without force, only buffers opened on behalf of the engine go.
void TCursorBlobs::FreeAllBlobs(bool force) {
  if (force) {
    FBuffers.clear();
    return;
  }
  FBuffers.erase(std::remove_if(FBuffers.begin(), FBuffers.end(), [](const auto& b) { return b->FEngineAllocated; }),
                 FBuffers.end());
}

void TCursorBlobs::CancelAllBlobs(uint8_t* record) {
  for (const TFieldDefinition& d : FTable->FieldDefinitions()) {
    if (d.DataType != kFieldTypeBlob) continue;
    TBlobBuffer* b = FindBuffer(d.FieldNum, record);
    // A dirty buffer that the engine did not open stays, and the record keeps its handle.
    if (b != nullptr && (!b->FIsDirty || b->FEngineAllocated)) Discard(b, record);
  }
}

// Nothing reaches the file here: each value is opened, emptied and left dirty for the next write
// back.
void TCursorBlobs::DeleteAllBlobs(uint8_t* record) {
  for (const TFieldDefinition& d : FTable->FieldDefinitions()) {
    if (d.DataType != kFieldTypeBlob) continue;
    OpenBlob(d.FieldNum, record, kBlobOpenReadWrite, true);
    TruncateBlob(d.FieldNum, record, 0);
  }
}

void TCursorBlobs::CopyBlobBlocks(const uint8_t* source, uint8_t* target) const {
  for (const TFieldDefinition& d : FTable->FieldDefinitions()) {
    if (d.DataType != kFieldTypeBlob) continue;
    // The 8 bytes are the block number and the signature; the flag byte is not copied. If the
    // source holds a handle, both images then refer to the same buffer, and its use count does not
    // rise.
    std::memcpy(Reference(d, target), Reference(d, source), 8);
  }
}

// Record and buffer must receive the same signature, because WriteValue stores the buffer's copy
// in the first block and ReadChain compares it with the record's.
void TCursorBlobs::UpdateBlobSignatures(uint8_t* record) {
  for (const TFieldDefinition& d : FTable->FieldDefinitions()) {
    if (d.DataType != kFieldTypeBlob) continue;
    TBlobBuffer* b = FindBuffer(d.FieldNum, record);
    if (b == nullptr || !b->FIsDirty || b->FOpenMode == kBlobOpenPrivate) continue;
    b->FSignature = FTable->NextBlobSignature();
    PutInt32LE(Reference(d, record) + kBlobReferenceSignatureOffset, b->FSignature);
  }
}

void TCursorBlobs::WriteValue(TBlobBuffer& buffer) {
  TBlobFile& file = FTable->BlobFile();
  auto corrupt = [&]() { FTable->Engine().RaiseTableError(QDB_MEMOCORRUPT, FTable->TableName()); };
  int32_t replaced = 0;
  // An emptied value keeps its first block (TotalLength 0, a new signature):
  // one block write, made in place.
  if (buffer.FCopyOnWrite && buffer.FBlockNumber != 0 && !buffer.FBuffer.empty()) {
    if (buffer.FBlockNumber < 1 || buffer.FBlockNumber > file.BlocksInFile()) corrupt();
    replaced = buffer.FBlockNumber;
    buffer.FBlockNumber = 0;
  }
  // The old chain is queued, not released, so the blocks allocated below cannot come from it.
  if (replaced != 0) FReplacedChains.push_back(replaced);
  if (buffer.FBuffer.empty()) {
    if (buffer.FBlockNumber == 0) return;
    if (buffer.FBlockNumber < 1 || buffer.FBlockNumber > file.BlocksInFile()) corrupt();
    // The links are left alone, so the other blocks of the chain stay attached to the first.
    TBlockPin first(file, file.GetBlock(buffer.FBlockNumber));
    first->SetTotalLength(0);
    first->SetSignature(buffer.FSignature);
    return;
  }
  const uint8_t* value = buffer.FBuffer.data();
  int32_t total = buffer.FSize();
  std::vector<uint8_t> packed;
  if (buffer.FFieldDefinition->Compression != 0) {
    FTable->Engine().Compress(value, total, buffer.FFieldDefinition->Compression, packed);
    value = packed.data();
    // For a compressed field the stored total length is the packed size; ReadChain returns the
    // packed bytes and OpenBlob unpacks them.
    total = static_cast<int32_t>(packed.size());
  }
  const int32_t payload = file.PayloadSize();
  TBlockPin block(file, nullptr);
  if (buffer.FBlockNumber != 0) {
    if (buffer.FBlockNumber < 1 || buffer.FBlockNumber > file.BlocksInFile()) corrupt();
    block.Reset(file.GetBlock(buffer.FBlockNumber));
  } else {
    block.Reset(file.AllocateBlock());
    buffer.FBlockNumber = block->Number();
  }
  block->SetPrevNumber(0);
  block->SetSignature(buffer.FSignature);
  block->SetTotalLength(total);
  int32_t written = 0;
  // Existing blocks are reused along the chain and new ones allocated only where it ends: with a
  // payload of 100, 250 bytes go out as 100, 100 and 50. A value that needs fewer blocks stops
  // early and leaves the rest linked, but readers stop at the total length.
  for (;;) {
    const int32_t piece = std::min(payload, total - written);
    block->PutBlockData(0, piece, value + written);
    written += piece;
    if (written >= total) break;
    int32_t next = block->NextNumber();
    TBlock* nextBlock = nullptr;
    if (next != 0) {
      if (next < 1 || next > file.BlocksInFile()) corrupt();
      nextBlock = file.GetBlock(next);
    } else {
      nextBlock = file.AllocateBlock();
      next = nextBlock->Number();
      block->SetNextNumber(next);
    }
    // The number is taken before Reset, which unpins the current block.
    const int32_t previous = block->Number();
    block.Reset(nextBlock);
    block->SetPrevNumber(previous);
    block->SetSignature(0);
    block->SetTotalLength(0);
  }
}

// Run any earlier, a stored record still holding an old block number would point at released
// blocks.
void TCursorBlobs::ReleaseReplacedChains() {
  TBlobFile& file = FTable->BlobFile();
  for (int32_t first : FReplacedChains) file.ReleaseChain(first);
  FReplacedChains.clear();
}

bool TCursorBlobs::WriteBackDirtyBlobs(uint8_t* record) {
  std::vector<std::pair<const TFieldDefinition*, TBlobBuffer*>> dirty;
  for (const TFieldDefinition& d : FTable->FieldDefinitions()) {
    if (d.DataType != kFieldTypeBlob) continue;
    TBlobBuffer* b = FindBuffer(d.FieldNum, record);
    if (b != nullptr && b->FIsDirty && b->FOpenMode != kBlobOpenPrivate) dirty.emplace_back(&d, b);
  }
  // All dirty buffers reached through one record image must belong to the same record; this is
  // checked before anything is written.
  for (const auto& [d, b] : dirty)
    if (b->FRecordNumber != dirty.front().second->FRecordNumber)
      FTable->Engine().RaiseTableError(QDB_MEMOCORRUPT, FTable->TableName());
  // Signatures come first, because WriteValue writes them into the first blocks.
  UpdateBlobSignatures(record);
  for (const auto& [d, b] : dirty) {
    WriteValue(*b);
    b->FIsDirty = false;
    // The chain just written is this value's own, so a further write may change it in place.
    b->FCopyOnWrite = false;
    if (b->FHasOldBuffer) b->FOldBuffer = b->FBuffer;
  }
  // This has to come last, since new block numbers exist only after WriteValue. It replaces the
  // handles, so FindBuffer no longer finds these buffers through this record.
  UpdateBlobBlocks(record);
  return !dirty.empty();
}

void TCursorBlobs::UpdateBlobBlocks(uint8_t* record, const uint8_t* reuseFrom) {
  for (const TFieldDefinition& d : FTable->FieldDefinitions()) {
    if (d.DataType != kFieldTypeBlob) continue;
    const int32_t ref = ReferenceBlock(d, record);
    if (ref >= 0) continue;
    TBlobBuffer* b = FindBuffer(d.FieldNum, record);
    if (b == nullptr) FTable->Engine().RaiseTableError(QDB_INVALIDBLOBHANDLE, FTable->TableName());
    // A buffer without a chain takes over the block and signature of the other record image, so
    // both the buffer and the record refer to that existing chain.
    if (reuseFrom != nullptr && b->FBlockNumber == 0) {
      b->FBlockNumber = ReferenceBlock(d, reuseFrom);
      b->FSignature = ReferenceSignature(d, reuseFrom);
    }
    SetReference(d, record, b->FBlockNumber, b->FSignature);
    record[d.Offset] = b->FBuffer.empty() ? 0 : 1;
  }
}

}  // namespace qdb
