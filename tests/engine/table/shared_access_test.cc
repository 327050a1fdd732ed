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
#include "engine/base/coding.h"
#include "engine/core/data_engine.h"
#include "engine/env/fault_env.h"
#include "engine/lock/lock_file.h"
#include "engine/record/data_header.h"
#include "engine/table/data_session.h"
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
// file, an index header older than the data header (of an encrypted table:
// deciphered half old, half new). The open reads them again under the table
// read lock, so a sound table always opens (shared or read-only, as
// qdbtool's info and dump do) and reads to its end.
TEST_F(SharedAccess, OpeningWhileAnotherProcessInsertsNeverReportsCorruption) {
  const std::string kPassword = "Secret7";
  constexpr int kBatches = 25;
  TTableCreateParams encrypted = ItemsTableParams();
  encrypted.Encrypted = true;
  encrypted.Password = kPassword;
  FDirectory->CreateTable("Sealed", encrypted);
  FCursor.reset();
  for (const std::string table : {"Items", "Sealed"}) {
    SCOPED_TRACE(table);
    auto writer = std::make_unique<TTablePeer>();
    ASSERT_EQ(writer->Send("password " + kPassword), "ok");
    ASSERT_EQ(writer->Send("open " + Dir() + " " + table), "ok");
    int opens = 0;
    std::vector<std::string> failures;
    for (int batch = 0; batch < kBatches; ++batch) {
      writer->Post("insert 20 " + std::to_string(batch * 200 + 1) + " 200");
      // Opens while the writer works on this batch (at least one per batch).
      do {
        for (const bool readOnly : {true, false}) {
          ++opens;
          try {
            TDataSession session(FEngine);
            session.AddPassword(kPassword);
            TDataCursor reader(session.OpenDirectory(Dir()));
            TCursorOpenOptions options;
            options.ReadOnly = readOnly;
            reader.OpenCursor(table, options);
            // As a dump reads: physical order, every memo.
            reader.SetIndexPosition(kPhysicalOrder);
            std::vector<uint8_t> r(static_cast<size_t>(reader.RecordLength()));
            reader.SetToBegin();
            while (reader.GetNextRecord(r.data()) == 0) {
              const int32_t size = reader.Blobs().OpenBlob(kNotes, r.data(), kBlobOpenRead);
              std::string memo(static_cast<size_t>(size), '\0');
              if (size > 0) reader.Blobs().GetBlob(kNotes, r.data(), 0, size, memo.data());
              reader.Blobs().FreeAllBlobs(true);
            }
          } catch (const EQdbEngineError& e) {
            failures.push_back(std::string(readOnly ? "read-only: " : "shared: ") + e.what());
          }
        }
      } while (!writer->AnswerReady());
      ASSERT_EQ(writer->Answer(), "ok");
    }
    EXPECT_GE(opens, 2 * kBatches);
    EXPECT_EQ(failures.size(), 0u) << "of " << opens << " opens, the first: " << (failures.empty() ? "" : failures[0]);
    ASSERT_EQ(writer->Send("strict 1"), "ok");
    EXPECT_EQ(writer->Send("count"), "ok " + std::to_string(kBatches * 200 + (table == "Items" ? 1 : 0)));
  }
}

// The same open, made deterministic: an environment hands the open's reads
// of the data header a header changed as a write in progress would show it,
// the first read only (the write then ends) or every read (the file is
// damaged). What the first read met is read again under the table read
// lock; only a header still bad there is reported.
class TMidWriteEnv final : public os::TEnv {
 public:
  TMidWriteEnv(std::string dataFile, size_t offset, std::vector<uint8_t> bytes, bool everyRead)
      : FDataFile(std::move(dataFile)), FOffset(offset), FBytes(std::move(bytes)), FEveryRead(everyRead) {}
  int HeaderReads() const noexcept { return FHeaderReads; }

