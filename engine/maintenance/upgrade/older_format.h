// The table files of the older formats ("1.00" to "3.00", data header
// VersionNum 0 to 5), as far as the upgrade reads them. The older data file
// header is documented and decoded in data_header.h (DecodeAnyDataHeader).
//
// Data file: the 127-byte header, then the field definitions at offset 127,
// one per field in field order (768 bytes each for VersionNum 3 to 5, 265
// bytes for 0 to 2), then the record slots of the header's record length.
//
//   Older field definition        768-byte form  265-byte form
//   OFFSET                        SIZE MEANING
//        0         0                 2 FieldNum (Int16)
//        2         2                31 name, Text[30]
//       33        33                51 description, Text[50]
//       84        84                 1 data type
//       85        85                 1 sub-type
//       86        86                 1 length
//       87        87                 1 decimals
//       90        88                 2 offset of the null flag in the old record (UInt16)
//       92        90                 1 required
//       93         -                 1 character case (VersionNum 4 and 5 only)
//       94        92                51 minimum, Text[50]
//      145       143                51 maximum, Text[50]
//      196       194                51 default, Text[50]
//
// Older record: bytes 0-8 as in the current format (status, record number,
// record ID), each field at its old offset as a null flag and its value,
// except: auto-increment fields have no null flag; blob fields before "2.00"
// hold only a 4-byte reference; blob references before "3.00" are byte
// offsets into the blob file; DECIMAL fields before "3.00" hold an Int64
// whose last decimal digit is the number of decimal places.
//
// Index file header: 4096 bytes for VersionNum 3 to 5, 2560 for 0 to 2.
//
//   4096-byte form                2560-byte form
//   OFFSET SIZE                   OFFSET SIZE    MEANING
//        0    4                        0    4    update stamp
//       13    1                       13    1    index count (secondary indexes)
//       14 32*120                     14 33*76   definitions, slot 0 (primary) first
//     3854  120                        -         text index definition
//     3950    4                        -         first page of the text index
//                                                parameter chain (Int32, 0 = none)
//     3978    1                        -         no primary index defined (byte)
//
//   Older index definition        120-byte form  76-byte form
//        0        0                 31 name, Text[30]
//       31       31                2/1 key size (Int16 / byte)
//       33       32                  1 descending
//       34       33                  1 case-insensitive
//       35       34                  1 unique
//       36        -                  1 key compression type (0 in the 76-byte form)
//       37       35                  1 key field count
//       54       36               16*2 key field numbers (Int16)
//
// Text index parameter pages: 4096 bytes at file offset page * 4096, the next
// page number (Int32) at byte 7 of each page.
//
// Blob file: a 512-byte header with the update stamp at 0, the next free block
// (Int32) at 9 and the next ending block (Int32) at 13, then blocks of the old
// block size whose first 18 bytes are the current block header. Before "3.00"
// the two header numbers and each block's previous and next numbers are byte
// offsets into the file (block n starts at 512 + (n - 1) * block size).
//
// Scrambling of older encrypted tables: a byte-wise keystream. For a run of n
// bytes with start byte K and offset byte S, byte i is combined by exclusive
// or with K and with (S + i) mod 256, and K decreases by one after every byte.
// A run is one buffer read: a definition area (its length taken modulo 65536
// for VersionNum 0 to 3), a record, a header, a page, a blob block's 18-byte
// header and the rest of the block each by itself; the stored password and the
// description are each one run over their characters (not the length byte).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qdb::older {

// The two key pairs of the scrambler.
struct TScrambleKey {
  uint8_t Start;
  uint8_t Offset;
};
// The stored password and the description.
inline constexpr TScrambleKey kPasswordKey{0xA7, 0x3D};
// Definitions, records, index header, parameter pages, blob header and blocks.
inline constexpr TScrambleKey kContentKey{0x5B, 0xC1};

// Scrambles or unscrambles (the same operation) a run of `length` bytes.
void Scramble(uint8_t* buffer, size_t length, TScrambleKey key) noexcept;

// Format version bytes.
constexpr uint8_t kVersion108 = 3;  // first with 768-byte definitions and the 4096-byte index header
constexpr uint8_t kVersion200 = 4;  // first with blob signatures and character case
constexpr uint8_t kVersion300 = 5;  // block numbers instead of byte offsets, BCD values

constexpr size_t kDefinitionsOffset = 127;
constexpr size_t FieldDefinitionSize(uint8_t version) noexcept { return version >= kVersion108 ? 768 : 265; }
// The definition area's length as one scrambler run.
size_t DefinitionRunLength(uint8_t version, size_t areaLength) noexcept;

struct TFieldDefinition {
  int32_t FieldNum = 0;
  std::string FieldName;
  std::string Description;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Length = 0;
  uint8_t Decimals = 0;
  uint16_t Offset = 0;
  bool Required = false;
  uint8_t CharCase = 0;
  std::string Minimum;
  std::string Maximum;
  std::string Default;
};
TFieldDefinition DecodeFieldDefinition(const uint8_t* in, uint8_t version);

constexpr size_t IndexHeaderSize(uint8_t version) noexcept { return version >= kVersion108 ? 4096 : 2560; }
constexpr int kMaxKeyFields = 16;

struct TIndexDefinition {
  std::string IndexName;
  uint16_t KeySize = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t CompressionType = 0;
  uint8_t KeyFieldCount = 0;
  std::array<uint16_t, kMaxKeyFields> KeyFields{};
};

struct TIndexHeader {
  int32_t UpdateStamp = 0;
  uint8_t IndexCount = 0;
  std::vector<TIndexDefinition> Definitions;  // slot 0 (primary) first
  bool HasTextIndex = false;                  // the 4096-byte form
  TIndexDefinition TextIndex;
  int32_t TextParameterPage = 0;
  bool NoPrimaryIndex = false;
};
// `in` holds IndexHeaderSize(version) bytes.
TIndexHeader DecodeIndexHeader(const uint8_t* in, uint8_t version);

constexpr int32_t kParameterPageSize = 4096;
constexpr size_t kParameterNextPageOffset = 7;

constexpr size_t kBlobHeaderSize = 512;
constexpr size_t kBlobNextFreeOffset = 9;
constexpr size_t kBlobNextEndingOffset = 13;

// A byte offset of the blob file before "3.00" as a block number (0 stays 0).
constexpr int32_t BlockOfOffset(int32_t offset, int32_t blockSize) noexcept {
  return offset > 0 && blockSize > 0 ? static_cast<int32_t>((offset - static_cast<int64_t>(kBlobHeaderSize)) / blockSize + 1)
                                     : offset;
}

// The stored password (Text[15] at 87 of the data header), unscrambled.
std::string StoredPassword(const uint8_t* header127);
// The description (Text[50] at 35), unscrambled when the table is encrypted.
std::string StoredDescription(const uint8_t* header127);

}  // namespace qdb::older
