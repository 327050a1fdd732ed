// The lock file: built from the directory listing, its bytes, rebuilding,
// adding tables from two processes, the table limit, the UpdateCount wrap and
// the directory that is read-only for locking.
#include "engine/lock/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "engine/core/base_file.h"
#include "engine/lock/lock_offsets.h"
#include "engine/lock/record_locks.h"
#include "engine/lock/table_locks.h"
#include "tests/engine/lock/lock_test_support.h"

namespace qdb {
namespace {

using lock_testing::LockErrorOf;
using lock_testing::TLockPeer;
using lock_testing::TLockScratchDir;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutLE(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The file image written by hand from the documented layout.
std::vector<uint8_t> LockFileImage(uint32_t updateCount, const std::vector<std::string>& names) {
  uint32_t length = 4;
  for (const auto& n : names) length += 1 + static_cast<uint32_t>(n.size());
  std::vector<uint8_t> image;
  PutLE(image, updateCount);
  PutLE(image, length);
  for (const auto& n : names) {
    image.push_back(static_cast<uint8_t>(n.size()));
    image.insert(image.end(), n.begin(), n.end());
  }
  return image;
}

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override { lock_testing::UseShortLockTiming(FEngine); }
  std::unique_ptr<TDataDirectoryLocks> Open() {
    auto d = std::make_unique<TDataDirectoryLocks>(FEngine, FDir.Path(), false, "Jobs");
    lock_testing::UseShortLockTiming(*d);
    d->OpenLockFile();
    return d;
  }
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    FEngine.GetFileNames(false, FDir.Path() + "*.dat", names, false, false);
    return names;
  }
  std::string LockPath() const { return FDir / "qdb.lck"; }

  TDataEngine FEngine;
  TLockScratchDir FDir;
};

// The offsets of both sets, as the engine's large-file setting chooses them.
TEST(LockOffsetsTest, NormalAndLargeFileOffsets) {
  TDataEngine engine;
  EXPECT_EQ(LockOffsets(engine).TransLockByte, 0xFFFF0000ULL);
  EXPECT_EQ(LockOffsets(engine).ReadLockByte, 0xFFFEF000ULL);
  EXPECT_EQ(LockOffsets(engine).TransWriteLockRange, 0x0FFFF000ULL);
  EXPECT_EQ(LockOffsets(engine).SemaphoreLockByte, 0xF4143DFFULL);
  engine.SetLargeFileSupport(true);
  EXPECT_EQ(LockOffsets(engine).TransLockByte, 0x7FFFFFFFFFFF0000ULL);
  EXPECT_EQ(LockOffsets(engine).ReadLockByte, 0x7FFFFFFFFFFEF000ULL);
  EXPECT_EQ(LockOffsets(engine).SemaphoreLockByte, 0x7FFFFFFFC46535FFULL);
}

TEST_F(LockFileTest, CreatedFromTheDataFilesOfTheFolder) {
  for (const char* f : {"Jobs.dat", "Items.dat", "Items.idx", "notes.txt", "Users.DAT", "Resources.dat"})
    FDir.Touch(f);
  const auto listing = Listing();
  ASSERT_EQ(listing.size(), 4u);

  auto d = Open();
  EXPECT_FALSE(d->ReadOnly());
  EXPECT_EQ(ReadAll(LockPath()), LockFileImage(1, listing));
  ASSERT_EQ(d->TableCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d->Table(i).TableName(), listing[static_cast<size_t>(i)]);
    EXPECT_EQ(d->Table(i).TableID(), i + 1);
  }
  EXPECT_EQ(d->FindDataTable("users"), d->FindDataTable("Users"));
  EXPECT_EQ(d->FindDataTable("Nope"), -1);
  EXPECT_EQ(d->UpdateCount(), 1);

  // A table without a data file yet gets the next id; the list is rewritten
  // in place, count first.
  EXPECT_EQ(d->AddDataTable("Suppliers").TableID(), 5);
  auto expected = listing;
  expected.push_back("Suppliers");
  EXPECT_EQ(ReadAll(LockPath()), LockFileImage(2, expected));
}

