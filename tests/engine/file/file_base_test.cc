// Base files, engine files and the engine's file services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/core/base_file.h"
#include "engine/core/data_engine.h"
#include "engine/core/temporary_name.h"
#include "engine/env/fault_env.h"
#include "engine/env/os_env.h"
#include "engine/file/engine_file.h"
#include "engine/lock/lock_offsets.h"
#include "tests/engine/file/file_test_support.h"

namespace qdb {
namespace {

using testing::ErrorCodeOf;
using testing::TScratchDir;

void WriteDiskFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(FileMemory, SeventyThousandBytesHoldTwoChunksAndZeroWriteTruncates) {
  TDataEngine engine;
  TEngineFile f(engine);
  f.CreateFile("mem/t.dat", TFileOptions{.InMemory = true});
  std::vector<uint8_t> data(70000, 0xAB);
  f.Write(data.data(), static_cast<int64_t>(data.size()));
  auto* memory = static_cast<TMemoryFile*>(f.BaseFile());
  EXPECT_EQ(memory->ChunkCount(), 2);
  EXPECT_EQ(memory->FileBufferSize(), 2 * 65536);
  EXPECT_EQ(f.GetSize(), 70000);

  f.Seek(10, 0);
  f.Write(nullptr, 0);
  EXPECT_EQ(f.GetSize(), 10);
  EXPECT_EQ(memory->ChunkCount(), 2);  // chunks stay until the size drops to 0

  // Reads stop at the logical size.
  f.Seek(0, 0);
  std::vector<uint8_t> back(100);
  EXPECT_EQ(f.Read(back.data(), 100, true), 10);
  EXPECT_EQ(back[9], 0xAB);
  EXPECT_EQ(ErrorCodeOf([&] { f.Seek(0, 0); f.Read(back.data(), 100); }), QDB_READERR);

  // Growing past a truncation shows zeros, not the old bytes.
  f.Seek(20, 0);
  uint8_t one = 1;
  f.Write(&one, 1);
  f.Seek(10, 0);
  EXPECT_EQ(f.Read(back.data(), 11), 11);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(back[i], 0) << i;
  EXPECT_EQ(back[10], 1);

  f.Seek(0, 0);
  f.Write(nullptr, 0);
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(memory->ChunkCount(), 0);
  EXPECT_EQ(memory->FileBufferSize(), 0);
}

TEST(FileMemory, HandlesKeepTheirOwnPositions) {
  TDataEngine engine;
  TEngineFile a(engine), b(engine);
  a.CreateFile("m.dat", TFileOptions{.InMemory = true});
  a.Write("0123456789", 10);
  a.CloseFile();  // a memory file stays registered after its last close
  EXPECT_EQ(engine.MemoryFileCount(), 1);
  a.OpenFile("m.dat", TFileOptions{.InMemory = true});
  b.OpenFile("M.DAT", TFileOptions{.InMemory = true});
  EXPECT_EQ(a.BaseFile(), b.BaseFile());
  a.Seek(2, 0);
  b.Seek(7, 0);
  char x = 0, y = 0;
  a.Read(&x, 1);
  b.Read(&y, 1);
  EXPECT_EQ(x, '2');
  EXPECT_EQ(y, '7');
  EXPECT_EQ(a.Seek(-1, 2), 9);
  EXPECT_EQ(a.Seek(-2, 1), 7);
}

TEST(FileMemory, UnregisteredMemoryFileDoesNotExistAndTemporaryGoesAway) {
  TDataEngine engine;
  TEngineFile f(engine);
  EXPECT_EQ(ErrorCodeOf([&] { f.OpenFile("nothing.dat", TFileOptions{.InMemory = true}); }), QDB_OSENOENT);
  f.CreateFile("tmp.dat", TFileOptions{.InMemory = true, .Temporary = true});
  EXPECT_TRUE(engine.FileExists("tmp.dat", true));
  f.CloseFile();
  EXPECT_FALSE(engine.FileExists("tmp.dat", true));
}

TEST(FilePhysical, SameFileTwiceIsOneBaseFileWithTwoHandles) {
  TScratchDir dir;
  const std::string path = dir / "Jobs.dat";
  WriteDiskFile(path, "abcdef");
  TDataEngine engine;
  TEngineFile a(engine), b(engine);
  a.OpenFile(path);
  b.OpenFile("  " + path + " \t");  // trimmed, case-insensitive registry key
  EXPECT_EQ(a.BaseFile(), b.BaseFile());
  EXPECT_EQ(a.BaseFile()->UseCount(), 2);
  EXPECT_EQ(a.Handle(), 1);
  EXPECT_EQ(b.Handle(), 2);
  EXPECT_EQ(engine.PhysicalFileCount(), 1);
  a.CloseFile();
  EXPECT_EQ(engine.PhysicalFileCount(), 1);  // still open through b
  char c = 0;
  b.Seek(3, 0);
  b.Read(&c, 1);
  EXPECT_EQ(c, 'd');
  a.OpenFile(path);
  EXPECT_EQ(a.Handle(), 3);  // handles are never reused
  a.CloseFile();
  b.CloseFile();
  EXPECT_EQ(engine.PhysicalFileCount(), 0);
}

TEST(FilePhysical, ExclusiveRefusedInProcessBothWays) {
  TScratchDir dir;
  const std::string path = dir / "t.dat";
  WriteDiskFile(path, "x");
  TDataEngine engine;
  TEngineFile a(engine), b(engine);
  a.OpenFile(path, TFileOptions{.Exclusive = true});
  EXPECT_EQ(ErrorCodeOf([&] { b.OpenFile(path); }), QDB_OSEACCES);
  a.CloseFile();
  a.OpenFile(path);
  EXPECT_EQ(ErrorCodeOf([&] { b.OpenFile(path, TFileOptions{.Exclusive = true}); }), QDB_OSEACCES);
  try {
    b.OpenFile(path, TFileOptions{.Exclusive = true});
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorTableName(), path);
    EXPECT_NE(e.Message().find("Access denied"), std::string::npos);
  }
}

TEST(FilePhysical, MissingFileIs11010AndNamesTheFile) {
  TScratchDir dir;
  TDataEngine engine;
  TEngineFile f(engine);
  try {
    f.OpenFile(dir / "missing.dat");
    FAIL() << "no error";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), QDB_OSENOENT);
    EXPECT_EQ(e.ErrorTableName(), dir / "missing.dat");
  }
  TBaseFile* base = nullptr;
  bool ro = false, marked = false;
  EXPECT_EQ(engine.OpenFile(dir / "missing.dat", false, false, false, false, ro, marked, base), -QDB_OSENOENT);
}

