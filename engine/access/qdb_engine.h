// TQdbEngine: the process's engine component. It owns the engine core object
// (TDataEngine, with the settings below), the default session "Default", the
// registry of sessions, databases and data sets, and the bit set of automatic
// session numbers. The registries and the numbers are guarded by a mutex,
// the active flag is atomic; everything else is used from one thread at a time.
//
// TQdbEngine::Default() is the engine of the programs, made on first use.
// Tests and tools may make engines of their own (owning their engine core
// object or using one they own) and hand them to the components.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/access/qdb_component.h"

namespace qdb {

class TDataEngine;
class TQdbDatabase;
class TQdbDataSet;
class TQdbSession;

class TQdbEngine : public TQdbComponent {
 public:
  TQdbEngine();
  // An engine component over an engine core object that the caller owns
  // (and keeps alive longer than the component).
  explicit TQdbEngine(TDataEngine& engine);
  ~TQdbEngine() override;

  static TQdbEngine& Default();

  // The engine core object; using it makes the engine active. Sessions on
  // several threads call it at once: the flag is atomic.
  TDataEngine& DataEngine() noexcept {
    if (!FActive.load(std::memory_order_relaxed)) FActive.store(true, std::memory_order_relaxed);
    return *FEngine;
  }
  bool Active() const noexcept { return FActive.load(std::memory_order_relaxed); }
  void SetActive(bool active) noexcept { FActive.store(active, std::memory_order_relaxed); }

  // The session every component with an empty or "Default" session name uses.
  TQdbSession& DefaultSession();
  // The session of that name ("" and "Default" name the default session;
  // others compare without regard to case); EDatabaseError "Session name '%s'
  // is not valid" for an unknown one.
  TQdbSession& GetSession(const std::string& sessionName);
  TQdbSession* FindSession(const std::string& sessionName);
  std::vector<TQdbSession*> Sessions() const;

  // ---- settings (the engine core's; both programs keep the defaults) ----------------
  const std::string& TableDataExtension() const noexcept;
  void SetTableDataExtension(const std::string& v);
  const std::string& TableIndexExtension() const noexcept;
  void SetTableIndexExtension(const std::string& v);
  const std::string& TableBlobExtension() const noexcept;
  void SetTableBlobExtension(const std::string& v);
  const std::string& TableDataBackupExtension() const noexcept;
  void SetTableDataBackupExtension(const std::string& v);
  const std::string& TableIndexBackupExtension() const noexcept;
  void SetTableIndexBackupExtension(const std::string& v);
  const std::string& TableBlobBackupExtension() const noexcept;
  void SetTableBlobBackupExtension(const std::string& v);
  const std::string& TableDataUpgradeExtension() const noexcept;
  void SetTableDataUpgradeExtension(const std::string& v);
  const std::string& TableIndexUpgradeExtension() const noexcept;
  void SetTableIndexUpgradeExtension(const std::string& v);
  const std::string& TableBlobUpgradeExtension() const noexcept;
  void SetTableBlobUpgradeExtension(const std::string& v);
  const std::string& TableDataTempExtension() const noexcept;
  void SetTableDataTempExtension(const std::string& v);
  const std::string& TableIndexTempExtension() const noexcept;
  void SetTableIndexTempExtension(const std::string& v);
  const std::string& TableBlobTempExtension() const noexcept;
  void SetTableBlobTempExtension(const std::string& v);
  const std::string& LockFileName() const noexcept;
  void SetLockFileName(const std::string& v);
  int32_t MaxTableDataBufferSize() const noexcept;
  void SetMaxTableDataBufferSize(int32_t v);
  int32_t MaxTableDataBufferCount() const noexcept;
  void SetMaxTableDataBufferCount(int32_t v);
  int32_t MaxTableIndexBufferSize() const noexcept;
  void SetMaxTableIndexBufferSize(int32_t v);
  int32_t MaxTableIndexBufferCount() const noexcept;
  void SetMaxTableIndexBufferCount(int32_t v);
  int32_t MaxTableBlobBufferSize() const noexcept;
  void SetMaxTableBlobBufferSize(int32_t v);
  int32_t MaxTableBlobBufferCount() const noexcept;
  void SetMaxTableBlobBufferCount(int32_t v);
  int32_t TableReadLockWaitTime() const noexcept;
  void SetTableReadLockWaitTime(int32_t v);
  int32_t TableReadLockRetryCount() const noexcept;
  void SetTableReadLockRetryCount(int32_t v);
  int32_t TableWriteLockWaitTime() const noexcept;
  void SetTableWriteLockWaitTime(int32_t v);
  int32_t TableWriteLockRetryCount() const noexcept;
  void SetTableWriteLockRetryCount(int32_t v);
  int32_t TableTransLockWaitTime() const noexcept;
  void SetTableTransLockWaitTime(int32_t v);
  int32_t TableTransLockRetryCount() const noexcept;
  void SetTableTransLockRetryCount(int32_t v);
  // Shared reads a table allows before a writer waits (kept for the settings
  // files; the lock layer reads it from here).
  int32_t TableMaxReadLockCount() const noexcept { return FTableMaxReadLockCount; }
  void SetTableMaxReadLockCount(int32_t v) noexcept { FTableMaxReadLockCount = v; }
  bool LargeFileSupport() const noexcept;
  void SetLargeFileSupport(bool v);
  const std::string& EngineSignature() const noexcept;
  void SetEngineSignature(const std::string& v);

  // ---- registry (used by the components themselves) ----------------------------------
  void RegisterSession(TQdbSession* session);
  void UnregisterSession(TQdbSession* session);
  void RegisterDatabase(TQdbDatabase* database);
  void UnregisterDatabase(TQdbDatabase* database);
  void RegisterDataSet(TQdbDataSet* dataSet);
  void UnregisterDataSet(TQdbDataSet* dataSet);
  std::vector<TQdbDatabase*> Databases() const;
  std::vector<TQdbDataSet*> DataSets() const;
  // Automatic session numbers: the lowest number not in use, taken / given back.
  int32_t AcquireSessionNumber();
  void ReleaseSessionNumber(int32_t number);

 private:
  std::unique_ptr<TDataEngine> FOwnedEngine;
  TDataEngine* FEngine;
  std::atomic<bool> FActive = false;
  int32_t FTableMaxReadLockCount = 100;
  mutable std::mutex FSection;
  std::vector<TQdbSession*> FSessions;
  std::vector<TQdbDatabase*> FDatabases;
  std::vector<TQdbDataSet*> FDataSets;
  std::vector<bool> FSessionNumbers;
  std::once_flag FDefaultSessionOnce;
  std::unique_ptr<TQdbSession> FDefaultSession;
};

}  // namespace qdb
