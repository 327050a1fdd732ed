#include "engine/cache/buffered_file.h"

#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/codec/data_password.h"

namespace qdb {

// ---- TBuffer --------------------------------------------------------------------------

namespace {
// Ahead of each buffer object: where its memory came from, 16 bytes so that
// the object stays aligned as new would align it.
struct alignas(16) TBufferOrigin {
  TMemoryArena* Arena;
  size_t Bytes;
};

// The origin record sits directly before the returned address: an object of 100 bytes takes 116,
// and the caller gets the address 16 bytes in. FreeBufferObject steps back by one record to learn
// where the memory belongs, so only memory from this function may be passed to it.
void* AllocateBufferObject(size_t size, TMemoryArena* arena) {
  const size_t bytes = size + sizeof(TBufferOrigin);
  void* memory = arena != nullptr ? arena->Allocate(bytes) : ::operator new(bytes);
  auto* origin = static_cast<TBufferOrigin*>(memory);
  origin->Arena = arena;
  origin->Bytes = bytes;
  return origin + 1;
}

void FreeBufferObject(void* object) noexcept {
  if (object == nullptr) return;
  TBufferOrigin* origin = static_cast<TBufferOrigin*>(object) - 1;
  if (origin->Arena != nullptr)
    origin->Arena->Release(origin, origin->Bytes);
  else
    ::operator delete(origin);
}
}  // namespace

void* TBuffer::operator new(size_t size) { return AllocateBufferObject(size, nullptr); }
void* TBuffer::operator new(size_t size, TMemoryArena& arena) { return AllocateBufferObject(size, &arena); }
void TBuffer::operator delete(void* memory, size_t) noexcept { FreeBufferObject(memory); }
// The language calls this form only when a constructor throws after the arena form of new; an
// ordinary delete uses the one above. Both read the origin record, so either kind of memory goes
// back to its source.
void TBuffer::operator delete(void* memory, TMemoryArena&) noexcept { FreeBufferObject(memory); }

TBuffer::TBuffer(TBufferedFile& file, int32_t imageSize)
    : FBufferedFile(&file),
      FImageSource(&file.FImagePool),
      // Not zeroed here: the cache initialises or decodes every buffer it makes.
      FBuffer(file.FImagePool.Allocate(static_cast<size_t>(imageSize > 0 ? imageSize : 1), FPooledImage)),
      FSize(imageSize > 0 ? imageSize : 0) {}

// The image goes back to the pool it came from.
TBuffer::~TBuffer() { FImageSource->Release(FBuffer, FPooledImage); }

void TBuffer::Initialize() {
  if (FSize > 0) std::memset(FBuffer, 0, static_cast<size_t>(FSize));
}

// Image and block may differ in size. With an image of 600 bytes and a block of 512, 512 are
// copied and the other 88 zeroed, so a reused buffer shows nothing of its former block.
void TBuffer::Decode(const uint8_t* disk) {
  const int32_t blockSize = FBufferedFile->BlockSize();
  const int32_t n = std::min(FSize, blockSize);
  std::memcpy(FBuffer, disk, static_cast<size_t>(n));
  if (n < FSize) std::memset(FBuffer + n, 0, static_cast<size_t>(FSize - n));
}

// The mirror of Decode: bytes of the image beyond the block size are not stored, and a block
// larger than the image is filled up with zeros.
void TBuffer::Encode(uint8_t* disk) const {
  const int32_t blockSize = FBufferedFile->BlockSize();
  const int32_t n = std::min(FSize, blockSize);
  std::memcpy(disk, FBuffer, static_cast<size_t>(n));
  if (n < blockSize) std::memset(disk + n, 0, static_cast<size_t>(blockSize - n));
}

// ---- TBufferedFile: set-up ------------------------------------------------------------

TBufferedFile::TBufferedFile(TDataEngine& engine, TBufferedFileOwner* owner, const TBufferedFileParams& params)
    : TEngineFile(engine), FDataTable(owner), FParams(params) {}

TBufferedFile::~TBufferedFile() { FreeBuffers(); }

void TBufferedFile::OpenFile(const std::string& fileName, const TFileOptions& options) {
  TEngineFile::OpenFile(fileName, options);
  try {
    // The header and the AfterOpen hook come first, since InitializeBuffers derives the capacity
    // from the block or image size. If a step throws, the file is closed again, and an error from
    // that close is swallowed so that the caller sees the first one.
    ReadHeader();
    AfterOpen();
    InitializeBuffers();
  } catch (...) {
    FreeBuffers();
    try {
      TEngineFile::CloseFile();
    } catch (...) {
    }
    throw;
  }
}

void TBufferedFile::CreateFile(const std::string& fileName, const TFileOptions& options) {
  TEngineFile::CreateFile(fileName, options);
  try {
    // Header bytes that InitializeNewHeader does not set are thereby zero and not left over from
    // an earlier file.
    std::memset(FHeader, 0, sizeof FHeader);
    InitializeNewHeader();
    InitializeBuffers();
  } catch (...) {
    FreeBuffers();
    try {
      TEngineFile::CloseFile();
    } catch (...) {
    }
    throw;
  }
}

void TBufferedFile::CloseFile() {
  FreeBuffers();
  TEngineFile::CloseFile();
}

void TBufferedFile::InitializeBuffers() {
  FCacheHits = FCacheMisses = FReads = FWrites = FTotalReads = FWriteBacks = 0;
  FCapacity = std::max(1, ComputeCapacity());
  FCapacityGiven = false;
  FReadAheadBuffers = std::max(1, ComputeReadAheadReserve(FCapacity));
  FReadFilePos = FReadSize = 0;
}

int32_t TBufferedFile::ComputeCapacity() const {
  if (FParams.BudgetSize == nullptr || FParams.BudgetCount == nullptr) return 1;
  const TCacheBudgets& budgets = Engine().Cache;
  const int64_t budget = budgets.*FParams.BudgetSize;
  const int64_t count = budgets.*FParams.BudgetCount;
  int64_t per = static_cast<int64_t>(ImageSize()) + FParams.BufferOverhead;
  if (per <= 0) per = 1;
  int64_t capacity = budget / per;
  capacity = std::min(capacity, count);
  return static_cast<int32_t>(std::max<int64_t>(capacity, 1));
}

int32_t TBufferedFile::ComputeReadAheadReserve(int32_t capacity) const {
  if (FParams.ReadAheadDivisor > 0) return std::max(1, capacity / FParams.ReadAheadDivisor);
  return 1;
}

void TBufferedFile::CheckAppendRoom(int32_t count) {
  if (count <= 0) return;
  const int64_t blocks = static_cast<int64_t>(BlocksInFile()) + count;  // after the append
  if (FParams.BlocksAreRecords && blocks > Engine().MaximumNumRecords()) RaiseTableError(QDB_TABLEFULL);
  if (HeaderSize() + blocks * BlockSize() > Engine().MaximumFileSize()) RaiseTableError(QDB_TABLEFULL);
}

// The defaults here and in ProposeReadGroup propose no extra blocks, so ReadBlocks then fetches
// just the one asked for.
int32_t TBufferedFile::ProposeReadAheadCount(TReadAheadHint*, int32_t, int32_t, int32_t) { return 1; }

int32_t TBufferedFile::ProposeReadGroup(TReadAheadHint*, int32_t, bool) { return 1; }

// Group reads are offered only to an exclusive opener whose cache holds the whole file plus one
// group, so that they push no cached block out. With 65536 group bytes and 512-byte blocks a group
// is 128; a file of 1000 blocks then needs a capacity of 1128.
int32_t TBufferedFile::WholeFileReadGroup(int32_t groupBytes) const {
  const int32_t blockSize = BlockSize();
  if (blockSize <= 0 || !IsExclusiveMode()) return 1;
  const int32_t group = std::max(1, groupBytes / blockSize);
  if (static_cast<int64_t>(FCapacity) < static_cast<int64_t>(BlocksInFile()) + group) return 1;
  return group;
}

std::unique_ptr<TBuffer> TBufferedFile::NewBuffer() { return MakeBuffer<TBuffer>(); }

// ---- owner-derived state ---------------------------------------------------------------

std::string TBufferedFile::TableName() const { return FDataTable ? FDataTable->TableName() : FileName(); }

bool TBufferedFile::IsExclusiveMode() const { return FDataTable ? FDataTable->IsExclusive() : Exclusive(); }

bool TBufferedFile::IsEncrypted() const { return FDataTable && FDataTable->Encrypted(); }

// An appended block exists only in the cache until it is flushed, so the block count can run ahead
// of the file's real end. That is expected for an exclusive opener or after writes in a
// transaction; otherwise a short read is an error.
bool TBufferedFile::AcceptShortRead() const {
  if (IsExclusiveMode()) return true;
  return FDataTable && FDataTable->InTransaction() && FDataTable->HasWrittenInTransaction();
}

void TBufferedFile::RaiseCorrupt() const { RaiseTableError(FParams.CorruptError); }

void TBufferedFile::RaiseTableError(uint16_t code) const {
  Engine().RaiseError(code, {}, {}, {}, TableName());
}

// Works in place, so callers pass a scratch copy and not the live image or header. An encrypted
// table without an initialised password raises an error, so its data does not go out in plain
// form.
void TBufferedFile::EncryptData(uint8_t* data, int64_t length) const {
  if (!IsEncrypted()) return;
  const TDataPassword* password = FDataTable->Password();
  if (!password || !password->IsInitialized()) RaiseTableError(QDB_NOTSUFFTABLERIGHTS);
  password->Encrypt(data, length);
}

void TBufferedFile::DecryptData(uint8_t* data, int64_t length) const {
  if (!IsEncrypted()) return;
  const TDataPassword* password = FDataTable->Password();
  if (!password || !password->IsInitialized()) RaiseTableError(QDB_NOTSUFFTABLERIGHTS);
  password->Decrypt(data, length);
}

// ---- sorted list and MRU chain ---------------------------------------------------------

TBuffer* TBufferedFile::FindBuffer(int32_t number) const { return FBlockMap.Find(number); }

void TBufferedFile::AddBuffer(std::unique_ptr<TBuffer> buffer) {
  // With the space reserved first, the push_back below cannot fail and leave the map pointing to a
  // destroyed buffer.
  if (FBuffers.capacity() == FBuffers.size()) FBuffers.reserve(FBuffers.size() * 2 + 64);  // before the map holds it
  if (!FBlockMap.InsertNew(buffer->FNumber, buffer.get())) {
    MruUnlink(buffer.get());  // the buffer dies here: leave no link to it
    RaiseCorrupt();
  }
  buffer->FPoolIndex = FBuffers.size();
  FBuffers.push_back(std::move(buffer));
}

// The last buffer fills the gap, so removal does not shift the list: taking index 2 of 5 moves the
// buffer from index 4 to 2 and corrects its FPoolIndex. The chain is not touched; the caller must
// unlink or relink the buffer.
std::unique_ptr<TBuffer> TBufferedFile::RemoveBuffer(int32_t number) {
  TBuffer* found = FBlockMap.Erase(number);
  if (found == nullptr) return nullptr;
  const size_t at = found->FPoolIndex;
  std::unique_ptr<TBuffer> b = std::move(FBuffers[at]);
  if (at + 1 != FBuffers.size()) {
    FBuffers[at] = std::move(FBuffers.back());
    FBuffers[at]->FPoolIndex = at;
  }
  FBuffers.pop_back();
  return b;
}

// The tests against FFirstBuffer and FLastBuffer let a buffer that is not in the chain pass
// through without harming the ends.
void TBufferedFile::MruUnlink(TBuffer* b) {
  if (b->FPrevBuffer)
    b->FPrevBuffer->FNextBuffer = b->FNextBuffer;
  else if (FFirstBuffer == b)
    FFirstBuffer = b->FNextBuffer;
  if (b->FNextBuffer)
    b->FNextBuffer->FPrevBuffer = b->FPrevBuffer;
  else if (FLastBuffer == b)
    FLastBuffer = b->FPrevBuffer;
  b->FPrevBuffer = b->FNextBuffer = nullptr;
}

void TBufferedFile::MruPushFront(TBuffer* b) {
  b->FPrevBuffer = nullptr;
  b->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer) FFirstBuffer->FPrevBuffer = b;
  FFirstBuffer = b;
  if (!FLastBuffer) FLastBuffer = b;
}

