// Table read and write locks between processes, and every lock region at its
// documented offset in normal and large mode (probed by another process).
#include "engine/lock/table_locks.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/lock/lock_file.h"
#include "engine/lock/record_locks.h"
#include "tests/engine/lock/lock_test_support.h"

namespace qdb {
namespace {

using lock_testing::LockErrorOf;
using lock_testing::PeerTiming;
using lock_testing::TLockPeer;
using lock_testing::TLockScratchDir;

// Checks table locks between processes and between two sessions of one process, then checks that
// the lock regions lie at their expected bytes. A reader takes one randomly chosen byte of a
// table's window and a writer takes the whole window, so readers can share a table while a single
// one of them stops a writer. The fixture tests get a session from Open() or drive peers, which go
// through StartPeer before they lock anything. CheckRegions instead takes one region at a time in
// this process and has a peer probe single bytes at its edges.
class TableLockTest : public ::testing::Test {
 protected:
  void SetUp() override { lock_testing::UseShortLockTiming(FEngine); }
  std::unique_ptr<TDataDirectoryLocks> Open() {
    auto d = std::make_unique<TDataDirectoryLocks>(FEngine, FDir.Path(), false, "Jobs");
    // Lock-file retries are kept on the directory object, apart from the table retries that SetUp
    // shortens on the engine, so both need setting.
    lock_testing::UseShortLockTiming(*d);
    d->OpenLockFile();
    return d;
  }
  void StartPeer(TLockPeer& peer) {
    ASSERT_EQ(peer.Send(PeerTiming()), "ok");
    ASSERT_EQ(peer.Send("dir " + FDir.Path()).substr(0, 4), "ok 0");
  }