  int32_t GetAttributes(const std::string& path, os::TFileAttributes& a) override { return B().GetAttributes(path, a); }
  bool FileExists(const std::string& path) override { return B().FileExists(path); }
  int32_t OpenFile(const std::string& path, bool write, bool exclusive, int* fd) override {
    const int32_t rc = B().OpenFile(path, write, exclusive, fd);
    if (rc == 0 && path == FDataFile) FFd = *fd;
    return rc;
  }
  int32_t CreateFile(const std::string& path, int* fd, bool createNew) override {
    return B().CreateFile(path, fd, createNew);
  }
  void CloseFile(int fd) noexcept override {
    if (fd == FFd) FFd = -1;
    B().CloseFile(fd);
  }
  int64_t ReadAt(int fd, void* buffer, int64_t count, int64_t offset) override {
    const int64_t n = B().ReadAt(fd, buffer, count, offset);
    if (fd == FFd && offset == 0 && n >= static_cast<int64_t>(kDataHeaderSize) && (FEveryRead || FHeaderReads == 0))
      std::copy(FBytes.begin(), FBytes.end(), static_cast<uint8_t*>(buffer) + FOffset);
    if (fd == FFd && offset == 0) ++FHeaderReads;
    return n;
  }
  int64_t WriteAt(int fd, const void* buffer, int64_t count, int64_t offset) override {
    return B().WriteAt(fd, buffer, count, offset);
  }
  int32_t Truncate(int fd, int64_t size) override { return B().Truncate(fd, size); }
  int32_t Flush(int fd) override { return B().Flush(fd); }
  int32_t FlushDirectory(const std::string& path) override { return B().FlushDirectory(path); }
  int64_t FileSize(int fd) override { return B().FileSize(fd); }
  int32_t DeleteFile(const std::string& path) override { return B().DeleteFile(path); }
  int32_t RenameFile(const std::string& from, const std::string& to) override { return B().RenameFile(from, to); }
  int32_t ListFiles(const std::string& mask, std::vector<std::string>& names) override {
    return B().ListFiles(mask, names);
  }
  bool LockRange(int fd, bool writable, uint64_t offset, uint64_t length) override {
    return B().LockRange(fd, writable, offset, length);
  }
  bool UnlockRange(int fd, uint64_t offset, uint64_t length) override { return B().UnlockRange(fd, offset, length); }

 private:
  static os::TEnv& B() { return os::PosixEnv(); }
  std::string FDataFile;
  size_t FOffset;
  std::vector<uint8_t> FBytes;
  bool FEveryRead;
  int FFd = -1;
  int FHeaderReads = 0;
};

TEST_F(SharedAccess, AHeaderMetMidWriteIsReadAgainUnderTheReadLock) {
  AppendItem(*FCursor, 1, 2, "Second");
  FCursor.reset();
  const std::vector<uint8_t> header = datatest::ReadFileBytes(FDir / "Items.dat");
  auto int32At = [&](size_t offset) { return GetInt32LE(header.data() + offset); };
  auto bytesOf = [](int32_t v) {
    std::vector<uint8_t> b(4);
    PutInt32LE(b.data(), v);
    return b;
  };
  struct TCase {
    const char* Name;
    size_t Offset;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<TCase> cases = {
      // Read before the writer's new slot reached the header: one slot short
      // of the file.
      {"counters behind the file", kDataHdrNextEndingRecordOffset, bytesOf(int32At(kDataHdrNextEndingRecordOffset) - 1)},
      // Counters ahead of the file's size.
      {"counters ahead of the file", kDataHdrNextEndingRecordOffset, bytesOf(int32At(kDataHdrNextEndingRecordOffset) + 1)},
      // A header read that fails the open itself.
      {"a field count no table has", kDataHdrFieldCountOffset, {0xFF, 0xFF}},
  };
  for (const TCase& c : cases) {
    for (const bool readOnly : {false, true}) {
      for (const bool everyRead : {false, true}) {
        SCOPED_TRACE(std::string(c.Name) + (readOnly ? ", read-only" : ", shared") +
                     (everyRead ? ", damaged on disk" : ", met mid-write"));
        TMidWriteEnv env(FDir / "Items.dat", c.Offset, c.Bytes, everyRead);
        os::TScopedEnv scoped(env);
        TDataSession session(FEngine);
        TDataCursor reader(session.OpenDirectory(Dir()));
        TCursorOpenOptions options;
        options.ReadOnly = readOnly;
        const int code = ErrorCodeOf([&] {
          reader.OpenCursor("Items", options);
          EXPECT_EQ(Walk(reader).size(), 2u);
        });
        EXPECT_EQ(code, everyRead ? QDB_HEADERCORRUPT : 0);
        EXPECT_GE(env.HeaderReads(), 2) << "read again under the lock";
      }
    }
  }
}

}  // namespace
}  // namespace qdb