std::vector<int32_t> TBufferedFile::MruOrder() const {
  std::vector<int32_t> order;
  for (TBuffer* b = FFirstBuffer; b; b = b->FNextBuffer) order.push_back(b->FNumber);
  return order;
}

// The least recently used buffer that is neither dirty, pinned nor queued.
TBuffer* TBufferedFile::FindVictim() const {
  // Walks from the least recently used end. Dirty and queued buffers are passed over because their
  // contents are not yet on disk, pinned ones because a caller still holds the pointer.
  for (TBuffer* b = FLastBuffer; b; b = b->FPrevBuffer)
    if (!b->FIsDirty && b->FUseCount == 0 && !b->FWriteFlag) return b;
  return nullptr;
}

// A buffer an exclusive cache at its limit recycles. Blocks of an exclusive
// table are seen by nobody else until the table's flush, so a block may be
// written early and read back later: the flush and the close leave the same
// bytes in the file whichever blocks went out before them.
//  1. Walk from the least recently used buffer on. The first buffer that is
//     neither dirty, pinned nor queued is the victim, unless it was written
//     while a read span of its area is pending (FReadFlag): taken, its block
//     would be filled again from the span's older image.
//  2. Dirty unpinned buffers met on the way are gathered, a batch at most
//     (a sixty-fourth of the limit, at least a write run of kMaxWriteRunBytes,
//     at most half the limit); the walk stops at a full batch.
//  3. With writing allowed (not inside a transaction, whose blocks wait for
//     the commit), the batch is written in block order, neighbours in one
//     write, leaves the write list and the least recently used of it is the
//     victim (or, when that one lies in a pending read span, a clean buffer
//     near the LRU end). Recent buffers, among them the upper levels of an index that
//     every insert changes, stay dirty in the cache.
//  4. Nothing gathered: no victim (the caller grows the cache).
TBuffer* TBufferedFile::ExclusiveVictim(int64_t limit, bool mayWrite) {
  const int64_t runBlocks = std::max<int64_t>(1, kMaxWriteRunBytes / std::max(1, BlockSize()));
  const size_t batch = static_cast<size_t>(std::clamp<int64_t>(std::max(limit / 64, runBlocks), 1,
                                                               std::max<int64_t>(1, limit / 2)));
  FWriteBack.clear();
  for (TBuffer* b = FLastBuffer; b; b = b->FPrevBuffer) {
    if (b->FUseCount != 0) continue;
    if (!b->FIsDirty) {
      if (!b->FWriteFlag && !b->FReadFlag) return b;
      continue;
    }
    if (!mayWrite) continue;
    FWriteBack.push_back(b);
    if (FWriteBack.size() >= batch) break;
  }
  if (FWriteBack.empty()) return nullptr;
  TBuffer* victim = FWriteBack.front();

  std::vector<std::pair<int32_t, TBuffer*>>& order = FFlushOrder;
  order.clear();
  order.reserve(FWriteBack.size());
  for (TBuffer* b : FWriteBack) order.emplace_back(b->FNumber, b);
  const auto byNumber = [](const std::pair<int32_t, TBuffer*>& a, const std::pair<int32_t, TBuffer*>& b) {
    return a.first < b.first;
  };
  // Appended blocks come from the LRU end in block order already.
  if (!std::is_sorted(order.begin(), order.end(), byNumber)) std::sort(order.begin(), order.end(), byNumber);
  FWriteBack.clear();
  for (const auto& entry : order) FWriteBack.push_back(entry.second);

  {
    struct TQueueTrim {  // what was written leaves the write list, even when writing fails
      std::vector<TBuffer*>& Queue;
      ~TQueueTrim() {
        std::erase_if(Queue, [](TBuffer* b) {
          if (b->FIsDirty) return false;
          b->FWriteFlag = false;
          return true;
        });
      }
    } trim{FWriteBuffers};
    WriteRuns(FWriteBack);
  }
  ++FWriteBacks;
  HintWriteback();
  return victim->FReadFlag ? CleanNearTail(nullptr) : victim;
}

