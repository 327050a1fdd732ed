/*
 * Turns field values into byte strings that sort, compared byte by byte, in the order of the
 * values, and assembles whole index keys from them. TKeyLayout::Build() resolves each key field
 * once to its offsets and widths; BuildKey() then replays that list for every record, so it needs
 * a Build() that returned 0. Text-index keys bypass the field list and come from
 * BuildTextIndexKey().
 */
#include "engine/index/index_key.h"

#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/record/field_values.h"
#include "engine/base/locale_collation.h"

namespace qdb {

constexpr size_t kPageHeaderBytes = 13;  // see index_page.h

void EncodeKeyInt16(int16_t value, uint8_t* dst) noexcept {
  // Inverting the sign bit maps -32768..32767 onto 0..65535 in order: -1 becomes 0x7FFF and 0
  // becomes 0x8000.
  PutUInt16BE(dst, static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u));
}

void EncodeKeyUInt16(uint16_t value, uint8_t* dst) noexcept { PutUInt16BE(dst, value); }

void EncodeKeyInt32(int32_t value, uint8_t* dst) noexcept {
  PutUInt32BE(dst, static_cast<uint32_t>(value) ^ 0x80000000u);
}

int32_t DecodeKeyInt32(const uint8_t* src) noexcept {
  return static_cast<int32_t>(GetUInt32BE(src) ^ 0x80000000u);
}

void EncodeKeyInt64(int64_t value, uint8_t* dst) noexcept {
  PutUInt64BE(dst, static_cast<uint64_t>(value) ^ 0x8000000000000000ull);
}

void EncodeKeyFloat64(double value, uint8_t* dst) noexcept {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Among negative doubles a larger magnitude has larger bits, so inverting them reverses that
  // order and clears the top bit: -1.0 (0xBFF0...) becomes 0x400F..., below 1.0, which becomes
  // 0xBFF0.... A NaN fails the test and sorts above +infinity.
  if (value < 0)
    bits = ~bits;
  else
    bits |= 0x8000000000000000ull;  // also folds -0 onto +0
  PutUInt64BE(dst, bits);
}

uint16_t KeyFieldWidth(const TFieldDefinition& field) noexcept {
  return field.DataType == kFieldTypeDecimal ? 8 : field.DataSize;
}

void BuildTextIndexKey(uint16_t fieldNum, std::string_view word, int32_t recordID, uint8_t* key) noexcept {
  std::memset(key, 0, kTextIndexKeySize);
  key[0] = 1;
  PutUInt16BE(key + kTextKeyFieldNumOffset, fieldNum);
  std::memcpy(key + kTextKeyWordOffset, word.data(), std::min(word.size(), kTextKeyWordSize));
  EncodeKeyInt32(recordID, key + kTextKeyRecordIDOffset);
}

const TFieldDefinition* FindFieldByNumber(const TFieldDefinitions& fields, int32_t fieldNum) noexcept {
  // Tries the slot where a gapless numbering from 1 puts the field, and scans only if another
  // field is there. The range test must come first, as it guards the index.
  if (fieldNum >= 1 && static_cast<size_t>(fieldNum) <= fields.size() && fields[fieldNum - 1].FieldNum == fieldNum)
    return &fields[fieldNum - 1];
  for (const auto& f : fields)
    if (f.FieldNum == fieldNum) return &f;
  return nullptr;
}

size_t MaxKeyPartSize(int32_t indexPageSize) noexcept {
  // The signed comparison comes before the subtraction, which would otherwise wrap for a tiny
  // page. A page of 4096 bytes has 4083 of payload and allows 1361 key bytes.
  const size_t payload = indexPageSize > static_cast<int32_t>(kPageHeaderBytes)
                             ? static_cast<size_t>(indexPageSize) - kPageHeaderBytes
                             : 0;
  return std::min(kMaxKeyPartSize, payload / 3);
}

