#include "engine/access/qdb_session.h"

#include <algorithm>
#include <filesystem>

#include "engine/base/database_error.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_dataset.h"
#include "engine/access/qdb_engine.h"
#include "engine/base/ansi_text.h"
#include "engine/table/data_session.h"
#include "engine/table/table_swap.h"

namespace qdb {
namespace {

// One dialog for the whole process, shared by all sessions. As a function-local static it is built
// on first use, so registering it does not depend on the initialization order of other globals.
TQdbSession::TPasswordDialog& PasswordDialog() {
  static TQdbSession::TPasswordDialog dialog;
  return dialog;
}

bool IsPath(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

}  // namespace

// A null engine means the shared default one. FEngine is declared before FPasswords in the class,
// so it is already set when the password list's initializer reads it.
TQdbSession::TQdbSession(TQdbComponent* owner, TQdbEngine* engine)
    : TQdbComponent(owner),
      FEngine(engine != nullptr ? engine : &TQdbEngine::Default()),
      FPasswords(FEngine->DataEngine()) {
  FEngine->RegisterSession(this);
}

// Closing can throw from a database or from OnShutdown, and an exception must not leave a
// destructor. The steps after the try repeat the cleanup that such an exception would have
// skipped, again with the databases before the engine session.
TQdbSession::~TQdbSession() {
  try {
    SetActive(false);
  } catch (...) {
  }
  FTemporaryDatabases.clear();
  FDataSession.reset();
  if (FSessionNumber >= 0) FEngine->ReleaseSessionNumber(FSessionNumber);
  FEngine->UnregisterSession(this);
}

void TQdbSession::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an active session");
}

void TQdbSession::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    if (FSessionType == TSessionType::stRemote) throw EDatabaseError("Remote sessions are not available");
    FEngine->SetActive(true);
    // Fires while the session is still inactive and before the name is checked, so the handler can
    // still call SetSessionName.
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) throw EDatabaseError("Session name is missing");
    if (Owner() != nullptr) {
      // Among sessions of one owner, a conflict needs another active session and automatic naming
      // on either side; two active sessions with manual names may coexist.
      for (TQdbSession* other : FEngine->Sessions())
        if (other != this && other->Owner() == Owner() && other->Active() &&
            (other->AutoSessionName() || FAutoSessionName))
          throw EDatabaseError("The active auto-session can be the only active session");
    }
    TQdbSession& defaultSession = FEngine->DefaultSession();
    // The recursion is one level deep, because the default session skips this line for itself.
    if (this != &defaultSession) defaultSession.SetActive(true);
    // From here on Active() is true. The two calls below do nothing without an engine session, so
    // they have to follow this line.
    FDataSession = std::make_unique<TDataSession>(FEngine->DataEngine());
    ApplySettings();
    SyncPasswords();
    return;
  }
  // Databases first (their data sets close with them), then the engine session.
  for (TQdbDatabase* database : FEngine->Databases())
    if (database->ConnectedSession() == this) database->Close();
  FTemporaryDatabases.clear();
  FDataSession.reset();
  // Fires last, so the handler finds the session inactive and its temporary databases gone.
  if (OnShutdown) OnShutdown(*this);
}

TDataSession& TQdbSession::DataSession() {
  SetActive(true);
  return *FDataSession;
}

void TQdbSession::SetSessionName(const std::string& name) {
  CheckInactive();
  FSessionName = name;
}

void TQdbSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    if (Owner() != nullptr) {
      for (TQdbSession* other : FEngine->Sessions()) {
        if (other == this || other->Owner() != Owner()) continue;
        if (other->AutoSessionName()) throw EDatabaseError("This auto-session already exists");
        if (other->Active()) throw EDatabaseError("The active auto-session can be the only active session");
      }
    }
    // Taken only after the checks above, so a refused call uses up no number. Number 0 on a
    // component named "Main" gives the session name "Main_1".
    FSessionNumber = FEngine->AcquireSessionNumber();
    FSessionName = Name() + "_" + std::to_string(FSessionNumber + 1);
    FAutoSessionName = true;
    RenameOwnedComponents();
    return;
  }
  CheckInactive();
  FEngine->ReleaseSessionNumber(FSessionNumber);
  // The negative value marks that no number is held and keeps the destructor from releasing it a
  // second time.
  FSessionNumber = -1;
  FSessionName.clear();
  FAutoSessionName = false;
}

