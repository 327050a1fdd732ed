// TDataTable: one open table (data file, index file, blob file) with the
// record-level operations the cursors call. This is the starting point of the
// shared table object: it owns the files, the table password and the
// operations that keep the files consistent with each other; locking between
// sessions and processes and the cursors themselves come on top of it.
//
// Files: <path>.dat, <path>.idx and, when the table has blob fields,
// <path>.blb (extensions from the engine settings).
//
// Operations run one at a time (one session uses a table object at a time).
// A shared (not exclusive) table runs change detection at the start of every
// operation and writes its changes at the end of every write; an exclusive
// table keeps its changes cached until Flush(true) or Close().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/blob/blob_file.h"
#include "engine/blob/blob_table.h"
#include "engine/cache/buffered_file.h"
#include "engine/record/data_file.h"
#include "engine/codec/data_password.h"
#include "engine/lock/directory_transaction.h"
#include "engine/record/field_definition.h"
#include "engine/index/index_file.h"
#include "engine/base/md5_digest.h"
#include "engine/lock/record_locks.h"
#include "engine/lock/table_locks.h"

namespace qdb {

class TCursorBlobs;

// What creating a table takes.
struct TTableCreateParams {
  TFieldDefinitions Fields;
  int32_t LocaleID = 0;
  int32_t IndexPageSize = 4096;  // 1024 ... 16384, rounded up to a multiple of 8
  int32_t BlobBlockSize = 512;   // 64 ... 65536, rounded up to a multiple of 8
  std::string Description;
  bool Encrypted = false;
  std::string Password;  // required when Encrypted: 1 to 128 characters after trimming
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoIncValue = 0;
  bool Overwrite = false;
  // Indexes: the primary index (none: the automatic one on "RecordID"), the
  // secondary indexes in slot order, the fields of "Sys Text" and its
  // parameters (none: the default stop words and character sets).
  std::optional<TIndexDefinition> PrimaryIndex;
  std::vector<TIndexDefinition> SecondaryIndexes;
  std::vector<uint16_t> TextIndexFields;
  std::optional<TTextIndexParameters> TextIndexParameters;
};

// Options of an insert (the cursor's append flags).
struct TInsertOptions {
  bool KeepOriginalNumber = false;  // a table copy keeps the source slot number
  bool KeepAutoIncValues = false;   // the caller supplies autoinc values
  bool SuppressRecordIDs = false;   // the caller supplies "RecordID"
  bool SkipKeyChecks = false;       // no duplicate check of unique indexes
  bool ComputeHash = true;          // store the record hash (else the image keeps the hash it holds)
  bool CachedUpdates = false;       // written by a cached-updates cursor: Status 3
  bool SkipIndexKeys = false;       // a bulk load that builds the indexes afterwards
};

class TDataTable : public TBufferedFileOwner, public TBlobTable, public TIndexTextSource, public TTransactionTable {
 public:
  // `path` is the directory and table name without extension. An in-memory
  // table keeps its three files in the engine's memory file registry.
  TDataTable(TDataEngine& engine, std::string path, bool inMemory = false);
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // Algorithm: create a table.
  //  1. Validate: locale (15878), fields (field_validation.h), index page size
  //     (9487) and blob block size (9498) after rounding up to a multiple of
  //     8, the password of an encrypted table (10015).
  //  2. An existing data file raises 13060 unless Overwrite is set.
  //  3. Create the data file: header (VersionNum 6, signature, sizes, locale,
  //     description, user versions, last autoinc value, Encrypted and Digest),
  //     the field definitions; write both.
  //  4. Create the index file (automatic primary index, "Sys Text") through
  //     the index file factory, and the blob file when there are blob fields.
  //  5. Close the files. Any failure closes and deletes each file created.
  void Create(const TTableCreateParams& params);

