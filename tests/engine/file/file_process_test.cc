// Sharing and byte-range locks across processes (
// implementer: "exclusive means no other opener, in this process or another";
// locks visible to other processes at the table lock offsets).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/core/data_engine.h"
#include "engine/file/engine_file.h"
#include "engine/lock/lock_offsets.h"
#include "tests/engine/file/file_test_support.h"

namespace qdb {
namespace {

using testing::ErrorCodeOf;
using testing::TFilePeer;
using testing::TScratchDir;

std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

class FileProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = FDir / "Jobs.dat";
    std::ofstream(FPath) << "table bytes";
  }
  TScratchDir FDir;
  std::string FPath;
  TDataEngine FEngine;
};

TEST_F(FileProcess, ExclusiveOpenInAnotherProcessRefusesUs) {
  TFilePeer peer;
  ASSERT_EQ(peer.Send("open " + FPath + " exclusive"), "OK");
  TEngineFile f(FEngine);
  EXPECT_EQ(ErrorCodeOf([&] { f.OpenFile(FPath); }), QDB_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { f.OpenFile(FPath, TFileOptions{.Exclusive = true}); }), QDB_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { f.OpenFile(FPath, TFileOptions{.ReadOnly = true}); }), QDB_OSEACCES);
  EXPECT_EQ(FEngine.PhysicalFileCount(), 0);  // a failed open leaves nothing registered
  ASSERT_EQ(peer.Send("close"), "OK");
  f.OpenFile(FPath);
  EXPECT_TRUE(f.IsOpen());
}

TEST_F(FileProcess, OurExclusiveOpenRefusesAnotherProcess) {
  TEngineFile f(FEngine);
  f.OpenFile(FPath, TFileOptions{.Exclusive = true});
  TFilePeer peer;
  EXPECT_EQ(peer.Send("open " + FPath + " shared"), "ERR 11013");
  EXPECT_EQ(peer.Send("open " + FPath + " exclusive"), "ERR 11013");
  f.CloseFile();
  EXPECT_EQ(peer.Send("open " + FPath + " shared"), "OK");
}

TEST_F(FileProcess, SharedOpenersRefuseAnExclusiveOneBothWays) {
  TEngineFile f(FEngine);
  f.OpenFile(FPath);
  TFilePeer peer;
  EXPECT_EQ(peer.Send("open " + FPath + " exclusive"), "ERR 11013");
  EXPECT_EQ(peer.Send("open " + FPath + " shared"), "OK");
  f.CloseFile();
  EXPECT_EQ(ErrorCodeOf([&] { f.OpenFile(FPath, TFileOptions{.Exclusive = true}); }), QDB_OSEACCES);
  f.OpenFile(FPath);  // shared with the peer
}

TEST_F(FileProcess, CreateIsRefusedWhileAnotherProcessHasTheFileOpen) {
  TFilePeer peer;
  ASSERT_EQ(peer.Send("open " + FPath + " shared"), "OK");
  TEngineFile f(FEngine);
  EXPECT_EQ(ErrorCodeOf([&] { f.CreateFile(FPath); }), QDB_OSEACCES);
  std::ifstream in(FPath);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "table bytes");  // not truncated
}

