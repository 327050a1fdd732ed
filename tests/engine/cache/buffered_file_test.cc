// Buffered files: block cache, read-ahead, write-back, encryption and header
// stamps.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/cache/buffered_file.h"
#include "engine/blob/blob_file.h"
#include "engine/base/coding.h"
#include "engine/codec/data_password.h"
#include "engine/env/fault_env.h"
#include "engine/env/os_env.h"
#include "engine/index/index_file.h"
#include "engine/record/data_file.h"
#include "tests/engine/file/file_test_support.h"

namespace qdb {
namespace {

using testing::ErrorCodeOf;
using testing::TScratchDir;

// The three kinds of buffered file, as the cache sees them: the parameters
// each kind hands it.
enum class TBufferedFileKind : uint8_t { Data, Index, Blob };

TBufferedFileParams ParamsOf(TBufferedFileKind kind) {
  switch (kind) {
    case TBufferedFileKind::Index:
      return TIndexFile::CacheParams();
    case TBufferedFileKind::Blob:
      return TBlobFile::CacheParams();
    case TBufferedFileKind::Data:
      break;
  }
  return TDataFile::CacheParams();
}

// The simple owner of the tests: every answer is a field.
class TTestOwner : public TBufferedFileOwner {
 public:
  // The password object is built from the engine's codec but gets no key here; a test that sets
  // IsEncrypted calls Pwd.Initialize itself before the file uses it.
  explicit TTestOwner(TDataEngine& engine) : Pwd(engine.Codec()) {}
  std::string TableName() const override { return Name; }
  bool IsExclusive() const override { return Exclusive; }
  bool IsReadOnly() const override { return ReadOnly; }
  bool InTransaction() const override { return Transaction; }
  bool HasWrittenInTransaction() const override { return WrittenInTransaction; }
  void SetWrittenTo() override { ++WrittenTo; }
  bool Encrypted() const override { return IsEncrypted; }
  const TDataPassword* Password() const override { return &Pwd; }
  bool StrictChangeDetection() const override { return Strict; }
  // The counter lets a test see whether a cache miss asked for the lock. Returning true reports
  // that the file has changed, which makes the pending GetBuffer give up and return false.
  bool ReadLockForChangeDetection(TReadAheadHint*) override {
    ++ReadLocks;
    return ReportChange;
  }

  std::string Name = "Items";
  bool Exclusive = false, ReadOnly = false, Transaction = false, WrittenInTransaction = false;
  bool IsEncrypted = false, Strict = false, ReportChange = false;
  int WrittenTo = 0, ReadLocks = 0;
  TDataPassword Pwd;
};

// A page-like buffer: the first 13 on-disk bytes are a header kept apart from
// the image, as TPage does.
class TPageLikeBuffer : public TBuffer {
 public:
  using TBuffer::TBuffer;
  // PageHeader lies outside the image that Data() points to, so it is cleared here separately;
  // otherwise an appended block could carry header bytes from the buffer's previous use.
  void Initialize() override {
    TBuffer::Initialize();
    std::memset(PageHeader, 0, sizeof PageHeader);
  }
  // Splits one disk block into header and image; Encode is its exact inverse. With a 64-byte block
  // Size() is 51: disk bytes 0 to 12 go to PageHeader and bytes 13 to 63 to Data(). The disk area
  // must therefore hold Size() + 13 bytes.
  void Decode(const uint8_t* disk) override {
    std::memcpy(PageHeader, disk, 13);
    std::memcpy(Data(), disk + 13, static_cast<size_t>(Size()));
  }
  void Encode(uint8_t* disk) const override {
    std::memcpy(disk, PageHeader, 13);
    std::memcpy(disk + 13, Data(), static_cast<size_t>(Size()));
  }
  uint8_t PageHeader[13] = {};
};

class TTestFile : public TBufferedFile {
 public:
  TTestFile(TDataEngine& engine, TBufferedFileOwner* owner, TBufferedFileKind kind, int32_t blockSize,
            bool pageLike = false)
      : TBufferedFile(engine, owner, ParamsOf(kind)), FBlockSize(blockSize), FPageLike(pageLike) {}
  int64_t HeaderSize() const override { return 512; }
  int32_t BlockSize() const override { return FBlockSize; }
  int32_t ImageSize() const override { return FPageLike ? FBlockSize - 13 : FBlockSize; }
  int32_t Proposal = 1;
  int BeforeWrites = 0;

 protected:
  std::unique_ptr<TBuffer> NewBuffer() override {
    if (FPageLike) return std::make_unique<TPageLikeBuffer>(*this, ImageSize());
    return TBufferedFile::NewBuffer();
  }
  int32_t ProposeReadAheadCount(TReadAheadHint*, int32_t, int32_t, int32_t) override { return Proposal; }
  // The ending counter is one more than the number of blocks, so 1 describes an empty file and the
  // first append raises it to 2.
  void InitializeNewHeader() override {
    Header()[8] = 6;  // a version byte
    SetEndingCounter(1);
  }
  // Changes the header image just before it goes to disk, so the field at offset 100 shows up in
  // the file only if the hook runs ahead of the write.
  void BeforeHeaderWrite() override {
    ++BeforeWrites;
    PutInt32LE(Header() + 100, 0x11223344);  // a kind-specific field
  }

