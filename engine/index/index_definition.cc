/*
 * Converts the index file's header and definition slots between structs and fixed-size byte
 * images, and supplies two ready-made definitions. Encode and Decode share the offset constants,
 * so a stored field has to be handled in both. Neither reports errors or checks values, and the
 * caller provides a buffer of the full size.
 */
#include "engine/index/index_definition.h"

#include <cstring>

#include "engine/base/coding.h"

namespace qdb {

void TIndexHeader::Encode(uint8_t* dst) const noexcept {
  // Must come first: it gives the reserved areas their zeros, and the fields are then laid over
  // them.
  std::memset(dst, 0, kIndexHeaderSize);
  PutInt32LE(dst + kIdxHdrUpdateStampOffset, UpdateStamp);
  PutUInt8(dst + kIdxHdrVersionNumOffset, VersionNum);
  std::memcpy(dst + kIdxHdrFileSignatureOffset, FileSignature.data(), FileSignature.size());
  PutInt32LE(dst + kIdxHdrNextFreePageOffset, NextFreePage);
  PutInt32LE(dst + kIdxHdrNextEndingPageOffset, NextEndingPage);
  PutUInt8(dst + kIdxHdrIndexCountOffset, IndexCount);
  for (int k = 0; k < kIndexSlotCount; ++k) {
    // Slot 31 puts its root at 34 + 124 = 158 and its data root at 162 + 124 = 286, so the arrays
    // end exactly where IsDirty begins at 290.
    PutInt32LE(dst + kIdxHdrRootPagesOffset + 4 * k, RootPages[k]);
    PutInt32LE(dst + kIdxHdrDataRootPagesOffset + 4 * k, DataRootPages[k]);
  }
  PutBool(dst + kIdxHdrIsDirtyOffset, IsDirty);
}

TIndexHeader TIndexHeader::Decode(const uint8_t* src) noexcept {
  TIndexHeader h;
  h.UpdateStamp = GetInt32LE(src + kIdxHdrUpdateStampOffset);
  h.VersionNum = GetUInt8(src + kIdxHdrVersionNumOffset);
  // Signature and version are taken as stored; comparing them with the expected values is left to
  // the caller.
  std::memcpy(h.FileSignature.data(), src + kIdxHdrFileSignatureOffset, h.FileSignature.size());
  h.NextFreePage = GetInt32LE(src + kIdxHdrNextFreePageOffset);
  h.NextEndingPage = GetInt32LE(src + kIdxHdrNextEndingPageOffset);
  h.IndexCount = GetUInt8(src + kIdxHdrIndexCountOffset);
  for (int k = 0; k < kIndexSlotCount; ++k) {
    h.RootPages[k] = GetInt32LE(src + kIdxHdrRootPagesOffset + 4 * k);
    h.DataRootPages[k] = GetInt32LE(src + kIdxHdrDataRootPagesOffset + 4 * k);
  }
  h.IsDirty = GetBool(src + kIdxHdrIsDirtyOffset);
  return h;
}

void TIndexDefinition::Encode(uint8_t* dst) const noexcept {
  // This also writes IndexChanged and RemoveIndex as 0, since no line below stores them.
  std::memset(dst, 0, kIndexDefinitionSize);
  PutCountedText(dst + kIdxDefIndexNameOffset, kMaxIndexNameLength, IndexName);
  PutUInt16LE(dst + kIdxDefKeySizeOffset, KeySize);
  PutBool(dst + kIdxDefKeyForeignOffset, KeyForeign);
  PutUInt8(dst + kIdxDefKeyForeignRuleOffset, KeyForeignRule);
  PutCountedText(dst + kIdxDefKeyForeignTableOffset, kMaxIndexNameLength, KeyForeignTable);
  PutBool(dst + kIdxDefKeyDescendingOffset, KeyDescending);
  PutBool(dst + kIdxDefKeyCaseInsensitiveOffset, KeyCaseInsensitive);
  PutBool(dst + kIdxDefKeyUniqueOffset, KeyUnique);
  PutUInt8(dst + kIdxDefKeyCompressionTypeOffset, KeyCompressionType);
  PutUInt8(dst + kIdxDefKeyFieldCountOffset, KeyFieldCount);
  // All 128 entries are written whatever KeyFieldCount says. Entry 2 has its flag at 131 + 2 = 133
  // and its field number at 259 + 4 = 263.
  for (int i = 0; i < kMaxKeyFields; ++i) {
    PutBool(dst + kIdxDefKeyDescendingFieldsOffset + i, KeyDescendingFields[i]);
    PutUInt16LE(dst + kIdxDefKeyFieldsOffset + 2 * i, KeyFields[i]);
  }
  PutBool(dst + kIdxDefNoKeyStatisticsOffset, NoKeyStatistics);
}

// IndexChanged and RemoveIndex are not read, so a decoded definition starts with both false.
TIndexDefinition TIndexDefinition::Decode(const uint8_t* src) noexcept {
  TIndexDefinition d;
  d.IndexName = GetCountedText(src + kIdxDefIndexNameOffset, kMaxIndexNameLength);
  d.KeySize = GetUInt16LE(src + kIdxDefKeySizeOffset);
  d.KeyForeign = GetBool(src + kIdxDefKeyForeignOffset);
  d.KeyForeignRule = GetUInt8(src + kIdxDefKeyForeignRuleOffset);
  d.KeyForeignTable = GetCountedText(src + kIdxDefKeyForeignTableOffset, kMaxIndexNameLength);
  d.KeyDescending = GetBool(src + kIdxDefKeyDescendingOffset);
  d.KeyCaseInsensitive = GetBool(src + kIdxDefKeyCaseInsensitiveOffset);
  d.KeyUnique = GetBool(src + kIdxDefKeyUniqueOffset);
  d.KeyCompressionType = GetUInt8(src + kIdxDefKeyCompressionTypeOffset);
  d.KeyFieldCount = GetUInt8(src + kIdxDefKeyFieldCountOffset);
  // Bounded by the array size and not by the stored KeyFieldCount, so a bad count cannot push the
  // reads past the slot.
  for (int i = 0; i < kMaxKeyFields; ++i) {
    d.KeyDescendingFields[i] = GetBool(src + kIdxDefKeyDescendingFieldsOffset + i);
    d.KeyFields[i] = GetUInt16LE(src + kIdxDefKeyFieldsOffset + 2 * i);
  }
  d.NoKeyStatistics = GetBool(src + kIdxDefNoKeyStatisticsOffset);
  return d;
}

TIndexDefinition TIndexDefinition::AutomaticPrimary() noexcept {
  TIndexDefinition d;
  d.KeyUnique = true;
  d.KeyFieldCount = 1;
  // This entry is what IsAutomaticPrimary tests.
  d.KeyFields[0] = kKeyFieldRecordID;
  d.KeySize = 5;
  return d;
}

TIndexDefinition TIndexDefinition::TextIndex() noexcept {
  TIndexDefinition d;
  d.IndexName = kTextIndexName;
  // The index is not unique, so 4 of the 68 bytes are the suffix and 64 remain for the key itself.
  d.KeySize = kTextIndexKeySize;
  d.KeyCompressionType = kKeyCompressionBoth;
  d.NoKeyStatistics = true;
  d.KeyUnique = false;
  return d;
}

}  // namespace qdb