uint16_t TKeyLayout::Build(const TIndexDefinition& definition, const TFieldDefinitions& fields, size_t maxKeyPart,
                           bool textIndex) {
  // The members are overwritten before the checks, so after an error code the fields added so far
  // stand beside the previous sizes.
  FFields.clear();
  FUnique = definition.KeyUnique;
  FCaseInsensitive = definition.KeyCaseInsensitive;
  FTextIndex = textIndex;
  if (FTextIndex) {
    FUnique = false;
    FKeySize = kTextIndexKeySize;
    FKeyPartSize = kTextIndexKeySize - kKeySuffixSize;
    return 0;
  }
  if (definition.KeyFieldCount == 0 || definition.KeyFieldCount > kMaxKeyFields) return 9487;
  size_t offset = 0;
  for (int i = 0; i < definition.KeyFieldCount; ++i) {
    TKeyField k;
    k.FieldNum = definition.KeyFields[i];
    k.Descending = definition.KeyDescendingFields[i];
    // The clamp only keeps the cast defined in meaning until the total is checked: a layout that
    // reaches 0xFFFF is refused below with 10026.
    k.KeyOffset = static_cast<uint16_t>(std::min<size_t>(offset, 0xFFFF));
    if (k.FieldNum == kKeyFieldRecordID) {
      k.Pseudo = true;
      k.DataType = kFieldTypeInteger;
      k.Width = k.DataSize = 4;
      k.RecordOffset = kRecordIDOffset;
    } else if (k.FieldNum == kKeyFieldRecordHash) {
      k.Pseudo = true;
      k.DataType = kFieldTypeBytes;
      k.Width = k.DataSize = kRecordHashSize;
      k.RecordOffset = kRecordHashOffset;
    } else {
      const TFieldDefinition* f = k.FieldNum == 0 ? nullptr : FindFieldByNumber(fields, k.FieldNum);
      if (f == nullptr) return 10023;
      if (f->DataType == kFieldTypeBlob) return 12292;
      k.DataType = f->DataType;
      k.Width = KeyFieldWidth(*f);
      k.DataSize = f->DataSize;
      k.RecordOffset = f->Offset;
    }
    // One extra byte for the null flag. An integer followed by a 20-byte text gives offsets 0 and
    // 5, a key part of 26 bytes and, when not unique, a key of 30.
    offset += k.Width + 1u;
    FFields.push_back(k);
  }
  if (offset == 0 || offset > std::min(kMaxKeyPartSize, maxKeyPart)) return 10026;
  FKeyPartSize = static_cast<uint16_t>(offset);
  FKeySize = static_cast<uint16_t>(offset + (FUnique ? 0 : kKeySuffixSize));
  return 0;
}

void TKeyLayout::BuildKey(const uint8_t* record, uint8_t* key, const TLocaleCollation& collation) const {
  // Clearing first gives NULLs and short texts zero bytes, so equal values always produce
  // identical keys. `key` must have room for KeySize() bytes. Descending fields are encoded like
  // ascending ones.
  std::memset(key, 0, FKeySize);
  for (const TKeyField& k : FFields) {
    uint8_t* dst = key + k.KeyOffset;
    const uint8_t* value = k.Pseudo ? record + k.RecordOffset : record + k.RecordOffset + 1;
    // A zero flag sorts NULL before every present value, even an empty text, whose flag is 1.
    if (!k.Pseudo && record[k.RecordOffset] == 0) continue;  // NULL: flag and value stay zero
    dst[0] = 1;
    ++dst;
    switch (k.DataType) {
      case kFieldTypeVarChar: {
        // A text's width is its DataSize; the rest stays zero.
        const size_t limit = std::min<size_t>(k.DataSize, k.Width);
        if (FCaseInsensitive) {
          // Copied and upper-cased in one pass.
          for (size_t n = 0; n < limit && value[n] != 0; ++n) dst[n] = collation.UpperChar(value[n]);
          break;
        }
        size_t n = 0;
        while (n < limit && value[n] != 0) ++n;
        std::memcpy(dst, value, n);
        break;
      }
      case kFieldTypeDate:
      case kFieldTypeInteger:
      case kFieldTypeTime:
        EncodeKeyInt32(GetInt32LE(value), dst);
        break;
      case kFieldTypeSmallInt:
        EncodeKeyInt16(GetInt16LE(value), dst);
        break;
      case kFieldTypeBoolean:
      case kFieldTypeWord:
        EncodeKeyUInt16(GetUInt16LE(value), dst);
        break;
      case kFieldTypeLargeInt:
        EncodeKeyInt64(GetInt64LE(value), dst);
        break;
      case kFieldTypeFloat:
      case kFieldTypeTimeStamp:
        EncodeKeyFloat64(GetDoubleLE(value), dst);
        break;
      case kFieldTypeDecimal:
        EncodeKeyInt64(PackedDecimalToFixed(value), dst);
        break;
      default:  // 9, 15 and "RecordHash": raw bytes
        // The smaller size bounds the copy on both sides: the field's room in the key and its
        // bytes in the record.
        std::memcpy(dst, value, std::min(k.Width, k.DataSize));
        break;
    }
  }
  // The suffix orders equal key parts by RecordID and keeps the keys of records with different IDs
  // distinct.
  if (!FUnique) EncodeKeyInt32(GetInt32LE(record + kRecordIDOffset), key + FKeyPartSize);
}

}  // namespace qdb