 private:
  int32_t FBlockSize;
  bool FPageLike;
};

// The sum wraps at 256: block 5, byte 7 gives 155 + 7 = 162, and block 10, byte 0 gives 310 - 256
// = 54. As 31 is odd, blocks fewer than 256 apart differ at the same offset, so a block read from
// the wrong place is noticed.
uint8_t Pattern(int32_t block, int32_t i) { return static_cast<uint8_t>(block * 31 + i); }

// Reads through a separate stream, past the buffered file's cache, so it shows what has reached
// the disk rather than what is still held in buffers. A file that can't be opened gives an empty
// vector.
std::vector<uint8_t> RawFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Members are destroyed in reverse order of declaration, so the engine and the scratch directory
// go away while the fault layer is still installed. FPath is built from FDir and must stay below
// it.
class BufferedFile : public ::testing::Test {
 protected:
  // Every OS operation of a test goes through this counting, fault-injecting layer.
  os::TFaultEnv FEnv;
  // Declared after FEnv, which it refers to, so that it is undone before FEnv is destroyed.
  os::TScopedEnv FUseEnv{FEnv};

  // Creates a file of `blocks` blocks filled with Pattern and closes it.
  void MakeFile(int32_t blocks, int32_t blockSize = 100, TBufferedFileKind kind = TBufferedFileKind::Data) {
    TTestOwner owner(FEngine);
    owner.Exclusive = true;
    owner.IsEncrypted = FEncrypted;
    if (FEncrypted) owner.Pwd.Initialize("secret");
    TTestFile f(FEngine, &owner, kind, blockSize);
    f.CreateFile(FPath);
    // Blocks must be made in ascending order: asking for the block just past the end appends it,
    // while a number further out is an error.
    for (int32_t n = 1; n <= blocks; ++n) {
      TBuffer* b = f.GetBuffer(n);
      for (int32_t i = 0; i < b->Size(); ++i) b->Data()[i] = Pattern(n, i);
      b->SetDirty();
      f.PutBuffer(b);
    }
    // The blocks go out first, then the header with the ending counter; a later OpenFile learns
    // from that counter how many blocks there are.
    f.FlushBuffers();
    f.WriteHeader(true);
    f.CloseFile();
  }
  // A buffer is charged its block size plus 44 bytes of overhead, so Budget(4) sets 4 * 144 = 576
  // bytes and yields a capacity of 4. The tests call it before opening their file, and a different
  // block size must be passed in.
  void Budget(int32_t buffers, int32_t blockSize = 100) { FEngine.Cache.MaxDataBufferSize = buffers * (blockSize + 44); }

  TScratchDir FDir;
  std::string FPath = FDir / "Items.dat";
  TDataEngine FEngine;
  bool FEncrypted = false;
};

TEST_F(BufferedFile, BlockZeroAndBlocksBeyondTheEndRaiseTheKindsCorruptError) {
  const std::pair<TBufferedFileKind, int> kinds[] = {
      {TBufferedFileKind::Data, 8962}, {TBufferedFileKind::Index, 8965}, {TBufferedFileKind::Blob, 8963}};
  for (auto [kind, code] : kinds) {
    TTestOwner owner(FEngine);
    TTestFile f(FEngine, &owner, kind, 64);
    f.CreateFile(FPath);
    // The file is empty, so block 1 is the one number that would be accepted, as an append. Zero
    // and negative numbers are refused whatever the length.
    EXPECT_EQ(ErrorCodeOf([&] { f.GetBuffer(0); }), code);
    EXPECT_EQ(ErrorCodeOf([&] { f.GetBuffer(2); }), code);  // blocks + 2
    EXPECT_EQ(ErrorCodeOf([&] { f.GetBuffer(-1); }), code);
    // The calls above have shown that this throws; here the exception is caught to check that it
    // carries the owner's table name.
    try {
      f.GetBuffer(0);
    } catch (const EQdbEngineError& e) {
      EXPECT_EQ(e.ErrorTableName(), "Items");
    }
    f.CloseFile();
  }
}

TEST_F(BufferedFile, ReadingBlockNPlusOneAppendsAZeroFilledBlock) {
  TTestOwner owner(FEngine);
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.CreateFile(FPath);
  EXPECT_EQ(f.BlocksInFile(), 0);
  // Creating the file may leave the header dirty, so the flag is cleared to prove that the append
  // below sets it again.
  f.SetHeaderDirty(false);
  TBuffer* b = f.GetBuffer(1);
  EXPECT_EQ(b->Number(), 1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b->Data()[i], 0);
  EXPECT_EQ(f.EndingCounter(), 2);
  EXPECT_EQ(f.BlocksInFile(), 1);
  EXPECT_TRUE(f.HeaderIsDirty());
  EXPECT_EQ(b->UseCount(), 1);
  // An append reads nothing from disk and is counted as a hit.
  EXPECT_EQ(f.CacheHits(), 1);
  f.PutBuffer(b);
  // The size already includes the appended block, 512 + 100, before the flush. The flush then has
  // something to write although the test didn't call SetDirty: the append marks the buffer dirty
  // itself.
  EXPECT_EQ(f.GetFileSize(), 612);
  EXPECT_TRUE(f.FlushBuffers());
  EXPECT_EQ(f.GetSize(), 612);
}

TEST_F(BufferedFile, AppendingBeyondTheLimitsRaisesTableFull) {
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  TTestFile f(FEngine, &owner, TBufferedFileKind::Blob, 100);
  f.CreateFile(FPath);
  // Room for the 512-byte header and two blocks, 712 bytes; a third block would need 812. The
  // refused append must leave the block count at 2.
  FEngine.SetSizeLimits(512 + 2 * 100, 1000);
  f.PutBuffer(f.GetBuffer(1));
  f.PutBuffer(f.GetBuffer(2));
  EXPECT_EQ(ErrorCodeOf([&] { f.GetBuffer(3); }), QDB_TABLEFULL);
  EXPECT_EQ(f.BlocksInFile(), 2);

  TTestFile d(FEngine, &owner, TBufferedFileKind::Data, 100);
  d.CreateFile(FDir / "d.dat");
  // The byte limit is now far out of reach, so it is the second limit, 1, that stops the data file
  // at its second block.
  FEngine.SetSizeLimits(4000000000LL, 1);
  d.PutBuffer(d.GetBuffer(1));
  EXPECT_EQ(ErrorCodeOf([&] { d.GetBuffer(2); }), QDB_TABLEFULL);
}

TEST_F(BufferedFile, SharedCacheEvictsTheLeastRecentlyUsedCleanBuffer) {
  MakeFile(20);
  Budget(4);
  TTestOwner owner(FEngine);
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath);
  EXPECT_EQ(f.Capacity(), 4);
  // The reserve is a quarter of the capacity, 4 / 4 = 1.
  EXPECT_EQ(f.ReadAheadReserve(), 1);
  for (int n = 1; n <= 4; ++n) f.PutBuffer(f.GetBuffer(n));
  EXPECT_EQ(f.CacheMisses(), 4);
  EXPECT_EQ(owner.ReadLocks, 4);  // each miss took the change-detection read lock
  // The hit moves block 1 from the tail to the front, turning 4, 3, 2, 1 into 1, 4, 3, 2. That
  // leaves block 2 as the least recently used one and the victim for block 5.
  f.PutBuffer(f.GetBuffer(1));
  EXPECT_EQ(f.CacheHits(), 1);
  EXPECT_EQ(f.MruOrder(), (std::vector<int32_t>{1, 4, 3, 2}));
  TBuffer* b = f.GetBuffer(5);
  EXPECT_EQ(b->Data()[7], Pattern(5, 7));
  f.PutBuffer(b);
  EXPECT_EQ(f.BufferCount(), 4);
  EXPECT_EQ(f.FindBuffer(2), nullptr);  // the LRU victim
  EXPECT_EQ(f.MruOrder(), (std::vector<int32_t>{5, 1, 4, 3}));
  // A pinned buffer is never a victim; with all others pinned the cache grows.
  std::vector<TBuffer*> pinned;
  for (int n : {5, 1, 4, 3}) pinned.push_back(f.GetBuffer(n));
  TBuffer* extra = f.GetBuffer(6);
  // The cache grows by the data kind's step of 64, not by the single buffer it needs, so the
  // capacity becomes 68 while 5 buffers are held.
  EXPECT_EQ(f.Capacity(), 4 + 64);
  EXPECT_EQ(f.BufferCount(), 5);
  f.PutBuffer(extra);
  for (TBuffer* p : pinned) f.PutBuffer(p);
  // AdjustBuffers shrinks back.
  f.AdjustBuffers();
  EXPECT_EQ(f.Capacity(), 4);
  EXPECT_EQ(f.BufferCount(), 4);
}

TEST_F(BufferedFile, SharedModeKeepsDirtyBuffersAndGrows) {
  MakeFile(20);
  Budget(4);
  TTestOwner owner(FEngine);
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath);
  // Fills the cache with changed blocks waiting to be written. In shared mode a need for space
  // must not push them out, so the next miss enlarges the cache instead.
  for (int n = 1; n <= 4; ++n) {
    TBuffer* b = f.GetBuffer(n);
    b->SetDirty();
    f.PutBuffer(b);
  }
  EXPECT_EQ(f.WriteBufferCount(), 4);
  f.PutBuffer(f.GetBuffer(5));  // 4 queued + reserve 1 >= 4 held: no victim, grow
  EXPECT_EQ(f.BufferCount(), 5);
  for (int n = 1; n <= 4; ++n) EXPECT_NE(f.FindBuffer(n), nullptr);
}

