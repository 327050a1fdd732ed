// TDataSession: the engine-core session. It keeps the session's lock
// settings, the passwords it tries on encrypted tables, the flush and
// progress settings, the engine hooks called around record writes, and one
// TDataDirectory per database folder it uses. The session, database and table
// components of the access layer wrap it.
//
// One session is used by one thread at a time. Two sessions of one process
// coordinate with each other exactly like two processes (each has its own
// directory objects and therefore its own lock states).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/record_locks.h"

namespace qdb {

class TDataCursor;
class TDataDirectory;
class TDataEngine;

// Kinds of the trigger hook.
enum class TTriggerKind : int32_t {
  BeforeInsert = 0,
  AfterInsert = 1,
  BeforeUpdate = 2,
  AfterUpdate = 3,
  BeforeDelete = 4,
  AfterDelete = 5
};
// Kinds and actions of the error hook.
enum class TErrorKind : int32_t { Insert = 0, Update = 1, Delete = 3 };
enum class TErrorAction : int32_t { Fail = 0, Abort = 1, Retry = 2 };

class TDataSession {
 public:
  // Called around every insert, update and delete unless the cursor
  // suppresses triggers. `oldRecord` / `newRecord` may be null.
  using TTriggerHook = std::function<void(TTriggerKind kind, TDataSession& session, const uint8_t* oldRecord,
                                          const uint8_t* newRecord, int32_t slot, TDataCursor& cursor,
                                          TDataDirectory& directory)>;
  // Called when a write fails; sets `action` (initially Fail).
  using TErrorHook = std::function<void(TErrorKind kind, TDataSession& session, TErrorAction& action,
                                        std::exception_ptr error, const uint8_t* record, int32_t slot,
                                        TDataCursor& cursor, TDataDirectory& directory)>;

  explicit TDataSession(TDataEngine& engine);
  // Closes every directory (and with it every table still open).
  // REQUIRES: the session's cursors are closed or destroyed first.
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const noexcept { return *FEngine; }

  // The directory object of `path` (created on first use; the path compares
  // as given, with or without a trailing separator).
  TDataDirectory& OpenDirectory(const std::string& path, bool inMemory = false);
  // Closes the directory object of `path` when the session has one.
  void CloseDirectory(const std::string& path);

  // Passwords tried, in order, on encrypted tables.
  void AddPassword(const std::string& password);
  void RemoveAllPasswords() { FPasswords.clear(); }
  const std::vector<std::string>& Passwords() const noexcept { return FPasswords; }

  TSessionLockSettings FLockSettings;
  bool FForceBufferFlush = false;
  int32_t FProgressSteps = 20;
  TTriggerHook FTriggerHook;
  TErrorHook FErrorHook;

 private:
  static std::string DirectoryKey(const std::string& path);

  TDataEngine* FEngine;
  std::vector<std::string> FPasswords;
  std::map<std::string, std::unique_ptr<TDataDirectory>> FDirectories;
};

}  // namespace qdb
