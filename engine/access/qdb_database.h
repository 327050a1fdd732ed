// TQdbDatabase: a database component, an alias (`DatabaseName`) for a folder
// of table files (`Directory`) in a session. While connected it holds the
// session's data directory object of that folder (its lock file and shared
// tables); the name "Memory" selects the engine's in-memory directory.
//
// Connecting fires BeforeConnect, activates the session, opens the directory
// and fires AfterConnect. Disconnecting fires BeforeDisconnect, closes every
// data set registered with it and the directory, and fires AfterDisconnect.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/access/qdb_component.h"

namespace qdb {

class TDataDirectory;
class TQdbDataSet;
class TQdbEngine;
class TQdbSession;

inline constexpr const char* kMemoryDatabaseName = "Memory";

class TQdbDatabase : public TQdbComponent {
 public:
  using TNotifyEvent = std::function<void(TQdbDatabase& sender)>;

  explicit TQdbDatabase(TQdbComponent* owner = nullptr, TQdbEngine* engine = nullptr);
  ~TQdbDatabase() override;

  TQdbEngine& Engine() const noexcept { return *FEngine; }

  const std::string& DatabaseName() const noexcept { return FDatabaseName; }
  // "Database name '%s' is not valid" for a name with control characters or
  // any of * ? " < > |; "Cannot perform this operation on a connected
  // database" while connected.
  void SetDatabaseName(const std::string& name);
  const std::string& Directory() const noexcept { return FDirectory; }
  // Stored without surrounding blanks.
  void SetDirectory(const std::string& directory);
  const std::string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(const std::string& name);
  bool KeepConnection() const noexcept { return FKeepConnection; }
  void SetKeepConnection(bool value) noexcept { FKeepConnection = value; }
  bool KeepTablesOpen() const noexcept { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool value);
  // Made by a session for a data set that named no database component.
  bool Temporary() const noexcept { return FTemporary; }
  bool InMemory() const;

  bool Connected() const noexcept { return FDataDirectory != nullptr; }
  void SetConnected(bool connected);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  void CloseDataSets();

  // The session the database names (resolved now; EDatabaseError for an unknown name).
  TQdbSession& Session() const;
  // The open data directory; connects first when needed.
  TDataDirectory& DataDirectory();
  // The folder of the tables with a trailing delimiter (the current directory
  // when Directory is empty; "Memory/" for the in-memory directory).
  std::string DirectoryPath() const;

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

  // ---- used by the session and the data sets ---------------------------------------
  void RegisterDataSet(TQdbDataSet* dataSet);
  void UnregisterDataSet(TQdbDataSet* dataSet);
  // The session the database is connected through, null while disconnected.
  TQdbSession* ConnectedSession() const noexcept { return FSession; }
  int UseCount() const noexcept { return FUseCount; }
  void AddUse() noexcept { ++FUseCount; }
  int ReleaseUse() noexcept { return FUseCount > 0 ? --FUseCount : 0; }
  void MarkTemporary() noexcept { FTemporary = true; }
  // True while a disconnect closes the data sets.
  bool Closing() const noexcept { return FClosing; }

 private:
  void CheckDisconnected() const;

  TQdbEngine* FEngine;
  std::string FDatabaseName;
  std::string FDirectory;
  std::string FSessionName;
  bool FKeepConnection = true;
  bool FKeepTablesOpen = false;
  bool FTemporary = false;
  bool FClosing = false;
  int FUseCount = 0;
  TQdbSession* FSession = nullptr;  // while connected
  std::string FDirectoryKey;        // the session's key of the open directory
  TDataDirectory* FDataDirectory = nullptr;
  std::vector<TQdbDataSet*> FDataSets;
};

}  // namespace qdb
