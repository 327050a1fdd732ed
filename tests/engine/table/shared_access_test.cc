// Shared access across real processes: the table peer (tests/helpers/
// qdb_table_peer.cc) is a second program on the same folder, driven over
// pipes. Every step is a command and its answer; no sleep stands in for
// synchronisation, every wait is bounded and every child is reaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/lock/peer_process.h"
#include "engine/cache/data_engine.h"
#include "engine/table/data_session.h"
#include "engine/lock/lock_file.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/record/data_test_support.h"
#include "tests/engine/lock/lock_test_support.h"

namespace qdb {
namespace {

using namespace cursortest;
using datatest::ErrorCodeOf;

class TTablePeer : public ::qdb::testing::TPeerProcess {
 public:
  TTablePeer() : TPeerProcess("qdb_table_peer") {}
};

constexpr int32_t kShortRetries = 5;
constexpr int32_t kShortWait = 1;

class SharedAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    FDirectory = &FSession.OpenDirectory(Dir());
    FDirectory->CreateTable("Items", ItemsTableParams());
    FCursor = std::make_unique<TDataCursor>(*FDirectory);
    FCursor->OpenCursor("Items");
    AppendItem(*FCursor, 1, 1, "Old");
  }
  std::string Dir() { return FDir / ""; }
  void ShortTiming() {
    FEngine.LockTiming.TableReadLockRetryCount = FEngine.LockTiming.TableWriteLockRetryCount = FEngine.LockTiming.TableTransLockRetryCount =
        kShortRetries;
    FEngine.LockTiming.TableReadLockWaitTime = FEngine.LockTiming.TableWriteLockWaitTime = FEngine.LockTiming.TableTransLockWaitTime = kShortWait;
    FSession.FLockSettings.LockRetryCount = 3;
    FSession.FLockSettings.LockWaitTime = 10;
  }
  std::unique_ptr<TTablePeer> Peer(const std::string& mode = {}) {
    auto peer = std::make_unique<TTablePeer>();
    EXPECT_EQ(peer->Send("timing " + std::to_string(kShortRetries) + " " + std::to_string(kShortWait)), "ok");
    EXPECT_EQ(peer->Send("open " + Dir() + " Items " + mode), "ok");
    return peer;
  }
  std::vector<uint8_t> EditFirst() {
    std::vector<uint8_t> r(static_cast<size_t>(FCursor->RecordLength()));
    EXPECT_TRUE(FCursor->FindKey(ItemRecord(*FCursor, 1, 1, "").data()));
    EXPECT_EQ(FCursor->GetCurrentRecord(r.data()), 0);
    return r;
  }

  datatest::TTableDir FDir;
  TDataEngine FEngine;
  TDataSession FSession{FEngine};
  TDataDirectory* FDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
};

TEST_F(SharedAccess, TwoReadersHoldOffAWriterAndThenSeeItsChange) {
  ShortTiming();
  auto a = Peer();
  auto b = Peer();
  // The readers look at the table afresh with every read.
  ASSERT_EQ(a->Send("strict 1"), "ok");
  ASSERT_EQ(b->Send("strict 1"), "ok");
  EXPECT_EQ(a->Send("read 1 1"), "ok Old");
  ASSERT_EQ(a->Send("holdread"), "ok");
  ASSERT_EQ(b->Send("holdread"), "ok");
  std::vector<uint8_t> r = EditFirst();
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data(), true), 0) << "readers do not block each other";
  PutFieldText(Def(*FCursor, kDescription), r.data(), "New");
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->ModifyRecord(r.data(), false); }), QDB_WRITELOCK);
  ASSERT_EQ(a->Send("dropread"), "ok");
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->ModifyRecord(r.data(), false); }), QDB_WRITELOCK) << "one reader is left";
  ASSERT_EQ(b->Send("dropread"), "ok");
  FCursor->ModifyRecord(r.data());
  EXPECT_EQ(a->Send("read 1 1"), "ok New") << "the reader's cache was dropped";
  EXPECT_EQ(b->Send("read 1 1"), "ok New");
}

