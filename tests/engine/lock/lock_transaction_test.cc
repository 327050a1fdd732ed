// Transactions at the lock level: which other process is kept out while a
// transaction is open and while it commits, deferred unlocks, and what a
// failed start leaves behind.
#include "engine/lock/directory_transaction.h"

#include <gtest/gtest.h>

#include "engine/lock/lock_file.h"
#include "engine/lock/record_locks.h"
#include "engine/lock/table_locks.h"
#include "tests/engine/lock/lock_test_support.h"

namespace qdb {
namespace {

using lock_testing::LockErrorOf;
using lock_testing::PeerTiming;
using lock_testing::TLockPeer;
using lock_testing::TLockScratchDir;

// A table as far as a transaction sees it: its lock-file entry, its record
// locks on its data file, and a log of the table-level steps.
class TTestTable : public TTransactionTable {
 public:
  TTestTable(TDataEngine& engine, TDataDirectoryLocks& directory, const TLockScratchDir& dir,
             const std::string& name, const TSessionLockSettings& settings)
      : Locks(&directory.AddDataTable(name)), Data(engine) {
    dir.Touch(name + ".dat");
    Data.OpenFile(dir / (name + ".dat"));
    Records = std::make_unique<TRecordLockState>(engine, Data, name, settings, Locks, TChangeDetection{});
  }
  TDataTableLocks* TransactionTableLocks() override { return Locks; }
  TRecordLockState* TransactionRecordLocks() override { return Records.get(); }
  void BeginTransaction() override {
    if (FailBegin) throw std::runtime_error("begin failed");
    Log += "B";
  }
  void CommitTransaction(bool) override { Log += "C"; }
  void RollbackTransaction() override { Log += "R"; }
  void EndTransaction() override { Log += "E"; }

  TDataTableLocks* Locks;
  TEngineFile Data;
  std::unique_ptr<TRecordLockState> Records;
  std::string Log;
  bool FailBegin = false;
};

class TransactionLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_testing::UseShortLockTiming(FEngine);
    FDirectory = std::make_unique<TDataDirectoryLocks>(FEngine, FDir.Path(), false, "Jobs");
    lock_testing::UseShortLockTiming(*FDirectory);
    FDirectory->OpenLockFile();
    FSettings.LockRetryCount = 2;
    FSettings.LockWaitTime = 1;
    FA = std::make_unique<TTestTable>(FEngine, *FDirectory, FDir, "A", FSettings);
    FB = std::make_unique<TTestTable>(FEngine, *FDirectory, FDir, "B", FSettings);
    ASSERT_EQ(FPeer.Send(PeerTiming()), "ok");
    ASSERT_EQ(FPeer.Send("dir " + FDir.Path()), "ok 0 2");
  }

  TDataEngine FEngine;
  TLockScratchDir FDir;
  TSessionLockSettings FSettings;
  std::unique_ptr<TDataDirectoryLocks> FDirectory;
  std::unique_ptr<TTestTable> FA, FB;
  TLockPeer FPeer;
};

TEST_F(TransactionLockTest, OpenTransactionKeepsWritersOutAndItsCommitKeepsReadersOut) {
  TDirectoryTransaction t(*FDirectory);
  t.Start({FA.get(), FB.get()});
  EXPECT_TRUE(FA->Locks->IsTransactionLocked());
  EXPECT_EQ(FPeer.Send("write A"), "err 10227");
  EXPECT_EQ(FPeer.Send("write B"), "err 10227");
  EXPECT_EQ(FPeer.Send("dirtrans"), "err 10229");

  // Inside: read locks are no-ops, write locks skip the transaction byte.
  EXPECT_FALSE(FA->Locks->ReadLock());
  EXPECT_FALSE(FA->Locks->WriteLock(!FA->Locks->IsTransactionLocked()));
  FA->Locks->WriteUnlockTable();
  EXPECT_EQ(FPeer.Send("read A"), "ok");  // readers go on while it is open

  // The commit needs every window: the peer's read byte refuses it and the
  // transaction stays open.
  EXPECT_EQ(LockErrorOf([&] { t.Commit(true, false); }), QDB_TRANSLOCK);
  EXPECT_TRUE(t.Active());
  EXPECT_FALSE(FDirectory->HoldsTransactionWriteLock());
  EXPECT_EQ(FPeer.Send("readunlock A"), "ok");

  // A commit that keeps its locks writes and stays open.
  t.Commit(false, false);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(FPeer.Send("write A"), "err 10227");
  t.Commit(true, false);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(FA->Log, "BCCE");
  EXPECT_FALSE(FA->Locks->IsTransactionLocked());
  EXPECT_EQ(FPeer.Send("write A"), "ok");
  EXPECT_EQ(FPeer.Send("writeunlock A"), "ok");
  EXPECT_EQ(FPeer.Send("dirtrans"), "ok");
}

