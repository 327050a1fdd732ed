// The engine's settings, in groups, with the engine's defaults. TDataEngine
// holds one of each.
#pragma once

#include <cstdint>
#include <string>

namespace qdb {

// Extensions of a table's files, of optimize's backups, of an upgrade's
// backups and of the temporary table a rewrite builds.
struct TFileExtensions {
  std::string Data = ".dat", Index = ".idx", Blob = ".blb";
  std::string DataBackup = ".dbk", IndexBackup = ".ibk", BlobBackup = ".bbk";
  std::string DataUpgrade = ".dup", IndexUpgrade = ".iup", BlobUpgrade = ".bup";
  std::string DataTemp = ".dat", IndexTemp = ".idx", BlobTemp = ".blb";
};

// Cache budgets per table (see the buffered-file parameters): bytes and
// buffers of each file kind.
struct TCacheBudgets {
  int32_t MaxDataBufferSize = 32768, MaxDataBufferCount = 8192;
  int32_t MaxIndexBufferSize = 65536, MaxIndexBufferCount = 8192;
  int32_t MaxBlobBufferSize = 32768, MaxBlobBufferCount = 8192;
};

// The lock file's name and the waits (ms) and retries of the table locks.
struct TLockTiming {
  std::string LockFileName = "qdb.lck";
  int32_t TableReadLockWaitTime = 3, TableReadLockRetryCount = 32768;
  int32_t TableWriteLockWaitTime = 3, TableWriteLockRetryCount = 32768;
  int32_t TableTransLockWaitTime = 3, TableTransLockRetryCount = 32768;
};

}  // namespace qdb
