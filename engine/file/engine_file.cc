#include "engine/file/engine_file.h"

#include <algorithm>
#include <cerrno>

#include "engine/core/base_file.h"
#include "engine/env/os_env.h"

namespace qdb {

TEngineFile::TEngineFile(TDataEngine& engine) : FEngine(&engine) {}

TEngineFile::~TEngineFile() {
  if (FIsOpen) {
    try {
      TEngineFile::CloseFile();
    } catch (...) {
    }
  }
}

void TEngineFile::RaiseFileError(int32_t code) const {
  FEngine->RaiseError(static_cast<uint16_t>(code < 0 ? -code : code), {}, {}, {}, FFileName);
}

void TEngineFile::OpenFile(const std::string& fileName, const TFileOptions& options) {
  if (FIsOpen) CloseFile();
  FFileName = fileName;
  FInMemory = options.InMemory;
  FHidden = options.Hidden;
  FTemporary = options.Temporary;
  FExclusive = options.Exclusive;
  bool readOnly = options.ReadOnly;
  bool marked = false;
  TBaseFile* base = nullptr;
  const int32_t result =
      FEngine->OpenFile(fileName, FInMemory, FHidden, FTemporary, FExclusive, readOnly, marked, base);
  if (result < 0) RaiseFileError(result);
  FBaseFile = base;
  FHandle = result;
  FReadOnly = readOnly;
  FMarkedReadOnly = marked;
  FIsOpen = true;
}

void TEngineFile::CreateFile(const std::string& fileName, const TFileOptions& options) {
  if (FIsOpen) CloseFile();
  if (FWriteObserver != nullptr) FWriteObserver->BeforeCreate(*this, fileName);
  FFileName = fileName;
  FInMemory = options.InMemory;
  FHidden = options.Hidden;
  FTemporary = options.Temporary;
  TBaseFile* base = nullptr;
  const int32_t result = FEngine->CreateFile(fileName, FInMemory, FHidden, FTemporary, base, options.CreateNew);
  if (result < 0) RaiseFileError(result);
  FBaseFile = base;
  FHandle = result;
  FExclusive = true;
  FReadOnly = false;
  FMarkedReadOnly = false;
  FIsOpen = true;
}

void TEngineFile::CloseFile() {
  if (!FIsOpen) return;
  TBaseFile* base = FBaseFile;
  const int32_t handle = FHandle;
  FIsOpen = false;
  FBaseFile = nullptr;
  FHandle = 0;
  const int32_t result = FEngine->CloseFile(base, FInMemory, handle);
  if (result < 0) RaiseFileError(result);
}

void TEngineFile::DeleteFile() {
  const int32_t result = FEngine->DeleteFile(FFileName, FInMemory);
  if (result < 0) RaiseFileError(result);
}

void TEngineFile::RenameFile(const std::string& newName) {
  const int32_t result = FEngine->RenameFile(FFileName, FInMemory, newName);
  if (result < 0) RaiseFileError(result);
  FFileName = newName;
}

bool TEngineFile::Exists() const { return FEngine->FileExists(FFileName, FInMemory, FHidden); }

int64_t TEngineFile::Read(void* buffer, int64_t count, bool acceptShort) {
  if (!FIsOpen) RaiseFileError(QDB_READERR);
  const int64_t n = FBaseFile->Read(FHandle, buffer, count);
  if (n < 0 || (n < count && !acceptShort)) RaiseFileError(QDB_READERR);
  return n;
}

void TEngineFile::Write(const void* buffer, int64_t count) {
  if (!FIsOpen) RaiseFileError(QDB_WRITEERR);
  if (FReadOnly) {  // opened read-only (asked for, marked, or refused by the OS)
    os::SetLastOsError(EACCES);
    RaiseFileError(QDB_WRITEERR);
  }
  if (FWriteObserver != nullptr) FWriteObserver->BeforeWrite(*this, GetPos(), count);
  const int64_t n = FBaseFile->Write(FHandle, buffer, count);
  if (n < 0 || n != count) RaiseFileError(QDB_WRITEERR);
}

std::string TEngineFile::ReadString() {
  uint8_t length = 0;
  Read(&length, 1);
  std::string text(length, '\0');
  if (length) Read(text.data(), length);
  return text;
}

void TEngineFile::WriteString(const std::string& text) {
  const size_t length = std::min<size_t>(text.size(), 255);
  uint8_t buffer[256];
  buffer[0] = static_cast<uint8_t>(length);
  std::copy_n(reinterpret_cast<const uint8_t*>(text.data()), length, buffer + 1);
  Write(buffer, static_cast<int64_t>(length) + 1);
}

int64_t TEngineFile::Seek(int64_t offset, int32_t origin) {
  if (!FIsOpen) RaiseFileError(QDB_READERR);
  const int64_t pos = FBaseFile->Seek(FHandle, offset, origin);
  if (pos < 0) RaiseFileError(pos);
  return pos;
}

int64_t TEngineFile::GetPos() {
  if (!FIsOpen) RaiseFileError(QDB_READERR);
  const int64_t pos = FBaseFile->GetPos(FHandle);
  if (pos < 0) RaiseFileError(pos);
  return pos;
}

int64_t TEngineFile::GetSize() {
  if (!FIsOpen) RaiseFileError(QDB_READERR);
  const int64_t size = FBaseFile->GetSize();
  if (size < 0) RaiseFileError(QDB_READERR);
  return size;
}

void TEngineFile::Flush() {
  if (!FIsOpen) RaiseFileError(QDB_WRITEERR);
  if (FBaseFile->Flush() != 0) RaiseFileError(QDB_WRITEERR);
}

void TEngineFile::StartFlush() noexcept {
  if (FIsOpen) FBaseFile->StartFlush();
}

void TEngineFile::FlushAhead() noexcept {
  if (FIsOpen) FBaseFile->FlushAhead();
}

void TEngineFile::LockFile() {
  if (!FIsOpen) RaiseFileError(QDB_READERR);
  FBaseFile->EnterSection();
}

void TEngineFile::UnlockFile() {
  if (FBaseFile) FBaseFile->LeaveSection();
}

bool TEngineFile::LockRegion(bool lock, uint64_t length, uint64_t offset) {
  if (!FIsOpen) return false;
  return lock ? FBaseFile->Lock(offset, length) : FBaseFile->Unlock(offset, length);
}


}  // namespace qdb
