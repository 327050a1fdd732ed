// The index file's header and its 32 index definition slots.
//
// Index file layout:
//
//   OFFSET   SIZE                                MEANING
//        0   512                                 TIndexHeader (encrypted as one buffer)
//      512   24,576 (0x6000)                     32 definition slots of 768 bytes
//                                                (encrypted as one buffer)
//   25,088   IndexPageSize * (NextEndingPage-1)  pages 1, 2, 3 ... (each encrypted by itself)
//
// TIndexHeader (512 bytes):
//
//   OFFSET SIZE MEANING
//        0    4 UpdateStamp     Int32, incremented on every header write
//        4    4 EmptySpace1     zero
//        8    1 VersionNum      6
//        9   16 FileSignature   MD5 digest of the engine signature
//       25    4 NextFreePage    Int32, first page of the free-page chain, 0 = none
//       29    4 NextEndingPage  Int32, pages in the file + 1
//       33    1 IndexCount      secondary indexes (0 to 30)
//       34  128 RootPages       32 x Int32, root page of slot k, 0 = no keys;
//                               entry 31 belongs to "Sys Text"
//      162  128 DataRootPages   32 x Int32; 0 to 30 always 0; entry 31 = first page
//                               of the text-index parameter chain (0 = none)
//      290    1 IsDirty         in-memory change flag
//      291  221 EmptySpace2     zero
//
// Definition slots: slot 0 = primary index, 1 ... IndexCount = secondary indexes
// in creation order, up to 30 unused (zero), 31 (file offset 512 + 0x5D00) =
// the text index "Sys Text". TIndexDefinition (768 bytes):
//
//   OFFSET SIZE MEANING
//        0   61 IndexName           Text[60], empty for the primary index
//       61    2 KeySize             UInt16, bytes of one key
//       63    1 KeyForeign          Boolean, carried only
//       64    1 KeyForeignRule      UInt8, carried only
//       65   61 KeyForeignTable     Text[60], carried only
//      126    1 KeyDescending       index-level option (recorded only)
//      127    1 KeyCaseInsensitive  text key fields are upper-cased
//      128    1 KeyUnique           no two records with equal keys
//      129    1 KeyCompressionType  0 none, 1 prefix, 2 trailing zeros, 3 both
//      130    1 KeyFieldCount       1 to 128
//      131  128 KeyDescendingFields Boolean per key field
//      259  256 KeyFields           128 x UInt16 FieldNum (0xFFFF "RecordID",
//                                   0xFFFE "RecordHash"), unused entries 0
//      515    1 NoKeyStatistics     internal entries carry no subtree count
//      516    1 IndexChanged        in memory; written 0
//      517    1 RemoveIndex         in memory
//      518  250 EmptySpace          zero
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/md5_digest.h"

