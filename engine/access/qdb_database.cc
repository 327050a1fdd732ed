/*
 * Turns a name and a folder into an open data directory of a session, and back. Open, Close and
 * DataDirectory all lead to SetConnected, and a non-null FDataDirectory is what counts as
 * connected. The name and folder setters refuse to run in that state, so they cannot drift from
 * what was opened. Data sets register when they take the database, and a disconnect closes them
 * before it lets go of the directory.
 */
#include "engine/access/qdb_database.h"

#include <algorithm>
#include <filesystem>

#include "engine/base/database_error.h"
#include "engine/access/qdb_dataset.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/base/ansi_text.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace qdb {

TQdbDatabase::TQdbDatabase(TQdbComponent* owner, TQdbEngine* engine)
    : TQdbComponent(owner), FEngine(engine != nullptr ? engine : &TQdbEngine::Default()) {
  FEngine->RegisterDatabase(this);
}

// An exception must not leave a destructor, so a failed close is dropped and the engine still
// forgets this pointer.
TQdbDatabase::~TQdbDatabase() {
  try {
    Close();
  } catch (...) {
  }
  FEngine->UnregisterDatabase(this);
}

void TQdbDatabase::CheckDisconnected() const {
  if (Connected()) throw EDatabaseError("Cannot perform this operation on a connected database");
}

void TQdbDatabase::SetDatabaseName(const std::string& name) {
  CheckDisconnected();
  const bool valid = std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, a byte such as 0xE4 would be negative without the cast, count as below
    // 32 and be refused.
    return static_cast<unsigned char>(c) < 32 || std::string_view("*?\"<>|").find(c) != std::string_view::npos;
  });
  if (!valid) throw EDatabaseError("Database name '" + name + "' is not valid");
  FDatabaseName = name;
}

void TQdbDatabase::SetDirectory(const std::string& directory) {
  CheckDisconnected();
  FDirectory = std::string(AnsiTrim(directory));
}

void TQdbDatabase::SetSessionName(const std::string& name) {
  CheckDisconnected();
  FSessionName = name;
}

void TQdbDatabase::SetKeepTablesOpen(bool value) {
  FKeepTablesOpen = value;
  if (FDataDirectory != nullptr) FDataDirectory->FKeepTablesOpen = value;
}

bool TQdbDatabase::InMemory() const { return AnsiSameText(FDatabaseName, kMemoryDatabaseName); }

TQdbSession& TQdbDatabase::Session() const {
  // While connected, the session it was opened through counts, even if FSessionName would now
  // resolve to another.
  if (FSession != nullptr) return *FSession;
  return FEngine->GetSession(FSessionName);
}

std::string TQdbDatabase::DirectoryPath() const {
  std::string dir = InMemory() ? std::string(kMemoryDatabaseName) : FDirectory;
  if (dir.empty()) dir = std::filesystem::current_path().string();
  // back() needs a non-empty string, hence the fallback before it. "data" becomes "data/", while
  // "data/" stays as it is.
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

TDataDirectory& TQdbDatabase::DataDirectory() {
  Open();
  return *FDataDirectory;
}

void TQdbDatabase::SetConnected(bool connected) {
  if (connected == Connected()) return;
  if (connected) {
    if (BeforeConnect) BeforeConnect(*this);
    if (FDatabaseName.empty() && !FTemporary) throw EDatabaseError("Database name is missing");
    TQdbSession& session = Session();
    TDataSession& dataSession = session.DataSession();
    FDirectoryKey = DirectoryPath();
    // FDataDirectory is set only when OpenDirectory returns, so a failure up to here leaves the
    // database disconnected.
    FDataDirectory = &dataSession.OpenDirectory(FDirectoryKey, InMemory());
    FDataDirectory->FKeepTablesOpen = FKeepTablesOpen;
    FSession = &session;
    if (AfterConnect) AfterConnect(*this);
    return;
  }
  if (BeforeDisconnect) BeforeDisconnect(*this);
  FClosing = true;
  try {
    CloseDataSets();
  } catch (...) {
    FClosing = false;
    throw;
  }
  FClosing = false;
  // Another connected database of the session may share the directory object.
  bool shared = false;
  // Compares FSession with the other databases, so it must run before FSession is reset below.
  for (TQdbDatabase* other : FEngine->Databases())
    if (other != this && other->FSession == FSession && other->FDirectoryKey == FDirectoryKey) shared = true;
  TQdbSession* session = FSession;
  FDataDirectory = nullptr;
  FSession = nullptr;
  if (!shared && session->Active()) session->DataSession().CloseDirectory(FDirectoryKey);
  if (AfterDisconnect) AfterDisconnect(*this);
}

void TQdbDatabase::CloseDataSets() {
  // Closing a data set can lead to UnregisterDataSet, which erases from FDataSets, so the loop
  // walks a copy.
  const std::vector<TQdbDataSet*> dataSets = FDataSets;
  for (TQdbDataSet* dataSet : dataSets) dataSet->Close();
}

void TQdbDatabase::RegisterDataSet(TQdbDataSet* dataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end()) FDataSets.push_back(dataSet);
}

void TQdbDatabase::UnregisterDataSet(TQdbDataSet* dataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

}  // namespace qdb