TEST_F(LockFileTest, DeletedLockFileIsRebuiltFromTheListing) {
  FDir.Touch("A.dat");
  FDir.Touch("B.dat");
  {
    auto d = Open();
    EXPECT_EQ(d->AddDataTable("Later").TableID(), 3);
  }
  ASSERT_EQ(::unlink(LockPath().c_str()), 0);
  ASSERT_EQ(::unlink((FDir / "A.dat").c_str()), 0);
  FDir.Touch("C.dat");

  auto d = Open();
  const auto listing = Listing();
  EXPECT_EQ(ReadAll(LockPath()), LockFileImage(1, listing));
  EXPECT_EQ(d->FindDataTable("Later"), -1);
  EXPECT_EQ(d->FindDataTable("A"), -1);
  ASSERT_GE(d->FindDataTable("B"), 0);
  // Ids follow the new listing, not the old file.
  EXPECT_EQ(d->Table(d->FindDataTable("B")).TableID(), d->FindDataTable("B") + 1);
}

TEST_F(LockFileTest, TwoProcessesAddingTablesAgreeOnTheIds) {
  auto d = Open();
  TLockPeer peer;
  ASSERT_EQ(peer.Send("dir " + FDir.Path()), "ok 0 0");
  EXPECT_EQ(peer.Send("add Jobs"), "ok 1");
  EXPECT_EQ(d->AddDataTable("Items").TableID(), 2);  // re-reads the list first
  EXPECT_EQ(d->Table(0).TableName(), "Jobs");
  EXPECT_EQ(peer.Send("add ITEMS"), "ok 2");
  EXPECT_EQ(d->AddDataTable("jobs").TableID(), 1);
  EXPECT_EQ(peer.Send("add Users"), "ok 3");
  EXPECT_EQ(d->AddDataTable("Users").TableID(), 3);
  EXPECT_EQ(peer.Send("list"), "ok 4 Jobs,Items,Users");  // 1 for the empty list at creation
  EXPECT_EQ(ReadAll(LockPath()), LockFileImage(4, {"Jobs", "Items", "Users"}));
}

TEST_F(LockFileTest, LockFileAccessHeldElsewhereRefusesReadingAndAdding) {
  TLockPeer peer;
  ASSERT_EQ(peer.Send("dir " + FDir.Path()), "ok 0 0");
  ASSERT_EQ(peer.Send("add Jobs"), "ok 1");
  ASSERT_EQ(peer.Send("access"), "ok");
  auto fail = [&](int code, auto&& fn) {
    try {
      fn();
      ADD_FAILURE() << "no error, expected " << code;
    } catch (const EQdbEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), code);
      EXPECT_EQ(e.ErrorDatabaseName(), "Jobs");
    }
  };
  fail(QDB_LOCKREADLOCK, [&] { Open(); });  // the first read of the list
  const auto before = ReadAll(LockPath());
  TDataDirectoryLocks d(FEngine, FDir.Path(), false, "Jobs");
  lock_testing::UseShortLockTiming(d);
  ASSERT_EQ(peer.Send("accessunlock"), "ok");
  d.OpenLockFile();
  ASSERT_EQ(peer.Send("access"), "ok");
  fail(QDB_LOCKWRITELOCK, [&] { d.AddDataTable("Items"); });
  EXPECT_EQ(d.TableCount(), 1);
  EXPECT_EQ(ReadAll(LockPath()), before);
  ASSERT_EQ(peer.Send("accessunlock"), "ok");
  EXPECT_EQ(d.AddDataTable("Items").TableID(), 2);
}

