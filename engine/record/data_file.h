// TDataFile: the table's data file, a buffered file whose blocks are record
// slots (TRecord). The header layout is in data_header.h, the definition slots
// and the record slot layout in field_definition.h.
//
// Block size = RecordLength; block 1 lies at 512 + 768 * FieldCount. The
// header is never encrypted; the definition area is one encrypted buffer and
// each slot is encrypted by itself when the table is encrypted (the base file
// does the slots through the owner's password).
//
// Counters kept in the header image (NextFreeRecord, LastRecordID,
// LastAutoIncID, RecordCount, LastBlobSignature): every setter marks the header
// dirty; the table's flush writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/cache/buffered_file.h"
#include "engine/record/data_header.h"
#include "engine/record/field_definition.h"
#include "engine/record/record.h"

namespace qdb {

class TDataFile : public TBufferedFile {
 public:
  // Called on open of an encrypted table with the stored 16-byte `Digest`;
  // returns true when a matching password was found (the caller keeps it and
  // reports Encrypted() / Password() through the owner from then on).
  using TPasswordFinder = std::function<bool(const uint8_t* storedDigest)>;

  TDataFile(TDataEngine& engine, TBufferedFileOwner* owner);

  // What the cache is told about a data file: the ending counter
  // NextEndingRecord and IsDirty at their header offsets (data_header.h), a
  // header never enciphered; 4 MRU entries probed, capacity growth by 64,
  // the budget Cache.MaxDataBufferSize / MaxDataBufferCount at RecordLength
  // + 44 bytes a buffer, a quarter of the capacity kept for read-ahead, at
  // most MaximumNumRecords slots, 8962 for a corrupt buffer.
  static TBufferedFileParams CacheParams();

  int64_t HeaderSize() const override { return DataFileHeaderSize(FieldCount()); }
  int32_t BlockSize() const override { return RecordLength(); }

  void SetPasswordFinder(TPasswordFinder finder) { FPasswordFinder = std::move(finder); }
  // A repairing open accepts a FileSignature that is damaged, not foreign
  // (see TableFileSignatureDamaged); the header check reports and mends it.
  void SetTolerateDamagedSignature(bool tolerate) noexcept { FTolerateSignature = tolerate; }

  // ---- header --------------------------------------------------------------------
  uint8_t VersionNum() const;
  TMD5Digest FileSignature() const;
  int32_t NextFreeRecord() const;
  int32_t NextEndingRecord() const { return EndingCounter(); }
  int32_t LastRecordID() const;
  void SetLastRecordID(int32_t value);
  int32_t LastAutoIncID() const;
  void SetLastAutoIncID(int32_t value);
  int32_t RecordCount() const;
  void SetRecordCount(int32_t value);
  void IncRecordCount() { SetRecordCount(RecordCount() + 1); }
  void DecRecordCount() { SetRecordCount(RecordCount() - 1); }
  uint16_t RecordLength() const;
  uint16_t FieldCount() const;
  uint16_t BlobFieldCount() const;
  int32_t BlobBlockSize() const;
  int32_t LastBlobSignature() const;
  void SetLastBlobSignature(int32_t value);
  int32_t IndexPageSize() const;
  // LastUpdated as a date-time (days since 1899-12-30), the stored bias added back.
  double GetLastUpdated() const;
  std::string GetDescription() const;
  bool GetEncrypted() const;
  TMD5Digest Digest() const;
  int32_t LocaleID() const;
  uint16_t UserMajorVersion() const;
  uint16_t UserMinorVersion() const;
  // A copy of the 512-byte header.
  TDataHeader GetHeader() const;
  // Changes the in-memory header only and marks it dirty. `digest` null keeps
  // the stored one.
  void UpdateHeader(int32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion, int32_t lastAutoInc,
                    int32_t blobBlockSize, int32_t indexPageSize, const std::string& description,
                    const uint8_t* digest, bool encrypted);

  // ---- field definitions ----------------------------------------------------------
  // Algorithm: set the field definitions (creation, alteration, upgrade).
  //  1. Clear the definitions, set FieldCount, BlobFieldCount 0 and IsDirty.
  //  2. Copy each definition in order; a type 3 field raises BlobFieldCount and
  //     a 129th raises 9498; a stored field adds DataSize + 1 to the running
  //     size, which starts at 25 (Offset and DataSize are computed here).
  //  3. RecordLength = running size rounded up to a multiple of 8; above 65,534
  //     raise 9477. Mark the definition area changed.
  // REQUIRES: the definitions were validated (field_validation.h).
  void SetFieldDefinitions(const TFieldDefinitions& definitions);
  const TFieldDefinitions& FieldDefinitions() const noexcept { return FFieldDefinitions; }
  // Position and number are 1-based; -1 and -2 give the pseudo-fields.
  // Null when there is no such field.
  const TFieldDefinition* GetFieldDefinitionByPos(int32_t pos) const;
  const TFieldDefinition* GetFieldDefinitionByNumber(int32_t number) const;
  const TFieldDefinition* GetFieldDefinitionByName(std::string_view name) const;
  // The FieldNum of a name (pseudo-fields included), 0 when unknown.
  int32_t GetFieldNumber(std::string_view name) const;
  void UpdateFieldDefinitionByPos(int32_t pos, const TFieldDefinition& definition);
  bool DefinitionsChanged() const noexcept { return FDefinitionsChanged; }
  // For a caller that has proved the definitions in memory equal the stored
  // ones (a repair that found nothing): nothing is written for them.
  void ForgetDefinitionChanges() noexcept { FDefinitionsChanged = false; }
  // Read / write the definition area at offset 512 (decrypted / encrypted as
  // one buffer when the table is encrypted).
  void ReadFieldDefinitions();
  void WriteFieldDefinitions();

