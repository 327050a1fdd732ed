// The data file's 512-byte header (never encrypted).
//
// Data file layout:
//
//   OFFSET                   SIZE                                   MEANING
//        0                   512                                    TDataHeader
//      512                   768 * FieldCount                       field definitions (field_definition.h),
//                                                                   one buffer, encrypted when Encrypted
//      512 + 768*FieldCount  RecordLength * (NextEndingRecord - 1)  record slots 1, 2, 3 ... (each slot
//                                                                   encrypted by itself when Encrypted)
//
// TDataHeader:
//
//   OFFSET SIZE MEANING
//        0    4 UpdateStamp        Int32, incremented on every header write
//        4    4 EmptySpace1        zero
//        8    1 VersionNum         6 for this format; 0-5 are older formats
//        9   16 FileSignature      MD5 digest of the engine signature text
//       25    4 NextFreeRecord     Int32, first slot of the deleted-slot chain, 0 = empty
//       29    4 NextEndingRecord   Int32, slots in the file + 1
//       33    4 LastRecordID       Int32, highest record identifier given out
//       37    4 LastAutoIncID      Int32, highest automatic-increment value given out
//       41    4 RecordCount        Int32, active records
//       45    2 RecordLength       UInt16, size of one slot
//       47    2 FieldCount         UInt16
//       49    2 BlobFieldCount     UInt16, fields of type 3
//       51    4 BlobBlockSize      Int32, block size of the blob file
//       55    4 LastBlobSignature  Int32, last blob signature given out
//       59    4 IndexPageSize      Int32, page size of the index file
//       63    8 LastUpdated        Float64: local date-time of the last header write as
//                                  days since 1899-12-30 minus 693594.0 (readers add it back)
//       71  101 Description        Text[100]
//      172    1 Encrypted          Boolean
//      173   16 Digest             password verifier; zero when not encrypted
//      189    4 LocaleID           Int32, 0 = built-in "ANSI Standard" collation
//      193    2 UserMajorVersion   UInt16, application-defined
//      195    2 UserMinorVersion   UInt16, application-defined
//      197    1 IsDirty            in-memory change flag, written as it stands
//      198  314 EmptySpace2        zero
// Older formats (VersionNum 0 to 5) have a 127-byte header:
//
//   OFFSET SIZE MEANING (older data file header)
//        0    4 UpdateStamp
//        4    4 BlobBlockSize
//        8    1 VersionNum         0 "1.00" ... 5 "3.00"
//        9    4 NextFreeRecord
//       13    4 NextEndingRecord
//       17    4 LastRecordID       also the auto-increment counter
//       21    2 RecordLength
//       23    2 FieldCount
//       25    2 BlobFieldCount
//       27    8 LastUpdated
//       35   51 Description        Text[50]
//       86    1 Encrypted
//       87   16 Password           Text[15], scrambled
//      103    2 LocaleID low word
//      105    2 LocaleID high word
//      107    2 UserMajorVersion
//      109    2 UserMinorVersion
//      112    4 LastBlobSignature  formats "2.00" and later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/md5_digest.h"

namespace qdb {

constexpr size_t kDataHeaderSize = 512;
constexpr uint8_t kDataFileVersion = 6;
constexpr double kLastUpdatedBias = 693594.0;

constexpr size_t kDataHdrUpdateStampOffset = 0;
constexpr size_t kDataHdrVersionNumOffset = 8;
constexpr size_t kDataHdrFileSignatureOffset = 9;
constexpr size_t kDataHdrNextFreeRecordOffset = 25;
constexpr size_t kDataHdrNextEndingRecordOffset = 29;
constexpr size_t kDataHdrLastRecordIDOffset = 33;
constexpr size_t kDataHdrLastAutoIncIDOffset = 37;
constexpr size_t kDataHdrRecordCountOffset = 41;
constexpr size_t kDataHdrRecordLengthOffset = 45;
constexpr size_t kDataHdrFieldCountOffset = 47;
constexpr size_t kDataHdrBlobFieldCountOffset = 49;
constexpr size_t kDataHdrBlobBlockSizeOffset = 51;
constexpr size_t kDataHdrLastBlobSignatureOffset = 55;
constexpr size_t kDataHdrIndexPageSizeOffset = 59;
constexpr size_t kDataHdrLastUpdatedOffset = 63;
constexpr size_t kDataHdrDescriptionOffset = 71;
constexpr size_t kDataHdrEncryptedOffset = 172;
constexpr size_t kDataHdrDigestOffset = 173;
constexpr size_t kDataHdrLocaleIDOffset = 189;
constexpr size_t kDataHdrUserMajorVersionOffset = 193;
constexpr size_t kDataHdrUserMinorVersionOffset = 195;
constexpr size_t kDataHdrIsDirtyOffset = 197;

// Offset of the definition area and of record slot 1.
constexpr size_t kFieldDefinitionsOffset = 512;
inline constexpr int64_t DataFileHeaderSize(int32_t fieldCount) { return 512 + 768 * static_cast<int64_t>(fieldCount); }

// Limits fixed at creation.
constexpr int32_t kMinIndexPageSize = 1024;
constexpr int32_t kMaxIndexPageSize = 16384;
constexpr int32_t kMinBlobBlockSize = 64;
constexpr int32_t kMaxBlobBlockSize = 65536;
// Sizes a table can have been created with (creation rounds up to a multiple
// of 8). Any other stored value is damage: the page and block buffers are
// sized by it.
inline constexpr bool IsValidIndexPageSize(int32_t size) {
  return size >= kMinIndexPageSize && size <= kMaxIndexPageSize && size % 8 == 0;
}
inline constexpr bool IsValidBlobBlockSize(int32_t size) {
  return size >= kMinBlobBlockSize && size <= kMaxBlobBlockSize && size % 8 == 0;
}
constexpr size_t kMaxPasswordLength = 128;

// The header as a value (a copy; TDataFile works on its header image).
struct TDataHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature{};
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 0;
  int32_t LastRecordID = 0;
  int32_t LastAutoIncID = 0;
  int32_t RecordCount = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobSignature = 0;
  int32_t IndexPageSize = 0;
  double LastUpdated = 0;  // as stored (days since 1899-12-30 minus 693594.0)
  std::string Description;
  bool Encrypted = false;
  TMD5Digest Digest{};
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool IsDirty = false;
};

void EncodeDataHeader(const TDataHeader& header, uint8_t* out512) noexcept;
TDataHeader DecodeDataHeader(const uint8_t* in512);

// Older formats: the header size and the decoder of every version, the one
// place a data header of any format is read. `in` holds kDataHeaderSize bytes
// for VersionNum 6 and kOlderDataHeaderSize for 0 to 5; an older header is
// presented as a current one (LastAutoIncID = LastRecordID, IndexPageSize
// 4096, LastBlobSignature 0 before "2.00").
constexpr size_t kOlderDataHeaderSize = 127;
TDataHeader DecodeAnyDataHeader(const uint8_t* in);

// The format name of a version byte: 0 "1.00", 1 "1.02", 2 "1.04", 3 "1.08",
// 4 "2.00", 5 "3.00", 6 "4.00", any other "".
std::string TableVersionText(uint8_t versionNum);

// The next value of an identifier counter: 1 after 2,147,483,647, else v + 1.
constexpr int32_t IncrementIdentifier(int32_t v) noexcept { return v == INT32_MAX ? 1 : v + 1; }

}  // namespace qdb