TEST_F(BufferedFile, FlushWritesEachRunOfConsecutiveBlocksWithOneWrite) {
  MakeFile(20);
  TTestOwner owner(FEngine);
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath);
  // The order matters: shared mode keeps the release order, and a run ends where the next number
  // isn't one higher.
  for (int n : {5, 6, 7, 2, 3, 9}) {
    TBuffer* b = f.GetBuffer(n);
    std::memset(b->Data(), 0xE0 + n, 100);
    b->SetDirty();
    f.PutBuffer(b);
  }
  // MakeFile has already written through the same layer, so writes are counted from here.
  const uint64_t osWrites = FEnv.Calls(os::TEnvOp::Write);
  EXPECT_TRUE(f.FlushBuffers());
  EXPECT_EQ(f.Writes(), 3);  // [5-7] [2-3] [9] in release order
  EXPECT_EQ(FEnv.Calls(os::TEnvOp::Write) - osWrites, 3u);
  EXPECT_EQ(f.WriteBufferCount(), 0);
  // With the list empty there is nothing to write, and the result says so.
  EXPECT_FALSE(f.FlushBuffers());
  const auto raw = RawFile(FPath);
  for (int n = 1; n <= 10; ++n) {
    const uint8_t expected = (n == 5 || n == 6 || n == 7 || n == 2 || n == 3 || n == 9) ? 0xE0 + n : Pattern(n, 0);
    // Block n starts at 512 + (n - 1) * 100, so block 5 is at 912. Checking the untouched blocks
    // 1, 4, 8 and 10 as well shows that no run spilled over into its neighbours.
    EXPECT_EQ(raw[512 + (n - 1) * 100], expected) << n;
  }
}

TEST_F(BufferedFile, ExclusiveFlushRebuildsTheWriteListInBlockOrder) {
  MakeFile(20);
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath, TFileOptions{.Exclusive = true});
  // No number is followed by its successor here, so release order would give no run longer than
  // one block. The single write below proves that the list was sorted first.
  for (int n : {7, 3, 5, 4, 6}) {
    TBuffer* b = f.GetBuffer(n);
    b->SetDirty();
    f.PutBuffer(b);
  }
  EXPECT_EQ(owner.ReadLocks, 0);  // exclusive: no change-detection lock
  const uint64_t osWrites = FEnv.Calls(os::TEnvOp::Write);
  f.FlushBuffers();
  EXPECT_EQ(f.Writes(), 1);  // 3..7 as one run
  EXPECT_EQ(FEnv.Calls(os::TEnvOp::Write) - osWrites, 1u);
}

