#include "engine/access/qdb_engine.h"

#include <algorithm>

#include "engine/access/database_error.h"
#include "engine/access/qdb_session.h"
#include "engine/storage/ansi_text.h"

namespace qdb {
namespace {

template <typename T>
void Remove(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TQdbEngine::TQdbEngine() : FOwnedEngine(std::make_unique<TDataEngine>()), FEngine(FOwnedEngine.get()) {}

TQdbEngine::TQdbEngine(TDataEngine& engine) : FEngine(&engine) {}

TQdbEngine::~TQdbEngine() { FDefaultSession.reset(); }

TQdbEngine& TQdbEngine::Default() {
  static TQdbEngine engine;
  return engine;
}

TQdbSession& TQdbEngine::DefaultSession() {
  std::call_once(FDefaultSessionOnce, [this] {
    FDefaultSession = std::make_unique<TQdbSession>(nullptr, this);
    FDefaultSession->SetSessionName(kDefaultSessionName);
  });
  return *FDefaultSession;
}

TQdbSession* TQdbEngine::FindSession(const std::string& sessionName) {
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

std::vector<TQdbSession*> TQdbEngine::Sessions() const {
  std::lock_guard<std::mutex> hold(FSection);
  return FSessions;
}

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

int32_t TQdbEngine::AcquireSessionNumber() {
  std::lock_guard<std::mutex> hold(FSection);
  auto it = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  const auto number = static_cast<int32_t>(it - FSessionNumbers.begin());
  if (it == FSessionNumbers.end()) FSessionNumbers.push_back(true);
  else *it = true;
  return number;
}

void TQdbEngine::ReleaseSessionNumber(int32_t number) {
  std::lock_guard<std::mutex> hold(FSection);
  if (number >= 0 && static_cast<size_t>(number) < FSessionNumbers.size()) FSessionNumbers[number] = false;
}

}  // namespace qdb