TEST_F(FileProcess, ByteRangeLocksAreVisibleBothWays) {
  TEngineFile f(FEngine);
  f.OpenFile(FPath);
  TFilePeer peer;
  ASSERT_EQ(peer.Send("open " + FPath + " shared"), "OK");
  // Record 1 in normal mode: byte 0xFFFFFFFE.
  const uint64_t record1 = LockOffsets(FEngine).RecordLockByte - 1;
  ASSERT_EQ(peer.Send("lock " + Hex(record1) + " 1"), "OK");
  EXPECT_FALSE(f.LockRegion(true, 1, record1));
  // The table lock region covers every record byte.
  EXPECT_FALSE(f.LockRegion(true, LockOffsets(FEngine).RecordLockRange, LockOffsets(FEngine).RecordLockByte - LockOffsets(FEngine).RecordLockRange));
  EXPECT_TRUE(f.LockRegion(true, 1, record1 - 1));  // record 2
  EXPECT_EQ(peer.Send("lock " + Hex(record1 - 1) + " 1"), "FAIL");
  ASSERT_EQ(peer.Send("unlock " + Hex(record1) + " 1"), "OK");
  EXPECT_TRUE(f.LockRegion(true, 1, record1));
  EXPECT_EQ(peer.Send("lock " + Hex(record1) + " 1"), "FAIL");
  EXPECT_TRUE(f.LockRegion(false, 1, record1));
  EXPECT_TRUE(f.LockRegion(false, 1, record1 - 1));
  EXPECT_EQ(peer.Send("lock " + Hex(record1) + " 1"), "OK");
  // A process that exits releases its locks.
  peer.Send("close");
  EXPECT_TRUE(f.LockRegion(true, 1, record1));
}

TEST_F(FileProcess, LargeFileOffsetsLockAcrossProcesses) {
  FEngine.SetLargeFileSupport(true);
  TEngineFile f(FEngine);
  f.OpenFile(FPath);
  const uint64_t writeWindow = LockOffsets(FEngine).FileLockByte - LockOffsets(FEngine).FileLockRange;  // lock-file write access
  ASSERT_TRUE(f.LockRegion(true, LockOffsets(FEngine).FileLockRange, writeWindow));
  TFilePeer peer;
  ASSERT_EQ(peer.Send("open " + FPath + " shared"), "OK");
  EXPECT_EQ(peer.Send("lock " + Hex(writeWindow + 1234) + " 1"), "FAIL");
  EXPECT_EQ(peer.Send("lock " + Hex(writeWindow - 1) + " 1"), "OK");
}

TEST_F(FileProcess, LockSurvivesTheCloseOfAnotherDescriptorOfTheSameFile) {
  TEngineFile f(FEngine);
  f.OpenFile(FPath);
  const uint64_t record1 = LockOffsets(FEngine).RecordLockByte - 1;
  ASSERT_TRUE(f.LockRegion(true, 1, record1));

  // Another descriptor of the same file in this process: a raw one, and a
  // second engine (its own base file and descriptor). Closing them must not
  // drop our lock (the POSIX record-lock trap).
  const int raw = ::open(FPath.c_str(), O_RDWR);
  ASSERT_GE(raw, 0);
  ::close(raw);
  {
    TDataEngine other;
    TEngineFile g(other);
    g.OpenFile(FPath);
    EXPECT_FALSE(g.LockRegion(true, 1, record1));  // the OS lock refuses it
    g.CloseFile();
  }
  TFilePeer peer;
  ASSERT_EQ(peer.Send("open " + FPath + " shared"), "OK");
  EXPECT_EQ(peer.Send("lock " + Hex(record1) + " 1"), "FAIL");
}

TEST_F(FileProcess, LocksGoWithTheLastHandle) {
  TEngineFile a(FEngine), b(FEngine);
  a.OpenFile(FPath);
  b.OpenFile(FPath);
  const uint64_t semaphore1 = LockOffsets(FEngine).SemaphoreLockByte - 1;
  ASSERT_TRUE(a.LockRegion(true, 1, semaphore1));
  TFilePeer peer;
  ASSERT_EQ(peer.Send("open " + FPath + " shared"), "OK");
  a.CloseFile();  // b still holds the base file: the lock stays
  EXPECT_EQ(peer.Send("lock " + Hex(semaphore1) + " 1"), "FAIL");
  b.CloseFile();  // last handle: the descriptor and its locks go
  EXPECT_EQ(peer.Send("lock " + Hex(semaphore1) + " 1"), "OK");
}

}  // namespace
}  // namespace qdb
