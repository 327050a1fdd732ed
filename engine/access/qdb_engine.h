// TQdbEngine: the process's engine component. It owns the engine core object
// (TDataEngine, with the settings below), the default session "Default", the
// registry of sessions, databases and data sets, and the bit set of automatic
// session numbers. The registries and the numbers are guarded by a mutex;
// everything else is used from one thread at a time.
//
// TQdbEngine::Default() is the engine of the programs, made on first use.
// Tests and tools may make engines of their own (owning their engine core
// object or using one they own) and hand them to the components.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/access/qdb_component.h"
#include "engine/storage/data_engine.h"

namespace qdb {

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

  // The engine core object; using it makes the engine active.
  TDataEngine& DataEngine() noexcept {
    FActive = true;
    return *FEngine;
  }
  bool Active() const noexcept { return FActive; }
  void SetActive(bool active) noexcept { FActive = active; }

  // The session every component with an empty or "Default" session name uses.
  TQdbSession& DefaultSession();
  // The session of that name ("" and "Default" name the default session;
  // others compare without regard to case); EDatabaseError "Session name '%s'
  // is not valid" for an unknown one.
  TQdbSession& GetSession(const std::string& sessionName);
  TQdbSession* FindSession(const std::string& sessionName);
  std::vector<TQdbSession*> Sessions() const;

  // ---- settings (the engine core's; both programs keep the defaults) ----------------
  const std::string& TableDataExtension() const noexcept { return FEngine->FDataExtension; }
  void SetTableDataExtension(const std::string& v) { FEngine->FDataExtension = v; }
  const std::string& TableIndexExtension() const noexcept { return FEngine->FIndexExtension; }
  void SetTableIndexExtension(const std::string& v) { FEngine->FIndexExtension = v; }
  const std::string& TableBlobExtension() const noexcept { return FEngine->FBlobExtension; }
  void SetTableBlobExtension(const std::string& v) { FEngine->FBlobExtension = v; }
  const std::string& TableDataBackupExtension() const noexcept { return FEngine->FDataBackupExtension; }
  void SetTableDataBackupExtension(const std::string& v) { FEngine->FDataBackupExtension = v; }
  const std::string& TableIndexBackupExtension() const noexcept { return FEngine->FIndexBackupExtension; }
  void SetTableIndexBackupExtension(const std::string& v) { FEngine->FIndexBackupExtension = v; }
  const std::string& TableBlobBackupExtension() const noexcept { return FEngine->FBlobBackupExtension; }
  void SetTableBlobBackupExtension(const std::string& v) { FEngine->FBlobBackupExtension = v; }
  const std::string& TableDataUpgradeExtension() const noexcept { return FEngine->FDataUpgradeExtension; }
  void SetTableDataUpgradeExtension(const std::string& v) { FEngine->FDataUpgradeExtension = v; }
  const std::string& TableIndexUpgradeExtension() const noexcept { return FEngine->FIndexUpgradeExtension; }
  void SetTableIndexUpgradeExtension(const std::string& v) { FEngine->FIndexUpgradeExtension = v; }
  const std::string& TableBlobUpgradeExtension() const noexcept { return FEngine->FBlobUpgradeExtension; }
  void SetTableBlobUpgradeExtension(const std::string& v) { FEngine->FBlobUpgradeExtension = v; }
  const std::string& TableDataTempExtension() const noexcept { return FEngine->FDataTempExtension; }
  void SetTableDataTempExtension(const std::string& v) { FEngine->FDataTempExtension = v; }
  const std::string& TableIndexTempExtension() const noexcept { return FEngine->FIndexTempExtension; }
  void SetTableIndexTempExtension(const std::string& v) { FEngine->FIndexTempExtension = v; }
  const std::string& TableBlobTempExtension() const noexcept { return FEngine->FBlobTempExtension; }
  void SetTableBlobTempExtension(const std::string& v) { FEngine->FBlobTempExtension = v; }
  const std::string& LockFileName() const noexcept { return FEngine->FLockFileName; }
  void SetLockFileName(const std::string& v) { FEngine->FLockFileName = v; }
  int32_t MaxTableDataBufferSize() const noexcept { return FEngine->FMaxDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t v) { FEngine->FMaxDataBufferSize = v; }
  int32_t MaxTableDataBufferCount() const noexcept { return FEngine->FMaxDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t v) { FEngine->FMaxDataBufferCount = v; }
  int32_t MaxTableIndexBufferSize() const noexcept { return FEngine->FMaxIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t v) { FEngine->FMaxIndexBufferSize = v; }
  int32_t MaxTableIndexBufferCount() const noexcept { return FEngine->FMaxIndexBufferCount; }
  void SetMaxTableIndexBufferCount(int32_t v) { FEngine->FMaxIndexBufferCount = v; }
  int32_t MaxTableBlobBufferSize() const noexcept { return FEngine->FMaxBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t v) { FEngine->FMaxBlobBufferSize = v; }
  int32_t MaxTableBlobBufferCount() const noexcept { return FEngine->FMaxBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t v) { FEngine->FMaxBlobBufferCount = v; }
  int32_t TableReadLockWaitTime() const noexcept { return FEngine->FTableReadLockWaitTime; }
  void SetTableReadLockWaitTime(int32_t v) { FEngine->FTableReadLockWaitTime = v; }
  int32_t TableReadLockRetryCount() const noexcept { return FEngine->FTableReadLockRetryCount; }
  void SetTableReadLockRetryCount(int32_t v) { FEngine->FTableReadLockRetryCount = v; }
  int32_t TableWriteLockWaitTime() const noexcept { return FEngine->FTableWriteLockWaitTime; }
  void SetTableWriteLockWaitTime(int32_t v) { FEngine->FTableWriteLockWaitTime = v; }
  int32_t TableWriteLockRetryCount() const noexcept { return FEngine->FTableWriteLockRetryCount; }
  void SetTableWriteLockRetryCount(int32_t v) { FEngine->FTableWriteLockRetryCount = v; }
  int32_t TableTransLockWaitTime() const noexcept { return FEngine->FTableTransLockWaitTime; }
  void SetTableTransLockWaitTime(int32_t v) { FEngine->FTableTransLockWaitTime = v; }
  int32_t TableTransLockRetryCount() const noexcept { return FEngine->FTableTransLockRetryCount; }
  void SetTableTransLockRetryCount(int32_t v) { FEngine->FTableTransLockRetryCount = v; }
  // Shared reads a table allows before a writer waits (kept for the settings
  // files; the lock layer reads it from here).
  int32_t TableMaxReadLockCount() const noexcept { return FTableMaxReadLockCount; }
  void SetTableMaxReadLockCount(int32_t v) noexcept { FTableMaxReadLockCount = v; }
  bool LargeFileSupport() const noexcept { return FEngine->LargeFileSupport(); }
  void SetLargeFileSupport(bool v) { FEngine->SetLargeFileSupport(v); }
  const std::string& EngineSignature() const noexcept { return FEngine->Signature(); }
  void SetEngineSignature(const std::string& v) { FEngine->SetSignature(v); }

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
  bool FActive = false;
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
