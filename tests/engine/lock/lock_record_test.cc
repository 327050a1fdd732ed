// Record, table and semaphore locks on a data file, against another process.
#include "engine/lock/record_locks.h"

#include <gtest/gtest.h>

#include "engine/core/base_file.h"
#include "engine/lock/lock_file.h"
#include "engine/lock/table_locks.h"
#include "tests/engine/lock/lock_test_support.h"

namespace qdb {
namespace {

using lock_testing::LockErrorOf;
using lock_testing::PeerTiming;
using lock_testing::TLockPeer;
using lock_testing::TLockScratchDir;

// Runs one TRecordLockState in this process against a child process that has opened the same
// directory and Jobs.dat, and checks locks from both sides: the return value or error code here,
// the peer's answer there. The callback handed to the state counts its runs in FDetections and
// returns FChanged, so a test can tell whether change detection ran and whether its result came
// back. SetUp builds a fresh directory, state and peer for each test, so locks still held at the
// end of one do not reach the next.
class RecordLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_testing::UseShortLockTiming(FEngine);
    FDir.Touch("Jobs.dat");
    FDirectory = std::make_unique<TDataDirectoryLocks>(FEngine, FDir.Path(), false);
    lock_testing::UseShortLockTiming(*FDirectory);
    FDirectory->OpenLockFile();
    FTable = &FDirectory->AddDataTable("Jobs");
    FData.OpenFile(FDir / "Jobs.dat");
    FSettings.LockRetryCount = 3;
    FSettings.LockWaitTime = 1;
    FRecords = std::make_unique<TRecordLockState>(FEngine, FData, "Jobs", FSettings, FTable, [this] {
      ++FDetections;
      return FChanged;
    });
    ASSERT_EQ(FPeer.Send(PeerTiming()), "ok");
    ASSERT_EQ(FPeer.Send("dir " + FDir.Path()), "ok 0 1");
    ASSERT_EQ(FPeer.Send("data " + (FDir / "Jobs.dat") + " Jobs"), "ok");
  }

  TDataEngine FEngine;
  TLockScratchDir FDir;
  std::unique_ptr<TDataDirectoryLocks> FDirectory;
  TDataTableLocks* FTable = nullptr;
  TEngineFile FData{FEngine};
  TSessionLockSettings FSettings;
  // Declared after the engine, data file and settings it is built from, so it is destroyed before
  // them and can still release its locks on the open file.
  std::unique_ptr<TRecordLockState> FRecords;
  int FDetections = 0;
  bool FChanged = false;
  TLockPeer FPeer;
};

TEST_F(RecordLockTest, RecordHeldElsewhereFailsAfterTheInitialTryAndTheRetries) {
  ASSERT_EQ(FPeer.Send("record 7"), "ok");
  EXPECT_EQ(LockErrorOf([&] { FRecords->LockRecord(7); }), QDB_RECLOCKFAILED);
  EXPECT_EQ(FRecords->LastLockAttempts(), 1 + FSettings.LockRetryCount);
  // Every try ran under a fresh read lock, none is left behind.
  EXPECT_EQ(FDetections, 1 + FSettings.LockRetryCount);
  EXPECT_FALSE(FTable->IsReadLocked());
  // A table write lock needs the whole window free, so one read byte left over from the four tries
  // would refuse the peer here.
  EXPECT_EQ(FPeer.Send("write Jobs"), "ok");
  EXPECT_EQ(FPeer.Send("writeunlock Jobs"), "ok");
  EXPECT_FALSE(FRecords->RecordIsLocked(7));

  EXPECT_EQ(FPeer.Send("unrecord 7"), "ok");
  FChanged = true;
  EXPECT_TRUE(FRecords->LockRecord(7));  // the read lock's change detection is reported
  EXPECT_TRUE(FRecords->RecordIsLocked(7));
  EXPECT_EQ(FPeer.Send("record 7"), "err 10258");
  EXPECT_EQ(FPeer.Send("record 8"), "ok");  // other records are free
}

TEST_F(RecordLockTest, MisuseIsRefused) {
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    int Code;
  };
  // Slot 2 is free, so this takes one try and leaves the attempt counter at 1; a refusal below
  // that ran the retries would raise it to 4.
  FRecords->LockRecord(2);
  const TCase cases[] = {
      {"slot 0", [&] { FRecords->LockRecord(0); }, QDB_RECLOCKFAILED},
      {"slot beyond the record range", [&] { FRecords->LockRecord(200000001); }, QDB_RECLOCKFAILED},
      {"slot held by this object", [&] { FRecords->LockRecord(2); }, QDB_RECLOCKFAILED},
      {"unlock of a slot not held", [&] { FRecords->UnlockRecord(3); }, QDB_UNLOCKFAILED},
      {"table lock while holding a record", [&] { FRecords->LockTable(); }, QDB_LOCKED},
      {"unlock of a table lock not held", [&] { FRecords->UnlockTable(); }, QDB_UNLOCKFAILED},
  };
  for (const auto& c : cases) EXPECT_EQ(LockErrorOf(c.Call), c.Code) << c.Name;
  EXPECT_EQ(FRecords->LastLockAttempts(), 1) << "no refusal above may try the file";
}

