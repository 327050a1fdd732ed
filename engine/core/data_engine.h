// TDataEngine: the engine object. One per process in the programs
// (the engine component creates it), but not a hidden singleton: files and tables receive a
// `TDataEngine&`, and tests may create several independent engines.
//
// It holds
//  * the engine settings, in groups with the engine's defaults
//    (engine_settings.h): file extensions, cache budgets, lock timing; the
//    signature and the size limits, which follow from SetSignature and
//    SetLargeFileSupport, are read-only (the lock offsets that the large-file
//    setting chooses are the lock floor's, engine/lock/lock_offsets.h);
//  * the two registries of open base files (physical and in-memory), each a
//    vector sorted by file name, names compared case-insensitively after
//    trimming leading and trailing characters below code 33, each guarded by
//    its own mutex;
//  * the file services: they return 0 or a handle number (>0) on success and
//    the NEGATED engine error code on failure, and never raise. Callers raise
//    the code with the file's name through RaiseError (TEngineFile does that);
//  * the cipher and compression hooks (Codec(), codec_hooks.h), and
//    Compress / Decompress, which raise 15001 / 15002 through them;
//  * RaiseError / ConvertExceptionToCode and the last-error record.
// The copy services (compressed copy stream) are in copy_stream.h.
//
// Thread safety: the registries and the last-error record are guarded; the
// settings are meant to be set before tables are opened.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/md5_digest.h"
#include "engine/codec/codec_hooks.h"
#include "engine/core/engine_settings.h"

namespace qdb {

class TBaseFile;

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // ---- settings -------------------------------------------------------------
  // Engine signature ("QDB_SIG") and its MD5 digest (stored in every new table
  // file's header field FileSignature).
  const std::string& Signature() const noexcept { return FSignature; }
  const TMD5Digest& SignatureDigest() const noexcept { return FSignatureDigest; }
  void SetSignature(const std::string& signature);

  TFileExtensions Extensions;
  TCacheBudgets Cache;
  TLockTiming LockTiming;

  // The size limits of normal and of large files.
  static constexpr int64_t kMaximumFileSize = 4000000000LL;
  static constexpr int64_t kLargeMaximumFileSize = 128000000000LL;
  static constexpr int32_t kMaximumNumRecords = 200000000;
  static constexpr int32_t kLargeMaximumNumRecords = 1000000000;

  // FLargeFileSupport chooses the size limits and the lock offsets; set it
  // through SetLargeFileSupport, which sets the limits again.
  bool LargeFileSupport() const noexcept { return FLargeFileSupport; }
  void SetLargeFileSupport(bool large);
  int64_t MaximumFileSize() const noexcept { return FMaximumFileSize; }      // 4e9 / 128e9
  int32_t MaximumNumRecords() const noexcept { return FMaximumNumRecords; }  // 2e8 / 1e9
  // Override the two size limits only (tests and tools; the lock offsets
  // follow the large-file setting alone).
  void SetSizeLimits(int64_t maximumFileSize, int32_t maximumNumRecords) {
    FMaximumFileSize = maximumFileSize;
    FMaximumNumRecords = maximumNumRecords;
  }

