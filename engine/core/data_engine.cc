#include "engine/core/data_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"
#include "engine/core/base_file.h"
#include "engine/core/temporary_name.h"
#include "engine/env/os_env.h"

namespace qdb {

// A registry: base files sorted by normalized name, guarded by its own mutex.
struct TDataEngine::TRegistry {
  struct TEntry {
    std::string Key;
    std::unique_ptr<TBaseFile> File;
  };
  mutable std::mutex Section;
  std::vector<TEntry> Entries;

  // Binary search; returns the index where `key` is or belongs.
  size_t Find(const std::string& key, bool& found) const {
    auto it = std::lower_bound(Entries.begin(), Entries.end(), key,
                               [](const TEntry& e, const std::string& k) { return e.Key < k; });
    found = it != Entries.end() && it->Key == key;
    return static_cast<size_t>(it - Entries.begin());
  }
  TBaseFile* Lookup(const std::string& key) const {
    bool found;
    const size_t i = Find(key, found);
    return found ? Entries[i].File.get() : nullptr;
  }
  size_t IndexOf(const TBaseFile* file) const {
    for (size_t i = 0; i < Entries.size(); ++i)
      if (Entries[i].File.get() == file) return i;
    return Entries.size();
  }
};

TDataEngine::TDataEngine()
    : FPhysicalFileList(std::make_unique<TRegistry>()), FMemoryFileList(std::make_unique<TRegistry>()) {
  SetSignature("QDB_SIG");
  SetLargeFileSupport(false);
}

TDataEngine::~TDataEngine() = default;

void TDataEngine::SetSignature(const std::string& signature) {
  FSignature = signature;
  FSignatureDigest = MD5Digest(signature);
}

void TDataEngine::SetLargeFileSupport(bool large) {
  FLargeFileSupport = large;
  FMaximumFileSize = large ? kLargeMaximumFileSize : kMaximumFileSize;
  FMaximumNumRecords = large ? kLargeMaximumNumRecords : kMaximumNumRecords;
}

std::string TDataEngine::NormalizeFileName(const std::string& name) { return AnsiUpperCase(AnsiTrim(name)); }

TDataEngine::TRegistry& TDataEngine::Registry(bool inMemory) const {
  return inMemory ? *FMemoryFileList : *FPhysicalFileList;
}

// ---- file services --------------------------------------------------------------------

int32_t TDataEngine::CreateFile(const std::string& name, bool inMemory, bool hidden, bool temporary,
                                TBaseFile*& baseFile, bool createNew) {
  baseFile = nullptr;
  TRegistry& reg = Registry(inMemory);
  const std::string key = NormalizeFileName(name);
  std::lock_guard<std::mutex> guard(reg.Section);
  bool found;
  const size_t index = reg.Find(key, found);
  if (found) {
    TBaseFile* file = reg.Entries[index].File.get();
    if (file->UseCount() > 0 || createNew) {
      os::SetLastOsError(createNew ? EEXIST : EBUSY);
      return -QDB_OSEACCES;
    }
    // Only memory files stay registered without handles.
    auto* memory = static_cast<TMemoryFile*>(file);
    memory->Clear();
    memory->FExclusive = true;
    memory->FHidden = hidden;
    memory->FTemporary = temporary;
    memory->FReadOnly = memory->FMarkedReadOnly = false;
    baseFile = memory;
    return memory->AddHandle();
  }
  std::unique_ptr<TBaseFile> file;
  if (inMemory) {
    auto memory = std::make_unique<TMemoryFile>(name);
    memory->FExclusive = true;
    memory->FHidden = hidden;
    memory->FTemporary = temporary;
    file = std::move(memory);
  } else {
    auto physical = std::make_unique<TPhysicalFile>(name);
    if (const int32_t code = physical->Create(hidden, temporary, createNew)) return -code;
    file = std::move(physical);
  }
  baseFile = file.get();
  const int32_t handle = file->AddHandle();
  reg.Entries.insert(reg.Entries.begin() + static_cast<std::ptrdiff_t>(index), {key, std::move(file)});
  return handle;
}

int32_t TDataEngine::OpenFile(const std::string& name, bool inMemory, bool hidden, bool temporary, bool exclusive,
                              bool& readOnly, bool& markedReadOnly, TBaseFile*& baseFile) {
  baseFile = nullptr;
  markedReadOnly = false;
  if (!FileExists(name, inMemory, hidden)) {
    os::SetLastOsError(ENOENT);
    return -QDB_OSENOENT;
  }
  TRegistry& reg = Registry(inMemory);
  const std::string key = NormalizeFileName(name);
  std::lock_guard<std::mutex> guard(reg.Section);
  bool found;
  const size_t index = reg.Find(key, found);
  if (found) {
    TBaseFile* file = reg.Entries[index].File.get();
    if ((file->UseCount() > 0 && file->FExclusive) || (file->UseCount() > 0 && exclusive)) {
      os::SetLastOsError(EBUSY);
      return -QDB_OSEACCES;
    }
    if (file->UseCount() == 0) {
      file->FExclusive = exclusive;
      file->FHidden = hidden;
      file->FTemporary = temporary;
    }
    readOnly = readOnly || file->FReadOnly;
    markedReadOnly = file->FMarkedReadOnly;
    baseFile = file;
    return file->AddHandle();
  }
  if (inMemory) {
    os::SetLastOsError(ENOENT);
    return -QDB_OSENOENT;
  }
  auto physical = std::make_unique<TPhysicalFile>(name);
  if (const int32_t code = physical->Open(readOnly, exclusive, hidden, temporary)) return -code;
  readOnly = readOnly || physical->FReadOnly;
  markedReadOnly = physical->FMarkedReadOnly;
  baseFile = physical.get();
  const int32_t handle = physical->AddHandle();
  reg.Entries.insert(reg.Entries.begin() + static_cast<std::ptrdiff_t>(index), {key, std::move(physical)});
  return handle;
}

int32_t TDataEngine::CloseFile(TBaseFile* baseFile, bool inMemory, int32_t handle) {
  if (!baseFile) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  TRegistry& reg = Registry(inMemory);
  std::lock_guard<std::mutex> guard(reg.Section);
  const size_t index = reg.IndexOf(baseFile);
  if (index == reg.Entries.size()) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  const int32_t remaining = baseFile->RemoveHandle(handle);
  if (remaining < 0) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  if (remaining > 0) return 0;
  if (inMemory) {
    if (baseFile->FTemporary) reg.Entries.erase(reg.Entries.begin() + static_cast<std::ptrdiff_t>(index));
    return 0;
  }
  auto* physical = static_cast<TPhysicalFile*>(baseFile);
  const bool temporary = physical->FTemporary;
  const std::string fileName = physical->FileName();
  physical->CloseOs();
  reg.Entries.erase(reg.Entries.begin() + static_cast<std::ptrdiff_t>(index));
  if (temporary) os::DeleteFile(fileName);
  return 0;
}

int32_t TDataEngine::RenameFile(const std::string& oldName, bool inMemory, const std::string& newName) {
  TRegistry& reg = Registry(inMemory);
  const std::string oldKey = NormalizeFileName(oldName), newKey = NormalizeFileName(newName);
  std::lock_guard<std::mutex> guard(reg.Section);
  bool found;
  const size_t index = reg.Find(oldKey, found);
  if (found && reg.Entries[index].File->UseCount() > 0) {
    os::SetLastOsError(EBUSY);
    return -QDB_OSEACCES;
  }
  bool targetFound;
  reg.Find(newKey, targetFound);
  if (targetFound && newKey != oldKey) {
    os::SetLastOsError(EEXIST);
    return -QDB_OSEACCES;
  }
  if (inMemory) {
    if (!found) {
      os::SetLastOsError(ENOENT);
      return -QDB_OSENOENT;
    }
    auto entry = std::move(reg.Entries[index]);
    reg.Entries.erase(reg.Entries.begin() + static_cast<std::ptrdiff_t>(index));
    entry.Key = newKey;
    entry.File->SetFileName(newName);
    bool f;
    const size_t at = reg.Find(newKey, f);
    reg.Entries.insert(reg.Entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    return 0;
  }
  if (const int32_t code = os::RenameFile(oldName, newName)) return -code;
  return 0;
}

int32_t TDataEngine::DeleteFile(const std::string& name, bool inMemory, bool freedLater) {
  TRegistry& reg = Registry(inMemory);
  const std::string key = NormalizeFileName(name);
  std::lock_guard<std::mutex> guard(reg.Section);
  bool found;
  const size_t index = reg.Find(key, found);
  if (found && reg.Entries[index].File->UseCount() > 0) {
    os::SetLastOsError(EBUSY);
    return -QDB_OSEACCES;
  }
  if (inMemory) {
    if (!found) {
      os::SetLastOsError(ENOENT);
      return -QDB_OSENOENT;
    }
    reg.Entries.erase(reg.Entries.begin() + static_cast<std::ptrdiff_t>(index));
    return 0;
  }
  if (const int32_t code = freedLater ? os::DeleteFileFreedLater(name) : os::DeleteFile(name)) return -code;
  return 0;
}

bool TDataEngine::FileExists(const std::string& name, bool inMemory, bool hidden) {
  TRegistry& reg = Registry(inMemory);
  {
    std::lock_guard<std::mutex> guard(reg.Section);
    if (reg.Lookup(NormalizeFileName(name))) return true;
  }
  if (inMemory) return false;
  return os::FileExists(name);
}

int32_t TDataEngine::GetFileNames(bool inMemory, const std::string& mask, std::vector<std::string>& list,
                                  bool withExtension, bool withPath) {
  std::vector<std::string> names;
  if (inMemory) {
    // Same matching rules as the OS listing: the directory part must be equal
    // (case-insensitive), the name part is a wildcard pattern.
    const auto slash = mask.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);
    const std::string pattern = AnsiUpperCase(slash == std::string::npos ? mask : mask.substr(slash + 1));
    auto match = [](const char* p, const char* s, auto&& self) -> bool {
      for (; *p; ++p, ++s) {
        if (*p == '*') {
          for (const char* t = s;; ++t) {
            if (self(p + 1, t, self)) return true;
            if (!*t) return false;
          }
        }
        if (!*s || (*p != '?' && *p != *s)) return false;
      }
      return *s == 0;
    };
    TRegistry& reg = Registry(true);
    std::lock_guard<std::mutex> guard(reg.Section);
    for (const auto& e : reg.Entries) {
      const std::string& full = e.File->FileName();
      const auto s2 = full.find_last_of("/\\");
      const std::string fdir = s2 == std::string::npos ? std::string() : full.substr(0, s2 + 1);
      const std::string fname = AnsiUpperCase(s2 == std::string::npos ? full : full.substr(s2 + 1));
      if (AnsiUpperCase(fdir) != AnsiUpperCase(dir)) continue;
      if (match(pattern.c_str(), fname.c_str(), match)) names.push_back(full);
    }
  } else {
    if (const int32_t code = os::ListFiles(mask, names)) return -code;
  }
  for (std::string n : names) {
    if (!withPath) {
      const auto s = n.find_last_of("/\\");
      if (s != std::string::npos) n = n.substr(s + 1);
    }
    if (!withExtension) {
      const auto s = n.find_last_of("/\\");
      const auto dot = n.find_last_of('.');
      if (dot != std::string::npos && (s == std::string::npos || dot > s)) n.erase(dot);
    }
    list.push_back(std::move(n));
  }
  return 0;
}

std::string TDataEngine::GetTemporaryFileName(const std::string& directory, const std::string& extension,
                                              bool hidden, bool inMemory) {
  for (;;) {
    std::string name = directory + NextTemporaryName() + extension;
    bool exists;
    {
      TRegistry& reg = Registry(inMemory);
      std::lock_guard<std::mutex> guard(reg.Section);
      exists = reg.Lookup(NormalizeFileName(name)) != nullptr;
    }
    if (!exists && !inMemory) exists = os::FileExists(name);
    if (!exists) return name;
  }
}

int32_t TDataEngine::PhysicalFileCount() const {
  std::lock_guard<std::mutex> guard(FPhysicalFileList->Section);
  return static_cast<int32_t>(FPhysicalFileList->Entries.size());
}

int32_t TDataEngine::MemoryFileCount() const {
  std::lock_guard<std::mutex> guard(FMemoryFileList->Section);
  return static_cast<int32_t>(FMemoryFileList->Entries.size());
}

TBaseFile* TDataEngine::FindBaseFile(const std::string& name, bool inMemory) const {
  TRegistry& reg = Registry(inMemory);
  std::lock_guard<std::mutex> guard(reg.Section);
  return reg.Lookup(NormalizeFileName(name));
}

// ---- cipher and compression ------------------------------------------------------

void TDataEngine::Compress(const uint8_t* input, int32_t inputLength, int32_t level, std::vector<uint8_t>& output) {
  if (!FCodec.TryCompress(input, inputLength, level, output)) RaiseError(QDB_COMPRESS);
}

void TDataEngine::Decompress(const uint8_t* input, int32_t inputLength, std::vector<uint8_t>& output) {
  if (!FCodec.TryDecompress(input, inputLength, output)) RaiseError(QDB_UNCOMPRESS);
}

// ---- errors -------------------------------------------------------------------------

void TDataEngine::RaiseError(uint16_t code, const std::string& remote, const std::string& user,
                             const std::string& database, const std::string& table, const std::string& field,
                             const std::string& index, const std::string& message, const std::string& procedure,
                             const std::string& event, int32_t line, int32_t column) {
  TEngineErrorDetails d;
  d.ErrorCode = code;
  d.OSErrorCode = os::LastOsError();
  d.SocketErrorCode = 0;
  d.ErrorRemoteName = remote;
  d.ErrorUserName = user;
  d.ErrorDatabaseName = database;
  d.ErrorTableName = table;
  d.ErrorFieldName = field;
  d.ErrorIndexName = index;
  d.ErrorMessage = message;
  d.ErrorProcedureName = procedure;
  d.ErrorEventName = event;
  d.ErrorLine = line;
  d.ErrorColumn = column;
  os::ClearLastOsError();
  {
    std::lock_guard<std::mutex> guard(FErrorSection);
    FLastError = d;
  }
  throw EQdbEngineError(d);
}

uint16_t TDataEngine::ConvertExceptionToCode(const std::exception& e) noexcept {
  return qdb::ConvertExceptionToCode(e);
}

TEngineErrorDetails TDataEngine::LastError() const {
  std::lock_guard<std::mutex> guard(FErrorSection);
  return FLastError;
}

}  // namespace qdb