namespace qdb {

constexpr size_t kIndexHeaderSize = 512;
constexpr size_t kIndexDefinitionSize = 768;
constexpr int kIndexSlotCount = 32;
constexpr size_t kIndexDefinitionAreaOffset = 512;
constexpr size_t kIndexDefinitionAreaSize = kIndexDefinitionSize * kIndexSlotCount;  // 0x6000
constexpr size_t kIndexFileHeaderSize = kIndexDefinitionAreaOffset + kIndexDefinitionAreaSize;  // 0x6200
constexpr uint8_t kIndexVersionNum = 6;

constexpr int kPrimaryIndexSlot = 0;
constexpr int kTextIndexSlot = 31;
constexpr int kMaxSecondaryIndexes = 30;
constexpr int kMaxKeyFields = 128;
constexpr size_t kMaxIndexNameLength = 60;
constexpr size_t kMaxKeyPartSize = 4106;  // key bytes before the "RecordID" suffix
constexpr size_t kKeySuffixSize = 4;      // "RecordID" suffix of a non-unique key
constexpr uint16_t kKeyFieldRecordID = 0xFFFF;
constexpr uint16_t kKeyFieldRecordHash = 0xFFFE;
inline constexpr const char* kTextIndexName = "Sys Text";
inline constexpr const char* kPrimaryIndexDisplayName = "Primary";  // in error messages
constexpr uint16_t kTextIndexKeySize = 68;

// Key compression kinds of a leaf page.
constexpr uint8_t kKeyCompressionNone = 0;
constexpr uint8_t kKeyCompressionPrefix = 1;
constexpr uint8_t kKeyCompressionTrailing = 2;
constexpr uint8_t kKeyCompressionBoth = 3;

// Header field offsets.
constexpr size_t kIdxHdrUpdateStampOffset = 0;
constexpr size_t kIdxHdrVersionNumOffset = 8;
constexpr size_t kIdxHdrFileSignatureOffset = 9;
constexpr size_t kIdxHdrNextFreePageOffset = 25;
constexpr size_t kIdxHdrNextEndingPageOffset = 29;
constexpr size_t kIdxHdrIndexCountOffset = 33;
constexpr size_t kIdxHdrRootPagesOffset = 34;
constexpr size_t kIdxHdrDataRootPagesOffset = 162;
constexpr size_t kIdxHdrIsDirtyOffset = 290;

// Definition slot field offsets.
constexpr size_t kIdxDefIndexNameOffset = 0;
constexpr size_t kIdxDefKeySizeOffset = 61;
constexpr size_t kIdxDefKeyForeignOffset = 63;
constexpr size_t kIdxDefKeyForeignRuleOffset = 64;
constexpr size_t kIdxDefKeyForeignTableOffset = 65;
constexpr size_t kIdxDefKeyDescendingOffset = 126;
constexpr size_t kIdxDefKeyCaseInsensitiveOffset = 127;
constexpr size_t kIdxDefKeyUniqueOffset = 128;
constexpr size_t kIdxDefKeyCompressionTypeOffset = 129;
constexpr size_t kIdxDefKeyFieldCountOffset = 130;
constexpr size_t kIdxDefKeyDescendingFieldsOffset = 131;
constexpr size_t kIdxDefKeyFieldsOffset = 259;
constexpr size_t kIdxDefNoKeyStatisticsOffset = 515;
constexpr size_t kIdxDefIndexChangedOffset = 516;
constexpr size_t kIdxDefRemoveIndexOffset = 517;

struct TIndexHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature{};
  int32_t NextFreePage = 0;
  int32_t NextEndingPage = 1;
  uint8_t IndexCount = 0;
  std::array<int32_t, kIndexSlotCount> RootPages{};
  std::array<int32_t, kIndexSlotCount> DataRootPages{};
  bool IsDirty = false;

  void Encode(uint8_t* dst) const noexcept;  // kIndexHeaderSize bytes
  static TIndexHeader Decode(const uint8_t* src) noexcept;
};

struct TIndexDefinition {
  std::string IndexName;
  uint16_t KeySize = 0;
  bool KeyForeign = false;
  uint8_t KeyForeignRule = 0;
  std::string KeyForeignTable;
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = kKeyCompressionNone;
  uint8_t KeyFieldCount = 0;
  std::array<bool, kMaxKeyFields> KeyDescendingFields{};
  std::array<uint16_t, kMaxKeyFields> KeyFields{};
  bool NoKeyStatistics = false;
  bool IndexChanged = false;  // in memory
  bool RemoveIndex = false;   // in memory

  // The in-memory fields are written as 0.
  void Encode(uint8_t* dst) const noexcept;  // kIndexDefinitionSize bytes
  static TIndexDefinition Decode(const uint8_t* src) noexcept;

  // Empty name, unique, one key field "RecordID", KeySize 5, no descending,
  // no compression, statistics on.
  static TIndexDefinition AutomaticPrimary() noexcept;
  // "Sys Text": KeySize 68, compression 3, no statistics, not unique, no fields.
  static TIndexDefinition TextIndex() noexcept;

  bool IsAutomaticPrimary() const noexcept { return KeyFields[0] == kKeyFieldRecordID; }
  // Bytes of the key after the last key field: 4 for an index that is not unique.
  size_t SuffixSize() const noexcept { return KeyUnique ? 0 : kKeySuffixSize; }
};

}  // namespace qdb