  // Algorithm: open a table.
  //  0. A disk table whose rewrite was interrupted has it finished or undone
  //     (table_swap.h); a live rewrite elsewhere raises 11013.
  //  1. Open the data file (version 12035 / 12036, signature 12036, field
  //     count 8961). An encrypted table tries each of `passwords` against the
  //     stored digest; none matching raises 10498.
  //  2. When `checkHeaders`, run the data file's header check. Without them
  //     (verify, repair) a damaged file signature is accepted, and a blob
  //     file with any header or none (BlobFileMissing) as well.
  //  3. Open the index file and, when the table has blob fields, the blob
  //     file; check their headers when asked.
  //     An index file that is missing or too short for its header and
  //     definitions (11010, 9217) is re-created empty and IndexFileMissing()
  //     reports it until RebuildPrimaryIndex() ran; a failing read of a
  //     whole file is raised. Without `recreateMissingIndex` (the open of
  //     verify and repair) nothing is re-created: the table opens with the
  //     index file closed and IndexFileMissing() set, and the file stays as
  //     it was.
  //  4. On any failure the files opened so far are closed again.
  void Open(const std::vector<std::string>& passwords, bool exclusive = false, bool readOnly = false,
            bool checkHeaders = true, bool recreateMissingIndex = true);
  // Flush (forced when exclusive and writable), release every record lock,
  // semaphore and table lock still held, then close blob, index and data
  // file in that order.
  void Close();
  bool IsOpen() const noexcept { return FDataFile.IsOpen(); }

  // ---- record operations ---------------------------------------------------------
  // Algorithm: initialise a new record image (zero-filled, then the Default of
  // every field through the put rules; keywords use the current local time).
  void InitRecord(uint8_t* record) const;

  // Algorithm: insert a record. `record` is the caller's image (RecordLength
  // bytes); open blobs of `blobs` referenced from it are written.
  //  1. Change detection; the slot is the next free record number.
  //  2. Scratch image: OriginalNumber 0 (unless kept); NULL autoinc fields get
  //     the increment of LastAutoIncID (9479 when LastAutoIncID is already
  //     2,147,483,647: values are never repeated); validity checks
  //     (9732 / 9730 / 9731); RecordID = increment of LastRecordID (9479 at
  //     2,147,483,647); the record hash (unless ComputeHash is off).
  //  3. Unique checks (9729 before any change), then the record's keys in
  //     every index and its words in the text index.
  //  4. Allocate the slot; the new record takes over the old slot's blob
  //     references; open blobs are written back (new signatures, chains reused
  //     and extended), other blob fields keep the old, empty chains.
  //  5. Copy the scratch into the slot (Status 0, or 3 with CachedUpdates), RecordCount + 1,
  //     LastAutoIncID and LastRecordID raised to the record's values.
  //  6. The caller's image receives the written image with its slot number in
  //     OriginalNumber; flush (shared table). Returns the slot.
  int32_t InsertRecord(uint8_t* record, TCursorBlobs* blobs = nullptr, const TInsertOptions& options = {});
  // Step 4's blob upkeep for a record going into slot `slot`: the record
  // takes over the chains of `previous` (the slot's stored image, null for a
  // fresh slot, which owns none) when that slot is not live, its open
  // values are written back into them, and a blob field nobody opened keeps
  // the old, empty chain. REQUIRES: the table has blob fields.
  static void TakeOverSlotBlobs(const TFieldDefinitions& fields, uint8_t* record, const uint8_t* previous,
                                int32_t slot, TCursorBlobs* blobs);

  // Read slot `slot` into `record` (RecordLength bytes, hash included).
  // Returns the slot's Status; an active slot's image carries its slot number
  // in OriginalNumber unless `keepOriginalNumber` (cached-updates mode). A
  // slot outside 1 ... slots raises 8962. `readAhead` 1 (forward) or 2
  // (backward) reads the following slots of a scan in the same OS read.
  // `cursor` proposes how many slots to read ahead.
  uint8_t ReadRecord(int32_t slot, uint8_t* record, bool keepOriginalNumber = false, int readAhead = 0,
                     TReadAheadHint* cursor = nullptr);