TEST_F(LockFileTest, ListHoldsAtMost4096Tables) {
  std::vector<std::string> names;
  for (int i = 1; i <= 4095; ++i) names.push_back("T" + std::to_string(i));
  WriteAll(LockPath(), LockFileImage(7, names));
  auto d = Open();
  ASSERT_EQ(d->TableCount(), 4095);
  EXPECT_EQ(d->AddDataTable("Last").TableID(), 4096);

  try {
    d->AddDataTable("OneTooMany");
    FAIL() << "a 4097th table was accepted";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), QDB_DATABASEFULL);
    EXPECT_EQ(e.ErrorDatabaseName(), "Jobs");
  }
  // Listed tables are still found in a full list; a second process agrees.
  EXPECT_EQ(d->AddDataTable("t17").TableID(), 17);
  TLockPeer peer;
  EXPECT_EQ(peer.Send("dir " + FDir.Path()), "ok 0 4096");
  EXPECT_EQ(peer.Send("add Other"), "err 9480");
  EXPECT_EQ(peer.Send("add Last"), "ok 4096");
}

TEST_F(LockFileTest, UpdateCountWrapsToOne) {
  WriteAll(LockPath(), LockFileImage(2147483647u, {"A"}));
  auto d = Open();
  EXPECT_EQ(d->UpdateCount(), 2147483647);
  d->AddDataTable("B");
  EXPECT_EQ(ReadAll(LockPath()), LockFileImage(1, {"A", "B"}));
  EXPECT_EQ(NextLockFileUpdateCount(1), 2);
}

TEST_F(LockFileTest, LockFileMarkedReadOnlyMeansNoLockingAtAll) {
  FDir.Touch("A.dat");
  Open();  // create it
  ASSERT_EQ(::chmod(LockPath().c_str(), 0444), 0);
  const auto before = ReadAll(LockPath());

  auto d = Open();
  EXPECT_TRUE(d->ReadOnly());
  EXPECT_EQ(d->TableCount(), 1);  // the list is still read
  TLockPeer peer;
  ASSERT_EQ(peer.Send(lock_testing::PeerTiming()), "ok");
  ASSERT_EQ(peer.Send("dir " + FDir.Path()), "ok 1 1");

  // Two writers of one table, a directory transaction and a writer, two
  // holders of one record: everything succeeds silently.
  TDataTableLocks& a = d->AddDataTable("A");
  EXPECT_EQ(peer.Send("write A"), "ok");
  EXPECT_NO_THROW(a.WriteLock(true));
  EXPECT_TRUE(a.IsWriteLocked());
  EXPECT_EQ(peer.Send("dirtrans"), "ok");
  EXPECT_NO_THROW(d->TransactionLock());
  EXPECT_NO_THROW(a.WriteUnlock(true));
  EXPECT_TRUE(a.ReadLock());
  EXPECT_NO_THROW(a.ReadUnlock());

  TEngineFile data(FEngine);
  data.OpenFile(FDir / "A.dat");
  TSessionLockSettings settings;
  settings.LockRetryCount = 1;
  TRecordLockState records(FEngine, data, "A", settings, &a, {});
  EXPECT_EQ(peer.Send("data " + (FDir / "A.dat") + " A"), "ok");
  EXPECT_EQ(peer.Send("record 3"), "ok");
  EXPECT_NO_THROW(records.LockRecord(3));
  EXPECT_TRUE(records.LockSemaphore(9));
  EXPECT_EQ(peer.Send("sem 9"), "ok 1");
  EXPECT_EQ(data.BaseFile()->LockCount(), 0);
  // A table added in read-only mode is numbered but not written.
  EXPECT_EQ(d->AddDataTable("New").TableID(), 2);
  EXPECT_EQ(ReadAll(LockPath()), before);
}

TEST_F(LockFileTest, DirectoryWithoutLockFileThatCannotBeCreatedGoesWithoutLocking) {
  // A path that is not a directory stands for a share where nothing can be
  // created (the tests run with privileges that ignore permission bits).
  FDir.Touch("plainfile");
  TDataDirectoryLocks d(FEngine, FDir / "plainfile", false);
  d.OpenLockFile();
  EXPECT_TRUE(d.ReadOnly());
  EXPECT_EQ(d.AddDataTable("A").TableID(), 1);
  EXPECT_TRUE(d.Table(0).ReadLock());
}

}  // namespace
}  // namespace qdb