TEST_F(BufferedFile, PinnedBufferInTheWriteListIsCorruptAndListsEmptyAnyway) {
  MakeFile(5);
  TTestOwner owner(FEngine);
  TTestFile f(FEngine, &owner, TBufferedFileKind::Index, 100);
  f.OpenFile(FPath);
  TBuffer* b = f.GetBuffer(2);
  b->SetDirty();
  f.PutBuffer(b);
  // Getting a queued buffer pins it but leaves it in the write list. A flush refuses such a
  // buffer, as its holder may still be changing it.
  TBuffer* again = f.GetBuffer(2);  // pinned again while queued
  EXPECT_EQ(ErrorCodeOf([&] { f.FlushBuffers(); }), QDB_INDEXCORRUPT);
  EXPECT_EQ(f.WriteBufferCount(), 0);
  // The change must not be lost: the buffer stays dirty, and its cleared write flag lets the next
  // PutBuffer queue it again.
  EXPECT_TRUE(again->IsDirty());
  EXPECT_FALSE(again->WriteFlag());
  f.PutBuffer(again);  // re-queued by the put
  EXPECT_EQ(f.WriteBufferCount(), 1);
  EXPECT_TRUE(f.FlushBuffers());
}

// A full disk is named as such, with the file, in the message the programs show.
TEST_F(BufferedFile, AWriteOnAFullDiskSaysSoAndNamesTheFile) {
  MakeFile(10);
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath, TFileOptions{.Exclusive = true});
  TBuffer* b = f.GetBuffer(3);
  std::memset(b->Data(), 0xC3, 100);
  b->SetDirty();
  f.PutBuffer(b);
  FEnv.FailNth(os::TEnvOp::Write, 1, ENOSPC);
  try {
    f.FlushBuffers();
    FAIL() << "no error";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), QDB_WRITEERR);
    EXPECT_EQ(e.OSErrorCode(), ENOSPC);
    EXPECT_EQ(e.Message(),
              "QDB Engine Error # 9218 Error writing to the table or backup file '" + FPath + "' (No space left on device)");
  }
}

TEST_F(BufferedFile, FailedFlushEmptiesTheListAndTheNextExclusiveFlushWritesAgain) {
  MakeFile(10);
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath, TFileOptions{.Exclusive = true});
  for (int n : {2, 3, 7}) {
    TBuffer* b = f.GetBuffer(n);
    std::memset(b->Data(), 0xC0 + n, 100);
    b->SetDirty();
    f.PutBuffer(b);
  }
  // The release order 2, 3, 7 gives the runs [2-3] and [7], so the second write from here on is
  // the one for block 7.
  FEnv.FailNth(os::TEnvOp::Write, 2, EIO);  // the second run ([7]) fails
  try {
    f.FlushBuffers();
    FAIL() << "no error";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), QDB_WRITEERR);
    EXPECT_EQ(e.OSErrorCode(), EIO);
    // An operating system error names the file's path, unlike the corruption errors, which carry
    // the table name.
    EXPECT_EQ(e.ErrorTableName(), FPath);
  }
  EXPECT_EQ(f.WriteBufferCount(), 0);
  EXPECT_FALSE(f.FindBuffer(2)->IsDirty());  // the first run was written
  EXPECT_TRUE(f.FindBuffer(7)->IsDirty());
  EXPECT_FALSE(f.FindBuffer(7)->WriteFlag());
  // Block 7 isn't put again, yet it gets written: an exclusive flush rebuilds its list from the
  // dirty buffers in the cache. In shared mode the buffer would first have to be queued by a
  // PutBuffer.
  EXPECT_TRUE(f.FlushBuffers());
  EXPECT_FALSE(f.FindBuffer(7)->IsDirty());
  EXPECT_EQ(RawFile(FPath)[512 + 6 * 100], 0xC7);
}

TEST_F(BufferedFile, FailedReadRaisesReadErrorAndCachesNothing) {
  MakeFile(10);
  TTestOwner owner(FEngine);
  TTestFile f(FEngine, &owner, TBufferedFileKind::Blob, 100);
  f.OpenFile(FPath);
  // Armed after OpenFile, so the header read isn't the one that fails. The fault strikes once,
  // which lets the second GetBuffer of block 3 succeed.
  FEnv.FailNth(os::TEnvOp::Read, 1, EIO);
  EXPECT_EQ(ErrorCodeOf([&] { f.GetBuffer(3); }), QDB_READERR);
  EXPECT_EQ(f.FindBuffer(3), nullptr);
  TBuffer* b = f.GetBuffer(3);
  EXPECT_EQ(b->Data()[1], Pattern(3, 1));
  f.PutBuffer(b);
}