TEST_F(TransactionLockTest, UnlocksInsideATransactionWaitForItsEnd) {
  ASSERT_EQ(FPeer.Send("data " + (FDir / "A.dat") + " A"), "ok");
  TDirectoryTransaction t(*FDirectory);
  t.Start({FA.get()});
  TRecordLockState& r = *FA->Records;
  r.LockRecord(4);
  r.UnlockRecord(4);
  EXPECT_FALSE(r.RecordIsLocked(4));
  EXPECT_EQ(r.TransactionRecordLocks().count(4), 1u);
  EXPECT_EQ(FPeer.Send("record 4"), "err 10258");
  EXPECT_FALSE(r.LockRecord(4));  // taken back without touching the file
  r.UnlockRecord(4);
  r.LockRecord(5);
  r.UnlockAll(false);  // inside: deferred as well
  EXPECT_EQ(FPeer.Send("record 5"), "err 10258");
  EXPECT_EQ(LockErrorOf([&] { r.LockTable(); }), QDB_LOCKED) << "deferred record locks count";

  // Joining: a table opened during the transaction takes part.
  EXPECT_TRUE(t.Join(*FB));
  EXPECT_FALSE(t.Join(*FB));
  EXPECT_TRUE(FB->Records->InTransaction());

  t.Rollback();
  EXPECT_EQ(FA->Log, "BRE");
  EXPECT_EQ(FB->Log, "BRE");
  EXPECT_TRUE(r.TransactionRecordLocks().empty());
  EXPECT_EQ(FPeer.Send("record 4"), "ok");
  EXPECT_EQ(FPeer.Send("record 5"), "ok");
  EXPECT_EQ(FPeer.Send("write A"), "ok");
}

TEST_F(TransactionLockTest, DeferredTableLockIsReleasedAtCommit) {
  ASSERT_EQ(FPeer.Send("data " + (FDir / "B.dat") + " B"), "ok");
  TDirectoryTransaction t(*FDirectory);
  t.Start({FB.get()});
  FB->Records->LockTable();
  FB->Records->UnlockTable();
  EXPECT_TRUE(FB->Records->TransactionTableLock());
  EXPECT_EQ(FPeer.Send("record 1"), "err 10258");
  FB->Records->LockTable();  // taken back
  FB->Records->UnlockTable();
  t.Commit(true, false);
  EXPECT_EQ(FPeer.Send("record 1"), "ok");
}

TEST_F(TransactionLockTest, RestrictedTransactionHoldsOnlyItsTables) {
  TDirectoryTransaction t(*FDirectory);
  t.StartRestricted({FB.get()});
  EXPECT_TRUE(t.Restricted());
  EXPECT_TRUE(FB->Locks->HoldsTransactionByte());
  EXPECT_EQ(FPeer.Send("write B"), "err 10227");
  EXPECT_EQ(FPeer.Send("write A"), "ok");
  EXPECT_EQ(FPeer.Send("dirtrans"), "err 10229");
  EXPECT_FALSE(t.Join(*FA));
  // Commit needs B's window only: a writer of A does not stop it.
  t.Commit(true, false);
  EXPECT_EQ(FB->Log, "BCE");
  EXPECT_FALSE(FB->Locks->HoldsTransactionByte());
  EXPECT_EQ(FPeer.Send("writeunlock A"), "ok");
  EXPECT_EQ(FPeer.Send("write B"), "ok");
}

TEST_F(TransactionLockTest, FailedStartLeavesNothingBehind) {
  // Restricted: B's byte is held elsewhere; A's byte, taken first (id
  // order), goes back.
  ASSERT_EQ(FPeer.Send("trans B"), "ok");
  TDirectoryTransaction t(*FDirectory);
  EXPECT_EQ(LockErrorOf([&] { t.StartRestricted({FB.get(), FA.get()}); }), QDB_TRANSLOCK);
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(FA->Locks->HoldsTransactionByte());
  EXPECT_FALSE(FA->Locks->IsTransactionLocked());
  EXPECT_EQ(FA->Log, "");
  EXPECT_EQ(FPeer.Send("write A"), "ok");
  EXPECT_EQ(FPeer.Send("writeunlock A"), "ok");
  EXPECT_EQ(FPeer.Send("transunlock B"), "ok");

  // Unrestricted: a table that cannot begin undoes the ones already begun
  // and the directory region goes back.
  FB->FailBegin = true;
  EXPECT_THROW(t.Start({FA.get(), FB.get()}), std::runtime_error);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(FA->Log, "BRE");
  EXPECT_FALSE(FA->Locks->IsTransactionLocked());
  EXPECT_FALSE(FA->Records->InTransaction());
  EXPECT_FALSE(FDirectory->HoldsTransactionLock());
  EXPECT_EQ(FPeer.Send("dirtrans"), "ok");
  // ... and a directory region held elsewhere refuses the start.
  EXPECT_EQ(LockErrorOf([&] { t.Start({FA.get()}); }), QDB_TRANSLOCK);
}

}  // namespace
}  // namespace qdb