TBuffer* TBufferedFile::CleanNearTail(const TBuffer* keep) const {
  int steps = 0;
  for (TBuffer* b = FLastBuffer; b && steps < 16; b = b->FPrevBuffer, ++steps)
    if (b != keep && !b->FIsDirty && b->FUseCount == 0 && !b->FWriteFlag && !b->FReadFlag) return b;
  return nullptr;
}

std::unique_ptr<TBuffer> TBufferedFile::Recycle(TBuffer* victim, bool initialize) {
  std::unique_ptr<TBuffer> b = RemoveBuffer(victim->FNumber);
  MruUnlink(victim);
  MruPushFront(victim);
  if (initialize) victim->Initialize();
  victim->FNumber = 0;
  victim->FIsDirty = false;
  victim->FReadFlag = false;
  victim->FWriteFlag = false;
  return b;
}

// Obtain a buffer for a new block. The result is at the MRU front, initialised, and not in the
// sorted list; the caller numbers it and inserts it.
//  1. Below the limit (the capacity; in an exclusive table the file's part
//     of the table's budget, TCacheShare): a new buffer.
//  2. Shared: when the write list and the read-ahead reserve leave a buffer
//     to spare, the least recently used clean one.
//  3. Exclusive: ExclusiveVictim. A cache above its part (a borrower whose
//     lender started to read) also drops one clean buffer near the LRU end,
//     so that it shrinks to its part while it works.
//  4. No victim (every buffer pinned, or dirty inside a transaction): the
//     cache grows by the kind's growth step.
std::unique_ptr<TBuffer> TBufferedFile::ObtainBuffer(bool initialize) {
  auto create = [this, initialize]() {
    std::unique_ptr<TBuffer> b = NewBuffer();
    b->FBufferedFile = this;
    if (initialize) b->Initialize();
    MruPushFront(b.get());
    return b;
  };
  const int64_t held = static_cast<int64_t>(FBuffers.size());
  if (!IsExclusiveMode() || FBufferAll) {
    if (held < FCapacity) return create();
    TBuffer* victim = nullptr;
    if (!IsExclusiveMode() &&
        static_cast<int64_t>(FWriteBuffers.size()) + FReadAheadBuffers < static_cast<int64_t>(FBuffers.size()))
      victim = FindVictim();
    if (victim) return Recycle(victim, initialize);
    FCapacity += FParams.GrowthStep;
    return create();
  }
  const int64_t limit = CacheLimit();
  if (held < limit) return create();
  // Inside a transaction nothing may be written before the commit: below its
  // own capacity a cache grows rather than search a list of dirty buffers.
  const bool mayWrite = !(FDataTable && FDataTable->InTransaction());
  if (!mayWrite && held < FCapacity) return create();
  TBuffer* victim = ExclusiveVictim(limit, mayWrite);
  if (victim) {
    if (held > limit) {
      if (TBuffer* extra = CleanNearTail(victim)) {
        MruUnlink(extra);
        RemoveBuffer(extra->FNumber);  // destroys it
      }
    }
    return Recycle(victim, initialize);
  }
  if (held >= FCapacity) FCapacity += FParams.GrowthStep;
  return create();
}