// A reader's view of another process's change, per change-detection mode.
// Default: a read takes the table read lock (and detects changes) only for a
// block it must read from disk; blocks in its cache are read as they are,
// even while another process holds the table write lock, and the change
// shows from the reader's next cache miss on. Strict: every read takes the
// read lock and sees the change at once.
TEST_F(SharedAccess, ReaderSeesAnotherProcessChangePerDetectionMode) {
  ShortTiming();
  AppendItem(*FCursor, 1, 2, "Second");
  AppendItem(*FCursor, 1, 3, "Third");
  FCursor.reset();
  auto writer = Peer();
  lock_testing::TLockPeer locker;
  ASSERT_EQ(locker.Send(lock_testing::PeerTiming()), "ok");
  ASSERT_EQ(locker.Send("dir " + Dir()), "ok 0 1");
  std::string text = "Old";
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "default");
    // A session of its own: its cache holds only what it reads.
    TDataSession session(FEngine);
    session.FLockSettings = FSession.FLockSettings;
    session.FLockSettings.StrictChangeDetection = strict;
    TDataCursor reader(session.OpenDirectory(Dir()));
    reader.OpenCursor("Items");
    auto read = [&](int32_t item) {
      std::vector<uint8_t> r(static_cast<size_t>(reader.RecordLength()));
      EXPECT_TRUE(reader.FindKey(ItemRecord(reader, 1, item, "").data(), 0, r.data()));
      return TextOf(reader, r, kDescription);
    };
    EXPECT_EQ(read(1), text);
    const std::string previous = text;
    text = strict ? "StrictEdit" : "DefaultEdit";
    ASSERT_EQ(writer->Send("find 1 1"), "ok 1");
    ASSERT_EQ(writer->Send("edit"), "ok");
    ASSERT_EQ(writer->Send("post " + text), "ok");
    EXPECT_EQ(read(1), strict ? text : previous) << "record 1 and the index pages are cached";
    EXPECT_EQ(read(2), "Second") << "record 2 is read from disk";
    EXPECT_EQ(read(1), text) << "that read found the change and dropped the cache";

    ASSERT_EQ(locker.Send("write Items"), "ok");
    if (strict)
      EXPECT_EQ(ErrorCodeOf([&] { read(1); }), QDB_READLOCK) << "every read waits for the writer";
    else
      EXPECT_EQ(read(1), text) << "a read from the cache takes no lock";
    EXPECT_EQ(ErrorCodeOf([&] { read(3); }), QDB_READLOCK) << "record 3 has to come from disk";
    ASSERT_EQ(locker.Send("writeunlock Items"), "ok");
    EXPECT_EQ(read(3), "Third");
  }
}

// A transaction start that fails at its second table (its data file lost
// its header behind the engine's back) rolls back the table already started
// and gives every lock back: afterwards that table works outside any
// transaction and other programs can lock the directory and the table.
TEST_F(SharedAccess, AFailedTransactionStartUndoesTheTablesAlreadyStarted) {
  ShortTiming();
  FDirectory->CreateTable("Zeta", ItemsTableParams());  // started after "Items"
  TDataCursor zeta(*FDirectory);
  zeta.OpenCursor("Zeta");
  std::filesystem::resize_file(FDir / "Zeta.dat", 100);
  EXPECT_EQ(ErrorCodeOf([&] { FDirectory->StartTransaction(); }), QDB_READERR);
  EXPECT_FALSE(FDirectory->InTransaction());
  EXPECT_FALSE(FCursor->Table().InTransaction());
  EXPECT_FALSE(FCursor->Table().TableLocks()->IsTransactionLocked());

  lock_testing::TLockPeer locker;
  ASSERT_EQ(locker.Send(lock_testing::PeerTiming()), "ok");
  ASSERT_EQ(locker.Send("dir " + Dir()), "ok 0 2");
  EXPECT_EQ(locker.Send("dirtrans"), "ok") << "the directory region went back";
  EXPECT_EQ(locker.Send("dirtransunlock"), "ok");
  EXPECT_EQ(locker.Send("write Items"), "ok") << "no transaction byte of Items is held";
  EXPECT_EQ(locker.Send("writeunlock Items"), "ok");
  AppendItem(*FCursor, 1, 2, "Outside");
  auto peer = Peer();
  EXPECT_EQ(peer->Send("read 1 2"), "ok Outside") << "written at once, as outside a transaction";
}