  // Algorithm: modify the record in `slot`.
  //  1. Change detection. The slot must be active, and when `lastHash` is
  //     given its stored hash must equal it, else 8708.
  //  2. Scratch image from `record`: the stored RecordID is kept, validity
  //     checks, blob fields not open in `blobs` keep the stored references,
  //     the record hash.
  //  3. Unique checks of the changed keys, then the changed keys and words.
  //  4. Changed blobs written back; unchanged blobs keep references and
  //     signatures.
  //  5. The slot takes the image; LastRecordID and LastAutoIncID raised to the
  //     record's values; `record` receives the written image; flush.
  //  With `cachedUpdates` the slot gets Status 3 and the hash is not
  //  recomputed (the image keeps the hash it holds).
  void ModifyRecord(int32_t slot, uint8_t* record, const uint8_t* lastHash = nullptr, TCursorBlobs* blobs = nullptr,
                    bool skipKeyChecks = false, bool cachedUpdates = false);

  // Algorithm: delete the record in `slot`.
  //  1. Change detection. The slot must be active, and when `expectedHash` is
  //     given its stored hash must equal it, else 8708.
  //  2. Remove its keys and words; RecordCount - 1.
  //  3. Put the slot on the free chain (Status 1; with `cachedUpdates` only
  //     the Status is set, the chain stays as it is); flush.
  //  4. Then truncate every blob to empty: first block kept, TotalLength 0, a
  //     new signature, which the deleted slot keeps with its reference;
  //     flush. (In this order a failure part-way never leaves a live record
  //     with a truncated value.)
  void DeleteRecord(int32_t slot, const uint8_t* expectedHash = nullptr, bool cachedUpdates = false);

  // Table flush: for each open file write its dirty blocks, its header when
  // blocks were written or when it changed, and the definition area when it
  // changed; a table that changed nothing writes nothing, so closing it
  // leaves every file byte-identical. An exclusive table writes only when
  // `force`; otherwise only its data header stamp advances in memory. Inside
  // a transaction only the stamp advances (the commit writes). A forced flush
  // that wrote asks the OS to write each file to disk, and so does every
  // flush that wrote while the session's ForceBufferFlush is set.
  void Flush(bool force = false);
  // Ask the OS to write the open files to disk.
  void FlushOS();
  // The session's ForceBufferFlush, read at every flush (null: off). The
  // directory that opens the table sets it.
  void SetForceBufferFlush(const bool* flag) noexcept { FForceBufferFlush = flag; }
  bool ForceBufferFlush() const noexcept { return FForceBufferFlush != nullptr && *FForceBufferFlush; }
  // The header checks of the three files (open without checks, then this
  // under the table read lock).
  void CheckHeaders();
  // Drop every cached block and read the three headers again: a shared
  // open's first read, made without a lock, may have met another program's
  // write half done (called under the table read lock).
  void ReadHeadersAgain();

  // ---- missing blob file --------------------------------------------------------------
  // An open that skipped the header checks found the blob file missing or
  // shorter than its header; the table is open without it.
  bool BlobFileMissing() const noexcept { return FBlobFileMissing; }
  // A repair makes the blob file again, empty (header only), and opens it.
  void RecreateBlobFile();

  // ---- missing index file -----------------------------------------------------------
  // The index file was missing or shorter than its header and definitions:
  // re-created empty by a normal open (until RebuildPrimaryIndex() ran), or
  // not opened at all by a maintenance open (IndexFile().IsOpen() false).
  bool IndexFileMissing() const noexcept { return FIndexFileMissing; }
  // Algorithm: rebuild the primary index of a re-created index file.
  //  1. Under the table write lock: RecordCount 0; every active slot, in
  //     physical order with read-ahead, counts and inserts its primary key.
  //  2. Flush with forced headers. Secondary indexes are not rebuilt (the
  //     re-created file has none until a repair).
  void RebuildPrimaryIndex();
  // For a caller that knows the table had no index file to lose (an older
  // table upgraded without one): makes the empty index file a normal open
  // would make (the automatic primary index, "Sys Text") and opens it.
  void RecreateIndexFile();