  // ---- record slots ---------------------------------------------------------------
  // Next free record number: NextFreeRecord when non-zero, else NextEndingRecord.
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t number);
  // Pin slot `number` (1 ... NextEndingRecord; the latter appends). Pair with PutRecord.
  TRecord* GetRecord(int32_t number);
  void PutRecord(TRecord* record) { PutBuffer(record); }
  // The next free record number, proved takeable: NextEndingRecord (an
  // append), or a slot of the file that holds no live record. A chain head
  // outside 1 ... NextEndingRecord, or one that names a live record (a
  // damaged header or chain), raises 8961: taking it would overwrite that
  // record. Reads the slot (one cached read).
  int32_t TakeableFreeRecordNumber();
  // Algorithm: allocate a slot.
  //  1. s = the takeable free record number (8961 for a head that names a
  //     live record or lies outside the file); get it (s = NextEndingRecord
  //     appends a zero-filled slot).
  //  2. NextFreeRecord = the slot's NextFreeNumber when its Status is 1, else 0.
  //  3. The slot's OriginalNumber = s in memory.
  // Returns the pinned slot.
  TRecord* AllocateRecord();
  // Algorithm: free a slot (delete).
  //  1. Status = 1.
  //  2. NextFreeNumber = 0 when the chain is empty, else the current
  //     NextFreeRecord; NextFreeRecord = the slot. The rest of the slot keeps
  //     its bytes. A cached-updates cursor sets the status only.
  void FreeRecord(TRecord* record, bool cachedUpdates = false);

  // ---- maintenance --------------------------------------------------------------
  // Algorithm: clear the header (empty table): UpdateStamp 0, NextFreeRecord 0,
  // NextEndingRecord 1, LastRecordID 0, LastAutoIncID 0, RecordCount 0, IsDirty;
  // the file is truncated to 512 + 768 * FieldCount bytes, the definitions stay.
  void ClearHeader();
  // Algorithm: check the header (raises 8961, or 15878 for an unknown locale).
  //  1. LocaleID is 0 or a supported locale.
  //  2. Per field i: DataSize and DataDecimals recomputed; a valid name, unique
  //     name and number, DataType valid, Length within its type's range (0 for
  //     the others), valid literals, Decimals 0 unless type 8, Offset = the
  //     running offset, FieldNum = i.
  //  3. RecordLength = running offset rounded up to a multiple of 8.
  //  4. With file size S and header size H: (S - H) a multiple of RecordLength
  //     when S > H; NextEndingRecord = (S - H) / RecordLength + 1; NextFreeRecord
  //     in 0 ... (S - H) / RecordLength.
  void CheckHeader() override;

 protected:
  std::unique_ptr<TBuffer> NewBuffer() override;
  // Read-ahead of a cursor's scan: the cursor proposes (in index order the
  // run of consecutive slots its current index page names next; in physical
  // order the whole read-ahead reserve, since the scan tests every slot).
  // Capped by the slots left in the direction of travel.
  int32_t ProposeReadAheadCount(TReadAheadHint* cursor, int32_t definitionPos, int32_t direction,
                                int32_t number) override;
  // A scan out of slot order (index order) that reads a record alone reads
  // the records of its 4 KB group along with it, when the cache holds at
  // least half the file: the scan comes back for them before they leave the
  // cache, and one read replaces many. With a cache much smaller than the
  // file most of them would leave first: the record alone.
  int32_t ProposeReadGroup(TReadAheadHint* cursor, int32_t number, bool wantReadAhead) override;
  void BeforeHeaderWrite() override;
  void InitializeNewHeader() override;
  // Algorithm: open the data file (after the header was read).
  //  1. VersionNum != 6: below 7 raises 12035, otherwise 12036.
  //  2. FileSignature must be the digest of the engine signature or of
  //     "QDB_SIG", else 12036 (a repairing open also accepts a damaged one).
  //  3. FieldCount > 1024 raises 8961.
  //  4. Encrypted: the password finder must accept Digest, else 10498.
  //  5. Read the definition area (stored fields only; DataSize and DataDecimals
  //     recomputed).
  void AfterOpen() override;

 private:
  void SetHeaderInt32(size_t offset, int32_t value);

  TFieldDefinitions FFieldDefinitions;
  bool FDefinitionsChanged = false;
  TPasswordFinder FPasswordFinder;
  bool FTolerateSignature = false;
};

// The file signatures of a table file: the digest of the engine signature or
// of "QDB_SIG".
bool IsTableFileSignature(const TDataEngine& engine, const TMD5Digest& signature);
// The table file signature that `signature` is nearest to (most equal bytes).
TMD5Digest NearestTableFileSignature(const TDataEngine& engine, const TMD5Digest& signature);
// A signature that is not a table file signature but differs from the
// nearest one in at most 4 of its 16 bytes: a damaged table file, not a
// foreign file.
bool TableFileSignatureDamaged(const TDataEngine& engine, const TMD5Digest& signature);

}  // namespace qdb
