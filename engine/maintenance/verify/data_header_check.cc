// Header check of the data file: field definitions, record length, the slot
// area and the header counters.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/maintenance/verify/header_checks.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/maintenance/rewrite/table_backup.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/blob/blob_file.h"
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

// The slots of a data file as the record pass reads them under a layout of
// `length` bytes a slot: slot n lies at HeaderSize() + (n - 1) x length
// (HeaderSize() by the FieldCount the check keeps) and, in an encrypted
// table, is deciphered by itself (Blowfish CBC with the chain reset at the
// start of every slot), so that a slot read at another offset or length
// deciphers to noise, as the record pass would see it.
class TLayoutSlots {
 public:
  TLayoutSlots(TDataFile& f, uint32_t length) : FFile(f), FLength(length) {
    const int64_t body = std::max<int64_t>(f.GetSize() - f.HeaderSize(), 0);
    FSlots = length > 0 ? body / length : 0;
  }
  int64_t Slots() const noexcept { return FSlots; }
  // Slot `slot` (1-based, at most Slots()); valid until the next call.
  const uint8_t* Read(int64_t slot) {
    if (slot < FFirst || slot >= FFirst + FCount) {
      constexpr int64_t kSpanBytes = int64_t{256} << 10;
      FFirst = slot;
      FCount = std::min<int64_t>(std::max<int64_t>(kSpanBytes / FLength, 1), FSlots - slot + 1);
      FSpan.assign(static_cast<size_t>(FCount * FLength), 0);
      {
        TFileSectionLock hold(FFile);
        FFile.Seek(FFile.HeaderSize() + (slot - 1) * static_cast<int64_t>(FLength), 0);
        FFile.Read(FSpan.data(), static_cast<int64_t>(FSpan.size()), true);
      }
      for (int64_t i = 0; i < FCount; ++i) FFile.DecryptData(FSpan.data() + i * FLength, FLength);
    }
    return FSpan.data() + (slot - FFirst) * FLength;
  }

 private:
  TDataFile& FFile;
  int64_t FLength;
  int64_t FSlots = 0;
  std::vector<uint8_t> FSpan;
  int64_t FFirst = 0, FCount = 0;
};

// Whether the records prove the layout `defs` (with `blobFields` blob
// fields and slots of `recordLength` bytes): read exactly as the record pass
// would read them under it (TLayoutSlots), a clear majority of the first
// active slots must carry the hash that the layout computes. The hash
// covers each field's bytes at its offset and leaves blob references out,
// so definitions whose type bytes were damaged make every record's hash
// disagree, and so do slots read from where no slot starts (a damaged
// FieldCount or RecordLength), while a damaged stored offset, blob count or
// record length, once corrected, leaves them agreeing.
//
// A layout under which no slot reads as active proves nothing: it is taken
// only for a file without slot bytes, or when the header counts no record and
// no slot at the stored length reads as active either (a deciphered slot
// read at a wrong offset rarely shows an active status byte, so "no active
// record to misread" is no evidence on its own).
bool RecordsAgreeWithFields(TDataFile& f, const TFieldDefinitions& defs, uint16_t blobFields, uint32_t recordLength) {
  constexpr int kSample = 64;
  constexpr int64_t kScanned = 4096;
  if (recordLength < kRecordFieldsOffset || recordLength > kMaxRecordLength) return false;
  TRecordHasher hasher(defs, blobFields > 0, recordLength);
  int sampled = 0, agreeing = 0;
  TLayoutSlots slots(f, recordLength);
  for (int64_t slot = 1; slot <= slots.Slots() && slot <= kScanned && sampled < kSample; ++slot) {
    const uint8_t* r = slots.Read(slot);
    if (r[kRecordStatusOffset] != kRecordStatusActive) continue;
    ++sampled;
    const TMD5Digest hash = hasher.Compute(r);
    if (std::memcmp(hash.data(), r + kRecordHashOffset, hash.size()) == 0) ++agreeing;
  }
  if (sampled > 0) return 2 * agreeing > sampled;
  if (f.GetSize() <= f.HeaderSize()) return true;
  if (f.RecordCount() != 0) return false;
  if (f.RecordLength() == recordLength || f.RecordLength() < kRecordFieldsOffset) return true;
  TLayoutSlots stored(f, f.RecordLength());
  for (int64_t slot = 1; slot <= stored.Slots() && slot <= kScanned; ++slot)
    if (stored.Read(slot)[kRecordStatusOffset] == kRecordStatusActive) return false;
  return true;
}

