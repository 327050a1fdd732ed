// The data file of an upgrade: the definitions and every record slot of the
// older format rewritten in the current one (data_header.h, field_definition.h).
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"
#include "engine/maintenance/upgrade/older_values.h"
#include "engine/maintenance/upgrade/upgrade_job.h"
#include "engine/record/field_values.h"
#include "engine/record/record_hash.h"

namespace qdb {

void TUpgradeJob::CreateTemporary(TEngineFile& file, const std::string& extension, std::string& name) {
  const std::string temporary = FreshPath + extension;
  TFileOptions create = Options();
  create.CreateNew = true;
  file.CreateFile(temporary, create);
  name = temporary;
}

std::string TUpgradeJob::Upgraded(const std::string& what) const {
  return what + TableName + " upgraded to latest table version " + kCurrentVersionText;
}

void TUpgradeJob::Stop(const std::string& reason) {
  Context.Log("Upgrade of table " + TableName + " to version " + kCurrentVersionText + " stopped: " + reason +
              "; the table is left as it was");
  Engine.RaiseTableError(QDB_HEADERCORRUPT, TableName);
}

namespace {

constexpr int32_t kSlotsPerRead = 4096;

// The threads that convert and hash the records of one read (the caller's
// among them), as many as the machine has processors, at most 4.
unsigned ConversionThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 1u, 4u);
}

bool IsReservedName(const std::string& name) {
  return AnsiSameText(name, kRecordIDFieldName) || AnsiSameText(name, kRecordHashFieldName);
}

bool HasOlderLiteral(uint8_t dataType) {
  return dataType == kFieldTypeDate || dataType == kFieldTypeFloat || dataType == kFieldTypeDecimal ||
         dataType == kFieldTypeTime || dataType == kFieldTypeTimeStamp;
}

TFieldDefinition ConvertDefinition(TUpgradeJob& job, const older::TFieldDefinition& o,
                                   const older::TOlderLocaleNotation& notation) {
  TFieldDefinition d = StoredFieldValues(o);
  d.Compression = 0;
  if (d.IsBlob() && d.SubType != kSubTypeNone && d.SubType != kSubTypeMemo && d.SubType != kSubTypeGraphic)
    d.SubType = kSubTypeNone;
  if (job.Version < older::kVersion300 && HasOlderLiteral(d.DataType)) {
    d.Minimum = older::EngineLiteralOfOlderText(d.DataType, d.Minimum, notation);
    d.Maximum = older::EngineLiteralOfOlderText(d.DataType, d.Maximum, notation);
    d.Default = older::EngineLiteralOfOlderText(d.DataType, d.Default, notation);
  }
  if (IsReservedName(d.FieldName)) {
    std::string renamed = "_" + d.FieldName;
    if (renamed.size() > kMaxFieldNameLength) renamed.resize(kMaxFieldNameLength);
    job.Context.Log("Field name '" + d.FieldName + "' is a reserved field name and has been changed to '" + renamed +
                    "'");
    d.FieldName = renamed;
  }
  return d;
}

// The bytes a field takes in the old record from its old offset (as
// ConvertRecord reads them).
size_t OldFieldExtent(const TUpgradeJob& job, const TFieldDefinition& d) {
  if (d.IsAutoInc()) return 4;
  if (d.IsBlob()) return job.Version >= older::kVersion200 ? 9 : 5;
  if (d.DataType == kFieldTypeDecimal && job.Version < older::kVersion300) return 9;
  return static_cast<size_t>(d.DataSize) + 1;
}

// The old header and definitions must agree on the record: every field lies
// inside the old record length and the blob field count is the number of
// blob fields. A header byte that says otherwise would make the conversion
// read every record at the wrong place, so the upgrade stops (8961) before
// it converts a record.
void CheckOldRecordLayout(TUpgradeJob& job) {
  int32_t blobFields = 0;
  for (size_t i = 0; i < job.NewFields.size(); ++i) {
    if (job.NewFields[i].IsBlob()) ++blobFields;
    if (static_cast<size_t>(job.OldFields[i].Offset) + OldFieldExtent(job, job.NewFields[i]) > job.Old.RecordLength)
      job.Stop("field " + job.NewFields[i].FieldName + " lies beyond the old record length");
  }
  if (blobFields != job.Old.BlobFieldCount) job.Stop("the old blob field count differs from the field definitions");
}

