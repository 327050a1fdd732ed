// TEngineFile (level 2): one per opener (a table's data, index or
// blob file, a directory's lock file, a backup stream). It holds the open
// options and this opener's handle into the shared base file, and turns every
// failure into EQdbEngineError raised through TDataEngine::RaiseError with the
// file's name:
//   * open / create / rename / delete: the mapped OS code;
//     11013 when the file is open exclusively elsewhere or is asked for
//     exclusively while open; 11010 when the file does not exist;
//   * read failure or a short read that is not accepted: 9217 (QDB_READERR);
//   * write failure or short write: 9218 (QDB_WRITEERR);
//   * any I/O on a closed engine file: 9217 (reads, seeks, size) or 9218
//     (writes, flush).
// Destroying an open engine file closes it. The TDataEngine must outlive every
// engine file made with it.
//
// Typical use:
//   TEngineFile f(engine);
//   f.OpenFile(path, TFileOptions{.Exclusive = true});
//   f.LockFile();  f.Seek(offset, 0);  f.Read(buf, n);  f.UnlockFile();
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/data_engine.h"

namespace qdb {

class TBaseFile;
class TEngineFile;

// Told of every change an engine file is about to make to its file, before
// it is made (file_undo.h keeps what a change overwrites). Set on an engine
// file with SetWriteObserver; the observer may read the file (and must leave
// its position where it found it) and may raise, which stops the change.
class TWriteObserver {
 public:
  virtual ~TWriteObserver() = default;
  // `count` bytes are about to be written at `offset`; count 0: the file is
  // about to be cut (or extended) to `offset` bytes.
  virtual void BeforeWrite(TEngineFile& file, int64_t offset, int64_t count) = 0;
  // `fileName` is about to be created (a file of that name is replaced).
  virtual void BeforeCreate(TEngineFile& file, const std::string& fileName) = 0;
};

struct TFileOptions {
  bool InMemory = false;   // memory registry instead of the disk
  bool Hidden = false;     // kept; changes nothing on disk on this platform
  bool Temporary = false;  // deleted when its last handle closes
  bool Exclusive = false;  // no other opener in this or another process
  bool ReadOnly = false;   // ask for read-only access
  bool CreateNew = false;  // create only when no file of that name exists (else 11013)
};

class TEngineFile {
 public:
  explicit TEngineFile(TDataEngine& engine);
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // Open an existing file. Afterwards ReadOnly() tells the
  // actual access and MarkedReadOnly() whether the OS marks the file read-only.
  virtual void OpenFile(const std::string& fileName, const TFileOptions& options = {});
  // Create-always (no sharing until closed). Options used: InMemory, Hidden,
  // Temporary.
  virtual void CreateFile(const std::string& fileName, const TFileOptions& options = {});
  // Closing a closed file does nothing.
  virtual void CloseFile();
  // Delete / rename the file named FileName() (the engine file should be
  // closed; a registered file with open handles gives 11013).
  void DeleteFile();
  void RenameFile(const std::string& newName);  // FileName() becomes newName
  bool Exists() const;

  // Reads up to `count` bytes at the current position. A short read raises
  // 9217 unless `acceptShort`. Returns the bytes read.
  int64_t Read(void* buffer, int64_t count, bool acceptShort = false);
  // Writes `count` bytes; count 0 truncates the file at the current position.
  void Write(const void* buffer, int64_t count);
  // One length byte + at most 255 characters.
  std::string ReadString();
  void WriteString(const std::string& text);
  // origin 0 = start, 1 = current, 2 = end. Returns the new position.
  int64_t Seek(int64_t offset, int32_t origin);
  int64_t GetPos();
  int64_t GetSize();
  void Flush();
  // Hint that a Flush follows: the write-back may start now (a table starts
  // it on each of its files before flushing the first).
  void StartFlush() noexcept;
  // Hint that a Flush follows after more work: the system may make what is
  // written so far durable meanwhile (os::FlushAhead).
  void FlushAhead() noexcept;
  // Hold the base file's FFileSection across a seek and the following read or
  // write (recursive; pair every LockFile with UnlockFile).
  void LockFile();
  void UnlockFile();
  // Byte-range lock (`lock` true) or unlock of `length` bytes at `offset`;
  // false when refused (see the lock protocol in base_file.h). Non-blocking.
  bool LockRegion(bool lock, uint64_t length, uint64_t offset);


  // The observer told of every write, cut and create from now on (null:
  // none). It stays set across a close and a new open of this object.
  void SetWriteObserver(TWriteObserver* observer) noexcept { FWriteObserver = observer; }
  TWriteObserver* WriteObserver() const noexcept { return FWriteObserver; }

  // Raise `code` naming this file (FileName()).
  [[noreturn]] void RaiseFileError(int32_t code) const;

  TDataEngine& Engine() const noexcept { return *FEngine; }
  const std::string& FileName() const noexcept { return FFileName; }
  void SetFileName(const std::string& name) { FFileName = name; }
  bool IsOpen() const noexcept { return FIsOpen; }
  bool InMemory() const noexcept { return FInMemory; }
  bool Hidden() const noexcept { return FHidden; }
  bool Temporary() const noexcept { return FTemporary; }
  bool Exclusive() const noexcept { return FExclusive; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool MarkedReadOnly() const noexcept { return FMarkedReadOnly; }
  TBaseFile* BaseFile() const noexcept { return FBaseFile; }
  int32_t Handle() const noexcept { return FHandle; }

 protected:
  TDataEngine* FEngine;
  std::string FFileName;
  bool FInMemory = false;
  bool FHidden = false;
  bool FTemporary = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FIsOpen = false;
  TBaseFile* FBaseFile = nullptr;
  int32_t FHandle = 0;
  TWriteObserver* FWriteObserver = nullptr;
};

// RAII form of LockFile/UnlockFile: holds the file section for a scope.
//   { TFileSectionLock hold(file); file.Seek(pos, 0); file.Read(buf, n); }
class TFileSectionLock {
 public:
  explicit TFileSectionLock(TEngineFile& file) : FFile(file) { FFile.LockFile(); }
  ~TFileSectionLock() { FFile.UnlockFile(); }
  TFileSectionLock(const TFileSectionLock&) = delete;
  TFileSectionLock& operator=(const TFileSectionLock&) = delete;

 private:
  TEngineFile& FFile;
};

}  // namespace qdb
