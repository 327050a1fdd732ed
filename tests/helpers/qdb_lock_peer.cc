// A second (third, ...) lock holder for the locking tests: reads one command
// per line from stdin and answers one line on stdout, so a test can make this
// process take, hold and release locks at exactly the moments it wants. The
// first line it writes, before any command, is the handshake "ready".
//
//   large                      large-file lock offsets (before "dir"/"data")
//   timing RETRIES WAIT        every retry count and wait time (engine table
//                              locks, lock-file access, session record locks)
//   dir PATH                   open the directory's lock file -> ok READONLY COUNT
//   add NAME                   add a table -> ok ID
//   list                       -> ok UPDATECOUNT NAME,NAME,...
//   read|readunlock|write|writeunlock|trans|transunlock NAME
//   dirtrans|dirtransunlock|dirwrite|dirwriteunlock
//   access|accessunlock        lock-file write access
//   data PATH [NAME]           open a data file (record locks of table NAME)
//   record N|unrecord N|table|untable|sem K|unsem K   (sem answers ok 1 / ok 0)
//   probe PATH OFFSET LENGTH   try to lock a region of PATH through a fresh
//                              opener and release it -> ok free / ok busy
//   quit
// Failures answer "err CODE" (the engine error code, 0 for anything else).
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/file/engine_file.h"
#include "engine/lock/lock_file.h"
#include "engine/lock/record_locks.h"
#include "engine/lock/table_locks.h"

namespace {

using namespace qdb;

struct TPeer {
  TDataEngine Engine;
  TSessionLockSettings Settings;
  int32_t LockFileRetries = 32768, LockFileWait = 3;
  std::unique_ptr<TDataDirectoryLocks> Directory;
  std::unique_ptr<TEngineFile> DataFile;
  std::unique_ptr<TRecordLockState> Records;

  TDataTableLocks& Table(const std::string& name) { return Directory->AddDataTable(name); }

  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    if (cmd == "large") {
      Engine.SetLargeFileSupport(true);
    } else if (cmd == "timing") {
      int32_t retries = 0, wait = 0;
      in >> retries >> wait;
      Engine.LockTiming.TableReadLockRetryCount = Engine.LockTiming.TableWriteLockRetryCount = Engine.LockTiming.TableTransLockRetryCount = retries;
      Engine.LockTiming.TableReadLockWaitTime = Engine.LockTiming.TableWriteLockWaitTime = Engine.LockTiming.TableTransLockWaitTime = wait;
      Settings.LockRetryCount = retries;
      Settings.LockWaitTime = wait;
      LockFileRetries = retries;
      LockFileWait = wait;
      if (Directory) {
        Directory->FLockFileRetryCount = retries;
        Directory->FLockFileWaitTime = wait;
      }
    } else if (cmd == "dir") {
      in >> arg;
      Directory = std::make_unique<TDataDirectoryLocks>(Engine, arg, false);
      Directory->FLockFileRetryCount = LockFileRetries;
      Directory->FLockFileWaitTime = LockFileWait;
      Directory->OpenLockFile();
      return "ok " + std::to_string(Directory->ReadOnly() ? 1 : 0) + " " + std::to_string(Directory->TableCount());
    } else if (cmd == "add") {
      in >> arg;
      return "ok " + std::to_string(Table(arg).TableID());
    } else if (cmd == "list") {
      std::string names;
      for (int32_t i = 0; i < Directory->TableCount(); ++i)
        names += (i ? "," : "") + Directory->Table(i).TableName();
      return "ok " + std::to_string(Directory->UpdateCount()) + " " + names;
    } else if (cmd == "read") {
      in >> arg;
      Table(arg).ReadLock();
    } else if (cmd == "readunlock") {
      in >> arg;
      Table(arg).ReadUnlock();
    } else if (cmd == "write") {
      in >> arg;
      Table(arg).WriteLock(true);
    } else if (cmd == "writeunlock") {
      in >> arg;
      Table(arg).WriteUnlock(true);
    } else if (cmd == "trans") {
      in >> arg;
      Table(arg).TransactionLock();
    } else if (cmd == "transunlock") {
      in >> arg;
      Table(arg).TransactionUnlock();
    } else if (cmd == "dirtrans") {
      Directory->TransactionLock();
    } else if (cmd == "dirtransunlock") {
      Directory->TransactionUnlock();
    } else if (cmd == "dirwrite") {
      Directory->TransactionWriteLock();
    } else if (cmd == "dirwriteunlock") {
      Directory->TransactionWriteUnlock();
    } else if (cmd == "access") {
      Directory->LockFileWriteLock();
    } else if (cmd == "accessunlock") {
      Directory->LockFileWriteUnlock();
    } else if (cmd == "data") {
      std::string name;
      in >> arg >> name;
      Records.reset();
      DataFile = std::make_unique<TEngineFile>(Engine);
      DataFile->OpenFile(arg);
      TDataTableLocks* locks = name.empty() ? nullptr : &Table(name);
      Records = std::make_unique<TRecordLockState>(Engine, *DataFile, name.empty() ? arg : name, Settings, locks,
                                                   TChangeDetection{});
    } else if (cmd == "record") {
      int32_t n = 0;
      in >> n;
      Records->LockRecord(n);
    } else if (cmd == "unrecord") {
      int32_t n = 0;
      in >> n;
      Records->UnlockRecord(n);
    } else if (cmd == "table") {
      Records->LockTable();
    } else if (cmd == "untable") {
      Records->UnlockTable();
    } else if (cmd == "sem" || cmd == "unsem") {
      int32_t k = 0;
      in >> k;
      const bool ok = cmd == "sem" ? Records->LockSemaphore(k) : Records->UnlockSemaphore(k);
      return ok ? "ok 1" : "ok 0";
    } else if (cmd == "probe") {
      std::string offset, length;
      in >> arg >> offset >> length;
      TEngineFile probe(Engine);
      probe.OpenFile(arg);
      const uint64_t off = std::stoull(offset, nullptr, 0), len = std::stoull(length, nullptr, 0);
      const bool free = probe.LockRegion(true, len, off);
      if (free) probe.LockRegion(false, len, off);
      return free ? "ok free" : "ok busy";
    } else {
      return "err 0 unknown command";
    }
    return "ok";
  }
};

}  // namespace

int main() {
  TPeer peer;
  std::cout << "ready" << std::endl;  // the handshake: the peer runs
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    std::string answer;
    try {
      answer = peer.Run(line);
    } catch (const qdb::EQdbEngineError& e) {
      answer = "err " + std::to_string(e.ErrorCode());
    } catch (const std::exception& e) {
      answer = std::string("err 0 ") + e.what();
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