  // ---- locks ---------------------------------------------------------------------------
  // A table opened shared gets its lock-file entry and the session's lock
  // settings from the directory. Tables opened exclusively or read-only take
  // no locks: every lock request below then succeeds without locking.
  void AttachLocks(const TSessionLockSettings& settings, TDataTableLocks* tableLocks);
  bool LocksActive() const noexcept { return FTableLocks != nullptr && !FExclusive && !FReadOnly; }
  TDataTableLocks* TableLocks() const noexcept { return LocksActive() ? FTableLocks : nullptr; }
  // Record, table and semaphore locks (record_locks.h); the lock forms
  // return whether the table had changed.
  bool LockRecord(int32_t slot);
  void UnlockRecord(int32_t slot);
  void UnlockAllRecords(bool transactionOnly);
  bool RecordIsLocked(int32_t slot) const;
  bool LockTable();
  void UnlockTable();
  bool TableIsLocked() const noexcept;
  bool LockSemaphore(int32_t k);
  bool UnlockSemaphore(int32_t k);
  TRecordLockState* RecordLockState() noexcept { return FRecordLockState.get(); }

  // ---- TTransactionTable -------------------------------------------------------------
  TDataTableLocks* TransactionTableLocks() override { return TableLocks(); }
  TRecordLockState* TransactionRecordLocks() override { return FRecordLockState.get(); }
  void BeginTransaction() override;
  void CommitTransaction(bool forceOsFlush) override;
  void RollbackTransaction() override;
  void EndTransaction() override;

  // ---- access for cursors, blobs and maintenance ---------------------------------
  TDataEngine& Engine() const noexcept override { return *FEngine; }
  const std::string& Path() const noexcept { return FPath; }
  bool InMemory() const noexcept { return FInMemory; }
  TDataFile& DataFile() noexcept override { return FDataFile; }
  TBlobFile& BlobFile() noexcept override { return FBlobFile; }
  TIndexFile& IndexFile() noexcept { return FIndexFile; }
  bool HasBlobFile() const noexcept { return FBlobFile.IsOpen(); }
  const TFieldDefinitions& FieldDefinitions() const noexcept override { return FDataFile.FieldDefinitions(); }
  int32_t RecordLength() const { return FDataFile.RecordLength(); }
  const TDataPassword& TablePassword() const noexcept { return FPassword; }
  // Change detection outside a write: when another writer changed the data
  // file header, drop every cached block and re-read the blob header.
  // Returns whether the table had changed.
  bool DetectChanges();
  // ---- TBlobTable ----------------------------------------------------------------
  int32_t NextBlobSignature() override;
  bool IsTextIndexedField(int32_t fieldNum) const override;
  // A TOperationScope (read) for the blob read.
  std::unique_ptr<TBlobReadScope> BeginBlobRead() override;

  // ---- TIndexTextSource: memo texts for the text index --------------------------
  // The new text comes from the blob buffer the post writes (the image holds
  // its handle), the old text from the blob file; a NULL memo has no text.
  std::string GetMemoText(TReadAheadHint* cursor, const TFieldDefinition& field, const uint8_t* record,
                          bool oldText) override;
  bool MemoChanged(TReadAheadHint* cursor, const TFieldDefinition& field, const uint8_t* oldRecord,
                   const uint8_t* newRecord) override;

  // One table operation: the table read lock (or, for a write, the write
  // lock) for its duration, taken by the outermost operation; a lock newly
  // taken runs change detection, and Changed() reports what it found. Tables
  // without locks (exclusive, read-only, a directory without locking) run
  // change detection alone; inside a transaction the read lock is not taken
  // and a write only runs change detection. Redetect() runs change detection
  // again (a stale record found mid-operation) and returns whether the table
  // had changed. REQUIRES: a write scope is not nested in a read scope.
  //
  // A read operation of a session without StrictChangeDetection (the
  // default) on a shared table takes nothing up front: the read lock and the
  // change detection come with the first block the operation has to read
  // from disk (ReadLockForChangeDetection), and the lock is then held to the
  // end of the operation. Blocks found in the cache are used as they are, so
  // the reader sees another writer's change only from its next cache miss
  // on. When that detection finds the table changed, every cached block is
  // dropped and ChangeCount() moves: the operation must start again (the
  // cursors do so; blocks still pinned stay valid, detached, until unpinned).
  class TOperationScope {
   public:
    explicit TOperationScope(TDataTable& table, bool write = false);
    ~TOperationScope();
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;
    bool Changed() const noexcept { return FChanged; }
    bool Redetect();