TEST_F(BufferedFile, ReadAheadFetchesTheSpanInOneReadAndKeepsDirtyBlocks) {
  MakeFile(10);
  TTestOwner owner(FEngine);
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath);
  TBuffer* dirty = f.GetBuffer(4);
  std::memset(dirty->Data(), 0x77, 100);
  dirty->SetDirty();
  f.PutBuffer(dirty);
  const int64_t reads = f.Reads();
  f.Proposal = 6;
  TBuffer* b = nullptr;
  ASSERT_TRUE(f.GetBuffer(nullptr, 0, b, 1, true, 2));
  EXPECT_EQ(f.Reads() - reads, 1);
  // Bytes, not calls: 100 for block 4 and 600 for the span 2 to 7. Block 4 is read again as part
  // of the span, but its image is dropped in favour of the changed buffer.
  EXPECT_EQ(f.TotalReads(), 100 + 600);
  for (int n = 2; n <= 7; ++n) ASSERT_NE(f.FindBuffer(n), nullptr) << n;
  EXPECT_EQ(f.FindBuffer(4)->Data()[0], 0x77);  // not overwritten by the span
  EXPECT_EQ(f.FindBuffer(6)->Data()[3], Pattern(6, 3));
  EXPECT_EQ(f.MruOrder().front(), 2);
  EXPECT_EQ(f.MruOrder()[1], 3);  // the next block forward follows
  f.PutBuffer(b);

  // Capped at the end of the file; backward spans end at the block.
  f.FreeBuffers();
  // From block 8 of 10 a span of 50 is cut to 3 blocks.
  f.Proposal = 50;
  ASSERT_TRUE(f.GetBuffer(nullptr, 0, b, 1, true, 8));
  EXPECT_EQ(f.BufferCount(), 3);  // 8, 9, 10
  f.PutBuffer(b);
  f.FreeBuffers();
  f.Proposal = 3;
  // The direction argument 2 reads backward: 3 blocks ending at 5 are 3 to 5. The most recent
  // order follows the direction too, so that the block needed next stands right behind the
  // requested one.
  ASSERT_TRUE(f.GetBuffer(nullptr, 0, b, 2, true, 5));
  EXPECT_NE(f.FindBuffer(3), nullptr);
  EXPECT_NE(f.FindBuffer(4), nullptr);
  EXPECT_EQ(f.FindBuffer(6), nullptr);
  EXPECT_EQ(f.MruOrder(), (std::vector<int32_t>{5, 4, 3}));
  f.PutBuffer(b);
}

TEST_F(BufferedFile, BlockWrittenDuringAPendingReadAheadKeepsItsNewImage) {
  MakeFile(10);
  Budget(3);
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath, TFileOptions{.Exclusive = true});
  ASSERT_EQ(f.Capacity(), 3);
  for (int n : {5, 1, 2}) {
    TBuffer* b = f.GetBuffer(n);
    std::memset(b->Data(), 0x50 + n, 100);
    b->SetDirty();
    f.PutBuffer(b);
  }
  // Span 4..6 for block 4: filling 6 needs a buffer, the least recently used
  // dirty block, 5, is written back inside the pending span, and block 5 must
  // then keep its new bytes instead of the span's stale image: it is no
  // victim either, since the span would fill it again with the stale image.
  f.Proposal = 3;
  TBuffer* b = nullptr;
  ASSERT_TRUE(f.GetBuffer(nullptr, 0, b, 1, true, 4));
  EXPECT_GE(f.Writes(), 1);
  ASSERT_NE(f.FindBuffer(5), nullptr);
  EXPECT_EQ(f.FindBuffer(5)->Data()[0], 0x55);
  EXPECT_FALSE(f.FindBuffer(5)->ReadFlag());
  EXPECT_EQ(b->Data()[0], Pattern(4, 0));
  f.PutBuffer(b);
  EXPECT_EQ(RawFile(FPath)[512 + 4 * 100], 0x55);
}

// An exclusive cache with no clean buffer left writes a batch of its least
// recently used dirty buffers (here half its 16 buffers), neighbours in one
// write, and keeps the recent ones dirty; a flush then writes the rest, and
// the file ends as if everything had been written at once. Inside a
// transaction nothing is written: the cache grows.
TEST_F(BufferedFile, ExclusiveCacheWritesBackItsLeastRecentlyUsedDirtyBuffersOnly) {
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "outside a transaction");
    Budget(16);
    TTestOwner owner(FEngine);
    owner.Exclusive = true;
    owner.Transaction = transaction;
    TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
    f.CreateFile(FPath, TFileOptions{.Exclusive = true});
    ASSERT_EQ(f.Capacity(), 16);
    auto write = [&](int32_t n, uint8_t fill) {
      TBuffer* b = f.GetBuffer(n);
      std::memset(b->Data(), fill, 100);
      b->SetDirty();
      f.PutBuffer(b);
    };
    for (int32_t n = 1; n <= 16; ++n) write(n, static_cast<uint8_t>(n));
    for (int32_t n = 1; n <= 4; ++n) write(n, static_cast<uint8_t>(0x80 + n));  // 1..4 recent again
    EXPECT_EQ(f.Writes(), 0);
    write(17, 17);  // no clean buffer: 5..12, the least recently used, go out
    if (transaction) {
      EXPECT_EQ(f.Writes(), 0);
      EXPECT_EQ(f.BufferCount(), 17);
      EXPECT_EQ(f.WriteBacks(), 0);
      f.CloseFile();
      continue;
    }
    EXPECT_EQ(f.Writes(), 1);
    EXPECT_EQ(f.WriteBacks(), 1);
    EXPECT_EQ(f.BufferCount(), 16);
    EXPECT_EQ(f.FindBuffer(5), nullptr);  // the victim
    for (int32_t n = 6; n <= 12; ++n) EXPECT_FALSE(f.FindBuffer(n)->IsDirty()) << n;
    for (int32_t n : {1, 2, 3, 4, 13, 14, 15, 16, 17}) EXPECT_TRUE(f.FindBuffer(n)->IsDirty()) << n;
    EXPECT_EQ(f.WriteBufferCount(), 9);  // what was written left the write list
    auto raw = RawFile(FPath);
    ASSERT_EQ(raw.size(), 512u + 12 * 100);
    for (int32_t n = 5; n <= 12; ++n) EXPECT_EQ(raw[512 + (n - 1) * 100], n) << n;
    EXPECT_EQ(raw[512], 0);  // block 1 not yet
    // Block 5 comes back from the disk with what was written.
    TBuffer* b = f.GetBuffer(5);
    EXPECT_EQ(b->Data()[99], 5);
    f.PutBuffer(b);
    EXPECT_TRUE(f.FlushBuffers());
    raw = RawFile(FPath);
    ASSERT_EQ(raw.size(), 512u + 17 * 100);
    for (int32_t n = 1; n <= 17; ++n) EXPECT_EQ(raw[512 + (n - 1) * 100], n <= 4 ? 0x80 + n : n) << n;
    f.CloseFile();
  }
}

