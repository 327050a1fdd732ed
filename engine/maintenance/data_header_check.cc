// Header check of the data file: field definitions, record length, the slot
// area and the header counters.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/maintenance/header_checks.h"
#include "engine/maintenance/maintenance_io.h"
#include "engine/maintenance/table_backup.h"
#include "engine/maintenance/repair_context.h"
#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"
#include "engine/record/data_header.h"
#include "engine/table/data_table.h"
#include "engine/record/field_literals.h"
#include "engine/record/field_validation.h"
#include "engine/record/record_hash.h"

namespace qdb {
namespace {

bool IsValidNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

std::string Cut60(std::string name) {
  if (name.size() > kMaxFieldNameLength) name.resize(kMaxFieldNameLength);
  return name;
}

bool LiteralValid(const TFieldDefinition& d, const std::string& text) {
  if (text.empty()) return true;
  if (!IsValidFieldType(d.DataType)) return false;
  return IsValidFieldLiteral(d, text);
}

// Whether the stored record hashes agree with the layout `defs` (with
// `blobFields` blob fields), judged on the first active records. The hash
// covers each field's bytes at its offset and leaves blob references out, so
// definitions whose type bytes were damaged make every record's hash
// disagree, while a damaged stored offset or blob count, once corrected,
// leaves them agreeing. True when the file holds no active record to judge
// by.
//
// Slots of a length other than the stored one are read from the file as they
// lie, which an encrypted table (each slot encrypted by itself at the stored
// length) does not allow: there, records at the stored length side against
// any layout of another length.
bool RecordsAgreeWithFields(TDataFile& f, const TFieldDefinitions& defs, uint16_t blobFields, uint32_t recordLength) {
  constexpr int kSample = 64;
  constexpr int32_t kScanned = 4096;
  TRecordHasher hasher(defs, blobFields > 0, recordLength);
  int sampled = 0, agreeing = 0;
  auto judge = [&](const uint8_t* r) {
    if (r[kRecordStatusOffset] != kRecordStatusActive) return;
    ++sampled;
    const TMD5Digest hash = hasher.Compute(r);
    if (std::memcmp(hash.data(), r + kRecordHashOffset, hash.size()) == 0) ++agreeing;
  };
  const int64_t body = std::max<int64_t>(f.GetSize() - f.HeaderSize(), 0);
  const int64_t storedSlots = f.RecordLength() > 0 ? body / f.RecordLength() : 0;
  const bool sameLength = f.RecordLength() == recordLength;
  // At the stored length: the records judged, or (for another length)
  // whether there is an active record the new layout could misread.
  bool active = false;
  {
    TSlotReader reader(f);
    for (int32_t slot = 1; slot <= storedSlots && slot <= kScanned && sampled < kSample && !active; ++slot) {
      const uint8_t* r = reader.Read(slot);
      if (sameLength)
        judge(r);
      else
        active = r[kRecordStatusOffset] == kRecordStatusActive;
    }
  }
  if (sameLength) return sampled == 0 || 2 * agreeing > sampled;
  if (!active) return true;
  if (f.IsEncrypted()) return false;
  {
    const int64_t slots = std::min<int64_t>(body / recordLength, kScanned);
    std::vector<uint8_t> bytes(static_cast<size_t>(slots) * recordLength);
    if (!bytes.empty()) {
      TFileSectionLock hold(f);
      f.Seek(f.HeaderSize(), 0);
      f.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    for (int64_t slot = 0; slot < slots && sampled < kSample; ++slot) judge(bytes.data() + slot * recordLength);
  }
  return sampled > 0 && 2 * agreeing > sampled;
}

// The lengths, sizes and offsets that the corrections of the field loop
// below give the definitions (its other corrections leave the layout as it
// is).
TFieldDefinitions CorrectedLayout(TFieldDefinitions defs) {
  uint32_t running = kRecordFieldsOffset;
  for (TFieldDefinition& d : defs) {
    if (!IsValidFieldType(d.DataType)) {
    } else if (FieldTypeHasLength(d.DataType)) {
      d.Length = std::min<uint16_t>(d.Length, d.SubType == kSubTypeWideChar ? kMaxWideStringLength : kMaxStringLength);
    } else {
      d.Length = 0;
    }
    d.DataSize = FieldDataSize(d.DataType, d.SubType, d.Length);
    d.Offset = static_cast<uint16_t>(running);
    running += d.DataSize + 1u;
  }
  return defs;
}

}  // namespace

void CutFile(TEngineFile& file, int64_t size, const TRepairContext& context) {
  if (context.OnNote) context.NoteCutBytes(file.FileName(), size, ReadTail(file, size),
                                           "bytes past the last whole record or block cut off the file");
  {
    TFileSectionLock hold(file);
    file.Seek(size, 0);
    file.Write(nullptr, 0);
  }
  if (context.ForceBufferFlush) file.Flush();
}

int32_t DataSlotsInFile(TDataTable& table) {
  TDataFile& f = table.DataFile();
  const int64_t size = f.GetSize();
  const int64_t header = f.HeaderSize();
  const int64_t length = f.RecordLength();
  if (size <= header || length <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>((size - header) / length, INT32_MAX - 1));
}

// Algorithm: check the data file's header.
//  0. The file signature (an open without header checks accepts a damaged
//     one): a repair writes the table file signature it is nearest to.
//  1. For each field definition i = 1 ... FieldCount: recompute DataSize and
//     DataDecimals; check the trimmed name (blank, first character, length,
//     a duplicate of an earlier field's name ignoring case), the type, the
//     length for the type, the three literals, the decimals, the offset
//     against the running offset (25, + DataSize + 1 per field) and the
//     field number against i. A repair corrects each in a copy; offsets that
//     the stored record hashes side with against the corrected layout
//     cannot be corrected.
//  2. RecordLength against the running offset rounded up to a multiple of 8.
//  3. The slot area: a partial trailing slot is cut off (repair), then
//     NextEndingRecord, NextFreeRecord and BlobFieldCount against the file;
//     a blob count that the stored record hashes side with against the
//     corrected layout cannot be fixed, nor can a blob block size out of
//     bounds.
//  4. Repair: the corrected definitions go back to the file (and the index
//     file's key layouts are rebuilt from them), VersionNum 6,
//     NextFreeRecord 0 (the record pass rebuilds the free chain), the header
//     and definitions are marked to be written.
bool RepairDataFileHeader(TDataTable& table, TRepairContext& context, TFieldDefinitions* corrected) {
  TDataFile& f = table.DataFile();
  const bool repair = !context.VerifyOnly;
  TFieldDefinitions defs = f.FieldDefinitions();
  // The corrections are made in `defs` in both modes; only a repair hands
  // them to the file.
  bool valid = true;
  auto finding = [&](const std::string& text, const std::string& suffix = ", error fixed") {
    valid = false;
    context.Finding(text, suffix);
  };

  // The open accepted a damaged (not a foreign) signature.
  if (!IsTableFileSignature(table.Engine(), f.FileSignature())) {
    finding("Invalid file signature in table header");
    if (repair) {
      const TMD5Digest signature = NearestTableFileSignature(table.Engine(), f.FileSignature());
      std::memcpy(f.Header() + kDataHdrFileSignatureOffset, signature.data(), signature.size());
      f.SetHeaderDirty(true);
    }
  }

  // Corrections that move fields in the record (a stored offset that the
  // sizes contradict, a blob count that the types contradict) are right
  // when the offset or count is what was damaged, and wrong when a type
  // byte was: then they would read every record's bytes as other fields
  // (a memo's reference as a FLOAT, an INTEGER's neighbour as half of a
  // LARGEINT), drop the blobs and rewrite the hashes to match. The stored
  // record hashes tell the two apart while the slots keep the length the
  // corrected layout gives them; when they side against it, those
  // corrections cannot be made.
  bool layoutFixable = true;
  {
    const TFieldDefinitions layout = CorrectedLayout(defs);
    uint32_t end = kRecordFieldsOffset;
    uint16_t blobs = 0;
    bool moves = false;
    for (size_t i = 0; i < layout.size(); ++i) {
      end = layout[i].Offset + layout[i].DataSize + 1u;
      if (layout[i].DataType == kFieldTypeBlob) ++blobs;
      if (layout[i].Offset != defs[i].Offset) moves = true;
    }
    const uint32_t length = RoundRecordLength(end);
    if (moves || f.BlobFieldCount() != blobs || (f.RecordLength() != length && length <= kMaxRecordLength))
      layoutFixable = RecordsAgreeWithFields(f, layout, blobs, length);
  }

  uint32_t running = kRecordFieldsOffset;
  uint16_t blobFields = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    TFieldDefinition& d = defs[i];
    // The lines and the repaired names carry the stored field number.
    const std::string num = std::to_string(d.FieldNum);
    d.DataSize = FieldDataSize(d.DataType, d.SubType, d.Length);
    d.DataDecimals = d.Decimals;
    const std::string original(AnsiTrim(d.FieldName));
    std::string name = original;
    if (name.empty()) {
      finding("Invalid field name (blank) for field # " + num + " in table header");
      name = "Repaired_Fld" + num;
    } else {
      if (!IsValidNameStart(static_cast<unsigned char>(name[0]))) {
        finding("Invalid field name (first character) for field " + original + " in table header",
                ", error fixed");
        name = Cut60("_" + name);
      }
      if (original.size() > kMaxFieldNameLength) {
        finding("Invalid field name (too long) for field " + original + " in table header");
        name = Cut60(name);
      }
      bool duplicate = false;
      for (size_t j = 0; j < i && !duplicate; ++j)
        duplicate = AnsiSameText(AnsiTrim(defs[j].FieldName), name);
      if (duplicate) {
        finding("Invalid field name (duplicate) for field " + original + " in table header");
        // The number goes behind a "_": a name starting with a digit would
        // fail the open-time check of the repaired table.
        name = Cut60("_" + num + name);
      }
    }
    d.FieldName = name;
    if (!IsValidFieldType(d.DataType)) {
      finding("Invalid field data type (Unknown) for field " + original + " in table header",
              kCannotBeFixed);
    } else if (FieldTypeHasLength(d.DataType)) {
      const uint16_t maximum = d.SubType == kSubTypeWideChar ? kMaxWideStringLength : kMaxStringLength;
      const std::string line =
          "Invalid field length for field " + original + " in table header (" + std::to_string(d.Length) + ")";
      if (d.Length > maximum) {
        finding(line, ", error fixed");
        d.Length = maximum;
      } else if (d.Length == 0) {
        finding(line, kCannotBeFixed);
      }
    } else if (d.Length != 0) {
      finding("Invalid field length for field " + original + " in table header");
      d.Length = 0;
    }
    d.DataSize = FieldDataSize(d.DataType, d.SubType, d.Length);
    if (!LiteralValid(d, d.Default)) {
      finding("Invalid default value for field " + original + " in table header");
      d.Default.clear();
    }
    if (!LiteralValid(d, d.Minimum)) {
      finding("Invalid minimum value for field " + original + " in table header");
      d.Minimum.clear();
    }
    if (!LiteralValid(d, d.Maximum)) {
      finding("Invalid maximum value for field " + original + " in table header");
      d.Maximum.clear();
    }
    // Only a blob field compresses, at a zlib level of 0 to 9. Any other
    // value would make every read of the field fail to uncompress; the
    // repair stores its values as they are (level 0), losing none of them.
    if (d.Compression != 0 && (d.DataType != kFieldTypeBlob || d.Compression > kMaxCompression)) {
      finding("Invalid compression level for field " + original + " in table header");
      d.Compression = 0;
    }
    if (d.Decimals != 0 && d.DataType != kFieldTypeDecimal) {
      finding("Invalid field decimals for field " + original + " in table header");
      d.Decimals = d.DataDecimals = 0;
    }
    if (d.Offset != running) {
      finding("Invalid field offset for field " + original + " in table header",
              layoutFixable ? ", error fixed" : kCannotBeFixed);
      d.Offset = static_cast<uint16_t>(running);
    }
    running += d.DataSize + 1u;
    if (d.FieldNum != static_cast<int32_t>(i + 1)) {
      finding("Invalid field number for field " + original + " in table header");
      d.FieldNum = static_cast<int32_t>(i + 1);
    }
    if (d.DataType == kFieldTypeBlob) ++blobFields;
  }