// ---- get / put ---------------------------------------------------------------------------

TBuffer* TBufferedFile::GetBuffer(int32_t number) {
  TBuffer* b = nullptr;
  // Without a cursor or read-ahead. If the full form yields no buffer, this one raises the corrupt
  // error, so its result is not null.
  GetBuffer(nullptr, 0, b, 1, false, number);
  if (!b) RaiseCorrupt();
  return b;
}

bool TBufferedFile::GetBuffer(TReadAheadHint* cursor, int32_t definitionPos, TBuffer*& buffer, int32_t direction,
                              bool wantReadAhead, int32_t number) {
  buffer = nullptr;
  const int32_t blocks = BlocksInFile();
  if (number <= 0 || number > blocks + 1 || blocks < 0) RaiseCorrupt();

  if (number == blocks + 1) {  // append
    CheckAppendRoom(1);
    std::unique_ptr<TBuffer> owned = ObtainBuffer();
    TBuffer* b = owned.get();
    b->FNumber = number;
    AddBuffer(std::move(owned));
    ++FCacheHits;
    SetEndingCounter(number + 1);
    SetHeaderDirty(true);
    b->FIsDirty = true;
    ++b->FUseCount;
    buffer = b;
    return true;
  }

  TBuffer* hit = nullptr;
  int32_t probes = 0;
  for (TBuffer* b = FFirstBuffer; b && probes < FParams.ProbeCount; b = b->FNextBuffer, ++probes) {
    if (b->FNumber == number) {
      hit = b;
      break;
    }
  }
  if (!hit) hit = FindBuffer(number);
  if (hit) {
    ++FCacheHits;
    if (FFirstBuffer != hit) {
      MruUnlink(hit);
      MruPushFront(hit);
    }
    ++hit->FUseCount;
    buffer = hit;
    return true;
  }

  ++FCacheMisses;
  if (FDataTable && !FDataTable->StrictChangeDetection() && !IsExclusiveMode() && !FDataTable->IsReadOnly()) {
    if (FDataTable->ReadLockForChangeDetection(cursor)) return false;
    // The lock may have re-read the header: the block may now be an append or
    // out of range.
    if (number > BlocksInFile()) return GetBuffer(cursor, definitionPos, buffer, direction, wantReadAhead, number);
  }
  ReadBlocks(cursor, definitionPos, direction, wantReadAhead, number);
  TBuffer* b = FindBuffer(number);
  if (!b || b->FNumber != number) RaiseCorrupt();
  if (FFirstBuffer != b) {
    MruUnlink(b);
    MruPushFront(b);
  }
  ++b->FUseCount;
  buffer = b;
  return true;
}