   private:
    friend class TDataTable;
    // The deferred read lock and change detection of a lazy read operation.
    bool DetectNow();

    TDataTable& FTable;
    bool FChanged = false;
    bool FReadLocked = false;
    bool FWriteLocked = false;
    bool FOuter = false;
  };
  // How many times change detection found the table changed and dropped
  // its cached blocks (an operation that sees it move starts again).
  uint64_t ChangeCount() const noexcept { return FChangeCount; }
  // The name that errors and maintenance lines give (by default the file
  // name): a fresh table written under a temporary name to become another
  // table, as an upgrade's is, carries the name of that table.
  void NameAs(std::string tableName) { FTableName = std::move(tableName); }

  // ---- TBufferedFileOwner -----------------------------------------------------------
  std::string TableName() const override { return FTableName; }
  bool IsExclusive() const override { return FExclusive; }
  bool IsReadOnly() const override { return FReadOnly; }
  bool InTransaction() const override { return FInTransaction && !FCommitting; }
  bool HasWrittenInTransaction() const override { return FWrittenInTransaction; }
  void SetWrittenTo() override { FWrittenTo = true; }
  bool Encrypted() const override { return FEncrypted; }
  const TDataPassword* Password() const override { return FEncrypted ? &FPassword : nullptr; }
  bool StrictChangeDetection() const override { return FLockSettings && FLockSettings->StrictChangeDetection; }
  // Inside a read operation that deferred its change detection: the read
  // lock (held to the end of the operation) and the detection now. Inside
  // any other operation: nothing to do. Outside one: the table read lock for
  // the change detection, released at once.
  bool ReadLockForChangeDetection(TReadAheadHint* cursor) override;

 private:
  void CheckWritable() const;
  // The writing part of Flush; DropUnwrittenChanges empties the caches and
  // reads the headers again after a failed write of a shared table.
  void WriteCachedChanges(bool force);
  void DropUnwrittenChanges() noexcept;
  void CloseFiles() noexcept;
  void OpenIndexFile(const TFileOptions& options, bool recreateMissing);
  void CreateEmptyIndexFile(const TFileOptions& options);
  void ReleaseLocks() noexcept;
  std::string FileName(const std::string& extension) const { return FPath + extension; }
  void AssignIdentifiers(uint8_t* scratch, const TInsertOptions& options);
  // Change detection proper: re-read the data header and, when its stamp
  // moved, drop every cached block and re-read the other headers.
  bool DropCachesIfChanged();
  void RaiseIdentifiers(const uint8_t* record);

  TDataEngine* FEngine;
  std::string FPath;
  std::string FTableName;
  bool FInMemory = false;
  TDataPassword FPassword;
  bool FEncrypted = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FWrittenTo = false;
  int FOperationDepth = 0;
  TOperationScope* FOuterScope = nullptr;  // the running operation
  bool FDetectOnMiss = false;              // its detection waits for a cache miss
  uint64_t FChangeCount = 0;
  // One budget for the three caches while the table is open exclusively.
  TCacheShare FCacheShare;
  TDataFile FDataFile;
  TBlobFile FBlobFile;
  TIndexFile FIndexFile;
  TCursorBlobs* FPostBlobs = nullptr;  // blobs of the running insert or update
  bool FIndexFileMissing = false;
  bool FBlobFileMissing = false;
  const TSessionLockSettings* FLockSettings = nullptr;
  TDataTableLocks* FTableLocks = nullptr;  // owned by the directory's lock file object
  std::unique_ptr<TRecordLockState> FRecordLockState;
  const bool* FForceBufferFlush = nullptr;
  uint64_t FOSFlushes = 0;  // FlushOS calls (a commit asks the OS once)
  bool FInTransaction = false;
  bool FCommitting = false;
  bool FWrittenInTransaction = false;
};

}  // namespace qdb