void ConvertDefinitions(TUpgradeJob& job, TEngineFile& old) {
  const size_t size = older::FieldDefinitionSize(job.Version);
  const size_t count = job.Old.FieldCount;
  std::vector<uint8_t> area(size * count);
  old.Seek(static_cast<int64_t>(older::kDefinitionsOffset), 0);
  old.Read(area.data(), static_cast<int64_t>(area.size()));
  job.Unscramble(area.data(), older::DefinitionRunLength(job.Version, area.size()));

  const older::TOlderLocaleNotation notation = older::OlderLocaleNotation(job.Old.LocaleID);
  job.Context.BeginStep("Upgrading field definitions for " + job.TableName);
  for (size_t i = 0; i < count; ++i) {
    job.OldFields.push_back(older::DecodeFieldDefinition(area.data() + i * size, job.Version));
    job.NewFields.push_back(ConvertDefinition(job, job.OldFields.back(), notation));
    job.Context.StepProgress(static_cast<int>((i + 1) * 100 / count));
  }
  job.Context.EndStep();
  job.NewRecordLength = AssignFieldLayout(job.NewFields);
  if (job.NewRecordLength > kMaxRecordLength) job.Engine.RaiseTableError(QDB_RECTOOBIG, job.TableName);
  CheckOldRecordLayout(job);
}

TDataHeader NewDataHeader(const TUpgradeJob& job) {
  TDataHeader h;
  h.UpdateStamp = job.Old.UpdateStamp;
  h.VersionNum = kDataFileVersion;
  h.FileSignature = job.Engine.SignatureDigest();
  h.NextFreeRecord = job.Old.NextFreeRecord;
  h.NextEndingRecord = job.Old.NextEndingRecord;
  h.LastRecordID = job.Old.LastRecordID;
  h.LastAutoIncID = job.Old.LastRecordID;
  h.RecordCount = 0;
  h.RecordLength = static_cast<uint16_t>(job.NewRecordLength);
  h.FieldCount = job.Old.FieldCount;
  h.BlobFieldCount = job.Old.BlobFieldCount;
  h.BlobBlockSize = job.NewBlockSize;
  h.LastBlobSignature = job.Version >= older::kVersion200
                            ? job.Old.LastBlobSignature
                            : job.Old.BlobFieldCount * std::max(0, job.Old.NextEndingRecord - 1);
  h.IndexPageSize = 4096;
  h.LastUpdated = job.Old.LastUpdated;
  h.Description = job.Old.Description;
  h.Encrypted = job.Encrypted();
  if (job.Encrypted()) h.Digest = job.Password->MakeDigest();
  h.LocaleID = job.Old.LocaleID;
  h.UserMajorVersion = job.Old.UserMajorVersion;
  h.UserMinorVersion = job.Old.UserMinorVersion;
  return h;
}

// Copies `count` bytes of the old record at `from` (zeros beyond its end).
void CopyOld(const uint8_t* old, size_t oldLength, size_t from, uint8_t* to, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = from + i < oldLength ? old[from + i] : 0;
}

// One old slot into the new record image.
void ConvertRecord(const TUpgradeJob& job, int32_t slot, const uint8_t* old, size_t oldLength, uint8_t* record) {
  std::memset(record, 0, job.NewRecordLength);
  std::memcpy(record, old, std::min<size_t>(kRecordHashOffset, oldLength));
  int blobOrdinal = 0;
  for (size_t i = 0; i < job.NewFields.size(); ++i) {
    const TFieldDefinition& d = job.NewFields[i];
    const size_t from = job.OldFields[i].Offset;
    uint8_t* to = record + d.Offset;
    if (d.IsAutoInc()) {
      to[0] = 1;
      CopyOld(old, oldLength, from, to + 1, 4);
    } else if (d.IsBlob()) {
      ++blobOrdinal;
      CopyOld(old, oldLength, from, to, job.Version >= older::kVersion200 ? 9 : 5);
      if (job.Version < older::kVersion300) {
        const int32_t reference = GetInt32LE(to + 1);
        if (reference > 0) PutInt32LE(to + 1, older::BlockOfOffset(reference, job.OldBlockSize));
      }
      if (job.Version < older::kVersion200)
        PutInt32LE(to + 5, (slot - 1) * job.Old.BlobFieldCount + blobOrdinal);
    } else if (d.DataType == kFieldTypeDecimal && job.Version < older::kVersion300) {
      uint8_t value[8];
      CopyOld(old, oldLength, from, to, 1);
      CopyOld(old, oldLength, from + 1, value, 8);
      // A NULL value keeps zero value bytes; a value that does not fit is 0.
      if (to[0] != 0 && !older::DecimalOfOlderValue(GetInt64LE(value), d.Decimals, to + 1))
        EncodePackedDecimal(0, d.Decimals, to + 1);
    } else {
      CopyOld(old, oldLength, from, to, static_cast<size_t>(d.DataSize) + 1);
    }
  }
  StoreRecordHash(job.NewFields, job.Old.BlobFieldCount > 0, record, job.NewRecordLength);
}