void TBufferedFile::ReadBlocks(TReadAheadHint* cursor, int32_t definitionPos, int32_t direction, bool wantReadAhead,
                               int32_t number) {
  const int32_t blocks = BlocksInFile();
  const int32_t blockSize = BlockSize();
  if (blockSize <= 0) RaiseCorrupt();
  int64_t count = 1;
  if (wantReadAhead) count = ProposeReadAheadCount(cursor, definitionPos, direction, number);
  const int64_t limit = direction == 2 ? number : static_cast<int64_t>(blocks) + 1 - number;
  count = std::clamp<int64_t>(count, 1, std::max<int64_t>(1, std::min<int64_t>(limit, FCapacity)));
  int32_t first = direction == 2 ? static_cast<int32_t>(number - count + 1) : number;
  if (count == 1) {
    // A block read alone: its aligned group may come along.
    const int64_t group = std::min<int64_t>(ProposeReadGroup(cursor, number, wantReadAhead), FCapacity);
    if (group > 1) {
      first = static_cast<int32_t>((number - 1) / group * group + 1);
      count = std::min<int64_t>(group, static_cast<int64_t>(blocks) + 1 - first);
    }
  }
  const int64_t spanBytes = count * blockSize;
  const int64_t offset = HeaderSize() + static_cast<int64_t>(first - 1) * blockSize;
  if (static_cast<int64_t>(FReadBuffer.size()) < spanBytes) FReadBuffer.resize(static_cast<size_t>(spanBytes));
  uint8_t* span = FReadBuffer.data();

  int64_t got = 0;
  {
    TFileSectionLock section(*this);
    Seek(offset, 0);
    got = Read(span, spanBytes, true);
  }
  ++FReads;
  FTotalReads += got;
  if (got < spanBytes) std::memset(span + got, 0, static_cast<size_t>(spanBytes - got));

  // A block the read did not cover is an error unless short reads are
  // accepted or the block is cached anyway (an appended block not yet flushed).
  // The covered blocks are a prefix of the span.
  const int64_t coveredCount = std::min<int64_t>(count, got / blockSize);
  if (IsEncrypted())
    for (int64_t i = 0; i < coveredCount; ++i) DecryptData(span + i * blockSize, blockSize);
  if (coveredCount < count && !AcceptShortRead()) {
    for (int64_t i = coveredCount; i < count; ++i)
      if (!FindBuffer(first + static_cast<int32_t>(i))) RaiseFileError(QDB_READERR);
  }

  FReadFilePos = offset;
  FReadSize = spanBytes;
  struct TWindowReset {
    TBufferedFile* F;
    int32_t First;
    int64_t Count;
    ~TWindowReset() {
      F->FReadFilePos = F->FReadSize = 0;
      if (!F->FReadFlagsSet) return;  // no flush wrote into the window
      F->FReadFlagsSet = false;
      for (int64_t i = 0; i < Count; ++i)
        if (TBuffer* b = F->FindBuffer(First + static_cast<int32_t>(i))) b->FReadFlag = false;
    }
  } windowReset{this, first, count};

  // Fill the span; the requested block goes last so that it ends at the MRU front.
  auto fill = [&](int32_t k) {
    const int64_t i = k - first;
    const bool covered = (i + 1) * blockSize <= got;
    TBuffer* b = FindBuffer(k);
    if (!b) {
      std::unique_ptr<TBuffer> owned = ObtainBuffer(!covered);  // Decode sets every byte and field
      b = owned.get();
      b->FNumber = k;
      AddBuffer(std::move(owned));
      if (covered) b->Decode(span + i * blockSize);
      return;
    }
    if (b->FReadFlag) {
      b->FReadFlag = false;  // written meanwhile: the span image is stale
    } else if (covered && b->FUseCount == 0 && !b->FIsDirty && !IsExclusiveMode()) {
      b->Decode(span + i * blockSize);  // shared: take what the file holds now
    }
    // A neighbour that an exclusive cache holds already keeps its place: the
    // read brought nothing new for it.
    if (k != number && IsExclusiveMode()) return;
    if (FFirstBuffer != b) {
      MruUnlink(b);
      MruPushFront(b);
    }
  };
  if (direction == 2) {  // the next block wanted is number - 1: fill upwards
    for (int32_t k = first; k < first + static_cast<int32_t>(count); ++k)
      if (k != number) fill(k);
  } else {  // the next block wanted is number + 1: fill downwards
    for (int32_t k = first + static_cast<int32_t>(count) - 1; k >= first; --k)
      if (k != number) fill(k);
  }
  fill(number);
}

