#include "engine/table/table_swap.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/core/temporary_name.h"
#include "engine/env/os_env.h"

namespace qdb {
namespace {

constexpr char kJournalSignature[4] = {'Q', 'S', 'W', 'J'};
constexpr uint8_t kStateBuilding = 1;
constexpr uint8_t kStateSwapping = 2;
constexpr uint8_t kFlagKeepBackups = 1;
constexpr uint8_t kFlagUpgradeCopies = 2;
constexpr size_t kStateOffset = 4;
constexpr size_t kFlagsOffset = 5;
constexpr size_t kNameLengthOffset = 6;
constexpr size_t kNameOffset = 7;
constexpr size_t kMaxFreshName = 64;

// Keeps the trailing slash, so FolderOf(p) + NameOf(p) gives p back: "data/jobs" splits into
// "data/" and "jobs". A path without a slash has an empty folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Digits only, so the name can hold no slash or dot and recovery can append it to the table's
// folder. The limit of 64 also keeps the length within the journal's single length byte.
bool IsFreshName(const std::string& name) {
  if (name.empty() || name.size() > kMaxFreshName) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

// Accepts error codes of either sign and raises the magnitude: 11013 and -11013 both raise table
// error 11013, and 0 passes.
void Check(TDataEngine& engine, int32_t code, const std::string& table) {
  if (code > 0) engine.RaiseTableError(static_cast<uint16_t>(code), table);
  if (code < 0) engine.RaiseTableError(static_cast<uint16_t>(-code), table);
}

void FlushFolder(TDataEngine& engine, const std::string& tablePath, const std::string& table) {
  Check(engine, os::FlushDirectory(FolderOf(tablePath)), table);
}

struct TMove {
  std::string TableExtension, BackupExtension;
};

std::vector<TMove> Moves(const TDataEngine& engine, bool upgradeCopies = false) {
  if (upgradeCopies)
    return {{engine.Extensions.Data, engine.Extensions.DataUpgrade},
            {engine.Extensions.Index, engine.Extensions.IndexUpgrade},
            {engine.Extensions.Blob, engine.Extensions.BlobUpgrade}};
  return {{engine.Extensions.Data, engine.Extensions.DataBackup},
          {engine.Extensions.Index, engine.Extensions.IndexBackup},
          {engine.Extensions.Blob, engine.Extensions.BlobBackup}};
}

// Step 4 of the protocol; every part of it can run again after a crash. The
// files deleted here are whole tables' files: the system frees them after
// their names are gone, while the swap goes on.
void MoveFreshFiles(TDataEngine& engine, const std::string& tablePath, const std::string& freshPath,
                    const std::string& table, bool inMemory, bool keepBackups, bool upgradeCopies) {
  for (const TMove& m : Moves(engine, upgradeCopies)) {
    const std::string fresh = freshPath + m.TableExtension;
    const std::string target = tablePath + m.TableExtension;
    if (!engine.FileExists(fresh, inMemory)) continue;
    if (engine.FileExists(target, inMemory)) {
      if (keepBackups) {
        const std::string backup = tablePath + m.BackupExtension;
        if (engine.FileExists(backup, inMemory)) Check(engine, engine.DeleteFile(backup, inMemory, true), table);
        Check(engine, engine.RenameFile(target, inMemory, backup), table);
      } else {
        Check(engine, engine.DeleteFile(target, inMemory, true), table);
      }
    }
    Check(engine, engine.RenameFile(fresh, inMemory, target), table);
  }
}

// Goes on after a failure so that one stuck file does not keep the others. Files already missing
// count as deleted; a false result makes the callers keep the journal.
bool DeleteFreshFiles(TDataEngine& engine, const std::string& freshPath) noexcept {
  bool all = true;
  for (const TMove& m : Moves(engine)) {
    const std::string fresh = freshPath + m.TableExtension;
    try {
      if (engine.FileExists(fresh, false) && engine.DeleteFile(fresh, false) < 0) all = false;
    } catch (...) {
      all = false;
    }
  }
  return all;
}

// The journal's content, or false when it is not whole.
bool ReadJournal(int fd, uint8_t& state, bool& keepBackups, bool& upgradeCopies, std::string& freshName) {
  uint8_t head[kNameOffset];
  if (os::ReadAt(fd, head, sizeof head, 0) != static_cast<int64_t>(sizeof head)) return false;
  if (std::memcmp(head, kJournalSignature, sizeof kJournalSignature) != 0) return false;
  state = head[kStateOffset];
  if (state != kStateBuilding && state != kStateSwapping) return false;
  keepBackups = (head[kFlagsOffset] & kFlagKeepBackups) != 0;
  upgradeCopies = (head[kFlagsOffset] & kFlagUpgradeCopies) != 0;
  const size_t length = head[kNameLengthOffset];
  freshName.assign(length, '\0');
  if (length == 0 || os::ReadAt(fd, freshName.data(), static_cast<int64_t>(length), kNameOffset) !=
                         static_cast<int64_t>(length))
    return false;
  return IsFreshName(freshName);
}

}  // namespace

std::string RewriteJournalPath(const std::string& tablePath) { return tablePath + ".swap"; }

std::vector<std::string> JournalledFreshTables(const std::string& directory) {
  std::vector<std::string> journals, fresh;
  if (os::ListFiles(directory + "*.swap", journals) != 0) {
    os::ClearLastOsError();
    return fresh;
  }
  for (const std::string& path : journals) {
    int fd = -1;
    if (os::OpenFile(path, false, false, &fd) != 0) {
      os::ClearLastOsError();
      continue;
    }
    uint8_t state = 0;
    bool keepBackups = false, upgradeCopies = false;
    std::string name;
    if (ReadJournal(fd, state, keepBackups, upgradeCopies, name)) fresh.push_back(name);
    os::CloseFile(fd);
  }
  return fresh;
}

std::string FreshTableName(TDataEngine& engine, const std::string& directory, bool inMemory) {
  for (;;) {
    std::string name = NextTemporaryName();
    bool taken = false;
    for (const TMove& m : Moves(engine))
      if (engine.FileExists(directory + name + m.TableExtension, inMemory)) taken = true;
    if (!taken) return name;
  }
}

TTableRewrite::TTableRewrite(TDataEngine& engine, std::string tablePath, std::string freshPath, std::string tableName,
                             bool inMemory, bool keepBackups, bool upgradeCopies)
    : FEngine(engine),
      FTablePath(std::move(tablePath)),
      FFreshPath(std::move(freshPath)),
      FTableName(std::move(tableName)),
      FInMemory(inMemory),
      FKeepBackups(keepBackups),
      FUpgradeCopies(upgradeCopies) {}

TTableRewrite::~TTableRewrite() {
  if (!FCommitted) Abandon();
  CloseJournal();
}

void TTableRewrite::CloseJournal() noexcept {
  if (FJournal >= 0) os::CloseFile(FJournal);
  FJournal = -1;
}

void TTableRewrite::Begin() {
  if (FInMemory) return;
  const std::string freshName = NameOf(FFreshPath);
  if (!IsFreshName(freshName) || FolderOf(FFreshPath) != FolderOf(FTablePath))
    FEngine.RaiseTableError(QDB_INTERNALLIMIT, FTableName);
  std::vector<uint8_t> journal(kNameOffset + freshName.size());
  std::memcpy(journal.data(), kJournalSignature, sizeof kJournalSignature);
  journal[kStateOffset] = kStateBuilding;
  journal[kFlagsOffset] =
      static_cast<uint8_t>((FKeepBackups ? kFlagKeepBackups : 0) | (FUpgradeCopies ? kFlagUpgradeCopies : 0));
  journal[kNameLengthOffset] = static_cast<uint8_t>(freshName.size());
  std::memcpy(journal.data() + kNameOffset, freshName.data(), freshName.size());
  const std::string path = RewriteJournalPath(FTablePath);
  int fd = -1;
  Check(FEngine, os::CreateFile(path, &fd, true), FTableName);
  FJournal = fd;
  try {
    const int64_t written = os::WriteAt(fd, journal.data(), static_cast<int64_t>(journal.size()), 0);
    if (written < 0) Check(FEngine, static_cast<int32_t>(written), FTableName);
    if (written != static_cast<int64_t>(journal.size())) FEngine.RaiseTableError(QDB_WRITEERR, FTableName);
    Check(FEngine, os::Flush(fd), FTableName);
    FlushFolder(FEngine, FTablePath, FTableName);
  } catch (...) {
    os::DeleteFile(path);
    CloseJournal();
    throw;
  }
}

void TTableRewrite::Swap() {
  if (FInMemory) {
    FCommitted = true;
    MoveFreshFiles(FEngine, FTablePath, FFreshPath, FTableName, true, FKeepBackups, FUpgradeCopies);
    return;
  }
  FlushFolder(FEngine, FTablePath, FTableName);
  const uint8_t state = kStateSwapping;
  const int64_t written = os::WriteAt(FJournal, &state, 1, kStateOffset);
  if (written < 0) Check(FEngine, static_cast<int32_t>(written), FTableName);
  if (written != 1) FEngine.RaiseTableError(QDB_WRITEERR, FTableName);
  FCommitted = true;
  FSwapCommitted = true;
  try {
    Check(FEngine, os::Flush(FJournal), FTableName);
    MoveFreshFiles(FEngine, FTablePath, FFreshPath, FTableName, false, FKeepBackups, FUpgradeCopies);
    FlushFolder(FEngine, FTablePath, FTableName);
    Check(FEngine, os::DeleteFile(RewriteJournalPath(FTablePath)), FTableName);
    FlushFolder(FEngine, FTablePath, FTableName);
  } catch (...) {
    // The journal stays committed: the next open of the table finishes.
    CloseJournal();
    throw;
  }
  CloseJournal();
}

void TTableRewrite::SwapOrFinish() {
  try {
    Swap();
  } catch (...) {
    if (!FSwapCommitted || FInMemory) throw;
    try {
      RecoverTableRewrite(FEngine, FTablePath, FTableName);
    } catch (...) {
    }
    if (os::FileExists(RewriteJournalPath(FTablePath))) throw;
  }
}

bool TTableRewrite::Abandon() noexcept {
  if (FCommitted) return false;
  bool all = true;
  if (FInMemory) {
    for (const TMove& m : Moves(FEngine)) {
      const std::string fresh = FFreshPath + m.TableExtension;
      if (FEngine.FileExists(fresh, true) && FEngine.DeleteFile(fresh, true) < 0) all = false;
    }
    FCommitted = true;  // nothing more to undo
    return all;
  }
  if (FJournal < 0) return true;
  all = DeleteFreshFiles(FEngine, FFreshPath);
  // The journal goes only when its fresh files are gone: what stays is
  // then removed by the next open.
  if (all && os::DeleteFile(RewriteJournalPath(FTablePath)) != 0) all = false;
  if (all) os::FlushDirectory(FolderOf(FTablePath));
  CloseJournal();
  FCommitted = true;
  return all;
}

void RecoverTableRewrite(TDataEngine& engine, const std::string& tablePath, const std::string& tableName) {
  const std::string path = RewriteJournalPath(tablePath);
  int fd = -1;
  const int32_t rc = os::OpenFile(path, true, true, &fd);
  if (rc == QDB_OSENOENT) {
    os::ClearLastOsError();
    return;
  }
  // Held by a live rewrite (11013), or not to be opened at all.
  Check(engine, rc, tableName);
  struct TClose {
    int Fd;
    ~TClose() { os::CloseFile(Fd); }
  } close{fd};
  uint8_t state = 0;
  bool keepBackups = false, upgradeCopies = false;
  std::string freshName;
  if (!ReadJournal(fd, state, keepBackups, upgradeCopies, freshName)) {
    Check(engine, os::DeleteFile(path), tableName);
    return;
  }
  const std::string freshPath = FolderOf(tablePath) + freshName;
  if (state == kStateBuilding) {
    if (!DeleteFreshFiles(engine, freshPath)) engine.RaiseTableError(QDB_OSEACCES, tableName);
  } else {
    MoveFreshFiles(engine, tablePath, freshPath, tableName, false, keepBackups, upgradeCopies);
  }
  FlushFolder(engine, tablePath, tableName);
  Check(engine, os::DeleteFile(path), tableName);
  FlushFolder(engine, tablePath, tableName);
}

}  // namespace qdb
