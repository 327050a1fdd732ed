// TDataSession: the engine-core session. It keeps the session's settings
// (session_settings.h: lock settings, passwords, flush and progress settings,
// the hooks called around record writes) and one TDataDirectory per database
// folder it uses. The session, database and table
// components of the access layer wrap it.
//
// One session is used by one thread at a time. Two sessions of one process
// coordinate with each other exactly like two processes (each has its own
// directory objects and therefore its own lock states).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/table/data_directory.h"
#include "engine/table/session_settings.h"

namespace qdb {

class TDataSession : public TSessionSettings {
 public:
  explicit TDataSession(TDataEngine& engine);
  // Closes every directory (and with it every table still open).
  // REQUIRES: the session's cursors are closed or destroyed first.
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  // The directory object of `path` (created on first use; the path compares
  // as given, with or without a trailing separator).
  TDataDirectory& OpenDirectory(const std::string& path, bool inMemory = false);
  // Closes the directory object of `path` when the session has one.
  void CloseDirectory(const std::string& path);

 private:
  static std::string DirectoryKey(const std::string& path);

  std::map<std::string, std::unique_ptr<TDataDirectory>> FDirectories;
};

}  // namespace qdb