void TBufferedFile::PutBuffer(TBuffer* buffer) {
  if (!buffer) return;
  // FreeBuffers has already dropped this buffer from the cache, so it is neither queued nor
  // written. The last release destroys it, and if the cache is empty the pools may then give up
  // their memory.
  if (buffer->FDetached) {
    if (--buffer->FUseCount > 0) return;
    const auto it = std::find_if(FDetachedBuffers.begin(), FDetachedBuffers.end(),
                                 [buffer](const std::unique_ptr<TBuffer>& b) { return b.get() == buffer; });
    if (it != FDetachedBuffers.end()) FDetachedBuffers.erase(it);
    if (FBuffers.empty()) {
      FImagePool.Trim();
      FMemoryArena.Trim();
    }
    return;
  }
  if (buffer->FUseCount > 0) --buffer->FUseCount;
  // FWriteFlag keeps a buffer from being queued twice. It is queued even if another pin remains,
  // but that pin must be gone before a shared cache is flushed.
  if (buffer->FIsDirty && !buffer->FWriteFlag) {
    buffer->FWriteFlag = true;
    FWriteBuffers.push_back(buffer);
  }
}

bool TBufferedFile::FlushBuffers() {
  if (IsExclusiveMode()) {
    for (TBuffer* b : FWriteBuffers) b->FWriteFlag = false;
    FWriteBuffers.clear();
    // In block order, so that neighbouring blocks go out in one write. The
    // numbers are sorted beside the buffers: a comparison that read them
    // from the buffers would miss the processor's cache on most of them.
    // The dirty buffers are taken from the least recently used on, which is
    // block order already when the blocks were written one after another
    // (an append, a copy, a bottom-up build), and the sort is left out.
    std::vector<std::pair<int32_t, TBuffer*>>& order = FFlushOrder;
    order.clear();
    size_t listed = 0;
    for (TBuffer* b = FLastBuffer; b; b = b->FPrevBuffer) {
      if (b->FPoolIndex >= FBuffers.size() || FBuffers[b->FPoolIndex].get() != b) continue;
      ++listed;
      if (b->FIsDirty && b->FUseCount == 0) order.emplace_back(b->FNumber, b);
    }
    if (listed != FBuffers.size()) {  // a buffer off the chain: take them all from the pool
      order.clear();
      for (const auto& b : FBuffers)
        if (b->FIsDirty && b->FUseCount == 0) order.emplace_back(b->FNumber, b.get());
    }
    for (const auto& entry : order) entry.second->FWriteFlag = true;
    const auto byNumber = [](const std::pair<int32_t, TBuffer*>& a, const std::pair<int32_t, TBuffer*>& b) {
      return a.first < b.first;
    };
    if (!std::is_sorted(order.begin(), order.end(), byNumber)) std::sort(order.begin(), order.end(), byNumber);
    FWriteBuffers.reserve(order.size());
    for (const auto& [number, b] : order) FWriteBuffers.push_back(b);
  }
  if (FWriteBuffers.empty()) return false;

  struct TListReset {  // the lists are emptied even when writing fails
    std::vector<TBuffer*>& List;
    ~TListReset() {
      for (TBuffer* b : List) b->FWriteFlag = false;
      List.clear();
    }
  } listReset{FWriteBuffers};

  const bool wrote = WriteRuns(FWriteBuffers);
  HintWriteback();
  return wrote;
}