TEST(FilePhysical, MarkedReadOnlyOpensReadOnly) {
  TScratchDir dir;
  const std::string path = dir / "ro.dat";
  WriteDiskFile(path, "data");
  ASSERT_EQ(os::SetMarkedReadOnly(path, true), 0);
  TDataEngine engine;
  TEngineFile f(engine);
  f.OpenFile(path);
  EXPECT_TRUE(f.ReadOnly());
  EXPECT_TRUE(f.MarkedReadOnly());
  EXPECT_EQ(ErrorCodeOf([&] { f.Write("z", 1); }), QDB_WRITEERR);
  f.CloseFile();
  os::SetMarkedReadOnly(path, false);
  f.OpenFile(path);
  EXPECT_FALSE(f.ReadOnly());
  EXPECT_FALSE(f.MarkedReadOnly());
}

// A read-write open that the OS refuses (no write permission for this user,
// though the file has write bits) falls back to read-only and is reported
// read-only but not marked read-only. Root ignores permissions, so the open
// runs in a child process that drops to an unprivileged user.
TEST(FilePhysical, RefusedReadWriteOpenFallsBackToReadOnly) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TScratchDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string path = dir / "owned.dat";
  WriteDiskFile(path, "data");
  ::chmod(path.c_str(), 0644);  // writable by root only
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    if (::access(path.c_str(), R_OK) != 0) ::_exit(20);  // temp dir not reachable for that user
    TDataEngine engine;
    TEngineFile f(engine);
    try {
      f.OpenFile(path);
    } catch (...) {
      ::_exit(11);
    }
    if (!f.ReadOnly()) ::_exit(12);
    if (f.MarkedReadOnly()) ::_exit(13);
    char c = 0;
    f.Read(&c, 1);
    if (c != 'd') ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "the scratch directory is not reachable for user 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FilePhysical, ReadOnlyOpenerDoesNotMakeALaterOpenerReadOnly) {
  TScratchDir dir;
  const std::string path = dir / "shared.dat";
  WriteDiskFile(path, "abc");
  TDataEngine engine;
  TEngineFile reader(engine), writer(engine);
  reader.OpenFile(path, TFileOptions{.ReadOnly = true});
  EXPECT_TRUE(reader.ReadOnly());
  EXPECT_FALSE(reader.MarkedReadOnly());
  writer.OpenFile(path);
  EXPECT_FALSE(writer.ReadOnly());
  writer.Seek(0, 2);
  writer.Write("d", 1);
  EXPECT_EQ(reader.GetSize(), 4);
  EXPECT_EQ(ErrorCodeOf([&] { reader.Write("e", 1); }), QDB_WRITEERR);
  EXPECT_EQ(ErrorCodeOf([&] { reader.Write(nullptr, 0); }), QDB_WRITEERR);
}

