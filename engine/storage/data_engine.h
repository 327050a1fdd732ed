// TDataEngine: the engine object. One per process in the programs
// (the engine component creates it), but not a hidden singleton: files and tables receive a
// `TDataEngine&`, and tests may create several independent engines.
//
// It holds
//  * the engine settings (signature, file extensions, buffer budgets, size
//    limits, lock offsets and lock timing of the table locks);
//  * the two registries of open base files (physical and in-memory), each a
//    vector sorted by file name, names compared case-insensitively after
//    trimming leading and trailing characters below code 33, each guarded by
//    its own mutex;
//  * the file services: they return 0 or a handle number (>0) on success and
//    the NEGATED engine error code on failure, and never raise. Callers raise
//    the code with the file's name through RaiseError (TEngineFile does that);
//  * the copy services (compressed copy stream). These RAISE
//    EQdbEngineError (they are used inside engine operations that raise anyway);
//  * the crypto and compression hooks, with the built-in Blowfish and zlib
//    defaults;
//  * RaiseError / ConvertExceptionToCode and the last-error record.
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

#include "engine/access/engine_error.h"
#include "engine/storage/md5_digest.h"

namespace qdb {

class TBaseFile;

// ---- hooks ------------------------------------------------------------------
// Each hook receives the client-data pointer given to its Set...Callback.
// Crypto init: builds the cipher state for `keyLength` key bytes into `state`
// (resized by the hook). The built-in state is 4184 bytes.
using TCryptoInitCallback = void (*)(void* clientData, const uint8_t* key, int32_t keyLength,
                                     std::vector<uint8_t>& state);
// Encrypt / decrypt one 8-byte block in place, updating the chaining value in
// `state`.
using TCryptoBlockCallback = void (*)(void* clientData, uint8_t* state, uint8_t* block8);
// Reset the chaining value of `state` from its initialisation vector.
using TCryptoResetCallback = void (*)(void* clientData, uint8_t* state);
// Compress `inputLength` bytes at `level` 0..9 / decompress: fill `output`
// (resized by the hook) and return true; false (or an exception) is a failure
// and becomes 15001 / 15002.
using TCompressCallback = bool (*)(void* clientData, const uint8_t* input, int32_t inputLength, int32_t level,
                                   std::vector<uint8_t>& output);
using TDecompressCallback = bool (*)(void* clientData, const uint8_t* input, int32_t inputLength,
                                     std::vector<uint8_t>& output);
// Copy progress: (client data, source file name, percent 0..100).
using TCopyProgressCallback = void (*)(void* clientData, const std::string& sourceName, int32_t percent);

class TEngineFile;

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

  std::string FDataExtension = ".dat", FIndexExtension = ".idx", FBlobExtension = ".blb";
  std::string FDataBackupExtension = ".dbk", FIndexBackupExtension = ".ibk", FBlobBackupExtension = ".bbk";
  std::string FDataUpgradeExtension = ".dup", FIndexUpgradeExtension = ".iup", FBlobUpgradeExtension = ".bup";
  std::string FDataTempExtension = ".dat", FIndexTempExtension = ".idx", FBlobTempExtension = ".blb";

  // Cache budgets per table (see the buffered-file parameters).
  int32_t FMaxDataBufferSize = 32768, FMaxDataBufferCount = 8192;
  int32_t FMaxIndexBufferSize = 65536, FMaxIndexBufferCount = 8192;
  int32_t FMaxBlobBufferSize = 32768, FMaxBlobBufferCount = 8192;

  // Lock file and lock timing (defaults).
  std::string FLockFileName = "qdb.lck";
  int32_t FTableReadLockWaitTime = 3, FTableReadLockRetryCount = 32768;
  int32_t FTableWriteLockWaitTime = 3, FTableWriteLockRetryCount = 32768;
  int32_t FTableTransLockWaitTime = 3, FTableTransLockRetryCount = 32768;

  // FLargeFileSupport chooses the size limits and the lock offsets; set it
  // through SetLargeFileSupport, which recomputes all of them.
  bool LargeFileSupport() const noexcept { return FLargeFileSupport; }
  void SetLargeFileSupport(bool large);
  int64_t MaximumFileSize() const noexcept { return FMaximumFileSize; }      // 4e9 / 128e9
  int32_t MaximumNumRecords() const noexcept { return FMaximumNumRecords; }  // 2e8 / 1e9
  // Override the two size limits only (tests and tools; the lock offsets keep
  // the values SetLargeFileSupport gave them).
  void SetSizeLimits(int64_t maximumFileSize, int32_t maximumNumRecords) {
    FMaximumFileSize = maximumFileSize;
    FMaximumNumRecords = maximumNumRecords;
  }