bool TBufferedFile::WriteRuns(const std::vector<TBuffer*>& list) {
  const int32_t blockSize = BlockSize();
  const int64_t headerSize = HeaderSize();
  bool wrote = false;
  const size_t n = list.size();
  size_t i = 0;
  // A run of neighbouring blocks goes out in one write of at most
  // kMaxWriteRunBytes (at least one block): the scratch image stays small
  // however many dirty blocks a full cache holds at the close.
  const size_t maxRun = static_cast<size_t>(std::max<int64_t>(1, kMaxWriteRunBytes / blockSize));
  while (i < n) {
    size_t j = i;
    while (j + 1 < n && j + 1 - i < maxRun && list[j + 1]->FNumber == list[j]->FNumber + 1) ++j;
    const size_t runLength = j - i + 1;
    for (size_t k = i; k <= j; ++k)
      if (list[k]->FUseCount > 0) RaiseCorrupt();
    const int64_t bytes = static_cast<int64_t>(runLength) * blockSize;
    if (static_cast<int64_t>(FWriteBuffer.size()) < bytes) FWriteBuffer.resize(static_cast<size_t>(bytes));
    for (size_t k = i; k <= j; ++k) {
      uint8_t* disk = FWriteBuffer.data() + static_cast<int64_t>(k - i) * blockSize;
      list[k]->Encode(disk);
      EncryptData(disk, blockSize);
    }
    WriteBlockRun(list[i]->FNumber, FWriteBuffer.data(), bytes);
    wrote = true;
    for (size_t k = i; k <= j; ++k) {
      TBuffer* b = list[k];
      b->FIsDirty = false;
      const int64_t at = headerSize + static_cast<int64_t>(b->FNumber - 1) * blockSize;
      if (FReadSize > 0 && at < FReadFilePos + FReadSize && at + blockSize > FReadFilePos) {
        b->FReadFlag = true;
        FReadFlagsSet = true;
      }
    }
    i = j + 1;
  }
  return wrote;
}

void TBufferedFile::WriteBlockRun(int32_t first, const uint8_t* disk, int64_t bytes) {
  const int64_t offset = HeaderSize() + static_cast<int64_t>(first - 1) * BlockSize();
  {
    TFileSectionLock section(*this);
    Seek(offset, 0);
    Write(disk, bytes);
  }
  ++FWrites;
  FWrittenSinceHint += bytes;
}

void TBufferedFile::HintWriteback() noexcept {
  if (FWritebackSpan > 0 && FWrittenSinceHint >= FWritebackSpan) {
    StartFlush();
    FWrittenSinceHint = 0;
  }
}

void TBufferedFile::AppendBlocks(uint8_t* images, int32_t count) {
  if (count <= 0) return;
  CheckAppendRoom(count);
  const int32_t first = EndingCounter();
  const int32_t blockSize = BlockSize();
  for (int32_t i = 0; i < count; ++i) EncryptData(images + static_cast<int64_t>(i) * blockSize, blockSize);
  WriteBlockRun(first, images, static_cast<int64_t>(count) * blockSize);
  SetEndingCounter(first + count);
  SetHeaderDirty(true);
  HintWriteback();
}