// The databases and data sets of the same owner follow the automatic name
// (those that are connected or open keep theirs).
void TQdbSession::RenameOwnedComponents() {
  if (Owner() == nullptr) return;
  for (TQdbDatabase* database : FEngine->Databases())
    if (database->Owner() == Owner() && !database->Connected()) database->SetSessionName(FSessionName);
  for (TQdbDataSet* dataSet : FEngine->DataSets())
    if (dataSet->Owner() == Owner() && !dataSet->Active()) dataSet->SetSessionName(FSessionName);
}

bool TQdbSession::IsNamed(const std::string& sessionName) const {
  // An empty name and "Default" in any case belong to the engine's default session alone; another
  // session does not match them even if its own name is "Default".
  if (sessionName.empty() || AnsiSameText(sessionName, kDefaultSessionName))
    return this == &FEngine->DefaultSession();
  return AnsiSameText(sessionName, FSessionName);
}

// ---- settings ---------------------------------------------------------------------------

std::string TQdbSession::PrivateDirectory() const {
  std::string dir(AnsiTrim(FPrivateDir));
  // The fallback also guarantees a non-empty string for back() below. " tmp " becomes "tmp/",
  // while "tmp\" keeps its backslash.
  if (dir.empty()) dir = std::filesystem::current_path().string();
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

void TQdbSession::SetProgressSteps(uint16_t value) {
  if (value > 100) return;
  FProgressSteps = value;
  if (FDataSession) FDataSession->FProgressSteps = value;
}

void TQdbSession::SetLockRetryCount(int32_t value) {
  FLockSettings.LockRetryCount = value;
  ApplySettings();
}

void TQdbSession::SetLockWaitTime(int32_t value) {
  FLockSettings.LockWaitTime = value;
  ApplySettings();
}

void TQdbSession::SetLockProtocol(TLockProtocol value) {
  FLockSettings.LockProtocol = value;
  ApplySettings();
}

void TQdbSession::SetForceBufferFlush(bool value) {
  FForceBufferFlush = value;
  ApplySettings();
}

void TQdbSession::SetStrictChangeDetection(bool value) {
  FLockSettings.StrictChangeDetection = value;
  ApplySettings();
}

void TQdbSession::SetSessionType(TSessionType value) {
  CheckInactive();
  FSessionType = value;
}

// Copies the whole group each time, so a setter need not know which field changed. Without an
// engine session the values wait in the component until SetActive calls this.
void TQdbSession::ApplySettings() {
  if (!FDataSession) return;
  FDataSession->FLockSettings = FLockSettings;
  FDataSession->FForceBufferFlush = FForceBufferFlush;
  FDataSession->FProgressSteps = FProgressSteps;
}

// ---- passwords --------------------------------------------------------------------------

void TQdbSession::SetPasswordDialog(TPasswordDialog dialog) { PasswordDialog() = std::move(dialog); }

// Rebuilds the engine session's list from scratch, which keeps both lists in the same order. After
// removing b from a, b, c the engine session is given a and then c.
void TQdbSession::SyncPasswords() {
  if (!FDataSession) return;
  FDataSession->RemoveAllPasswords();
  for (const std::string& text : FPasswords.Texts()) FDataSession->AddPassword(text);
}

void TQdbSession::AddPassword(const std::string& password) {
  FPasswords.Add(password);
  SyncPasswords();
}

void TQdbSession::RemovePassword(const std::string& password) {
  FPasswords.Remove(password);
  SyncPasswords();
}

void TQdbSession::RemoveAllPasswords() {
  FPasswords.RemoveAll();
  SyncPasswords();
}

bool TQdbSession::GetPassword() {
  if (OnPassword) {
    // Starts as false, so a handler that leaves it alone refuses. An assigned handler has the last
    // word: the dialog is not tried after it.
    bool continueOpen = false;
    OnPassword(*this, continueOpen);
    return continueOpen;
  }
  if (PasswordDialog()) return PasswordDialog()(*this);
  return false;
}

// ---- databases --------------------------------------------------------------------------

TQdbDatabase* TQdbSession::FindDatabase(const std::string& databaseName) const {
  for (TQdbDatabase* database : FEngine->Databases())
    if (AnsiSameText(database->DatabaseName(), databaseName) && IsNamed(database->SessionName())) return database;
  return nullptr;
}

TQdbDatabase& TQdbSession::OpenDatabase(const std::string& databaseName) {
  TQdbDatabase* database = FindDatabase(databaseName);
  if (database == nullptr) {
    auto made = std::make_unique<TQdbDatabase>(nullptr, FEngine);
    made->SetDatabaseName(databaseName);
    if (IsPath(databaseName)) made->SetDirectory(databaseName);
    // FindDatabase compares the session name as well as the database name, so the new database has
    // to carry this session's name.
    made->SetSessionName(FSessionName);
    made->SetKeepConnection(FKeepConnections);
    made->MarkTemporary();
    database = made.get();
    FTemporaryDatabases.push_back(std::move(made));
  }
  try {
    database->Open();
  } catch (...) {
    // The use is counted only after a successful open, so zero here means nobody else holds the
    // database. A temporary one that others still use stays.
    if (database->Temporary() && database->UseCount() == 0) {
      std::erase_if(FTemporaryDatabases, [&](const auto& d) { return d.get() == database; });
    }
    throw;
  }
  database->AddUse();
  return *database;
}

void TQdbSession::CloseDatabase(TQdbDatabase& database) {
  // ReleaseUse stands on the left so that the use is given back in every case. Closing stops a
  // database that is already closing from being closed again from here.
  if (database.ReleaseUse() > 0 || database.Closing()) return;
  if (database.Temporary()) {
    database.Close();
    // Destroys the object behind the reference, so the caller must not touch a temporary database
    // after its last use is given back.
    std::erase_if(FTemporaryDatabases, [&](const auto& d) { return d.get() == &database; });
  } else if (!database.KeepConnection()) {
    database.Close();
  }
}

void TQdbSession::GetDatabaseNames(std::vector<std::string>& list) const {
  for (TQdbDatabase* database : FEngine->Databases()) {
    if (!IsNamed(database->SessionName())) continue;
    // The list is not cleared first: names the caller put in count as known, and the first
    // spelling of a name wins.
    const bool known = std::any_of(list.begin(), list.end(),
                                   [&](const std::string& n) { return AnsiSameText(n, database->DatabaseName()); });
    if (!known) list.push_back(database->DatabaseName());
  }
}

void TQdbSession::GetTableNames(const std::string& databaseName, std::vector<std::string>& list) {
  TQdbDatabase& database = OpenDatabase(databaseName);
  try {
    TDataEngine& engine = FEngine->DataEngine();
    const int32_t rc = engine.GetFileNames(database.InMemory(), database.DirectoryPath() + "*" + engine.Extensions.Data,
                                           list, false, false);
    if (rc < 0) engine.RaiseError(static_cast<uint16_t>(-rc), {}, {}, database.DirectoryPath());
    // The fresh table of a rewrite that a kill interrupted is no table: the
    // next open of the journal's table removes it or moves it in place.
    if (!database.InMemory())
      for (const std::string& fresh : JournalledFreshTables(database.DirectoryPath()))
        list.erase(std::remove_if(list.begin(), list.end(), [&](const std::string& n) { return AnsiSameText(n, fresh); }),
                   list.end());
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

}  // namespace qdb