TEST_F(SharedAccess, ARecordLockedElsewhereGives10258AfterTheRetries) {
  ShortTiming();
  auto peer = Peer();
  ASSERT_EQ(peer->Send("find 1 1"), "ok 1");
  ASSERT_EQ(peer->Send("edit"), "ok");
  std::vector<uint8_t> r = EditFirst();
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->GetCurrentRecord(r.data(), true); }), QDB_RECLOCKFAILED);
  EXPECT_EQ(FCursor->Table().RecordLockState()->LastLockAttempts(), FSession.FLockSettings.LockRetryCount + 1)
      << "the first try and every retry";
  ASSERT_EQ(peer->Send("cancel"), "ok");
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data(), true), 0);
  EXPECT_EQ(peer->Send("edit"), "err " + std::to_string(QDB_RECLOCKFAILED)) << "and the other way round";
  FCursor->CancelRecord();
  EXPECT_EQ(peer->Send("edit"), "ok");
}

TEST_F(SharedAccess, AnOptimisticConflictGives8708) {
  FSession.FLockSettings.LockProtocol = TLockProtocol::Optimistic;
  std::vector<uint8_t> r = EditFirst();
  ASSERT_EQ(FCursor->GetCurrentRecord(r.data(), true), 0);
  auto peer = Peer();
  ASSERT_EQ(peer->Send("protocol 1"), "ok");
  ASSERT_EQ(peer->Send("find 1 1"), "ok 1");
  ASSERT_EQ(peer->Send("edit"), "ok") << "optimistic edits take no lock";
  ASSERT_EQ(peer->Send("post Theirs"), "ok");
  PutFieldText(Def(*FCursor, kDescription), r.data(), "Mine");
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->ModifyRecord(r.data()); }), QDB_KEYORRECDELETED);
  EXPECT_EQ(peer->Send("read 1 1"), "ok Theirs");
}

TEST_F(SharedAccess, AnExclusiveOpenIsRefusedBothWays) {
  auto peer = std::make_unique<TTablePeer>();
  EXPECT_EQ(peer->Send("open " + Dir() + " Items excl"), "err " + std::to_string(QDB_OSEACCES));
  FCursor->CloseCursor();
  EXPECT_EQ(peer->Send("open " + Dir() + " Items excl"), "ok");
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->OpenCursor("Items"); }), QDB_OSEACCES);
  TCursorOpenOptions exclusive;
  exclusive.Exclusive = true;
  EXPECT_EQ(ErrorCodeOf([&] { FCursor->OpenCursor("Items", exclusive); }), QDB_OSEACCES);
  ASSERT_EQ(peer->Send("insert 5 1 3"), "ok");
  ASSERT_EQ(peer->Send("close"), "ok");
  FCursor->OpenCursor("Items");
  EXPECT_EQ(FCursor->GetTotalRecordCount(), 4) << "the exclusive writer flushed at close";
}

