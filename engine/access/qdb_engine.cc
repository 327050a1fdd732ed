#include "engine/access/qdb_engine.h"

#include <algorithm>

#include "engine/access/qdb_session.h"
#include "engine/base/ansi_text.h"
#include "engine/base/database_error.h"
#include "engine/core/data_engine.h"

namespace qdb {
namespace {

// Drops each copy of item and keeps the order of the rest; an absent item changes nothing. The
// object itself is not touched. Callers hold FSection.
template <typename T>
void Remove(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// FOwnedEngine is declared before FEngine, so it is built first and get() returns the finished
// core. Swapping the two members in the class would make FEngine read an unbuilt pointer.
TQdbEngine::TQdbEngine() : FOwnedEngine(std::make_unique<TDataEngine>()), FEngine(FOwnedEngine.get()) {}

// FOwnedEngine stays null here, so destruction leaves the caller's core alone.
TQdbEngine::TQdbEngine(TDataEngine& engine) : FEngine(&engine) {}

// The default session goes first, while the registries, the mutex and the core still exist.
// DefaultSession must not be called afterwards, because the spent once flag would not make a new
// one.
TQdbEngine::~TQdbEngine() { FDefaultSession.reset(); }

TQdbEngine& TQdbEngine::Default() {
  static TQdbEngine engine;
  return engine;
}

// Concurrent first calls make one session, and the others wait for it. If making it throws, the
// once flag stays unset and the next call tries again.
TQdbSession& TQdbEngine::DefaultSession() {
  std::call_once(FDefaultSessionOnce, [this] {
    FDefaultSession = std::make_unique<TQdbSession>(nullptr, this);
    FDefaultSession->SetSessionName(kDefaultSessionName);
  });
  return *FDefaultSession;
}

// Returns null just for a name that is neither empty, nor the default, nor registered; among equal
// names the one registered first wins. The pointer is used after the lock is released, so the
// session's owner must keep it alive.
TQdbSession* TQdbEngine::FindSession(const std::string& sessionName) {
  // Resolved before FSection is taken: the mutex is not recursive, and a session being made here
  // may need it to register itself.
  if (sessionName.empty() || AnsiSameText(sessionName, kDefaultSessionName)) return &DefaultSession();
  std::lock_guard<std::mutex> hold(FSection);
  for (TQdbSession* s : FSessions)
    if (AnsiSameText(s->SessionName(), sessionName)) return s;
  return nullptr;
}

TQdbSession& TQdbEngine::GetSession(const std::string& sessionName) {
  TQdbSession* s = FindSession(sessionName);
  if (s == nullptr) throw EDatabaseError("Session name '" + sessionName + "' is not valid");
  return *s;
}

// Gives a copy made under the lock, so a caller can loop over it while sessions register or leave.
// The copy does not keep the sessions alive.
std::vector<TQdbSession*> TQdbEngine::Sessions() const {
  std::lock_guard<std::mutex> hold(FSection);
  return FSessions;
}

// There is no check for duplicates: a session registered twice is listed twice, and one
// UnregisterSession removes both entries.
void TQdbEngine::RegisterSession(TQdbSession* session) {
  std::lock_guard<std::mutex> hold(FSection);
  FSessions.push_back(session);
}

void TQdbEngine::UnregisterSession(TQdbSession* session) {
  std::lock_guard<std::mutex> hold(FSection);
  Remove(FSessions, session);
}

void TQdbEngine::RegisterDatabase(TQdbDatabase* database) {
  std::lock_guard<std::mutex> hold(FSection);
  FDatabases.push_back(database);
}

void TQdbEngine::UnregisterDatabase(TQdbDatabase* database) {
  std::lock_guard<std::mutex> hold(FSection);
  Remove(FDatabases, database);
}

void TQdbEngine::RegisterDataSet(TQdbDataSet* dataSet) {
  std::lock_guard<std::mutex> hold(FSection);
  FDataSets.push_back(dataSet);
}

void TQdbEngine::UnregisterDataSet(TQdbDataSet* dataSet) {
  std::lock_guard<std::mutex> hold(FSection);
  Remove(FDataSets, dataSet);
}

std::vector<TQdbDatabase*> TQdbEngine::Databases() const {
  std::lock_guard<std::mutex> hold(FSection);
  return FDatabases;
}

std::vector<TQdbDataSet*> TQdbEngine::DataSets() const {
  std::lock_guard<std::mutex> hold(FSection);
  return FDataSets;
}

// Takes the lowest free slot, starting at 0. With slots {true, false, true} the result is 1; with
// {true, true} the search runs to the end, the result is 2 and the list grows by one.
int32_t TQdbEngine::AcquireSessionNumber() {
  std::lock_guard<std::mutex> hold(FSection);
  auto it = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  // The index is computed before push_back, which invalidates the iterator.
  const auto number = static_cast<int32_t>(it - FSessionNumbers.begin());
  if (it == FSessionNumbers.end()) FSessionNumbers.push_back(true);
  else *it = true;
  return number;
}

// Frees the slot for reuse without shrinking the list; a number outside the list is ignored.
// Release a number once: a second release could free it while another session holds it.
void TQdbEngine::ReleaseSessionNumber(int32_t number) {
  std::lock_guard<std::mutex> hold(FSection);
  if (number >= 0 && static_cast<size_t>(number) < FSessionNumbers.size()) FSessionNumbers[number] = false;
}

// ---- engine settings ---------------------------------------------------------------

const std::string& TQdbEngine::TableDataExtension() const noexcept { return FEngine->Extensions.Data; }
// The settings use FEngine directly instead of DataEngine(), so reading or changing one does not
// mark the engine active. They take no lock here, and these plain setters store the value as
// given.
void TQdbEngine::SetTableDataExtension(const std::string& v) { FEngine->Extensions.Data = v; }
const std::string& TQdbEngine::TableIndexExtension() const noexcept { return FEngine->Extensions.Index; }
void TQdbEngine::SetTableIndexExtension(const std::string& v) { FEngine->Extensions.Index = v; }
const std::string& TQdbEngine::TableBlobExtension() const noexcept { return FEngine->Extensions.Blob; }
void TQdbEngine::SetTableBlobExtension(const std::string& v) { FEngine->Extensions.Blob = v; }
const std::string& TQdbEngine::TableDataBackupExtension() const noexcept { return FEngine->Extensions.DataBackup; }
void TQdbEngine::SetTableDataBackupExtension(const std::string& v) { FEngine->Extensions.DataBackup = v; }
const std::string& TQdbEngine::TableIndexBackupExtension() const noexcept { return FEngine->Extensions.IndexBackup; }
void TQdbEngine::SetTableIndexBackupExtension(const std::string& v) { FEngine->Extensions.IndexBackup = v; }
const std::string& TQdbEngine::TableBlobBackupExtension() const noexcept { return FEngine->Extensions.BlobBackup; }
void TQdbEngine::SetTableBlobBackupExtension(const std::string& v) { FEngine->Extensions.BlobBackup = v; }
const std::string& TQdbEngine::TableDataUpgradeExtension() const noexcept { return FEngine->Extensions.DataUpgrade; }
void TQdbEngine::SetTableDataUpgradeExtension(const std::string& v) { FEngine->Extensions.DataUpgrade = v; }
const std::string& TQdbEngine::TableIndexUpgradeExtension() const noexcept { return FEngine->Extensions.IndexUpgrade; }
void TQdbEngine::SetTableIndexUpgradeExtension(const std::string& v) { FEngine->Extensions.IndexUpgrade = v; }
const std::string& TQdbEngine::TableBlobUpgradeExtension() const noexcept { return FEngine->Extensions.BlobUpgrade; }
void TQdbEngine::SetTableBlobUpgradeExtension(const std::string& v) { FEngine->Extensions.BlobUpgrade = v; }
const std::string& TQdbEngine::TableDataTempExtension() const noexcept { return FEngine->Extensions.DataTemp; }
void TQdbEngine::SetTableDataTempExtension(const std::string& v) { FEngine->Extensions.DataTemp = v; }
const std::string& TQdbEngine::TableIndexTempExtension() const noexcept { return FEngine->Extensions.IndexTemp; }
void TQdbEngine::SetTableIndexTempExtension(const std::string& v) { FEngine->Extensions.IndexTemp = v; }
const std::string& TQdbEngine::TableBlobTempExtension() const noexcept { return FEngine->Extensions.BlobTemp; }
void TQdbEngine::SetTableBlobTempExtension(const std::string& v) { FEngine->Extensions.BlobTemp = v; }
const std::string& TQdbEngine::LockFileName() const noexcept { return FEngine->LockTiming.LockFileName; }
void TQdbEngine::SetLockFileName(const std::string& v) { FEngine->LockTiming.LockFileName = v; }
int32_t TQdbEngine::MaxTableDataBufferSize() const noexcept { return FEngine->Cache.MaxDataBufferSize; }
void TQdbEngine::SetMaxTableDataBufferSize(int32_t v) { FEngine->Cache.MaxDataBufferSize = v; }
int32_t TQdbEngine::MaxTableDataBufferCount() const noexcept { return FEngine->Cache.MaxDataBufferCount; }
void TQdbEngine::SetMaxTableDataBufferCount(int32_t v) { FEngine->Cache.MaxDataBufferCount = v; }
int32_t TQdbEngine::MaxTableIndexBufferSize() const noexcept { return FEngine->Cache.MaxIndexBufferSize; }
void TQdbEngine::SetMaxTableIndexBufferSize(int32_t v) { FEngine->Cache.MaxIndexBufferSize = v; }
int32_t TQdbEngine::MaxTableIndexBufferCount() const noexcept { return FEngine->Cache.MaxIndexBufferCount; }
void TQdbEngine::SetMaxTableIndexBufferCount(int32_t v) { FEngine->Cache.MaxIndexBufferCount = v; }
int32_t TQdbEngine::MaxTableBlobBufferSize() const noexcept { return FEngine->Cache.MaxBlobBufferSize; }
void TQdbEngine::SetMaxTableBlobBufferSize(int32_t v) { FEngine->Cache.MaxBlobBufferSize = v; }
int32_t TQdbEngine::MaxTableBlobBufferCount() const noexcept { return FEngine->Cache.MaxBlobBufferCount; }
void TQdbEngine::SetMaxTableBlobBufferCount(int32_t v) { FEngine->Cache.MaxBlobBufferCount = v; }
int32_t TQdbEngine::TableReadLockWaitTime() const noexcept { return FEngine->LockTiming.TableReadLockWaitTime; }
void TQdbEngine::SetTableReadLockWaitTime(int32_t v) { FEngine->LockTiming.TableReadLockWaitTime = v; }
int32_t TQdbEngine::TableReadLockRetryCount() const noexcept { return FEngine->LockTiming.TableReadLockRetryCount; }
void TQdbEngine::SetTableReadLockRetryCount(int32_t v) { FEngine->LockTiming.TableReadLockRetryCount = v; }
int32_t TQdbEngine::TableWriteLockWaitTime() const noexcept { return FEngine->LockTiming.TableWriteLockWaitTime; }
void TQdbEngine::SetTableWriteLockWaitTime(int32_t v) { FEngine->LockTiming.TableWriteLockWaitTime = v; }
int32_t TQdbEngine::TableWriteLockRetryCount() const noexcept { return FEngine->LockTiming.TableWriteLockRetryCount; }
void TQdbEngine::SetTableWriteLockRetryCount(int32_t v) { FEngine->LockTiming.TableWriteLockRetryCount = v; }
int32_t TQdbEngine::TableTransLockWaitTime() const noexcept { return FEngine->LockTiming.TableTransLockWaitTime; }
void TQdbEngine::SetTableTransLockWaitTime(int32_t v) { FEngine->LockTiming.TableTransLockWaitTime = v; }
int32_t TQdbEngine::TableTransLockRetryCount() const noexcept { return FEngine->LockTiming.TableTransLockRetryCount; }
void TQdbEngine::SetTableTransLockRetryCount(int32_t v) { FEngine->LockTiming.TableTransLockRetryCount = v; }
// Large file support and the signature go through methods of the core, unlike the settings above,
// which are plain members of it.
bool TQdbEngine::LargeFileSupport() const noexcept { return FEngine->LargeFileSupport(); }
void TQdbEngine::SetLargeFileSupport(bool v) { FEngine->SetLargeFileSupport(v); }
const std::string& TQdbEngine::EngineSignature() const noexcept { return FEngine->Signature(); }
void TQdbEngine::SetEngineSignature(const std::string& v) { FEngine->SetSignature(v); }

}  // namespace qdb
