// TSessionSettings: what an engine-core session (data_session.h) sets for the
// directories and cursors it opens: the lock settings, the passwords tried on
// encrypted tables, the flush and progress settings, and the hooks the cursors
// call around record writes. A directory sees its session only as this.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/lock/record_locks.h"

namespace qdb {

class TDataCursor;  // the cursor running a hook (cursor floor; handed on, never used here)
class TDataDirectory;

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

class TSessionSettings {
 public:
  // Called around every insert, update and delete unless the cursor
  // suppresses triggers. `oldRecord` / `newRecord` may be null.
  using TTriggerHook = std::function<void(TTriggerKind kind, TSessionSettings& session, const uint8_t* oldRecord,
                                          const uint8_t* newRecord, int32_t slot, TDataCursor& cursor,
                                          TDataDirectory& directory)>;
  // Called when a write fails; sets `action` (initially Fail).
  using TErrorHook = std::function<void(TErrorKind kind, TSessionSettings& session, TErrorAction& action,
                                        std::exception_ptr error, const uint8_t* record, int32_t slot,
                                        TDataCursor& cursor, TDataDirectory& directory)>;

  explicit TSessionSettings(TDataEngine& engine) : FEngine(&engine) {}

  TDataEngine& Engine() const noexcept { return *FEngine; }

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
  TDataEngine* FEngine;
  std::vector<std::string> FPasswords;
};

}  // namespace qdb