TEST(FilePhysical, TemporaryFileIsDeletedAtLastClose) {
  TScratchDir dir;
  const std::string path = dir / "temp.dat";
  TDataEngine engine;
  TEngineFile a(engine), b(engine);
  a.CreateFile(path, TFileOptions{.Temporary = true});
  a.Write("abc", 3);
  EXPECT_TRUE(os::FileExists(path));
  a.CloseFile();
  EXPECT_FALSE(os::FileExists(path));

  WriteDiskFile(path, "x");
  a.OpenFile(path, TFileOptions{.Temporary = true});
  b.OpenFile(path);
  a.CloseFile();
  EXPECT_TRUE(os::FileExists(path));
  b.CloseFile();
  EXPECT_FALSE(os::FileExists(path));
}

TEST(FilePhysical, CreateIsExclusiveUntilClosedAndTruncates) {
  TScratchDir dir;
  const std::string path = dir / "c.dat";
  WriteDiskFile(path, "old contents");
  TDataEngine engine;
  TEngineFile a(engine), b(engine);
  a.CreateFile(path);
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { b.OpenFile(path); }), QDB_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { b.CreateFile(path); }), QDB_OSEACCES);
  a.CloseFile();
  b.OpenFile(path);
  EXPECT_EQ(b.GetSize(), 0);
}

// How the lock file is created: a file that appeared meanwhile (another
// program created it and may have listed tables in it) keeps its bytes, and
// the creator falls back to opening it.
TEST(FilePhysical, CreateNewRefusesAnExistingFileAndLeavesItsBytes) {
  TScratchDir dir;
  TDataEngine engine;
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    TFileOptions options;
    options.InMemory = inMemory;
    options.CreateNew = true;
    const std::string path = dir / "new.lck";
    TEngineFile file(engine);
    file.CreateFile(path, options);
    file.Write("list", 4);
    file.CloseFile();
    EXPECT_EQ(ErrorCodeOf([&] { file.CreateFile(path, options); }), QDB_OSEACCES);
    options.CreateNew = false;
    file.OpenFile(path, options);
    EXPECT_EQ(file.GetSize(), 4);
    file.CloseFile();
  }
}

TEST(FilePhysical, RenameAndDeleteRefusedWhileOpen) {
  TScratchDir dir;
  const std::string path = dir / "r.dat";
  WriteDiskFile(path, "x");
  TDataEngine engine;
  TEngineFile a(engine);
  a.OpenFile(path);
  EXPECT_EQ(engine.RenameFile(path, false, dir / "s.dat"), -QDB_OSEACCES);
  EXPECT_EQ(engine.DeleteFile(path, false), -QDB_OSEACCES);
  a.CloseFile();
  EXPECT_EQ(engine.RenameFile(path, false, dir / "s.dat"), 0);
  EXPECT_TRUE(os::FileExists(dir / "s.dat"));
  EXPECT_EQ(engine.DeleteFile(dir / "s.dat", false), 0);
  EXPECT_EQ(engine.DeleteFile(dir / "s.dat", false), -QDB_OSENOENT);
  a.SetFileName(dir / "none.dat");
  EXPECT_EQ(ErrorCodeOf([&] { a.DeleteFile(); }), QDB_OSENOENT);
}

std::string ReadDiskFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Descriptors of this process open on `path` (also once it is deleted).
int DescriptorsOn(const std::string& path) {
  int count = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string name(target, static_cast<size_t>(n));
      if (name == path || name == path + " (deleted)") ++count;
    }
    ::closedir(d);
  }
  return count;
}