void ConvertRecords(TUpgradeJob& job, TEngineFile& old, TEngineFile& fresh) {
  const size_t oldLength = job.Old.RecordLength;
  const int32_t slots = std::max(0, job.Old.NextEndingRecord - 1);
  const int64_t first = static_cast<int64_t>(older::kDefinitionsOffset) +
                        static_cast<int64_t>(older::FieldDefinitionSize(job.Version)) * job.Old.FieldCount;
  const size_t newLength = job.NewRecordLength;
  std::vector<uint8_t> in(oldLength * kSlotsPerRead), out(newLength * kSlotsPerRead);
  const unsigned threads = ConversionThreads();
  job.Context.BeginStep("Upgrading records for " + job.TableName);
  for (int32_t start = 1; start <= slots; start += kSlotsPerRead) {
    const int32_t n = std::min(kSlotsPerRead, slots - start + 1);
    std::fill(in.begin(), in.end(), 0);
    old.Seek(first + static_cast<int64_t>(start - 1) * static_cast<int64_t>(oldLength), 0);
    old.Read(in.data(), static_cast<int64_t>(oldLength) * n, true);
    for (int32_t k = 0; k < n; ++k) {
      uint8_t* slot = in.data() + k * oldLength;
      job.Unscramble(slot, oldLength);
      // A status no engine writes means the slots are not where the header
      // puts them: the conversion would turn bytes of other fields into
      // records.
      const uint8_t status = slot[kRecordStatusOffset];
      if (status != kRecordStatusActive && status != kRecordStatusDeleted && status != kRecordStatusCachedUpdate)
        job.Stop("old record slot " + std::to_string(start + k) + " has the status " + std::to_string(status) +
                 ", which no engine writes");
      if (IsLive(status)) ++job.OldLiveRecords;
    }
    // Each record's image and hash depend on its old slot alone: the slots
    // of the read are shared out among the threads in consecutive parts.
    const auto convert = [&](int32_t from, int32_t to) {
      for (int32_t k = from; k < to; ++k)
        ConvertRecord(job, start + k, in.data() + static_cast<size_t>(k) * oldLength, oldLength,
                      out.data() + static_cast<size_t>(k) * newLength);
    };
    const int32_t parts = std::min<int32_t>(static_cast<int32_t>(threads), std::max(1, n / 256));
    std::vector<std::thread> helpers;
    try {
      for (int32_t p = 1; p < parts; ++p) helpers.emplace_back(convert, n * p / parts, n * (p + 1) / parts);
    } catch (...) {
      // No thread to spare: the caller converts what no thread took.
      convert(n * static_cast<int32_t>(helpers.size() + 1) / parts, n);
    }
    convert(0, n / parts);
    for (std::thread& t : helpers) t.join();
    for (int32_t k = 0; k < n; ++k) job.Encrypt(out.data() + static_cast<size_t>(k) * newLength, newLength);
    fresh.Write(out.data(), static_cast<int64_t>(newLength) * n);
    job.Context.StepProgress(static_cast<int>(static_cast<int64_t>(start + n - 1) * 100 / slots));
  }
  job.Context.EndStep();
  job.Context.Log(std::to_string(slots) + " records of " + job.Upgraded(""));
}

}  // namespace

void ConvertDataFile(TUpgradeJob& job, TEngineFile& old) {
  ConvertDefinitions(job, old);

  TEngineFile fresh(job.Engine);
  job.CreateTemporary(fresh, job.Engine.Extensions.Data, job.DataTemp);

  uint8_t header[kDataHeaderSize];
  EncodeDataHeader(NewDataHeader(job), header);
  fresh.Write(header, kDataHeaderSize);
  std::vector<uint8_t> area(kFieldDefinitionSize * job.NewFields.size());
  for (size_t i = 0; i < job.NewFields.size(); ++i)
    EncodeFieldDefinition(job.NewFields[i], area.data() + i * kFieldDefinitionSize);
  job.Encrypt(area.data(), area.size());
  fresh.Write(area.data(), static_cast<int64_t>(area.size()));
  job.Context.Log("Field definitions of " + job.Upgraded(""));

  ConvertRecords(job, old, fresh);
  fresh.Flush();
  fresh.CloseFile();
  old.CloseFile();
}

}  // namespace qdb
