// TQdbSession: a session component. While active it owns one engine-core
// session (TDataSession) and hands it the lock, flush and progress settings
// and the passwords; the databases and data sets naming it open their folders
// and tables through it.
//
// Activation: the engine becomes active, OnStartup fires, an empty name fails
// with "Session name is missing", the default session is activated first when
// this is another one, and the engine session is started with the settings.
// Deactivation closes every database of the session (temporary ones are
// freed), ends the engine session and fires OnShutdown.
//
// Passwords (TQdbPasswordList): opening an encrypted table, or reading the
// header of a closed one, tries the listed entries; when none fits, the
// session asks (GetPassword) and, on True, the open is tried again; on False
// it fails with 10498.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/qdb_component.h"
#include "engine/access/qdb_password_list.h"
#include "engine/lock/lock_settings.h"

namespace qdb {

class TDataSession;
class TQdbDatabase;
class TQdbEngine;

enum class TSessionType { stLocal, stRemote };

inline constexpr const char* kDefaultSessionName = "Default";

class TQdbSession : public TQdbComponent {
 public:
  // Continue is False on entry; True asks the session to try again.
  using TPasswordEvent = std::function<void(TQdbSession& sender, bool& Continue)>;
  using TNotifyEvent = std::function<void(TQdbSession& sender)>;
  // The program's password dialog, when it registers one (the session's
  // GetPassword shows it when OnPassword is not assigned).
  using TPasswordDialog = std::function<bool(TQdbSession& session)>;

  explicit TQdbSession(TQdbComponent* owner = nullptr, TQdbEngine* engine = nullptr);
  ~TQdbSession() override;

  TQdbEngine& Engine() const noexcept { return *FEngine; }

  // ---- state ----------------------------------------------------------------------
  bool Active() const noexcept { return FDataSession != nullptr; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The engine-core session; activates the session when needed.
  TDataSession& DataSession();

  // ---- names --------------------------------------------------------------------
  const std::string& SessionName() const noexcept { return FSessionName; }
  // "Cannot perform this operation on an active session" while active.
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const noexcept { return FAutoSessionName; }
  // True: takes a free session number and names the session "%s_%d" of its
  // component name and the number + 1, renaming the session of every database
  // and data set with the same owner. An owner holds one auto-named session
  // only. False gives the number back and clears the name.
  void SetAutoSessionName(bool value);

  // ---- settings -------------------------------------------------------------------
  const std::string& PrivateDir() const noexcept { return FPrivateDir; }
  void SetPrivateDir(const std::string& value) { FPrivateDir = value; }
  // PrivateDir without surrounding blanks and with a trailing delimiter; empty
  // means the process's current directory, read now.
  std::string PrivateDirectory() const;
  uint16_t ProgressSteps() const noexcept { return FProgressSteps; }
  // Above 100 is ignored (the old value stays); 0 makes the step 100.
  void SetProgressSteps(uint16_t value);
  // 100 div ProgressSteps (100 when ProgressSteps is 0).
  int ProgressStep() const noexcept { return FProgressSteps == 0 ? 100 : 100 / FProgressSteps; }
  // The bytes of keys an index rebuild (repair, optimize) sorts in memory;
  // beyond them it sorts through temporary files. Default 64 MB; a value
  // below 4 KB counts as 4 KB.
  int64_t SortMemory() const noexcept { return FSortMemory; }
  void SetSortMemory(int64_t value) noexcept { FSortMemory = value; }
  bool KeepConnections() const noexcept { return FKeepConnections; }
  void SetKeepConnections(bool value) noexcept { FKeepConnections = value; }
  int32_t LockRetryCount() const noexcept { return FLockSettings.LockRetryCount; }
  void SetLockRetryCount(int32_t value);
  int32_t LockWaitTime() const noexcept { return FLockSettings.LockWaitTime; }
  void SetLockWaitTime(int32_t value);
  TLockProtocol LockProtocol() const noexcept { return FLockSettings.LockProtocol; }
  void SetLockProtocol(TLockProtocol value);
  bool ForceBufferFlush() const noexcept { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const noexcept { return FLockSettings.StrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  TSessionType SessionType() const noexcept { return FSessionType; }
  void SetSessionType(TSessionType value);

  TPasswordEvent OnPassword;
  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;
  static void SetPasswordDialog(TPasswordDialog dialog);

  // ---- passwords ------------------------------------------------------------------
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  // Asks for a password: OnPassword when assigned, else the registered
  // dialog, else False.
  bool GetPassword();
  const TQdbPasswordList& Passwords() const noexcept { return FPasswords; }

  // ---- databases ------------------------------------------------------------------
  // The session's database component of that name (case-insensitive), or a
  // temporary one made now: the name is its directory when it is a path, and
  // KeepConnection comes from KeepConnections. The database is connected and
  // counts one more use.
  TQdbDatabase& OpenDatabase(const std::string& databaseName);
  // One use less; a temporary database is closed and freed at its last use, a
  // component without KeepConnection is closed.
  void CloseDatabase(TQdbDatabase& database);
  TQdbDatabase* FindDatabase(const std::string& databaseName) const;
  void GetDatabaseNames(std::vector<std::string>& list) const;
  // Every file of the database's directory with the data extension, names
  // without extension.
  void GetTableNames(const std::string& databaseName, std::vector<std::string>& list);

  // Whether a component naming `sessionName` uses this session.
  bool IsNamed(const std::string& sessionName) const;

 private:
  void CheckInactive() const;
  void ApplySettings();
  void SyncPasswords();
  void RenameOwnedComponents();

  TQdbEngine* FEngine;
  std::unique_ptr<TDataSession> FDataSession;
  std::string FSessionName;
  bool FAutoSessionName = false;
  int32_t FSessionNumber = -1;
  std::string FPrivateDir;
  uint16_t FProgressSteps = 20;
  int64_t FSortMemory = int64_t{64} << 20;
  bool FKeepConnections = true;
  TSessionLockSettings FLockSettings;
  bool FForceBufferFlush = false;
  TSessionType FSessionType = TSessionType::stLocal;
  TQdbPasswordList FPasswords;
  std::vector<std::unique_ptr<TQdbDatabase>> FTemporaryDatabases;
};

}  // namespace qdb