// Drops every buffer without writing, dirty ones included. Pinned buffers move to
// FDetachedBuffers, so pointers held by callers stay usable until their PutBuffer. The write queue
// is cleared first because it holds bare pointers to these buffers.
void TBufferedFile::FreeBuffers() {
  FWriteBuffers.clear();
  FFirstBuffer = FLastBuffer = nullptr;
  for (std::unique_ptr<TBuffer>& b : FBuffers) {
    if (b->FUseCount == 0) continue;
    b->FDetached = true;
    b->FWriteFlag = false;
    b->FPrevBuffer = b->FNextBuffer = nullptr;
    FDetachedBuffers.push_back(std::move(b));
  }
  FBuffers.clear();
  FBlockMap.Clear();
  FImagePool.Trim();  // when no pinned buffer still holds an image
  FMemoryArena.Trim();
}

void TBufferedFile::AdjustBuffers(int32_t capacity) {
  FCapacityGiven = capacity >= 0;
  if (capacity < 0) capacity = ComputeCapacity();
  FCapacity = std::max(1, capacity);
  FReadAheadBuffers = std::max(1, ComputeReadAheadReserve(FCapacity));
  while (static_cast<int32_t>(FBuffers.size()) > FCapacity) {
    TBuffer* victim = FindVictim();
    if (!victim) break;
    MruUnlink(victim);
    RemoveBuffer(victim->FNumber);  // destroys it
  }
}

// The size by the block count, which includes appended blocks not yet flushed; the file on disk
// can be shorter.
int64_t TBufferedFile::GetFileSize() const {
  return HeaderSize() + static_cast<int64_t>(std::max(0, BlocksInFile())) * BlockSize();
}

void TBufferedFile::ClearHeader() {
  FreeBuffers();
  {
    TFileSectionLock section(*this);
    Seek(HeaderSize(), 0);
    Write(nullptr, 0);
  }
  SetEndingCounter(1);
  SetHeaderDirty(true);
}

// ---- header ------------------------------------------------------------------------------

int32_t TBufferedFile::UpdateStamp() const { return GetInt32LE(FHeader); }
void TBufferedFile::SetUpdateStamp(int32_t stamp) { PutInt32LE(FHeader, stamp); }
int32_t TBufferedFile::EndingCounter() const { return GetInt32LE(FHeader + FParams.EndingCounterOffset); }
void TBufferedFile::SetEndingCounter(int32_t value) { PutInt32LE(FHeader + FParams.EndingCounterOffset, value); }
bool TBufferedFile::HeaderIsDirty() const { return FHeader[FParams.HeaderDirtyOffset] != 0; }
void TBufferedFile::SetHeaderDirty(bool dirty) { FHeader[FParams.HeaderDirtyOffset] = dirty ? 1 : 0; }

void TBufferedFile::ReadHeaderImage(uint8_t* out) {
  {
    TFileSectionLock section(*this);
    Seek(0, 0);
    Read(out, kHeaderSize);
  }
  if (FParams.EncryptHeader) DecryptData(out, kHeaderSize);
}

void TBufferedFile::ReadHeader() {
  // Replaces the header in memory, including changes not yet written, so a dirty header must be
  // written before this call.
  ReadHeaderImage(FHeader);
  // The disk holds IsDirty as it was when written (usually 1); a header just
  // read is unchanged in memory.
  SetHeaderDirty(false);
  AfterHeaderRead();
}

bool TBufferedFile::WriteHeader(bool force) {
  if (!force && !HeaderIsDirty()) return false;
  SetUpdateStamp(static_cast<int32_t>(static_cast<uint32_t>(UpdateStamp()) + 1u));
  BeforeHeaderWrite();
  uint8_t copy[kHeaderSize];
  std::memcpy(copy, FHeader, sizeof copy);
  if (FParams.EncryptHeader) EncryptData(copy, kHeaderSize);
  {
    TFileSectionLock section(*this);
    Seek(0, 0);
    Write(copy, kHeaderSize);
  }
  if (FDataTable) FDataTable->SetWrittenTo();
  SetHeaderDirty(false);
  return true;
}

// Marks a change without writing. The later WriteHeader counts up again, so a stamp of 7 becomes 8
// here and 9 on disk.
void TBufferedFile::UpdateHeaderStamp() {
  SetUpdateStamp(static_cast<int32_t>(static_cast<uint32_t>(UpdateStamp()) + 1u));
  SetHeaderDirty(true);
}

bool TBufferedFile::CheckForChanges() {
  // The stamp has to be saved first, because ReadHeader overwrites it. Any difference counts as a
  // change, so a wrapped stamp is noticed too. Afterwards the header in memory is the one from
  // disk, whatever the result.
  const int32_t held = UpdateStamp();
  ReadHeader();
  return UpdateStamp() != held;
}

}  // namespace qdb