// The three caches of an exclusive table share one budget: a cache that has
// only appended keeps a sixty-fourth of its buffers, at least half a write
// run (8 blocks of 64 KB), and lends the rest to the caches that read and had
// to write dirty blocks early; at its first read it takes its budget back,
// and the borrower shrinks by about one buffer at each block it brings in.
TEST_F(BufferedFile, AnAppendingCacheLendsItsBudgetToACacheThatReads) {
  constexpr int32_t kBlock = 64 * 1024;
  MakeFile(120, kBlock, TBufferedFileKind::Index);
  FEngine.Cache.MaxDataBufferSize = 64 * (kBlock + 44);
  FEngine.Cache.MaxIndexBufferSize = 16 * (kBlock + 64);
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  TTestFile index(FEngine, &owner, TBufferedFileKind::Index, kBlock);
  TTestFile data(FEngine, &owner, TBufferedFileKind::Data, kBlock);
  index.OpenFile(FPath, TFileOptions{.Exclusive = true});
  data.CreateFile(FDir / "Other.dat", TFileOptions{.Exclusive = true});
  TCacheShare share;
  for (TBufferedFile* f : {static_cast<TBufferedFile*>(&index), static_cast<TBufferedFile*>(&data)}) {
    share.Add(*f);
    f->SetCacheShare(&share);
  }
  ASSERT_EQ(data.Capacity(), 64);
  ASSERT_EQ(index.Capacity(), 16);
  // Neither has read a block yet: both lend, and nobody borrows.
  EXPECT_EQ(data.CacheLimit(), 8);
  EXPECT_EQ(index.CacheLimit(), 8);
  auto change = [&](int32_t n) {
    TBuffer* b = index.GetBuffer(n);
    b->Data()[0] = static_cast<uint8_t>(0xA0 + n % 32);
    b->SetDirty();
    index.PutBuffer(b);
  };
  // Reading alone borrows nothing; nor does writing blocks early.
  for (int32_t n = 1; n <= 16; ++n) index.PutBuffer(index.GetBuffer(n));
  EXPECT_EQ(index.CacheLimit(), 16);
  for (int32_t n = 1; n <= 16; ++n) change(n);
  EXPECT_EQ(index.WriteBacks(), 0);
  change(17);  // a write-back of the least recently used dirty pages
  EXPECT_EQ(index.WriteBacks(), 1);
  // The data cache keeps 8 and lends 56 buffers of 65,580 bytes: 55 pages of 65,600.
  EXPECT_EQ(data.CacheLimit(), 8);
  EXPECT_EQ(index.CacheLimit(), 16 + 55);
  for (int32_t n = 1; n <= 40; ++n) {
    TBuffer* b = data.GetBuffer(n);
    std::memset(b->Data(), n, 100);
    b->SetDirty();
    data.PutBuffer(b);
  }
  EXPECT_EQ(data.BufferCount(), 8);
  EXPECT_GE(data.WriteBacks(), 4);
  for (int32_t n = 18; n <= 100; ++n) change(n);
  EXPECT_EQ(index.BufferCount(), 71);
  // The data cache reads a block that went out: it lends no more.
  TBuffer* b = data.GetBuffer(1);
  EXPECT_EQ(b->Data()[0], 1);
  data.PutBuffer(b);
  EXPECT_EQ(data.CacheLimit(), 64);
  EXPECT_EQ(index.CacheLimit(), 16);
  for (int32_t n = 101; n <= 110; ++n) change(n);
  EXPECT_LE(index.BufferCount(), 63);  // about one fewer for each new block
  EXPECT_GE(index.BufferCount(), 61);
  for (int32_t n = 111; n <= 120; ++n) change(n);
  for (int32_t n = 1; n <= 100; ++n) change(n);
  EXPECT_EQ(index.BufferCount(), 16);
  // What the pages hold after a flush: every change, whenever it went out.
  EXPECT_TRUE(index.FlushBuffers());
  const auto raw = RawFile(FPath);
  ASSERT_EQ(raw.size(), 512u + 120u * kBlock);
  for (int32_t n = 1; n <= 120; ++n) EXPECT_EQ(raw[512 + static_cast<size_t>(n - 1) * kBlock], 0xA0 + n % 32) << n;
  index.CloseFile();
  data.CloseFile();
}

TEST_F(BufferedFile, ChangeDetectionOnAMissCanAbortTheGet) {
  MakeFile(5);
  TTestOwner owner(FEngine);
  owner.ReportChange = true;
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath);
  // A non-null start value, never dereferenced, so that the null afterwards proves that the failed
  // call cleared the pointer.
  TBuffer* b = reinterpret_cast<TBuffer*>(1);
  EXPECT_FALSE(f.GetBuffer(nullptr, 0, b, 1, false, 3));
  EXPECT_EQ(b, nullptr);
  owner.Strict = true;  // strict change detection: no lock on a miss
  EXPECT_TRUE(f.GetBuffer(nullptr, 0, b, 1, false, 3));
  f.PutBuffer(b);
  owner.Strict = false;
  owner.ReadOnly = true;
  // Block 3 is cached by now, so another number is needed to get a miss. A read-only owner takes
  // no lock either, which leaves the count at the one from the aborted get.
  EXPECT_TRUE(f.GetBuffer(nullptr, 0, b, 1, false, 4));
  f.PutBuffer(b);
  EXPECT_EQ(owner.ReadLocks, 1);
}

