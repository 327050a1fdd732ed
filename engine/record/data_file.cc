#include "engine/record/data_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"
#include "engine/record/field_literals.h"
#include "engine/record/field_validation.h"
#include "engine/record/field_values.h"
#include "engine/base/locale_collation.h"

namespace qdb {

TBufferedFileParams TDataFile::CacheParams() {
  return {.EndingCounterOffset = kDataHdrNextEndingRecordOffset,
          .HeaderDirtyOffset = kDataHdrIsDirtyOffset,
          .EncryptHeader = false,
          .ProbeCount = 4,
          .GrowthStep = 64,
          .BudgetSize = &TCacheBudgets::MaxDataBufferSize,
          .BudgetCount = &TCacheBudgets::MaxDataBufferCount,
          .BufferOverhead = 44,
          .ReadAheadDivisor = 4,
          .BlocksAreRecords = true,
          .CorruptError = QDB_FILECORRUPT};
}

TDataFile::TDataFile(TDataEngine& engine, TBufferedFileOwner* owner) : TBufferedFile(engine, owner, CacheParams()) {}

// ---- header -----------------------------------------------------------------------

void TDataFile::SetHeaderInt32(size_t offset, int32_t value) {
  PutInt32LE(FHeader + offset, value);
  SetHeaderDirty(true);
}

uint8_t TDataFile::VersionNum() const { return GetUInt8(FHeader + kDataHdrVersionNumOffset); }

TMD5Digest TDataFile::FileSignature() const {
  TMD5Digest d;
  std::memcpy(d.data(), FHeader + kDataHdrFileSignatureOffset, d.size());
  return d;
}

int32_t TDataFile::NextFreeRecord() const { return GetInt32LE(FHeader + kDataHdrNextFreeRecordOffset); }
int32_t TDataFile::LastRecordID() const { return GetInt32LE(FHeader + kDataHdrLastRecordIDOffset); }
void TDataFile::SetLastRecordID(int32_t v) { SetHeaderInt32(kDataHdrLastRecordIDOffset, v); }
int32_t TDataFile::LastAutoIncID() const { return GetInt32LE(FHeader + kDataHdrLastAutoIncIDOffset); }
void TDataFile::SetLastAutoIncID(int32_t v) { SetHeaderInt32(kDataHdrLastAutoIncIDOffset, v); }
int32_t TDataFile::RecordCount() const { return GetInt32LE(FHeader + kDataHdrRecordCountOffset); }
void TDataFile::SetRecordCount(int32_t v) { SetHeaderInt32(kDataHdrRecordCountOffset, v); }
uint16_t TDataFile::RecordLength() const { return GetUInt16LE(FHeader + kDataHdrRecordLengthOffset); }
uint16_t TDataFile::FieldCount() const { return GetUInt16LE(FHeader + kDataHdrFieldCountOffset); }
uint16_t TDataFile::BlobFieldCount() const { return GetUInt16LE(FHeader + kDataHdrBlobFieldCountOffset); }
int32_t TDataFile::BlobBlockSize() const { return GetInt32LE(FHeader + kDataHdrBlobBlockSizeOffset); }
int32_t TDataFile::LastBlobSignature() const { return GetInt32LE(FHeader + kDataHdrLastBlobSignatureOffset); }
void TDataFile::SetLastBlobSignature(int32_t v) { SetHeaderInt32(kDataHdrLastBlobSignatureOffset, v); }
int32_t TDataFile::IndexPageSize() const { return GetInt32LE(FHeader + kDataHdrIndexPageSizeOffset); }
// A date-time of 45000.0 is stored as -648594.0, and adding the bias turns it back into 45000.0.
double TDataFile::GetLastUpdated() const {
  return GetDoubleLE(FHeader + kDataHdrLastUpdatedOffset) + kLastUpdatedBias;
}
std::string TDataFile::GetDescription() const { return GetCountedText(FHeader + kDataHdrDescriptionOffset, 100); }
bool TDataFile::GetEncrypted() const { return GetBool(FHeader + kDataHdrEncryptedOffset); }
TMD5Digest TDataFile::Digest() const {
  TMD5Digest d;
  std::memcpy(d.data(), FHeader + kDataHdrDigestOffset, d.size());
  return d;
}
int32_t TDataFile::LocaleID() const { return GetInt32LE(FHeader + kDataHdrLocaleIDOffset); }
uint16_t TDataFile::UserMajorVersion() const { return GetUInt16LE(FHeader + kDataHdrUserMajorVersionOffset); }
uint16_t TDataFile::UserMinorVersion() const { return GetUInt16LE(FHeader + kDataHdrUserMinorVersionOffset); }

// LastUpdated in the returned copy is the stored number, without the bias that GetLastUpdated
// adds.
TDataHeader TDataFile::GetHeader() const { return DecodeDataHeader(FHeader); }

// Leaves the free chain, RecordCount, RecordLength and the field counts alone. The encrypted flag
// is just recorded here; no definitions or slots are converted to match it.
void TDataFile::UpdateHeader(int32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion,
                             int32_t lastAutoInc, int32_t blobBlockSize, int32_t indexPageSize,
                             const std::string& description, const uint8_t* digest, bool encrypted) {
  PutInt32LE(FHeader + kDataHdrLocaleIDOffset, localeID);
  PutUInt16LE(FHeader + kDataHdrUserMajorVersionOffset, userMajorVersion);
  PutUInt16LE(FHeader + kDataHdrUserMinorVersionOffset, userMinorVersion);
  PutInt32LE(FHeader + kDataHdrLastAutoIncIDOffset, lastAutoInc);
  PutInt32LE(FHeader + kDataHdrBlobBlockSizeOffset, blobBlockSize);
  PutInt32LE(FHeader + kDataHdrIndexPageSizeOffset, indexPageSize);
  PutCountedText(FHeader + kDataHdrDescriptionOffset, 100, description);
  if (digest != nullptr) std::memcpy(FHeader + kDataHdrDigestOffset, digest, 16);
  PutBool(FHeader + kDataHdrEncryptedOffset, encrypted);
  SetHeaderDirty(true);
}

void TDataFile::InitializeNewHeader() {
  // Clearing first leaves the counters zero and the free chain empty. RecordLength and FieldCount
  // also stay zero until SetFieldDefinitions fills them in.
  std::memset(FHeader, 0, sizeof FHeader);
  PutUInt8(FHeader + kDataHdrVersionNumOffset, kDataFileVersion);
  std::memcpy(FHeader + kDataHdrFileSignatureOffset, Engine().SignatureDigest().data(), 16);
  // Slots are numbered from 1, so an ending counter of 1 means that the file holds no slots yet.
  SetEndingCounter(1);
  FFieldDefinitions.clear();
  FDefinitionsChanged = false;
}

// Puts the current local time into the image as part of the header write, with the bias subtracted
// so that GetLastUpdated can add it back.
void TDataFile::BeforeHeaderWrite() {
  PutDoubleLE(FHeader + kDataHdrLastUpdatedOffset, ToDateTime(CurrentLocalDateTime()) - kLastUpdatedBias);
}

bool IsTableFileSignature(const TDataEngine& engine, const TMD5Digest& signature) {
  return signature == engine.SignatureDigest() || signature == MD5Digest(std::string("QDB_SIG"));
}

namespace {
// Counts the positions that agree, so a few altered bytes lower the score instead of ruling out
// the match.
int EqualBytes(const TMD5Digest& a, const TMD5Digest& b) {
  int equal = 0;
  for (size_t i = 0; i < a.size(); ++i) equal += a[i] == b[i] ? 1 : 0;
  return equal;
}
}  // namespace

// The comparison is strict, so a tie goes to the engine's own signature.
TMD5Digest NearestTableFileSignature(const TDataEngine& engine, const TMD5Digest& signature) {
  const TMD5Digest generic = MD5Digest(std::string("QDB_SIG"));
  return EqualBytes(signature, generic) > EqualBytes(signature, engine.SignatureDigest()) ? generic
                                                                                         : engine.SignatureDigest();
}

bool TableFileSignatureDamaged(const TDataEngine& engine, const TMD5Digest& signature) {
  // An exact match would score 16 below and be taken for damage, so it has to be ruled out first.
  if (IsTableFileSignature(engine, signature)) return false;
  // A signature with 13 equal bytes counts as damaged, one with 11 as foreign.
  return EqualBytes(signature, NearestTableFileSignature(engine, signature)) >= 12;
}

void TDataFile::AfterOpen() {
  const uint8_t version = VersionNum();
  if (version != kDataFileVersion) RaiseTableError(version < 7 ? QDB_OLDVERSION : QDB_BADSIGNATURE);
  const TMD5Digest signature = FileSignature();
  // The tolerance covers damage alone: a foreign signature is refused even when FTolerateSignature
  // is set.
  if (!IsTableFileSignature(Engine(), signature) &&
      !(FTolerateSignature && TableFileSignatureDamaged(Engine(), signature)))
    RaiseTableError(QDB_BADSIGNATURE);
  // ReadFieldDefinitions sizes its buffer from this count, so the limit must be checked before
  // that call.
  if (FieldCount() > kMaxFieldCount) RaiseTableError(QDB_HEADERCORRUPT);
  if (GetEncrypted()) {
    const TMD5Digest digest = Digest();
    // An encrypted table cannot be opened without a finder. The finder must also succeed before
    // the definitions are read, because decrypting them needs the password it found.
    if (!FPasswordFinder || !FPasswordFinder(digest.data())) RaiseTableError(QDB_NOTSUFFTABLERIGHTS);
  }
  ReadFieldDefinitions();
}

// ---- field definitions --------------------------------------------------------------

void TDataFile::SetFieldDefinitions(const TFieldDefinitions& definitions) {
  // The list and the header image are changed before the limits below are tested. A caller that
  // catches one of these errors is left with partly set definitions and has to set them again.
  FFieldDefinitions.clear();
  PutUInt16LE(FHeader + kDataHdrFieldCountOffset, static_cast<uint16_t>(definitions.size()));
  PutUInt16LE(FHeader + kDataHdrBlobFieldCountOffset, 0);
  SetHeaderDirty(true);
  uint16_t blobFields = 0;
  for (const TFieldDefinition& d : definitions) {
    FFieldDefinitions.push_back(d);
    // The counter advances for blob fields alone, because the increment sits behind the type test.
    if (d.DataType == kFieldTypeBlob && ++blobFields > kMaxBlobFieldCount) RaiseTableError(QDB_BLOBLIMIT);
  }
  PutUInt16LE(FHeader + kDataHdrBlobFieldCountOffset, blobFields);
  // Two fields with DataSize 4 and 10 get offsets 25 and 30 and end at 41, which rounds up to a
  // record length of 48.
  const uint32_t length = AssignFieldLayout(FFieldDefinitions);
  // The test must come before the narrowing to 16 bits, where a length of 70,000 would turn into
  // 4,464.
  if (length > kMaxRecordLength) RaiseTableError(QDB_RECTOOBIG);
  PutUInt16LE(FHeader + kDataHdrRecordLengthOffset, static_cast<uint16_t>(length));
  FDefinitionsChanged = true;
}

// The result for a stored field points into FFieldDefinitions, so it must not be kept across a
// call that refills the list, such as SetFieldDefinitions or ReadFieldDefinitions.
const TFieldDefinition* TDataFile::GetFieldDefinitionByPos(int32_t pos) const {
  if (pos == kRecordIDFieldNum) return &RecordIDFieldDefinition();
  if (pos == kRecordHashFieldNum) return &RecordHashFieldDefinition();
  if (pos < 1 || pos > static_cast<int32_t>(FFieldDefinitions.size())) return nullptr;
  return &FFieldDefinitions[static_cast<size_t>(pos - 1)];
}

const TFieldDefinition* TDataFile::GetFieldDefinitionByNumber(int32_t number) const {
  if (number == kRecordIDFieldNum) return &RecordIDFieldDefinition();
  if (number == kRecordHashFieldNum) return &RecordHashFieldDefinition();
  // Searches by the FieldNum each definition carries, not by its place in the list. The two agree
  // once CheckHeader has passed.
  for (const TFieldDefinition& d : FFieldDefinitions)
    if (d.FieldNum == number) return &d;
  return nullptr;
}

const TFieldDefinition* TDataFile::GetFieldDefinitionByName(std::string_view name) const {
  // Only the name asked for is trimmed; stored names are compared as they stand. The pseudo-fields
  // are tried first, so they win over a stored field of the same name.
  const std::string_view trimmed = AnsiTrim(name);
  if (AnsiSameText(trimmed, kRecordIDFieldName)) return &RecordIDFieldDefinition();
  if (AnsiSameText(trimmed, kRecordHashFieldName)) return &RecordHashFieldDefinition();
  for (const TFieldDefinition& d : FFieldDefinitions)
    if (AnsiSameText(d.FieldName, trimmed)) return &d;
  return nullptr;
}

int32_t TDataFile::GetFieldNumber(std::string_view name) const {
  const TFieldDefinition* d = GetFieldDefinitionByName(name);
  // 0 is free to mean unknown because stored fields are numbered from 1 and the pseudo-fields have
  // negative numbers.
  return d != nullptr ? d->FieldNum : 0;
}

// Replaces the definition as given, without recomputing offsets or RecordLength, so the caller
// must supply values that still fit the layout. Positions of pseudo-fields raise an error here.
void TDataFile::UpdateFieldDefinitionByPos(int32_t pos, const TFieldDefinition& definition) {
  if (pos < 1 || pos > static_cast<int32_t>(FFieldDefinitions.size())) RaiseTableError(QDB_OUTOFRANGE);
  FFieldDefinitions[static_cast<size_t>(pos - 1)] = definition;
  FDefinitionsChanged = true;
}

void TDataFile::ReadFieldDefinitions() {
  const size_t count = FieldCount();
  std::vector<uint8_t> area(count * kFieldDefinitionSize);
  // The list is emptied before the read, so a failing read leaves no definitions rather than
  // outdated ones.
  FFieldDefinitions.clear();
  if (count > 0) {
    // The seek and the read share one file position, so both run under the lock, and the handler
    // releases it before passing the error on.
    LockFile();
    try {
      Seek(static_cast<int64_t>(kFieldDefinitionsOffset), 0);
      Read(area.data(), static_cast<int64_t>(area.size()));
    } catch (...) {
      UnlockFile();
      throw;
    }
    UnlockFile();
    DecryptData(area.data(), static_cast<int64_t>(area.size()));
  }
  for (size_t i = 0; i < count; ++i) {
    TFieldDefinition d = DecodeFieldDefinition(area.data() + i * kFieldDefinitionSize);
    // DataSize and DataDecimals are derived again from the type, subtype, length and decimals
    // instead of being taken from the decoded slot.
    d.DataSize = FieldDataSize(d.DataType, d.SubType, d.Length);
    d.DataDecimals = d.Decimals;
    FFieldDefinitions.push_back(std::move(d));
  }
  FDefinitionsChanged = false;
}

void TDataFile::WriteFieldDefinitions() {
  std::vector<uint8_t> area(FFieldDefinitions.size() * kFieldDefinitionSize);
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
    EncodeFieldDefinition(FFieldDefinitions[i], area.data() + i * kFieldDefinitionSize);
  // Encryption works on this encoded copy, so the definitions in memory stay readable.
  EncryptData(area.data(), static_cast<int64_t>(area.size()));
  LockFile();
  try {
    Seek(static_cast<int64_t>(kFieldDefinitionsOffset), 0);
    Write(area.data(), static_cast<int64_t>(area.size()));
  } catch (...) {
    UnlockFile();
    throw;
  }
  UnlockFile();
  // Reached only after a successful write; when the write throws, the definitions still count as
  // changed and can be written again.
  FDefinitionsChanged = false;
}

// ---- record slots ---------------------------------------------------------------------

std::unique_ptr<TBuffer> TDataFile::NewBuffer() { return MakeBuffer<TRecord>(); }

int32_t TDataFile::GetNextFreeRecordNumber() const {
  const int32_t next = NextFreeRecord();
  // With an empty chain the number is one past the last slot, so getting that slot extends the
  // file.
  return next != 0 ? next : NextEndingRecord();
}

void TDataFile::SetNextFreeRecordNumber(int32_t number) { SetHeaderInt32(kDataHdrNextFreeRecordOffset, number); }

int32_t TDataFile::ProposeReadAheadCount(TReadAheadHint* cursor, int32_t, int32_t direction, int32_t number) {
  // Without a cursor there is no scan to consult, so the whole reserve is proposed.
  if (cursor == nullptr) return ReadAheadReserve();
  return cursor->ProposeReadAhead(number, direction, ReadAheadReserve());
}

int32_t TDataFile::ProposeReadGroup(TReadAheadHint* cursor, int32_t, bool wantReadAhead) {
  constexpr int32_t kGroupBytes = 4096;
  // The block size is tested here because it is the divisor below.
  if (!wantReadAhead || cursor == nullptr || !cursor->ScansOutOfOrder() || BlockSize() <= 0) return 1;
  // A cache of 100 blocks allows grouping for a file of 200 blocks but not for one of 201. The
  // product is widened to 64 bits so that a large capacity cannot overflow it.
  if (static_cast<int64_t>(Capacity()) * 2 < BlocksInFile()) return 1;
  // Slots of 200 bytes give a group of 20, less if the reserve is smaller. Slots above 4,096 bytes
  // give 0, which is raised to 1.
  return std::max(1, std::min(kGroupBytes / BlockSize(), ReadAheadReserve()));
}

// The cast relies on NewBuffer creating each buffer of this file as a TRecord.
TRecord* TDataFile::GetRecord(int32_t number) { return static_cast<TRecord*>(GetBuffer(number)); }

int32_t TDataFile::TakeableFreeRecordNumber() {
  const int32_t slot = GetNextFreeRecordNumber();
  const int32_t ending = NextEndingRecord();
  if (slot < 1 || slot > ending) RaiseTableError(QDB_HEADERCORRUPT);
  if (slot == ending) return slot;
  TRecord* record = GetRecord(slot);
  const bool live = IsLive(record->Status());
  PutRecord(record);
  if (live) RaiseTableError(QDB_HEADERCORRUPT);
  return slot;
}

TRecord* TDataFile::AllocateRecord() {
  const int32_t slot = TakeableFreeRecordNumber();
  TRecord* record = GetRecord(slot);
  assert(record->Number() == slot);
  SetNextFreeRecordNumber(!IsLive(record->Status()) ? record->NextFreeNumber() : 0);
  record->SetOriginalNumber(slot);
  return record;
}

void TDataFile::FreeRecord(TRecord* record, bool cachedUpdates) {
  // The slot must also not be in the chain already: freeing the head a second time would link it
  // to itself.
  assert(record->Number() >= 1 && record->Number() < NextEndingRecord());
  record->SetStatus(kRecordStatusDeleted);
  // With cached updates the slot stays out of the free chain, so AllocateRecord does not hand it
  // out.
  if (cachedUpdates) return;
  // The link must be stored before the head moves. With head 7, freeing slot 4 links 4 to 7 and
  // makes 4 the head, so the slot freed last is reused first.
  record->SetNextFreeNumber(NextFreeRecord() == 0 ? 0 : NextFreeRecord());
  SetNextFreeRecordNumber(record->Number());
}

// ---- maintenance ------------------------------------------------------------------------

void TDataFile::ClearHeader() {
  // RecordLength and the field counts are left untouched, so HeaderSize and BlockSize still
  // describe the emptied file.
  SetUpdateStamp(0);
  PutInt32LE(FHeader + kDataHdrNextFreeRecordOffset, 0);
  SetEndingCounter(1);
  PutInt32LE(FHeader + kDataHdrLastRecordIDOffset, 0);
  PutInt32LE(FHeader + kDataHdrLastAutoIncIDOffset, 0);
  PutInt32LE(FHeader + kDataHdrRecordCountOffset, 0);
  SetHeaderDirty(true);
  TBufferedFile::ClearHeader();
}

void TDataFile::CheckHeader() {
  const int32_t locale = LocaleID();
  if (locale != 0 && !IsLocaleSupported(locale)) RaiseTableError(QDB_CANNOTLOADLDDRV);
  uint32_t running = kRecordFieldsOffset;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    TFieldDefinition& d = FFieldDefinitions[i];
    // These are derived values, so refreshing them does not mark the definitions as changed.
    d.DataSize = FieldDataSize(d.DataType, d.SubType, d.Length);
    d.DataDecimals = d.Decimals;
    // Because running holds the end of the previous field, the offset test rejects gaps and
    // overlaps as well as reordered fields.
    bool valid = IsValidFieldName(d.FieldName) && IsValidFieldType(d.DataType) &&
                 d.FieldNum == static_cast<int32_t>(i + 1) && d.Offset == running &&
                 (d.DataType == kFieldTypeDecimal || d.Decimals == 0) && IsValidFieldLiteral(d, d.Default) &&
                 IsValidFieldLiteral(d, d.Minimum) && IsValidFieldLiteral(d, d.Maximum);
    if (valid) {
      valid = FieldTypeHasLength(d.DataType) ? d.Length <= MaxFieldLength(d.DataType, d.SubType) : d.Length == 0;
    }
    // Comparing with earlier fields is enough, since each pair is met once when its later field is
    // checked.
    for (size_t j = 0; valid && j < i; ++j) {
      if (FFieldDefinitions[j].FieldNum == d.FieldNum || AnsiSameText(FFieldDefinitions[j].FieldName, d.FieldName))
        valid = false;
    }
    if (!valid) RaiseTableError(QDB_HEADERCORRUPT);
    // Each field takes one byte more than its data, so a field of DataSize 4 at offset 25 puts the
    // next at 30.
    running += d.DataSize + 1u;
  }
  // Passing this test also means RecordLength is not zero, which the division of the file body
  // below depends on.
  if (RecordLength() != RoundRecordLength(running)) RaiseTableError(QDB_HEADERCORRUPT);
  if (!IsValidIndexPageSize(IndexPageSize())) RaiseTableError(QDB_HEADERCORRUPT);
  // The block size matters only to a table with blob fields, so it is not checked for others.
  if (BlobFieldCount() > 0 && !IsValidBlobBlockSize(BlobBlockSize())) RaiseTableError(QDB_HEADERCORRUPT);
  const int64_t headerSize = HeaderSize();
  int64_t size = 0;
  LockFile();
  try {
    // Seeking to the end yields the file size.
    size = Seek(0, 2);
  } catch (...) {
    UnlockFile();
    throw;
  }
  UnlockFile();
  // A file no longer than its header counts as having no slots, which then requires
  // NextEndingRecord to be 1.
  const int64_t body = size > headerSize ? size - headerSize : 0;
  const int64_t length = RecordLength();
  if (body % length != 0) RaiseTableError(QDB_HEADERCORRUPT);
  // With two fields the header takes 2,048 bytes, so a file of 2,144 bytes with 32-byte records
  // has 3 slots. NextEndingRecord must then be 4 and NextFreeRecord between 0 and 3.
  const int64_t slots = body / length;
  if (NextEndingRecord() != slots + 1) RaiseTableError(QDB_HEADERCORRUPT);
  if (NextFreeRecord() < 0 || NextFreeRecord() > slots) RaiseTableError(QDB_HEADERCORRUPT);
}

}  // namespace qdb