// Whether the 768 bytes at definition slot `pos` (1-based) read as a field
// definition of that position: its stored number, a known type and a name
// that starts as a name does. `area` holds the definition area from offset
// 512 on, deciphered as one buffer as the open reads it.
bool LooksLikeDefinition(const std::vector<uint8_t>& area, size_t pos) {
  if (area.size() < pos * kFieldDefinitionSize) return false;
  const TFieldDefinition d = DecodeFieldDefinition(area.data() + (pos - 1) * kFieldDefinitionSize);
  const std::string name(AnsiTrim(d.FieldName));
  return d.FieldNum == static_cast<int32_t>(pos) && IsValidFieldType(d.DataType) && !name.empty() &&
         name.size() <= kMaxFieldNameLength && IsValidNameStart(static_cast<unsigned char>(name[0]));
}

// Whether the definition area ends where FieldCount says, as far as the
// file shows. FieldCount alone tells where slot 1 starts; a damaged one
// makes every slot read from the wrong place (and, in an encrypted table,
// decipher to noise), or turns definitions into slots and slots into
// definitions, and nothing in the slots can mend it:
//  1. a table has at least one field;
//  2. the 768 bytes after the last definition must not read as the next
//     definition (a count too low);
//  3. when NextEndingRecord disagrees with the slots the file holds by a
//     whole number of definitions (the slot count another FieldCount would
//     give), that other count must be ruled out by the bytes: fewer
//     definitions are ruled out when the first of those that would drop
//     out reads as a definition of its position (more definitions are
//     ruled out by 2).
// The first `defs` definitions of the definition area (fewer when the file
// ends before them), deciphered as one buffer as the open deciphers that
// many.
std::vector<uint8_t> DefinitionArea(TDataFile& f, int64_t defs) {
  std::vector<uint8_t> bytes;
  const int64_t want = std::min<int64_t>(defs, (f.GetSize() - static_cast<int64_t>(kFieldDefinitionsOffset)) /
                                                   static_cast<int64_t>(kFieldDefinitionSize));
  if (want <= 0) return bytes;
  bytes.resize(static_cast<size_t>(want) * kFieldDefinitionSize);
  {
    TFileSectionLock hold(f);
    f.Seek(static_cast<int64_t>(kFieldDefinitionsOffset), 0);
    f.Read(bytes.data(), static_cast<int64_t>(bytes.size()), true);
  }
  f.DecryptData(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

bool FieldCountFitsFile(TDataFile& f) {
  const int64_t count = f.FieldCount();
  if (count == 0) return false;
  const int64_t size = f.GetSize();
  const int64_t length = f.RecordLength();
  // The definitions as far as one more than counted.
  auto area = [&](int64_t defs) { return DefinitionArea(f, defs); };
  if (LooksLikeDefinition(area(count + 1), static_cast<size_t>(count + 1))) return false;
  if (length <= 0) return true;
  const int64_t ending = f.NextEndingRecord();
  const int64_t body = size - DataFileHeaderSize(static_cast<int32_t>(count));
  if (ending < 1 || body < 0 || body / length == ending - 1) return true;
  // The FieldCount under which the slots would number NextEndingRecord - 1.
  const int64_t shift = body - (ending - 1) * length;
  if (shift % static_cast<int64_t>(kFieldDefinitionSize) != 0) return true;
  const int64_t other = count + shift / static_cast<int64_t>(kFieldDefinitionSize);
  if (other < 1 || other >= count) return true;
  return LooksLikeDefinition(area(other + 1), static_cast<size_t>(other + 1));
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

// Whether definition i (0-based) of `defs` (its length already cut to the
// maximum) is sound in every stored value that the field loop below checks,
// but its offset: its name, type, length, literals, compression, decimals
// and number.
bool DefinitionOtherwiseSound(const TFieldDefinitions& defs, size_t i) {
  const TFieldDefinition& d = defs[i];
  const std::string name(AnsiTrim(d.FieldName));
  if (name.empty() || name.size() > kMaxFieldNameLength || !IsValidNameStart(static_cast<unsigned char>(name[0])))
    return false;
  for (size_t j = 0; j < i; ++j)
    if (AnsiSameText(AnsiTrim(defs[j].FieldName), name)) return false;
  if (!IsValidFieldType(d.DataType)) return false;
  if (FieldTypeHasLength(d.DataType) ? d.Length == 0 : d.Length != 0) return false;
  if (!LiteralValid(d, d.Default) || !LiteralValid(d, d.Minimum) || !LiteralValid(d, d.Maximum)) return false;
  if (d.Compression != 0 && (d.DataType != kFieldTypeBlob || d.Compression > kMaxCompression)) return false;
  if (d.Decimals != 0 && d.DataType != kFieldTypeDecimal) return false;
  return d.FieldNum == static_cast<int32_t>(i + 1);
}

// What the definitions themselves prove about the corrections that change
// where a field lies in the slot or how many bytes it holds (a stored offset
// replaced by the running one, an over-long length cut, hence the fields
// after it moved, and a new record length).
//
// The definitions carry the layout more than once: each stores its Offset
// and its DataSize (every writer stores the size that type, sub-type and
// length give), the running sum of the sizes gives the offsets, and
// RecordLength closes the sum. A damaged value is proven, and its
// correction safe, when it is the only one that disagrees with the rest:
//  1. exactly one field moves or changes its size under the corrections
//     (a size changed by a damaged type or length moves every field after
//     it, and their stored offsets all side against it);
//  2. every definition's stored DataSize is the size the corrected layout
//     gives it (a damaged type or length disagrees with it, one of the same
//     size too, in an enciphered table whose garbled cipher block reaches
//     the next one);
//  3. the definition that moves is sound in every other value (a definition
//     garbled as a whole has no offset to trust either);
//  4. the last field's corrected end, rounded up to a multiple of 8, is the
//     stored RecordLength (the other fields' ends are the next stored
//     offsets, by 1).
// A new RecordLength is proven when no field moves unproven and every stored
// DataSize agrees (the record hashes must prove it as well). A data file
// without slot bytes has no record to misread: its corrections are all
// taken.
//
// `TypeDamaged` marks a definition whose stored DataSize disagrees with its
// type while its length or decimals are not those of its type either: the
// type bytes themselves are damaged, and the field's bytes would be read as
// another type's.
struct TLayoutWitness {
  std::vector<bool> Proven;       // per field: what the corrections do to it is proven
  std::vector<bool> TypeDamaged;  // per field
  bool LengthProven = true;
};

TLayoutWitness WitnessLayout(TDataFile& f, const TFieldDefinitions& stored, const TFieldDefinitions& layout) {
  const size_t n = stored.size();
  TLayoutWitness w;
  w.Proven.assign(n, true);
  w.TypeDamaged.assign(n, false);
  if (f.GetSize() <= f.HeaderSize()) return w;
  const std::vector<uint8_t> area = DefinitionArea(f, static_cast<int64_t>(n));
  std::vector<bool> moves(n, false);
  size_t movers = 0;
  bool sizesAgree = true;
  for (size_t i = 0; i < n; ++i) {
    const TFieldDefinition& d = stored[i];
    const uint16_t derived = FieldDataSize(d.DataType, d.SubType, d.Length);
    moves[i] = layout[i].Offset != d.Offset || layout[i].DataSize != derived;
    if (moves[i]) ++movers;
    bool sizeAgrees = true;
    if (area.size() >= (i + 1) * kFieldDefinitionSize)
      sizeAgrees = GetUInt16LE(area.data() + i * kFieldDefinitionSize + kFieldDefDataSizeOffset) == layout[i].DataSize;
    if (!sizeAgrees) sizesAgree = false;
    const bool lengthOfType = !IsValidFieldType(d.DataType) || FieldTypeHasLength(d.DataType) || d.Length == 0;
    const bool decimalsOfType = d.Decimals == 0 || d.DataType == kFieldTypeDecimal;
    w.TypeDamaged[i] = !sizeAgrees && (!lengthOfType || !decimalsOfType);
  }
  for (size_t i = 0; i < n; ++i) {
    if (!moves[i]) continue;
    const uint32_t end = layout[i].Offset + layout[i].DataSize + 1u;
    w.Proven[i] = movers == 1 && sizesAgree && DefinitionOtherwiseSound(layout, i) &&
                  (i + 1 < n || RoundRecordLength(end) == f.RecordLength());
    if (!w.Proven[i]) w.LengthProven = false;
  }
  if (!sizesAgree) w.LengthProven = false;
  return w;
}

// Whether the blob file's blocks lie where BlobBlockSize puts them, as the
// records tell: the first block of a blob (block R at 512 + (R - 1) x
// BlobBlockSize, deciphered by itself) starts its chain (PrevNumber 0) and
// carries the signature that the record's reference holds. A clear
// majority of the first active records' blobs (read under `defs` at
// `recordLength`, the layout the repair keeps) must agree; a table whose
// records hold no blob proves nothing against the size.
bool BlobBlockSizeFitsRecords(TDataTable& table, const TFieldDefinitions& defs, uint32_t recordLength) {
  constexpr int kSample = 64;
  constexpr int64_t kScanned = 4096;
  if (!table.HasBlobFile()) return true;
  TBlobFile& b = table.BlobFile();
  const int64_t block = b.BlockSize();
  const int64_t size = b.GetSize();
  std::vector<uint8_t> bytes(static_cast<size_t>(block));
  int sampled = 0, agreeing = 0;
  TLayoutSlots slots(table.DataFile(), recordLength);
  for (int64_t slot = 1; slot <= slots.Slots() && slot <= kScanned && sampled < kSample; ++slot) {
    const uint8_t* r = slots.Read(slot);
    if (r[kRecordStatusOffset] != kRecordStatusActive) continue;
    for (const TFieldDefinition& d : defs) {
      if (d.DataType != kFieldTypeBlob || d.Offset + 9u > recordLength || r[d.Offset] == 0) continue;
      const uint8_t* reference = r + d.Offset + 1;
      const int32_t first = GetInt32LE(reference + kBlobReferenceBlockOffset);
      if (first == 0) continue;
      ++sampled;
      const int64_t at = b.HeaderSize() + (static_cast<int64_t>(first) - 1) * block;
      if (first < 0 || at + block > size) continue;
      {
        TFileSectionLock hold(b);
        b.Seek(at, 0);
        b.Read(bytes.data(), block);
      }
      b.DecryptData(bytes.data(), block);
      if (GetInt32LE(bytes.data() + kBlockPrevNumberOffset) == 0 &&
          GetInt32LE(bytes.data() + kBlockSignatureOffset) == GetInt32LE(reference + kBlobReferenceSignatureOffset))
        ++agreeing;
    }
  }
  return sampled == 0 || 2 * agreeing > sampled;
}

// Opens the blob file of a table that was opened without it (its header
// counted no blob field) as the open would have: exclusively, read-only
// when the data file is, tolerant of a damaged header (the blob header
// check reports it). False when it cannot be opened.
bool OpenBlobFileOfUncountedFields(TDataTable& table) {
  TDataFile& f = table.DataFile();
  TBlobFile& b = table.BlobFile();
  TFileOptions options;
  options.Exclusive = true;
  options.ReadOnly = f.ReadOnly();
  options.InMemory = table.InMemory();
  b.SetBlobBlockSize(IsValidBlobBlockSize(f.BlobBlockSize()) ? f.BlobBlockSize() : kMinBlobBlockSize);
  b.SetTolerateDamagedHeader(true);
  try {
    b.OpenFile(table.Path() + table.Engine().Extensions.Blob, options);
  } catch (const EQdbEngineError&) {
    return false;
  }
  return true;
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
//  1. FieldCount must fit the file (FieldCountFitsFile); otherwise it cannot
//     be fixed, nor can any layout correction below.
//  2. For each field definition i = 1 ... FieldCount: recompute DataSize and
//     DataDecimals; check the trimmed name (blank, first character, length,
//     a duplicate of an earlier field's name ignoring case), the type, the
//     length for the type, the three literals, the decimals, the offset
//     against the running offset (25, + DataSize + 1 per field) and the
//     field number against i. A repair corrects each in a copy. A
//     correction that changes where a slot starts or how its bytes are read
//     (an offset, the record length, the blob count) is made only when the
//     records read under the corrected layout prove it
//     (RecordsAgreeWithFields); a correction that moves a field or changes
//     its size (an offset, a length cut) or the record length also only
//     when the other definitions and the record length give exactly the
//     corrected value (WitnessLayout). A length or decimals that its type
//     does not have, in a definition whose stored size its type
//     contradicts, means damaged type bytes. Otherwise each cannot be fixed.
//  3. RecordLength against the running offset rounded up to a multiple of 8.
//  4. The slot area: a partial trailing slot is cut off (repair), then
//     NextEndingRecord, NextFreeRecord and BlobFieldCount against the file;
//     a blob count the records do not prove cannot be fixed, nor can a blob
//     block size on a table with blob fields that is out of bounds or that
//     the records' blob references do not prove (BlobBlockSizeFitsRecords).
//     On a table without them the block size sizes nothing in the files,
//     but a copy of the table (optimize) is created with it: a repair sets
//     the default.
//  5. Repair: the corrected definitions go back to the file (and the index
//     file's key layouts are rebuilt from them), VersionNum 6,
//     NextFreeRecord 0 (the record pass rebuilds the free chain), the header
//     and definitions are marked to be written.
bool RepairDataFileHeader(TDataTable& table, TRepairContext& context, TFieldDefinitions* corrected,
                          bool fixBlobSignatures) {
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
  // record hashes, read as the record pass would read the slots under the
  // corrected layout, tell the two apart; unless they prove it, those
  // corrections (and a new record length) cannot be made.
  //
  // FieldCount places slot 1; one that the file contradicts leaves no
  // layout to read the records by, nor one to prove by their hashes.
  const bool countFits = FieldCountFitsFile(f);
  if (!countFits) finding("Invalid field count in table header", kCannotBeFixed);
  bool layoutFixable = countFits;
  TLayoutWitness witness;
  witness.Proven.assign(defs.size(), true);
  witness.TypeDamaged.assign(defs.size(), false);
  if (countFits) {
    const TFieldDefinitions layout = CorrectedLayout(defs);
    witness = WitnessLayout(f, defs, layout);
    uint32_t end = kRecordFieldsOffset;
    uint16_t blobs = 0;
    bool moves = false;
    for (size_t i = 0; i < layout.size(); ++i) {
      end = layout[i].Offset + layout[i].DataSize + 1u;
      if (layout[i].DataType == kFieldTypeBlob) ++blobs;
      if (layout[i].Offset != defs[i].Offset) moves = true;
    }
    const uint32_t length = RoundRecordLength(end);
    if (moves || f.BlobFieldCount() != blobs || f.RecordLength() != length)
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
        finding(line, layoutFixable && witness.Proven[i] ? ", error fixed" : kCannotBeFixed);
        d.Length = maximum;
      } else if (d.Length == 0) {
        finding(line, kCannotBeFixed);
      }
    } else if (d.Length != 0) {
      finding("Invalid field length for field " + original + " in table header",
              witness.TypeDamaged[i] ? kCannotBeFixed : ", error fixed");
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
      finding("Invalid field decimals for field " + original + " in table header",
              witness.TypeDamaged[i] ? kCannotBeFixed : ", error fixed");
      d.Decimals = d.DataDecimals = 0;
    }
    if (d.Offset != running) {
      finding("Invalid field offset for field " + original + " in table header",
              layoutFixable && witness.Proven[i] ? ", error fixed" : kCannotBeFixed);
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
    finding("Invalid physical record length in table header",
            layoutFixable && witness.LengthProven ? ", error fixed" : kCannotBeFixed);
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
  if (IsValidBlobBlockSize(f.BlobBlockSize())) {
    // A size a table can have may still be a damaged one: the blob file
    // would then be cut and every chain read from the wrong place.
    if (blobFields > 0 && layoutFixable && !fixBlobSignatures &&
        !BlobBlockSizeFitsRecords(table, defs, recordLength))
      finding("Invalid BLOB block size in table header", kCannotBeFixed);
  } else {
    if (blobFields > 0 || (f.BlobFieldCount() > 0 && !layoutFixable)) {
      finding("Invalid BLOB block size in table header", kCannotBeFixed);
    } else {
      finding("Invalid BLOB block size in table header");
      if (repair) {
        PutInt32LE(f.Header() + kDataHdrBlobBlockSizeOffset, TTableCreateParams{}.BlobBlockSize);
        f.SetHeaderDirty(true);
      }
    }
  }
  // A table whose header counts no blob field was opened without its blob
  // file; the blob fields the types give are read through it, so the count
  // is mended only when the file opens (else every blob would read as lost).
  bool blobCountFixable = layoutFixable;
  if (f.BlobFieldCount() != blobFields && blobCountFixable && blobFields > 0 && !table.HasBlobFile() &&
      !table.BlobFileMissing())
    blobCountFixable = OpenBlobFileOfUncountedFields(table);
  if (f.BlobFieldCount() != blobFields && !blobCountFixable) {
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