TEST_F(BufferedFile, ShortReadIsAnErrorInSharedModeOnly) {
  MakeFile(5);
  TTestOwner owner(FEngine);
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 100);
  f.OpenFile(FPath);
  // The file really holds 5 blocks. Raising the counter lets block 8 pass the range check and fail
  // in the read itself, beyond the end of the file.
  f.SetEndingCounter(11);  // the header claims 10 blocks
  EXPECT_EQ(ErrorCodeOf([&] { f.GetBuffer(8); }), QDB_READERR);
  owner.Exclusive = true;
  // The same missing block is now accepted and comes back filled with zeros, because nobody else
  // can be changing the file.
  TBuffer* b = f.GetBuffer(8);
  EXPECT_EQ(b->Data()[0], 0);
  f.PutBuffer(b);
  owner.Exclusive = false;
  // A transaction that has written gets the same tolerance without exclusive use. Block 9 is taken
  // since block 8 is already in the cache.
  owner.Transaction = owner.WrittenInTransaction = true;
  f.PutBuffer(f.GetBuffer(9));
}

TEST_F(BufferedFile, EncryptedBlocksOnDiskAndEqualBlocksEncryptEqually) {
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  owner.IsEncrypted = true;
  owner.Pwd.Initialize("secret");
  {
    TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 13);
    f.CreateFile(FPath);
    for (int n = 1; n <= 3; ++n) {
      TBuffer* b = f.GetBuffer(n);
      // Blocks 1 and 2 get the same bytes and block 3 different ones. The 13-byte size makes one
      // encrypted 8-byte unit and a 5-byte tail.
      for (int i = 0; i < 13; ++i) b->Data()[i] = static_cast<uint8_t>(n == 3 ? 99 : 10 + i);
      b->SetDirty();
      f.PutBuffer(b);
    }
    f.FlushBuffers();
    f.WriteHeader(true);
    f.CloseFile();
  }
  const auto raw = RawFile(FPath);
  ASSERT_EQ(raw.size(), 512u + 39u);
  EXPECT_EQ(raw[8], 6);  // the data header is never encrypted
  const uint8_t* b1 = raw.data() + 512;
  const uint8_t* b2 = b1 + 13;
  EXPECT_EQ(std::memcmp(b1, b2, 13), 0);  // equal records, equal ciphertext
  EXPECT_NE(b1[0], 10);
  for (int i = 8; i < 13; ++i) EXPECT_EQ(b1[i], 10 + i) << "last 5 bytes in the clear";

  TTestFile g(FEngine, &owner, TBufferedFileKind::Data, 13);
  g.OpenFile(FPath);
  TBuffer* b = g.GetBuffer(2);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(b->Data()[i], 10 + i);
  g.PutBuffer(b);
}

TEST_F(BufferedFile, IndexAndBlobHeadersAreEncryptedIntoACopy) {
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  owner.IsEncrypted = true;
  owner.Pwd.Initialize("secret");
  TTestFile f(FEngine, &owner, TBufferedFileKind::Index, 64, true);
  f.CreateFile(FPath);
  f.WriteHeader(true);
  EXPECT_EQ(f.Header()[8], 6);  // the image stays plain
  const auto raw = RawFile(FPath);
  std::vector<uint8_t> plain(raw.begin(), raw.begin() + 512);
  // Decrypting a copy of the disk bytes must bring the plain header back; the later comparison of
  // the two shows that the disk held something else.
  owner.Pwd.Decrypt(plain.data(), 512);
  EXPECT_EQ(plain[8], 6);
  EXPECT_EQ(GetInt32LE(plain.data() + 29), 1);
  EXPECT_NE(std::memcmp(raw.data(), plain.data(), 512), 0);
  f.CloseFile();
  f.OpenFile(FPath);
  // OpenFile has decrypted the header into the image again, and the stamp of 1 comes from the
  // single header write.
  EXPECT_EQ(f.Header()[8], 6);
  EXPECT_EQ(f.UpdateStamp(), 1);
}

TEST_F(BufferedFile, PageLikeBuffersDecodeAndEncodeTheirOwnHeader) {
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  {
    TTestFile f(FEngine, &owner, TBufferedFileKind::Index, 64, true);
    f.CreateFile(FPath);
    auto* page = static_cast<TPageLikeBuffer*>(f.GetBuffer(1));
    EXPECT_EQ(page->Size(), 51);
    page->PageHeader[0] = 3;
    page->Data()[0] = 0xAA;
    page->Data()[50] = 0xBB;
    page->SetDirty();
    f.PutBuffer(page);
    f.FlushBuffers();
    f.WriteHeader(true);
  }
  const auto raw = RawFile(FPath);
  ASSERT_EQ(raw.size(), 512u + 64u);
  // The header starts the block at 512 and the image follows 13 bytes later, so Data()[50] lands
  // on the block's last byte, 512 + 63.
  EXPECT_EQ(raw[512], 3);
  EXPECT_EQ(raw[512 + 13], 0xAA);
  EXPECT_EQ(raw[512 + 63], 0xBB);
  TTestFile g(FEngine, &owner, TBufferedFileKind::Index, 64, true);
  g.OpenFile(FPath);
  auto* page = static_cast<TPageLikeBuffer*>(g.GetBuffer(1));
  EXPECT_EQ(page->PageHeader[0], 3);
  EXPECT_EQ(page->Data()[50], 0xBB);
  g.PutBuffer(page);
}