  // Lock-offset constants (unsigned 64-bit).
  uint64_t FFileLockByte = 0, FFileLockRange = 0, FTransLockByte = 0, FTransLockRange = 0;
  uint64_t FReadLockByte = 0, FReadLockRange = 0, FWriteLockByte = 0, FWriteLockRange = 0;
  uint64_t FTransWriteLockByte = 0, FTransWriteLockRange = 0;
  uint64_t FRecordLockByte = 0, FRecordLockRange = 0, FSemaphoreLockByte = 0, FSemaphoreLockRange = 0;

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
  int32_t DeleteFile(const std::string& name, bool inMemory);
  bool FileExists(const std::string& name, bool inMemory, bool hidden = false);
  // Names matching `mask` ("dir/*.dat"; '*' and '?' wildcards, case-insensitive)
  // in directory listing order (physical) or registry order (memory). The names
  // are appended to `list`, with or without extension and directory.
  int32_t GetFileNames(bool inMemory, const std::string& mask, std::vector<std::string>& list,
                       bool withExtension, bool withPath);
  // Temporary name: directory + first 5 characters of |thread id| + counter + extension.
  std::string GetTemporaryFileName(const std::string& directory, const std::string& extension, bool hidden,
                                   bool inMemory);

  // ---- copy services (raise EQdbEngineError) --------------------------------
  // Copy to file: create `targetName` and write `source` (read from its start)
  // into it; compressionLevel 1..9 writes the compressed copy stream, 0 a plain
  // copy. Returns the bytes written.
  int64_t CopyToFile(TEngineFile& source, int32_t progressStep, TCopyProgressCallback progress,
                     void* clientData, int32_t compressionLevel, const std::string& targetName,
                     bool targetInMemory = false);
  // Copy to handle: the same, written at `target`'s current position.
  int64_t CopyToHandle(TEngineFile& source, int32_t progressStep, TCopyProgressCallback progress,
                       void* clientData, int32_t compressionLevel, TEngineFile& target);
  // Copy from file: open `sourceName` exclusively and decode it (marker +
  // level + chunks, or plain) into `target`, which is rewritten from position 0
  // and truncated at the end of the copied bytes. Returns the bytes written.
  int64_t CopyFromFile(const std::string& sourceName, bool sourceInMemory, int32_t progressStep,
                       TCopyProgressCallback progress, void* clientData, TEngineFile& target);
  // Copy from handle: decode `count` stream bytes from `source`'s current
  // position into `target` (rewritten from 0 and truncated). Skip from handle:
  // move `source` past `count` bytes.
  int64_t CopyFromHandle(TEngineFile& source, int64_t count, int32_t progressStep,
                         TCopyProgressCallback progress, void* clientData, TEngineFile& target);
  void SkipFromHandle(TEngineFile& source, int64_t count);

  // ---- crypto and compression hooks --------------------
  void SetCryptoInitCallback(TCryptoInitCallback fn, void* clientData);
  void SetEncryptBlockCallback(TCryptoBlockCallback fn, void* clientData);
  void SetDecryptBlockCallback(TCryptoBlockCallback fn, void* clientData);
  void SetCryptoResetCallback(TCryptoResetCallback fn, void* clientData);
  void SetCompressCallback(TCompressCallback fn, void* clientData);
  void SetDecompressCallback(TDecompressCallback fn, void* clientData);

  void CryptoInit(const uint8_t* key, int32_t keyLength, std::vector<uint8_t>& state) const;
  void EncryptBlock(uint8_t* state, uint8_t* block8) const;
  void DecryptBlock(uint8_t* state, uint8_t* block8) const;
  void CryptoReset(uint8_t* state) const;
  // CBC over whole 8-byte blocks, remainder in the clear, reset before and
  // after (also when a hook throws).
  void Encrypt(uint8_t* state, uint8_t* buffer, int64_t length) const;
  void Decrypt(uint8_t* state, uint8_t* buffer, int64_t length) const;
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

  TCryptoInitCallback FCryptoInit = nullptr;
  void* FCryptoInitData = nullptr;
  TCryptoBlockCallback FEncryptBlock = nullptr;
  void* FEncryptBlockData = nullptr;
  TCryptoBlockCallback FDecryptBlock = nullptr;
  void* FDecryptBlockData = nullptr;
  TCryptoResetCallback FCryptoReset = nullptr;
  void* FCryptoResetData = nullptr;
  TCompressCallback FCompress = nullptr;
  void* FCompressData = nullptr;
  TDecompressCallback FDecompress = nullptr;
  void* FDecompressData = nullptr;

  mutable std::mutex FErrorSection;
  TEngineErrorDetails FLastError;
};

}  // namespace qdb