// Waits (a few seconds at most) until no descriptor is open on `path`.
bool DescriptorsGo(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (DescriptorsOn(path) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A large file's name goes at once and its last descriptor soon after; a
// small one is deleted as by DeleteFile. The engine still refuses a file it
// has open, and the fault environment counts and fails it as a delete.
TEST(FilePhysical, DeleteFreedLaterRemovesTheNameAtOnce) {
  TScratchDir dir;
  const std::string large = dir / "large.dat";
  const std::string small = dir / "small.dat";
  TDataEngine engine;
  for (const std::string& path : {large, small}) {
    SCOPED_TRACE(path);
    WriteDiskFile(path, std::string(path == large ? size_t{3} << 20 : 10, 'a'));
    EXPECT_EQ(engine.DeleteFile(path, false, true), 0);
    EXPECT_FALSE(os::FileExists(path));
    WriteDiskFile(path, "fresh");
    EXPECT_EQ(ReadDiskFile(path), "fresh");
    EXPECT_EQ(engine.DeleteFile(path, false, true), 0);
    EXPECT_TRUE(DescriptorsGo(path));
    EXPECT_EQ(engine.DeleteFile(path, false, true), -QDB_OSENOENT);
  }
  WriteDiskFile(large, std::string(size_t{3} << 20, 'b'));
  {
    TEngineFile open(engine);
    open.OpenFile(large);
    EXPECT_EQ(engine.DeleteFile(large, false, true), -QDB_OSEACCES);
    open.CloseFile();
  }
  os::TFaultEnv env;
  env.FailNth(os::TEnvOp::Delete, 1);
  {
    os::TScopedEnv scoped(env);
    EXPECT_EQ(engine.DeleteFile(large, false, true), -QDB_OSUNKNOWN);
    EXPECT_TRUE(os::FileExists(large));
    EXPECT_EQ(engine.DeleteFile(large, false, true), 0);
  }
  EXPECT_EQ(env.Calls(os::TEnvOp::Delete), 2u);
  EXPECT_FALSE(os::FileExists(large));
  EXPECT_TRUE(DescriptorsGo(large));
}

// A flush ahead works through a descriptor of its own: the file's own
// descriptor writes and closes as it likes meanwhile, and the fault
// environment passes the hint on without counting it.
TEST(FilePhysical, FlushAheadUsesADescriptorOfItsOwn) {
  TScratchDir dir;
  const std::string path = dir / "f.dat";
  int fd = -1;
  ASSERT_EQ(os::CreateFile(path, &fd), 0);
  const std::string first(size_t{1} << 20, 'x');
  ASSERT_EQ(os::WriteAt(fd, first.data(), static_cast<int64_t>(first.size()), 0), static_cast<int64_t>(first.size()));
  os::TFaultEnv env;
  env.FailNthAny(1);
  {
    os::TScopedEnv scoped(env);
    os::FlushAhead(fd);
  }
  EXPECT_FALSE(env.Fired());
  EXPECT_EQ(env.FaultableCalls(), 0u);
  ASSERT_EQ(os::WriteAt(fd, "tail", 4, static_cast<int64_t>(first.size())), 4);
  EXPECT_EQ(os::Flush(fd), 0);
  os::CloseFile(fd);
  EXPECT_TRUE(DescriptorsGo(path));
  EXPECT_EQ(ReadDiskFile(path), first + "tail");
}

TEST(FilePhysical, WriteOfZeroTruncatesAndStringsHaveALengthByte) {
  TScratchDir dir;
  TDataEngine engine;
  TEngineFile f(engine);
  f.CreateFile(dir / "s.dat");
  f.WriteString("Jobs");
  f.WriteString(std::string(300, 'x'));  // cut at 255
  EXPECT_EQ(f.GetSize(), 5 + 256);
  f.Seek(0, 0);
  EXPECT_EQ(f.ReadString(), "Jobs");
  EXPECT_EQ(f.ReadString(), std::string(255, 'x'));
  f.Seek(3, 0);
  f.Write(nullptr, 0);
  EXPECT_EQ(f.GetSize(), 3);
  EXPECT_EQ(f.GetPos(), 3);
  f.Seek(0, 0);
  char buffer[8];
  EXPECT_EQ(f.Read(buffer, 8, true), 3);
  f.Seek(0, 0);
  EXPECT_EQ(ErrorCodeOf([&] { f.Read(buffer, 8); }), QDB_READERR);
  f.CloseFile();
  EXPECT_EQ(ErrorCodeOf([&] { f.Read(buffer, 1); }), QDB_READERR);
  EXPECT_EQ(ErrorCodeOf([&] { f.Write(buffer, 1); }), QDB_WRITEERR);
}

TEST(FileLocks, InProcessTableRefusesOverlapsAndUnlocksByStart) {
  TDataEngine engine;
  TEngineFile a(engine), b(engine);
  a.CreateFile("l.dat", TFileOptions{.InMemory = true});
  a.CloseFile();
  a.OpenFile("l.dat", TFileOptions{.InMemory = true});
  b.OpenFile("l.dat", TFileOptions{.InMemory = true});
  EXPECT_TRUE(a.LockRegion(true, 10, 100));   // 100..109
  EXPECT_FALSE(b.LockRegion(true, 1, 109));   // overlaps the end
  EXPECT_FALSE(b.LockRegion(true, 5, 96));    // overlaps the start
  EXPECT_FALSE(a.LockRegion(true, 1, 105));   // the same opener too
  EXPECT_TRUE(b.LockRegion(true, 1, 110));    // adjacent after
  EXPECT_TRUE(b.LockRegion(true, 4, 96));     // adjacent before
  EXPECT_FALSE(b.LockRegion(true, 1000, 50)); // spans three
  EXPECT_EQ(a.BaseFile()->LockCount(), 3);
  EXPECT_FALSE(a.LockRegion(false, 10, 101)); // no entry starts there
  EXPECT_TRUE(a.LockRegion(false, 10, 100));
  EXPECT_TRUE(b.LockRegion(true, 1, 109));
  EXPECT_EQ(a.BaseFile()->LockCount(), 3);
}

TEST(FileLocks, PhysicalOpenersInOneProcessConflict) {
  TScratchDir dir;
  const std::string path = dir / "p.dat";
  WriteDiskFile(path, "x");
  TDataEngine engine;
  TEngineFile a(engine), b(engine);
  a.OpenFile(path);
  b.OpenFile(path);
  const uint64_t record1 = LockOffsets(engine).RecordLockByte - 1;
  EXPECT_TRUE(a.LockRegion(true, 1, record1));
  EXPECT_FALSE(b.LockRegion(true, 1, record1));
  EXPECT_FALSE(b.LockRegion(true, LockOffsets(engine).RecordLockRange, LockOffsets(engine).RecordLockByte - LockOffsets(engine).RecordLockRange));
  EXPECT_TRUE(a.LockRegion(false, 1, record1));
  EXPECT_TRUE(b.LockRegion(true, LockOffsets(engine).RecordLockRange, LockOffsets(engine).RecordLockByte - LockOffsets(engine).RecordLockRange));
}

TEST(FileEngine, TemporaryNamesSkipRegistryAndDisk) {
  TScratchDir dir;
  TDataEngine engine;
  const std::string prefix = dir.Path() + "/";
  // The thread's whole identifier in ten digits, then the process's next number.
  std::string id = std::to_string(os::CurrentThreadId());
  id.insert(0, 10 - id.size(), '0');
  SetNextTemporaryNumberForTesting(7);
  const std::string first = engine.GetTemporaryFileName(prefix, ".dat", false, false);
  EXPECT_EQ(first, prefix + id + "7.dat");
  // A number once given is not given again, whether its file was made or not.
  EXPECT_EQ(engine.GetTemporaryFileName(prefix, ".dat", false, false), prefix + id + "8.dat");
  WriteDiskFile(prefix + id + "9.dat", "");                   // number 9 on disk
  TEngineFile held(engine);
  held.CreateFile(prefix + id + "10.dat", TFileOptions{.Temporary = true});  // number 10 registered
  ::unlink((prefix + id + "10.dat").c_str());                 // ... and gone from disk
  EXPECT_EQ(engine.GetTemporaryFileName(prefix, ".dat", false, false), prefix + id + "11.dat");
  // Memory names look at the memory registry only.
  SetNextTemporaryNumberForTesting(9);
  EXPECT_EQ(engine.GetTemporaryFileName(prefix, ".dat", false, true), prefix + id + "9.dat");
}

TEST(FileEngine, FileNamesByMask) {
  TScratchDir dir;
  WriteDiskFile(dir / "Jobs.dat", "");
  WriteDiskFile(dir / "Items.DAT", "");
  WriteDiskFile(dir / "Jobs.idx", "");
  TDataEngine engine;
  std::vector<std::string> names;
  ASSERT_EQ(engine.GetFileNames(false, dir / "*.dat", names, false, false), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Items", "Jobs"}));
  names.clear();
  engine.GetFileNames(false, dir / "*.idx", names, true, true);
  EXPECT_EQ(names, (std::vector<std::string>{dir / "Jobs.idx"}));

  TEngineFile m(engine);
  m.CreateFile("db/One.dat", TFileOptions{.InMemory = true});
  m.CloseFile();
  m.CreateFile("db/Two.idx", TFileOptions{.InMemory = true});
  m.CloseFile();
  names.clear();
  engine.GetFileNames(true, "db/*.DAT", names, true, false);
  EXPECT_EQ(names, (std::vector<std::string>{"One.dat"}));
}

TEST(FileEngine, ThreadsShareRegistriesAndFileSections) {
  TScratchDir dir;
  const std::string path = dir / "threads.dat";
  WriteDiskFile(path, std::string(4 * 1000, '\0'));
  TDataEngine engine;
  TEngineFile keeper(engine);
  keeper.OpenFile(path);  // keeps the base file registered throughout
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        try {
          TEngineFile f(engine);
          f.OpenFile(path);
          const int32_t slot = t * 1000 + i;
          {
            TFileSectionLock hold(f);
            f.Seek(slot, 0);
            const uint8_t v = static_cast<uint8_t>(i);
            f.Write(&v, 1);
          }
          uint8_t back = 0;
          {
            TFileSectionLock hold(f);
            f.Seek(slot, 0);
            f.Read(&back, 1);
          }
          if (back != static_cast<uint8_t>(i)) ++failures;
          TEngineFile m(engine);
          m.CreateFile("mem/" + std::to_string(t) + ".dat", TFileOptions{.InMemory = true, .Temporary = true});
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(engine.PhysicalFileCount(), 1);
  EXPECT_EQ(engine.MemoryFileCount(), 0);
  EXPECT_EQ(keeper.BaseFile()->UseCount(), 1);
}

TEST(FileEngine, ErrnoMapping) {
  EXPECT_EQ(os::MapErrno(ENOENT), 11010);
  EXPECT_EQ(os::MapErrno(ENOTDIR), 11010);
  EXPECT_EQ(os::MapErrno(EMFILE), 11012);
  EXPECT_EQ(os::MapErrno(ENFILE), 11012);
  for (int e : {EACCES, EPERM, EBUSY, EEXIST, EAGAIN, EWOULDBLOCK}) EXPECT_EQ(os::MapErrno(e), 11013) << e;
  EXPECT_EQ(os::MapErrno(EBADF), 11014);
  EXPECT_EQ(os::MapErrno(ENOMEM), 11016);
  EXPECT_EQ(os::MapErrno(ENODEV), 11023);
  EXPECT_EQ(os::MapErrno(ENXIO), 11023);
  EXPECT_EQ(os::MapErrno(EXDEV), 11025);
  EXPECT_EQ(os::MapErrno(EIO), 11047);
}

TEST(FileEngine, RaiseErrorRecordsAndClearsTheOsError) {
  TDataEngine engine;
  os::SetLastOsError(EIO);
  try {
    engine.RaiseError(QDB_OSUNKNOWN, {}, {}, {}, "Items");
    FAIL();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.OSErrorCode(), EIO);
    EXPECT_EQ(e.Message(),
              "QDB Engine Error # 11047 An unknown operating system error " + std::to_string(EIO) +
                  " occurred with the table or backup file 'Items' (Input/output error)");
    EXPECT_EQ(TDataEngine::ConvertExceptionToCode(e), QDB_OSUNKNOWN);
  }
  EXPECT_EQ(os::LastOsError(), 0);
  EXPECT_EQ(engine.LastError().ErrorTableName, "Items");
  EXPECT_EQ(TDataEngine::ConvertExceptionToCode(std::runtime_error("x")), QDB_OSUNKNOWN);
}

TEST(FileEngine, SettingsAndLargeFileLimits) {
  TDataEngine engine;
  EXPECT_EQ(engine.Signature(), "QDB_SIG");
  EXPECT_EQ(engine.SignatureDigest(), MD5Digest(std::string("QDB_SIG")));
  EXPECT_EQ(engine.MaximumFileSize(), 4000000000LL);
  EXPECT_EQ(engine.MaximumNumRecords(), 200000000);
  engine.SetLargeFileSupport(true);
  EXPECT_EQ(engine.MaximumFileSize(), 128000000000LL);
  EXPECT_EQ(engine.MaximumNumRecords(), 1000000000);
  EXPECT_EQ(engine.Extensions.Data, ".dat");
  EXPECT_EQ(engine.Extensions.BlobUpgrade, ".bup");
}

}  // namespace
}  // namespace qdb
