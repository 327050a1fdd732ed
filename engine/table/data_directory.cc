#include "engine/table/data_directory.h"

#include <algorithm>
#include <cerrno>

#include "engine/base/engine_error.h"
#include "engine/base/ansi_text.h"
#include "engine/env/os_env.h"
#include "engine/lock/table_locks.h"

namespace qdb {
namespace {

// Errors that a header read in the middle of another program's write can
// cause on a sound table (the header's counters against the file's size, a
// torn enciphered header).
bool MayBeReadMidWrite(uint16_t code) {
  return code == QDB_HEADERCORRUPT || code == QDB_FILECORRUPT || code == QDB_INDEXCORRUPT ||
         code == QDB_MEMOCORRUPT || code == QDB_BADSIGNATURE || code == QDB_READERR;
}

std::string WithSeparator(std::string path) {
  // An empty path stays empty: adding '/' would turn it into the root directory.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path;
}

}  // namespace

// FLocks takes the FPath member, not the parameter, which has been moved from; this needs FPath
// declared before FLocks in the class.
TDataDirectory::TDataDirectory(TSessionSettings& session, std::string path, bool inMemory)
    : FSession(&session),
      FPath(WithSeparator(std::move(path))),
      FInMemory(inMemory),
      FLocks(session.Engine(), FPath, inMemory) {}

TDataDirectory::~TDataDirectory() {
  if (InTransaction()) {
    try {
      Rollback();
    } catch (...) {
    }
  }
  // After a rollback that raised, the transaction object still exists; while active it would make
  // CloseTable keep its tables open.
  FTransaction.reset();
  ReleaseTransactionTables();
  // CloseEntry erases from FTables, so the keys are copied before the loop.
  std::vector<std::string> keys;
  for (const auto& [key, entry] : FTables) keys.push_back(key);
  for (const std::string& key : keys) CloseEntry(key);
  try {
    if (FLocks.IsOpen()) FLocks.CloseLockFile();
  } catch (...) {
  }
}

TDataEngine& TDataDirectory::Engine() const noexcept { return FSession->Engine(); }

std::string TDataDirectory::Key(const std::string& tableName) { return AnsiUpperCase(tableName); }

TDataTable* TDataDirectory::FindTable(const std::string& tableName) const {
  const auto it = FTables.find(Key(tableName));
  return it == FTables.end() ? nullptr : it->second.Table.get();
}

TDataDirectory::TOpenTable* TDataDirectory::Find(const TDataTable& table) {
  for (auto& [key, entry] : FTables)
    if (entry.Table.get() == &table) return &entry;
  return nullptr;
}

int32_t TDataDirectory::TableUsers(const TDataTable& table) const {
  for (const auto& [key, entry] : FTables)
    if (entry.Table.get() == &table) return entry.Users;
  return 0;
}

void TDataDirectory::EnsureLockFile() {
  if (!FLocks.IsOpen()) FLocks.OpenLockFile();
}

TDataTable& TDataDirectory::OpenTable(const std::string& tableName, bool exclusive, bool readOnly,
                                      bool checkHeaders) {
  const std::string key = Key(tableName);
  if (auto it = FTables.find(key); it != FTables.end()) {
    if (exclusive || it->second.Table->IsExclusive()) {
      os::SetLastOsError(EBUSY);  // the cause the message names: in use in this program
      Engine().RaiseTableError(QDB_OSEACCES, tableName);
    }
    ++it->second.Users;
    return *it->second.Table;
  }
  auto table = std::make_unique<TDataTable>(Engine(), FPath + tableName, FInMemory);
  table->SetForceBufferFlush(&FSession->FForceBufferFlush);
  // The headers are first read without a lock. While another program writes
  // the table that read can meet a header mid-write (its counters ahead of
  // or behind the file's size, an enciphered header half old, half new): a
  // shared open reads them again under the table read lock, and only what
  // is still wrong there is the table's fault.
  std::exception_ptr unlockedFailure;
  // An open that skips the header checks (verify, repair) leaves a missing
  // index file missing for them to report (data_table.h).
  try {
    table->Open(FSession->Passwords(), exclusive, readOnly, false, checkHeaders);
  } catch (const EQdbEngineError& e) {
    if (exclusive || FInMemory || !MayBeReadMidWrite(e.ErrorCode())) throw;
    unlockedFailure = std::current_exception();
  }
  try {
    // Exclusive opens and tables the OS marks read-only take no lock-file
    // entry: nobody can write them while they are open.
    const bool shared = !exclusive && (unlockedFailure || !table->DataFile().MarkedReadOnly());
    if (shared) {
      EnsureLockFile();
      // A lock file that cannot be written (read-only media, no rights)
      // takes no locks, so two writers could not exclude each other: the
      // table opens read-only, and a write gets the read-only error.
      if (FLocks.ReadOnly() && !unlockedFailure && !table->IsReadOnly()) {
        table->Close();
        table->Open(FSession->Passwords(), false, true, false, checkHeaders);
      }
    }
    if (shared && !FLocks.ReadOnly()) {
      TDataTableLocks& locks = FLocks.AddDataTable(tableName);
      TTableReadLock readLock(locks, {});
      if (unlockedFailure)
        table->Open(FSession->Passwords(), false, readOnly, false, checkHeaders);
      else
        table->ReadHeadersAgain();
      if (!table->IsReadOnly()) table->AttachLocks(FSession->FLockSettings, &locks);
      if (checkHeaders) table->CheckHeaders();
      readLock.Release();
    } else {
      if (unlockedFailure) std::rethrow_exception(unlockedFailure);
      if (checkHeaders) table->CheckHeaders();
    }
    TOpenTable& entry = FTables[key];
    entry.Table = std::move(table);
    entry.Users = 1;
    if (FTransaction && FTransaction->Active()) {
      try {
        FTransaction->Join(*entry.Table);
      } catch (...) {
        CloseEntry(key);
        throw;
      }
    }
    return *entry.Table;
  } catch (...) {
    if (table) {
      try {
        table->Close();
      } catch (...) {
      }
    }
    throw;
  }
}

void TDataDirectory::CloseEntry(const std::string& key) noexcept {
  const auto it = FTables.find(key);
  if (it == FTables.end()) return;
  try {
    it->second.Table->Close();
  } catch (...) {
  }
  FTables.erase(it);
}

void TDataDirectory::CloseTable(TDataTable& table) {
  TOpenTable* entry = Find(table);
  // Zero users is a normal state for a table kept open, so a surplus close is ignored and the
  // count does not go negative.
  if (entry == nullptr || entry->Users <= 0) return;
  if (--entry->Users > 0) return;
  // The entry stays with zero users; CloseUnused collects it when the transaction ends.
  if (FTransaction && FTransaction->Active() && FTransaction->Contains(table)) return;
  if (FKeepTablesOpen && !table.IsExclusive()) return;
  const std::string key = Key(table.TableName());
  const auto it = FTables.find(key);
  // Closing may raise (a failed flush): the entry goes either way.
  std::unique_ptr<TDataTable> owned = std::move(it->second.Table);
  FTables.erase(it);
  owned->Close();
}

void TDataDirectory::CloseUnused() {
  std::vector<std::string> unused;
  for (const auto& [key, entry] : FTables)
    if (entry.Users <= 0 && !(FKeepTablesOpen && !entry.Table->IsExclusive())) unused.push_back(key);
  for (const std::string& key : unused) CloseEntry(key);
}

void TDataDirectory::CreateTable(const std::string& tableName, const TTableCreateParams& params) {
  if (InTransaction() || FindTable(tableName) != nullptr) Engine().RaiseTableError(QDB_TABLEOPEN, tableName);
  TDataTable table(Engine(), FPath + tableName, FInMemory);
  table.Create(params);
}

void TDataDirectory::DeleteTable(const std::string& tableName) {
  if (FindTable(tableName) != nullptr) Engine().RaiseTableError(QDB_TABLEOPEN, tableName);
  TDataEngine& engine = Engine();
  // The data file goes first: opened exclusively, it proves nobody uses it.
  TDataTable table(engine, FPath + tableName, FInMemory);
  table.Open(FSession->Passwords(), true, false, false);
  table.Close();
  // The data file is deleted last, so a failure on the index or blob file leaves it in place.
  for (const std::string* ext : {&engine.Extensions.Index, &engine.Extensions.Blob, &engine.Extensions.Data}) {
    const std::string name = FPath + tableName + *ext;
    if (!engine.FileExists(name, FInMemory)) continue;
    const int32_t rc = engine.DeleteFile(name, FInMemory);
    if (rc < 0) engine.RaiseTableError(static_cast<uint16_t>(-rc), tableName);
  }
}

// ---- transactions --------------------------------------------------------------------

void TDataDirectory::StartTransaction() {
  if (InTransaction()) Engine().RaiseError(QDB_TRANSLOCK, {}, {}, {}, FPath);
  EnsureLockFile();
  FTransaction = std::make_unique<TDirectoryTransaction>(FLocks);
  std::vector<TTransactionTable*> tables;
  for (auto& [key, entry] : FTables) tables.push_back(entry.Table.get());
  FTransaction->Start(tables);
}

void TDataDirectory::StartTransaction(const std::vector<std::string>& tableNames) {
  if (InTransaction()) Engine().RaiseError(QDB_TRANSLOCK, {}, {}, {}, FPath);
  EnsureLockFile();
  std::vector<TTransactionTable*> tables;
  try {
    for (const std::string& name : tableNames) {
      // No transaction is active yet, so OpenTable does not join the tables; StartRestricted
      // receives them together.
      TDataTable& table = OpenTable(name);
      // Recorded right after each open: if the third of three names fails, the handler gives back
      // the first two.
      FTransactionOpened.push_back(&table);
      tables.push_back(&table);
    }
    FTransaction = std::make_unique<TDirectoryTransaction>(FLocks);
    FTransaction->StartRestricted(tables);
  } catch (...) {
    // Reset first, since CloseTable would keep tables that an active transaction contains.
    FTransaction.reset();
    ReleaseTransactionTables();
    throw;
  }
}

// Gives back one user per recorded pointer: a table that a cursor also uses goes from 2 users to 1
// and stays open.
void TDataDirectory::ReleaseTransactionTables() noexcept {
  std::vector<TDataTable*> opened;
  opened.swap(FTransactionOpened);
  for (TDataTable* table : opened) {
    try {
      CloseTable(*table);
    } catch (...) {
    }
  }
}

void TDataDirectory::Commit(bool releaseLocks, bool forceOsFlush) {
  if (!InTransaction()) return;
  FTransaction->Commit(releaseLocks, forceOsFlush || FSession->FForceBufferFlush);
  // A commit that keeps its locks leaves the transaction active, so its tables and users must stay
  // as they are.
  if (FTransaction->Active()) return;
  FTransaction.reset();
  ReleaseTransactionTables();
  CloseUnused();
}

void TDataDirectory::Rollback() {
  if (!InTransaction()) return;
  FTransaction->Rollback();
  FTransaction.reset();
  ReleaseTransactionTables();
  // Closes tables whose last cursor left during the transaction, unless FKeepTablesOpen holds
  // them.
  CloseUnused();
}

}  // namespace qdb