TEST_F(SharedAccess, ConcurrentInsertersLoseNothing) {
  constexpr int kPeers = 4, kEach = 120;
  std::vector<std::unique_ptr<TTablePeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<TTablePeer>());
    ASSERT_EQ(peers.back()->Send("open " + Dir() + " Items"), "ok");
  }
  // All start together; this process inserts too while they run.
  for (int i = 0; i < kPeers; ++i) peers[static_cast<size_t>(i)]->Post("insert " + std::to_string(10 + i) + " 1 " + std::to_string(kEach));
  for (int i = 2; i <= 40; ++i) AppendItem(*FCursor, 1, i, "Mine");
  for (auto& peer : peers) EXPECT_EQ(peer->Answer(), "ok");
  // Counted afresh, not from the cached headers.
  FSession.FLockSettings.StrictChangeDetection = true;
  for (auto& peer : peers) ASSERT_EQ(peer->Send("strict 1"), "ok");
  const int32_t expected = kPeers * kEach + 40;
  EXPECT_EQ(FCursor->GetTotalRecordCount(), expected);
  EXPECT_EQ(static_cast<int32_t>(Walk(*FCursor).size()), expected);
  EXPECT_EQ(CheckTableConsistency(*FCursor), "");
  for (auto& peer : peers) {
    EXPECT_EQ(peer->Send("count"), "ok " + std::to_string(expected));
    EXPECT_EQ(peer->Send("check"), "ok");
  }
}

TEST_F(SharedAccess, ADeletedLockFileIsRebuiltFromTheFolderListing) {
  FDirectory->CreateTable("Jobs", ItemsTableParams());
  FDirectory->CreateTable("Folders", ItemsTableParams());
  FCursor.reset();
  FSession.CloseDirectory(Dir());
  const std::string lockFile = FDir / "qdb.lck";
  ASSERT_TRUE(std::filesystem::exists(lockFile));
  std::filesystem::remove(lockFile);
  auto peer = Peer();
  ASSERT_TRUE(std::filesystem::exists(lockFile));
  const std::vector<uint8_t> bytes = datatest::ReadFileBytes(lockFile);
  ASSERT_GE(bytes.size(), static_cast<size_t>(kLockFileHeaderSize));
  const int32_t length = static_cast<int32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24);
  const std::vector<std::string> names = DecodeLockFileList(bytes.data() + kLockFileHeaderSize, length - 4);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"Items", "Jobs", "Folders"}));
  // Both programs go on using the rebuilt list.
  FCursor = std::make_unique<TDataCursor>(FSession.OpenDirectory(Dir()));
  FCursor->OpenCursor("Items");
  AppendItem(*FCursor, 2, 1, "After");
  ASSERT_EQ(peer->Send("strict 1"), "ok");
  EXPECT_EQ(peer->Send("count"), "ok 2");
}

// A reader that opens the table while another process inserts meets headers
// mid-write: a data header read before the writer's records reached the
// file, an index header older than the data header. The open reads them
// again under the table read lock, so a sound table always opens (shared or
// read-only, as qdbtool's info and dump do) and reads to its end.
TEST_F(SharedAccess, OpeningWhileAnotherProcessInsertsNeverReportsCorruption) {
  FCursor.reset();
  auto writer = Peer();
  int opens = 0;
  std::vector<std::string> failures;
  for (int batch = 0; batch < 40; ++batch) {
    writer->Post("insert 20 " + std::to_string(batch * 200 + 1) + " 200");
    // Opens while the writer works on this batch (at least one per batch).
    do {
      for (const bool readOnly : {true, false}) {
        ++opens;
        try {
          TDataSession session(FEngine);
          TDataCursor reader(session.OpenDirectory(Dir()));
          TCursorOpenOptions options;
          options.ReadOnly = readOnly;
          reader.OpenCursor("Items", options);
          reader.SetIndexPosition(kPhysicalOrder);
          (void)Walk(reader);
        } catch (const EQdbEngineError& e) {
          failures.push_back(std::string(readOnly ? "read-only: " : "shared: ") + e.what());
        }
      }
    } while (!writer->AnswerReady());
    ASSERT_EQ(writer->Answer(), "ok");
  }
  EXPECT_GE(opens, 80);
  EXPECT_EQ(failures.size(), 0u) << "of " << opens << " opens, the first: " << (failures.empty() ? "" : failures[0]);
  ASSERT_EQ(writer->Send("strict 1"), "ok");
  EXPECT_EQ(writer->Send("count"), "ok " + std::to_string(40 * 200 + 1));
}

}  // namespace
}  // namespace qdb