TEST_F(RecordLockTest, StrictChangeDetectionTakesNoReadLock) {
  // Set after FRecords was built: the test relies on the state reading the live FSettings, not a
  // copy made at construction.
  FSettings.StrictChangeDetection = true;
  ASSERT_EQ(FPeer.Send("write Jobs"), "ok");  // would refuse every read lock
  EXPECT_FALSE(FRecords->LockRecord(4));
  EXPECT_EQ(FDetections, 0);
  EXPECT_EQ(FPeer.Send("writeunlock Jobs"), "ok");
}

TEST_F(RecordLockTest, TableLockCoversEveryRecordAndExcludesOtherHolders) {
  FChanged = true;
  EXPECT_TRUE(FRecords->LockTable());  // no lock-file lock held: detection runs
  EXPECT_EQ(FPeer.Send("record 1"), "err 10258");
  EXPECT_EQ(FPeer.Send("table"), "err 10241");
  // FChanged is still true, so the false result also shows that no detection ran for a covered
  // record.
  EXPECT_FALSE(FRecords->LockRecord(5));  // covered, nothing taken
  EXPECT_TRUE(FRecords->RecordIsLocked(123));
  // Record 5 has no lock of its own, yet unlocking it is no error under a table lock. The table
  // lock must survive the call: the next line still finds it held.
  EXPECT_NO_THROW(FRecords->UnlockRecord(5));
  EXPECT_EQ(LockErrorOf([&] { FRecords->LockTable(); }), QDB_LOCKED);
  FRecords->UnlockTable();
  EXPECT_EQ(FPeer.Send("record 1"), "ok");
  // The same code as above from another cause: the peer's single byte for record 1 lies inside the
  // table lock's region.
  EXPECT_EQ(LockErrorOf([&] { FRecords->LockTable(); }), QDB_LOCKED);  // after the retries

  // Under a read lock of the table no second detection runs.
  EXPECT_EQ(FPeer.Send("unrecord 1"), "ok");
  FDetections = 0;
  ASSERT_TRUE(FTable->ReadLock());
  EXPECT_FALSE(FRecords->LockTable());
  EXPECT_EQ(FDetections, 0);
  FTable->ReadUnlock();
  FRecords->UnlockAll(false);
  EXPECT_FALSE(FRecords->TableIsLocked());
  EXPECT_EQ(FPeer.Send("table"), "ok");
}

TEST_F(RecordLockTest, SemaphoresOneTo1024) {
  const int32_t before = FData.BaseFile()->LockCount();
  for (int32_t k : {0, -1, 1025}) {
    EXPECT_FALSE(FRecords->LockSemaphore(k)) << k;
    EXPECT_FALSE(FRecords->UnlockSemaphore(k)) << k;
  }
  EXPECT_EQ(FData.BaseFile()->LockCount(), before) << "refused numbers must not touch the file";

  EXPECT_EQ(FPeer.Send("sem 3"), "ok 1");
  EXPECT_FALSE(FRecords->LockSemaphore(3));
  EXPECT_TRUE(FRecords->LockSemaphore(1024));
  EXPECT_FALSE(FRecords->LockSemaphore(1024));  // already ours
  EXPECT_EQ(FPeer.Send("sem 1024"), "ok 0");
  // The refused second lock added no count, so one unlock frees the semaphore and the next finds
  // nothing to release.
  EXPECT_TRUE(FRecords->UnlockSemaphore(1024));
  EXPECT_FALSE(FRecords->UnlockSemaphore(1024));
  EXPECT_EQ(FPeer.Send("sem 1024"), "ok 1");
  EXPECT_EQ(FPeer.Send("unsem 3"), "ok 1");
  EXPECT_TRUE(FRecords->LockSemaphore(3));
}

TEST_F(RecordLockTest, DestroyingTheStateReleasesEverything) {
  FRecords->LockRecord(1);
  FRecords->LockSemaphore(2);
  FRecords->SetInTransaction(true);
  FRecords->LockRecord(3);
  FRecords->UnlockRecord(3);  // deferred: still held
  EXPECT_EQ(FPeer.Send("record 3"), "err 10258");
  // Three kinds of lock must go here while the state is still in transaction mode: record 1 held
  // normally, record 3 unlocked but deferred, and semaphore 2.
  FRecords.reset();
  EXPECT_EQ(FPeer.Send("record 1"), "ok");
  EXPECT_EQ(FPeer.Send("record 3"), "ok");
  EXPECT_EQ(FPeer.Send("sem 2"), "ok 1");
}

}  // namespace
}  // namespace qdb
