// Index keys: their layout and the order-preserving encodings of field values.
//
// Key layout (KeySize bytes): for each key field in order one null-flag byte
// (1 = value present, 0 = NULL; a NULL field's value bytes are zero) and the
// encoded value of the field's key width; then, for an index that is not
// unique, 4 bytes holding the record's "RecordID" encoded as an Int32.
//
//   KeySize = sum over key fields of (width + 1)  (+ 4 when not unique)
//
// The part before the suffix is 1 to 4106 bytes and at most
// (IndexPageSize - 13) / 3.
//
// Value encodings (big-endian, so unsigned byte-wise comparison orders them):
//
//   TYPES                 WIDTH     ENCODING
//   1 text                DataSize  zero-terminated text, zero-padded; upper-cased
//                                   in the table locale when KeyCaseInsensitive
//   2, 6, 10, "RecordID"  4         Int32 big-endian, sign bit inverted
//   5                     2         Int16 big-endian, sign bit inverted
//   4, 12                 2         UInt16 big-endian
//   18                    8         Int64 big-endian, sign bit inverted
//   7, 11                 8         Float64: v >= 0 (and -0): big-endian bits with the
//                                   top bit set; v < 0: every bit inverted
//   8                     8         fixed point with 4 decimals (x 10,000, rounded half
//                                   away from zero, PackedDecimalToFixed) as Int64
//   9, 15, "RecordHash"   DataSize  raw bytes (16 for "RecordHash")
//
// Text-index key (68 bytes): byte 0 = 1, bytes 1-2 = the field's FieldNum as
// UInt16 big-endian, bytes 3-63 = the word upper-cased and zero-padded, bytes
// 64-67 = "RecordID" as the Int32 encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/record/field_definition.h"
#include "engine/index/index_definition.h"

namespace qdb {

class TLocaleCollation;

// ---- value encodings ---------------------------------------------------------
void EncodeKeyInt16(int16_t value, uint8_t* dst) noexcept;
void EncodeKeyUInt16(uint16_t value, uint8_t* dst) noexcept;
void EncodeKeyInt32(int32_t value, uint8_t* dst) noexcept;
void EncodeKeyInt64(int64_t value, uint8_t* dst) noexcept;
void EncodeKeyFloat64(double value, uint8_t* dst) noexcept;
int32_t DecodeKeyInt32(const uint8_t* src) noexcept;

// Bytes of a key field's value in the key: 8 for DECIMAL, DataSize otherwise.
uint16_t KeyFieldWidth(const TFieldDefinition& field) noexcept;

// Text-index key layout.
constexpr size_t kTextKeyFieldNumOffset = 1;
constexpr size_t kTextKeyWordOffset = 3;
constexpr size_t kTextKeyWordSize = 61;
constexpr size_t kTextKeyRecordIDOffset = 64;

// Builds a 68-byte text-index key; `word` is used as given (already upper-cased)
// and cut at 61 bytes.
void BuildTextIndexKey(uint16_t fieldNum, std::string_view word, int32_t recordID, uint8_t* key) noexcept;

// ---- key layout of one index -------------------------------------------------
struct TKeyField {
  uint16_t FieldNum = 0;   // as in KeyFields (0xFFFF "RecordID", 0xFFFE "RecordHash")
  uint8_t DataType = 0;
  uint16_t KeyOffset = 0;  // of the null-flag byte in the key
  uint16_t Width = 0;      // value bytes in the key
  uint16_t RecordOffset = 0;  // null-flag byte in the record; the value itself for pseudo-fields
  uint16_t DataSize = 0;   // value bytes in the record
  bool Pseudo = false;     // "RecordID" / "RecordHash": no null flag in the record
  bool Descending = false;
  bool IsText() const noexcept { return DataType == kFieldTypeVarChar; }
};

class TKeyLayout {
 public:
  // Builds the layout of `definition` over the table's fields. Returns 0, or
  // the error code: 10023 for a key field that names no field, 12292 for a
  // blob key field, 10026 for a key part of 0 or more than `maxKeyPart` bytes
  // (4106, or a third of the page payload when smaller), 9487 for no or more
  // than 128 key fields. The text index (slot 31) gets its fixed 68-byte layout.
  uint16_t Build(const TIndexDefinition& definition, const TFieldDefinitions& fields, size_t maxKeyPart,
                 bool textIndex = false);

  // Builds the key of a record image. `collation` upper-cases text fields of
  // a case-insensitive index. Not for the text index.
  void BuildKey(const uint8_t* record, uint8_t* key, const TLocaleCollation& collation) const;

  const std::vector<TKeyField>& Fields() const noexcept { return FFields; }
  uint16_t KeySize() const noexcept { return FKeySize; }
  uint16_t KeyPartSize() const noexcept { return FKeyPartSize; }  // before the suffix
  bool Unique() const noexcept { return FUnique; }
  bool CaseInsensitive() const noexcept { return FCaseInsensitive; }
  bool IsTextIndex() const noexcept { return FTextIndex; }

 private:
  std::vector<TKeyField> FFields;
  uint16_t FKeySize = 0;
  uint16_t FKeyPartSize = 0;
  bool FUnique = true;
  bool FCaseInsensitive = false;
  bool FTextIndex = false;
};

// The field definition with that FieldNum (1-based), or null.
const TFieldDefinition* FindFieldByNumber(const TFieldDefinitions& fields, int32_t fieldNum) noexcept;

// The largest key part (before the suffix) for a page size: min(4106, payload / 3).
size_t MaxKeyPartSize(int32_t indexPageSize) noexcept;

}  // namespace qdb
