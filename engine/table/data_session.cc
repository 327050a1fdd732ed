/*
 * Keeps one directory object per database folder in a map, made on first use and owned by the
 * session, so that erasing an entry closes that folder's tables.
 */
#include "engine/table/data_session.h"


namespace qdb {

TDataSession::TDataSession(TDataEngine& engine) : TSessionSettings(engine) {}

TDataSession::~TDataSession() {
  // Directories release their tables and locks in their destructors.
  FDirectories.clear();
}

std::string TDataSession::DirectoryKey(const std::string& path) {
  // A lone separator survives: "/" stays "/", while "/data//" becomes "/data".
  std::string key = path;
  while (key.size() > 1 && (key.back() == '/' || key.back() == '\\')) key.pop_back();
  return key;
}

TDataDirectory& TDataSession::OpenDirectory(const std::string& path, bool inMemory) {
  const std::string key = DirectoryKey(path);
  auto it = FDirectories.find(key);
  if (it == FDirectories.end())
    it = FDirectories.emplace(key, std::make_unique<TDataDirectory>(*this, key, inMemory)).first;
  return *it->second;
}

void TDataSession::CloseDirectory(const std::string& path) { FDirectories.erase(DirectoryKey(path)); }

}  // namespace qdb