  // ---- file services (never raise; negated engine code on failure) ---------
  // Create: create-always, no sharing (the created object is exclusive until
  // its handle closes). A registered object that is open gives -11013.
  // Returns the handle (>0) and sets `baseFile`.
  // `createNew`: fail (-11013) instead of emptying a file that exists.
  int32_t CreateFile(const std::string& name, bool inMemory, bool hidden, bool temporary, TBaseFile*& baseFile,
                     bool createNew = false);
  // Open. `readOnly` is in/out: asked for read-only in, actual
  // read-only out (a refused read-write open falls back to read-only);
  // `markedReadOnly` out: the OS marks the file read-only (no write bit).
  int32_t OpenFile(const std::string& name, bool inMemory, bool hidden, bool temporary, bool exclusive,
                   bool& readOnly, bool& markedReadOnly, TBaseFile*& baseFile);
  // Close one handle; the last close of a physical file closes the OS file and
  // unregisters it; a temporary file is deleted then.
  int32_t CloseFile(TBaseFile* baseFile, bool inMemory, int32_t handle);
  // Rename: -11013 while the file has open handles or when the new name
  // exists (like the Windows move, an existing target is not replaced).
  int32_t RenameFile(const std::string& oldName, bool inMemory, const std::string& newName);
  // Delete: -11013 while the file has open handles. `freedLater`: a large
  // disk file is freed on a thread of its own (os::DeleteFileFreedLater).
  int32_t DeleteFile(const std::string& name, bool inMemory, bool freedLater = false);
  bool FileExists(const std::string& name, bool inMemory, bool hidden = false);
  // Names matching `mask` ("dir/*.dat"; '*' and '?' wildcards, case-insensitive)
  // in directory listing order (physical) or registry order (memory). The names
  // are appended to `list`, with or without extension and directory.
  int32_t GetFileNames(bool inMemory, const std::string& mask, std::vector<std::string>& list,
                       bool withExtension, bool withPath);
  // Temporary name: directory + the first temporary name (temporary_name.h)
  // that no file of the registry or the disk holds + extension.
  std::string GetTemporaryFileName(const std::string& directory, const std::string& extension, bool hidden,
                                   bool inMemory);

  // ---- cipher and compression -------------------------------------------------
  TCodecHooks& Codec() noexcept { return FCodec; }
  const TCodecHooks& Codec() const noexcept { return FCodec; }
  // Raise 15001 / 15002 on any failure; `output` is left empty then.
  void Compress(const uint8_t* input, int32_t inputLength, int32_t level, std::vector<uint8_t>& output);
  void Decompress(const uint8_t* input, int32_t inputLength, std::vector<uint8_t>& output);

  // ---- errors ----------------------------------------------------------
  // Records the details of the last error (with the last OS error number, which
  // is then cleared) and throws EQdbEngineError.
  [[noreturn]] void RaiseError(uint16_t code, const std::string& remote = {}, const std::string& user = {},
                               const std::string& database = {}, const std::string& table = {},
                               const std::string& field = {}, const std::string& index = {},
                               const std::string& message = {}, const std::string& procedure = {},
                               const std::string& event = {}, int32_t line = 0, int32_t column = 0);
  // Shorthand: RaiseError(code) with only the table (or file) name.
  [[noreturn]] void RaiseTableError(uint16_t code, const std::string& table) {
    RaiseError(code, {}, {}, {}, table);
  }
  static uint16_t ConvertExceptionToCode(const std::exception& e) noexcept;
  TEngineErrorDetails LastError() const;

  // Registry inspection for tests and diagnostics.
  int32_t PhysicalFileCount() const;
  int32_t MemoryFileCount() const;
  // The registered base file of that name, or null (no reference is taken).
  TBaseFile* FindBaseFile(const std::string& name, bool inMemory) const;

  // Registry key: the name trimmed of characters below code 33 and upper-cased
  // (Windows-1252 letters).
  static std::string NormalizeFileName(const std::string& name);

 private:
  struct TRegistry;
  int32_t OpenPhysical(const std::string& name, bool hidden, bool temporary, bool exclusive, bool& readOnly,
                       bool& markedReadOnly, TBaseFile*& baseFile);
  TRegistry& Registry(bool inMemory) const;

  std::string FSignature;
  TMD5Digest FSignatureDigest{};
  bool FLargeFileSupport = false;
  int64_t FMaximumFileSize = 0;
  int32_t FMaximumNumRecords = 0;

  std::unique_ptr<TRegistry> FPhysicalFileList;
  std::unique_ptr<TRegistry> FMemoryFileList;

  TCodecHooks FCodec;

  mutable std::mutex FErrorSection;
  TEngineErrorDetails FLastError;
};

}  // namespace qdb