  TDataEngine FEngine;
  TLockScratchDir FDir;
};

TEST_F(TableLockTest, ReadersShareATableAndKeepTheWriterOutUntilBothLeave) {
  TLockPeer reader1, reader2, writer;
  StartPeer(reader1);
  StartPeer(reader2);
  StartPeer(writer);
  // Added after all three peers have opened the directory; the other two must still find Jobs by
  // name.
  ASSERT_EQ(reader1.Send("add Jobs"), "ok 1");
  EXPECT_EQ(reader1.Send("read Jobs"), "ok");
  EXPECT_EQ(reader2.Send("read Jobs"), "ok");
  EXPECT_EQ(writer.Send("write Jobs"), "err 10227");
  EXPECT_EQ(writer.Send("write Other"), "ok");  // another table is not affected
  EXPECT_EQ(writer.Send("writeunlock Other"), "ok");
  EXPECT_EQ(reader1.Send("readunlock Jobs"), "ok");
  EXPECT_EQ(writer.Send("write Jobs"), "err 10227");
  EXPECT_EQ(reader2.Send("readunlock Jobs"), "ok");
  EXPECT_EQ(writer.Send("write Jobs"), "ok");
  // Now the writer keeps readers and other writers out.
  EXPECT_EQ(reader1.Send("read Jobs"), "err 10225");
  auto d = Open();
  TDataTableLocks& jobs = d->AddDataTable("Jobs");
  EXPECT_EQ(LockErrorOf([&] { jobs.WriteLock(true); }), QDB_WRITELOCK);
  EXPECT_FALSE(jobs.HoldsTransactionByte());  // the byte taken by the failed call went back
  EXPECT_FALSE(jobs.IsWriteLocked());
  EXPECT_EQ(writer.Send("writeunlock Jobs"), "ok");
  EXPECT_TRUE(jobs.ReadLock());
  EXPECT_EQ(reader1.Send("read Jobs"), "ok");
}

TEST_F(TableLockTest, NestedLocksAndChangeDetection) {
  auto d = Open();
  TDataTableLocks& t = d->AddDataTable("Jobs");
  int detections = 0;
  bool changed = true;
  const TChangeDetection detect = [&] {
    ++detections;
    return changed;
  };
  {
    TTableReadLock outer(t, detect);
    EXPECT_TRUE(outer.NewlyTaken());
    EXPECT_TRUE(outer.Changed());
    TTableReadLock inner(t, detect);  // already held: no lock, no detection
    EXPECT_FALSE(inner.NewlyTaken());
    EXPECT_FALSE(inner.Changed());
    EXPECT_EQ(detections, 1);
  }
  EXPECT_FALSE(t.IsReadLocked());
  // With false from the callback, NewlyTaken() and Changed() differ below, which shows that
  // Changed() passes on the callback's answer.
  changed = false;
  {
    TTableWriteLock w(t, detect);
    EXPECT_TRUE(w.NewlyTaken());
    EXPECT_FALSE(w.Changed());
    EXPECT_TRUE(t.HoldsTransactionByte());
    EXPECT_FALSE(t.ReadLock());  // a write lock covers reading
    EXPECT_EQ(detections, 2);
  }
  EXPECT_FALSE(t.IsWriteLocked());
  EXPECT_FALSE(t.HoldsTransactionByte());
  // The read byte lies inside the window: asking for both is refused at once.
  EXPECT_TRUE(t.ReadLock());
  EXPECT_EQ(LockErrorOf([&] { t.WriteLock(true); }), QDB_WRITELOCK);
  t.ReadUnlock();
}

TEST_F(TableLockTest, TwoSessionsOfOneProcessConflictLikeTwoProcesses) {
  // An in-memory directory: only the shared base file's lock table is there
  // to keep the two sessions apart.
  const std::string memoryDir = "mem:/jobs/";
  TDataDirectoryLocks session1(FEngine, memoryDir, true), session2(FEngine, memoryDir, true);
  session1.OpenLockFile();
  session2.OpenLockFile();
  EXPECT_FALSE(session1.ReadOnly());
  TDataTableLocks& t1 = session1.AddDataTable("Jobs");
  // Table names match without regard to case, so both sessions get one table ID and with it the
  // same lock bytes.
  TDataTableLocks& t2 = session2.AddDataTable("JOBS");
  EXPECT_EQ(t2.TableID(), t1.TableID());
  EXPECT_TRUE(t1.ReadLock());
  EXPECT_TRUE(t2.ReadLock());
  t2.ReadUnlock();
  EXPECT_EQ(LockErrorOf([&] { t2.WriteLock(true); }), QDB_WRITELOCK);
  t1.ReadUnlock();
  EXPECT_TRUE(t2.WriteLock(true));
  EXPECT_EQ(LockErrorOf([&] { t1.ReadLock(); }), QDB_READLOCK);
  // WriteLock(true) also holds the table's transaction byte, which lies inside the directory
  // transaction region: for table 2 in normal mode, 0xFFFEFFFE falls within 0xFFFEF000 to
  // 0xFFFEFFFF. A writer of one table therefore refuses a transaction on the whole directory.
  EXPECT_EQ(LockErrorOf([&] { session1.TransactionLock(); }), QDB_TRANSLOCK);
  // Closing a session releases what it holds even though the file stays
  // open for the other one.
  session2.CloseLockFile();
  EXPECT_TRUE(t1.ReadLock());
  t1.ReadUnlock();
  EXPECT_NO_THROW(session1.TransactionLock());
}

// One lock region: how to take and release it, and where it must lie.
struct TRegionCase {
  const char* Name;
  // True probes B.dat, false the directory's lock file.
  bool DataFile;
  uint64_t Offset;
  uint64_t Length;
  std::function<void()> Take;
  std::function<void()> Release;
};

void CheckRegions(bool large) {
  TDataEngine engine;
  engine.SetLargeFileSupport(large);
  TLockScratchDir dir;
  TDataDirectoryLocks d(engine, dir.Path(), false);
  d.OpenLockFile();
  // Takes ID 1 so that B gets ID 2, on which the table offsets below depend.
  d.AddDataTable("A");
  TDataTableLocks& b = d.AddDataTable("B");
  ASSERT_EQ(b.TableID(), 2);
  dir.Touch("B.dat");
  TEngineFile data(engine);
  data.OpenFile(dir / "B.dat");
  TSessionLockSettings settings;
  // Neither table locks nor a detection callback are passed, so taking a record here involves the
  // data file alone.
  TRecordLockState records(engine, data, "B", settings, nullptr, {});

  // Documented values; the large column differs only in the high bits.
  const uint64_t hi = large ? 0x7FFFFFFF00000000ULL : 0;
  const uint64_t records_ = large ? 1000000000ULL : 200000000ULL;
  // Record n is at recordByte - n and semaphore k at semaphoreByte - k. In normal mode record 1 is
  // at 0xFFFFFFFE and record 200000000 at 0xF4143DFF, which is semaphoreByte itself. Semaphore 1
  // comes one below at 0xF4143DFE, so the table lock covers every record and no semaphore.
  const uint64_t recordByte = large ? 0x7FFFFFFFFFFFFFFFULL : 0xFFFFFFFFULL;
  const uint64_t semaphoreByte = large ? 0x7FFFFFFFC46535FFULL : 0xF4143DFFULL;
  std::vector<TRegionCase> cases = {
      {"lock-file write access", false, hi + 0xFFFF0000ULL, 0xFFFF, [&] { d.LockFileWriteLock(); },
       [&] { d.LockFileWriteUnlock(); }},
      {"directory transaction", false, hi + 0xFFFEF000ULL, 0x1000, [&] { d.TransactionLock(); },
       [&] { d.TransactionUnlock(); }},
      {"directory write", false, hi + 0xEFFF0000ULL, 0x0FFFF000ULL, [&] { d.TransactionWriteLock(); },
       [&] { d.TransactionWriteUnlock(); }},
      {"table 2 transaction byte", false, hi + 0xFFFEFFFEULL, 1, [&] { b.TransactionLock(); },
       [&] { b.TransactionUnlock(); }},
      {"table 2 write window", false, hi + 0xFFFCF002ULL, 0xFFFF, [&] { b.WriteLock(false); },
       [&] { b.WriteUnlock(false); }},
      {"record 1", true, recordByte - 1, 1, [&] { records.LockRecord(1); }, [&] { records.UnlockRecord(1); }},
      {"last record", true, semaphoreByte, 1, [&] { records.LockRecord(static_cast<int32_t>(records_)); },
       [&] { records.UnlockRecord(static_cast<int32_t>(records_)); }},
      {"table lock", true, semaphoreByte, records_, [&] { records.LockTable(); }, [&] { records.UnlockTable(); }},
      {"semaphore 1", true, semaphoreByte - 1, 1, [&] { records.LockSemaphore(1); },
       [&] { records.UnlockSemaphore(1); }},
      {"semaphore 1024", true, semaphoreByte - 1024, 1, [&] { records.LockSemaphore(1024); },
       [&] { records.UnlockSemaphore(1024); }},
  };
  ASSERT_EQ(semaphoreByte, recordByte - records_);

  TLockPeer peer;
  auto probe = [&](const TRegionCase& c, uint64_t offset) {
    return peer.Send("probe " + (c.DataFile ? dir / "B.dat" : d.LockFilePath()) + " " + std::to_string(offset) +
                     " 1");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Take drops return values, so a refused semaphore shows up only as a free byte in the probes.
    c.Take();
    // Some regions touch: in normal mode directory write ends at 0xFFFEEFFF and directory
    // transaction starts at 0xFFFEF000. The outer probes can be free only because one region is
    // held at a time.
    EXPECT_EQ(probe(c, c.Offset - 1), "ok free");
    EXPECT_EQ(probe(c, c.Offset), "ok busy");
    EXPECT_EQ(probe(c, c.Offset + c.Length - 1), "ok busy");
    EXPECT_EQ(probe(c, c.Offset + c.Length), "ok free");
    c.Release();
    EXPECT_EQ(probe(c, c.Offset), "ok free");
  }

  // Random bytes: the read lock of table 2 and the lock-file read access lie
  // at window + s - 1 with s in 1 ... 65534.
  ASSERT_TRUE(b.ReadLock());
  ASSERT_GE(b.ReadLockSlot(), 1u);
  ASSERT_LE(b.ReadLockSlot(), 65534u);
  // In normal mode slot 1 is the window's first byte, 0xFFFCF002, and slot 65534 is 0xFFFDEFFF,
  // one short of its last byte. The slot is read while the lock is held, since it describes the
  // current lock.
  const uint64_t readByte = hi + 0xFFFCF002ULL + b.ReadLockSlot() - 1;
  EXPECT_EQ(peer.Send("probe " + d.LockFilePath() + " " + std::to_string(readByte) + " 1"), "ok busy");
  b.ReadUnlock();
  EXPECT_EQ(peer.Send("probe " + d.LockFilePath() + " " + std::to_string(readByte) + " 1"), "ok free");
  d.LockFileReadLock();
  ASSERT_GE(d.ReadLockSlot(), 1u);
  // This byte lies inside the lock-file write access region, so one reader of the lock file is
  // enough to keep LockFileWriteLock out.
  const uint64_t accessByte = hi + 0xFFFF0000ULL + d.ReadLockSlot() - 1;
  EXPECT_EQ(peer.Send("probe " + d.LockFilePath() + " " + std::to_string(accessByte) + " 1"), "ok busy");
  d.LockFileReadUnlock();
  EXPECT_EQ(peer.Send("probe " + d.LockFilePath() + " " + std::to_string(accessByte) + " 1"), "ok free");
}

TEST(LockRegions, AtTheDocumentedOffsetsInNormalMode) { CheckRegions(false); }
TEST(LockRegions, AtTheDocumentedOffsetsInLargeMode) { CheckRegions(true); }

TEST(LockRegions, RandomSlotsStayInRangeAndVary) {
  TLockSlotGenerator g;
  uint64_t lo = UINT64_MAX, hi = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint64_t s = g.Next();
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  EXPECT_GE(lo, 1u);
  EXPECT_LE(hi, 65534u);
  // With 65534 possible slots, 20000 evenly spread draws come much closer to both ends than this
  // asks; a generator stuck in a narrow band fails.
  EXPECT_GT(hi - lo, 60000u);
}

}  // namespace
}  // namespace qdb