TEST_F(BufferedFile, HeaderStampsAndChangeDetection) {
  MakeFile(3);
  TTestOwner owner(FEngine);
  TTestFile a(FEngine, &owner, TBufferedFileKind::Data, 100);
  TTestFile b(FEngine, &owner, TBufferedFileKind::Data, 100);
  a.OpenFile(FPath);
  b.OpenFile(FPath);
  const int32_t stamp = a.UpdateStamp();
  EXPECT_FALSE(a.WriteHeader(false));  // not dirty: nothing written
  EXPECT_EQ(a.UpdateStamp(), stamp);
  // Raises the stamp in memory and marks the header dirty. The write that follows raises it once
  // more, hence stamp + 2 on disk.
  a.UpdateHeaderStamp();
  EXPECT_EQ(a.UpdateStamp(), stamp + 1);
  EXPECT_TRUE(a.HeaderIsDirty());
  EXPECT_TRUE(a.WriteHeader(false));
  EXPECT_EQ(a.UpdateStamp(), stamp + 2);
  EXPECT_FALSE(a.HeaderIsDirty());
  // Both counters stand at 1 although WriteHeader was called twice, as the call with a clean
  // header reached neither hook.
  EXPECT_EQ(owner.WrittenTo, 1);
  EXPECT_EQ(a.BeforeWrites, 1);
  EXPECT_EQ(GetInt32LE(RawFile(FPath).data()), stamp + 2);
  EXPECT_EQ(GetInt32LE(RawFile(FPath).data() + 100), 0x11223344);

  // File b still holds the old stamp, sees the newer one on disk and takes it over, so a second
  // check finds no difference. File a already has the stamp it wrote and must not take its own
  // write for a foreign change.
  EXPECT_TRUE(b.CheckForChanges());
  EXPECT_EQ(b.UpdateStamp(), stamp + 2);
  EXPECT_FALSE(b.CheckForChanges());
  EXPECT_FALSE(b.HeaderIsDirty());
  EXPECT_FALSE(a.CheckForChanges());
}

TEST_F(BufferedFile, ClearHeaderTruncatesToTheHeader) {
  MakeFile(4);
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  TTestFile f(FEngine, &owner, TBufferedFileKind::Blob, 100);
  f.OpenFile(FPath, TFileOptions{.Exclusive = true});
  // Puts a block in the cache first, so that the empty cache after ClearHeader means something.
  f.PutBuffer(f.GetBuffer(2));
  f.ClearHeader();
  EXPECT_EQ(f.GetSize(), 512);
  EXPECT_EQ(f.BlocksInFile(), 0);
  EXPECT_EQ(f.BufferCount(), 0);
  EXPECT_EQ(f.GetFileSize(), 512);
}

TEST_F(BufferedFile, WorksOnAMemoryFile) {
  TTestOwner owner(FEngine);
  owner.Exclusive = true;
  TTestFile f(FEngine, &owner, TBufferedFileKind::Data, 40);
  f.CreateFile("mem/Items.dat", TFileOptions{.InMemory = true});
  for (int n = 1; n <= 100; ++n) {
    TBuffer* b = f.GetBuffer(n);
    b->Data()[0] = static_cast<uint8_t>(n);
    b->SetDirty();
    f.PutBuffer(b);
  }
  f.FlushBuffers();
  f.WriteHeader(true);
  f.CloseFile();
  // The contents outlive CloseFile: the same name opened in memory again finds the 100 blocks.
  f.OpenFile("mem/Items.dat", TFileOptions{.InMemory = true});
  EXPECT_EQ(f.BlocksInFile(), 100);
  EXPECT_EQ(f.GetSize(), 512 + 100 * 40);
  TBuffer* b = f.GetBuffer(77);
  EXPECT_EQ(b->Data()[0], 77);
  f.PutBuffer(b);
}

TEST(BufferedFileParams, KindTable) {
  const auto d = ParamsOf(TBufferedFileKind::Data);
  const auto i = ParamsOf(TBufferedFileKind::Index);
  const auto b = ParamsOf(TBufferedFileKind::Blob);
  EXPECT_EQ(d.ProbeCount, 4);
  EXPECT_EQ(i.ProbeCount, 2);
  EXPECT_EQ(b.ProbeCount, 4);
  EXPECT_EQ(d.GrowthStep, 64);
  EXPECT_EQ(i.GrowthStep, 4);
  EXPECT_EQ(b.GrowthStep, 32);
  EXPECT_EQ(d.CorruptError, 8962);
  EXPECT_EQ(i.CorruptError, 8965);
  EXPECT_EQ(b.CorruptError, 8963);
  EXPECT_FALSE(d.EncryptHeader);
  EXPECT_TRUE(i.EncryptHeader);
  EXPECT_TRUE(b.EncryptHeader);

  TDataEngine engine;
  TTestFile data(engine, nullptr, TBufferedFileKind::Data, 100);
  data.CreateFile("a.dat", TFileOptions{.InMemory = true});
  EXPECT_EQ(data.Capacity(), 32768 / 144);
  EXPECT_EQ(data.ReadAheadReserve(), (32768 / 144) / 4);
  TTestFile index(engine, nullptr, TBufferedFileKind::Index, 4096, true);
  index.CreateFile("a.idx", TFileOptions{.InMemory = true});
  EXPECT_EQ(index.Capacity(), 65536 / (4096 - 13 + 64));
  EXPECT_EQ(index.ReadAheadReserve(), 1);
  TTestFile blob(engine, nullptr, TBufferedFileKind::Blob, 100000);
  blob.CreateFile("a.blb", TFileOptions{.InMemory = true});
  EXPECT_EQ(blob.Capacity(), 1);  // at least 1
}

}  // namespace
}  // namespace qdb