  const uint32_t recordLength = RoundRecordLength(running);
  if (f.RecordLength() != recordLength) {
    finding("Invalid physical record length in table header", layoutFixable ? ", error fixed" : kCannotBeFixed);
    if (repair && recordLength <= kMaxRecordLength) {
      PutUInt16LE(f.Header() + kDataHdrRecordLengthOffset, static_cast<uint16_t>(recordLength));
      f.SetHeaderDirty(true);
      f.FreeBuffers();
      f.InitializeBuffers();
    }
  }

  const int64_t size = f.GetSize();
  const int64_t header = f.HeaderSize();
  const int64_t length = f.RecordLength();
  if (length > 0 && size > header && (size - header) % length != 0) {
    finding("Physical records not aligned on even record size boundaries");
    if (repair) {
      f.FreeBuffers();
      CutFile(f, header + (size - header) / length * length, context);
    }
  }
  const int32_t slots = DataSlotsInFile(table);
  if (f.NextEndingRecord() != slots + 1) {
    finding("Physical record count not correct");
    if (repair) {
      f.SetEndingCounter(slots + 1);
      f.SetHeaderDirty(true);
    }
  }
  if (f.NextFreeRecord() < 0 || f.NextFreeRecord() > slots) {
    finding("Invalid next free record pointer");
    if (repair) f.SetNextFreeRecordNumber(0);
  }
  // The blob file's blocks are found by this size alone; a damaged one
  // cannot be told from the file, and a guess would cut or misread it.
  if ((blobFields > 0 || f.BlobFieldCount() > 0) && !IsValidBlobBlockSize(f.BlobBlockSize()))
    finding("Invalid BLOB block size in table header", kCannotBeFixed);
  if (f.BlobFieldCount() != blobFields && !layoutFixable) {
    finding("Invalid BLOB field count in table header", kCannotBeFixed);
  } else if (f.BlobFieldCount() != blobFields) {
    finding("Invalid BLOB field count in table header");
    if (repair) {
      PutUInt16LE(f.Header() + kDataHdrBlobFieldCountOffset, blobFields);
      f.SetHeaderDirty(true);
    }
  }

  if (corrected != nullptr) *corrected = defs;
  if (repair) {
    for (size_t i = 0; i < defs.size(); ++i) f.UpdateFieldDefinitionByPos(static_cast<int32_t>(i + 1), defs[i]);
    table.IndexFile().SetFieldDefinitions(f.FieldDefinitions());
    f.Header()[kDataHdrVersionNumOffset] = kDataFileVersion;
    f.SetNextFreeRecordNumber(0);
    f.SetHeaderDirty(true);
  }
  return valid;
}

}  // namespace qdb
