#include "engine/record/data_header.h"

#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"

namespace qdb {

void EncodeDataHeader(const TDataHeader& h, uint8_t* out) noexcept {
  // Zeroing the whole block first gives the unused ranges, such as bytes 4 to 7 and everything
  // from 198 on, a defined content. The caller must provide all 512 bytes.
  std::memset(out, 0, kDataHeaderSize);
  PutInt32LE(out + kDataHdrUpdateStampOffset, h.UpdateStamp);
  PutUInt8(out + kDataHdrVersionNumOffset, h.VersionNum);
  std::memcpy(out + kDataHdrFileSignatureOffset, h.FileSignature.data(), 16);
  PutInt32LE(out + kDataHdrNextFreeRecordOffset, h.NextFreeRecord);
  PutInt32LE(out + kDataHdrNextEndingRecordOffset, h.NextEndingRecord);
  PutInt32LE(out + kDataHdrLastRecordIDOffset, h.LastRecordID);
  PutInt32LE(out + kDataHdrLastAutoIncIDOffset, h.LastAutoIncID);
  PutInt32LE(out + kDataHdrRecordCountOffset, h.RecordCount);
  PutUInt16LE(out + kDataHdrRecordLengthOffset, h.RecordLength);
  PutUInt16LE(out + kDataHdrFieldCountOffset, h.FieldCount);
  PutUInt16LE(out + kDataHdrBlobFieldCountOffset, h.BlobFieldCount);
  PutInt32LE(out + kDataHdrBlobBlockSizeOffset, h.BlobBlockSize);
  PutInt32LE(out + kDataHdrLastBlobSignatureOffset, h.LastBlobSignature);
  PutInt32LE(out + kDataHdrIndexPageSizeOffset, h.IndexPageSize);
  // Written as held, with the bias already subtracted, so that encoding a decoded header keeps the
  // same time.
  PutDoubleLE(out + kDataHdrLastUpdatedOffset, h.LastUpdated);
  PutCountedText(out + kDataHdrDescriptionOffset, 100, h.Description);
  PutBool(out + kDataHdrEncryptedOffset, h.Encrypted);
  std::memcpy(out + kDataHdrDigestOffset, h.Digest.data(), 16);
  PutInt32LE(out + kDataHdrLocaleIDOffset, h.LocaleID);
  PutUInt16LE(out + kDataHdrUserMajorVersionOffset, h.UserMajorVersion);
  PutUInt16LE(out + kDataHdrUserMinorVersionOffset, h.UserMinorVersion);
  PutBool(out + kDataHdrIsDirtyOffset, h.IsDirty);
}

// Reads the current layout whatever the version byte says, so bytes of unknown format should go
// through DecodeAnyDataHeader.
TDataHeader DecodeDataHeader(const uint8_t* in) {
  TDataHeader h;
  h.UpdateStamp = GetInt32LE(in + kDataHdrUpdateStampOffset);
  h.VersionNum = GetUInt8(in + kDataHdrVersionNumOffset);
  std::memcpy(h.FileSignature.data(), in + kDataHdrFileSignatureOffset, 16);
  h.NextFreeRecord = GetInt32LE(in + kDataHdrNextFreeRecordOffset);
  h.NextEndingRecord = GetInt32LE(in + kDataHdrNextEndingRecordOffset);
  h.LastRecordID = GetInt32LE(in + kDataHdrLastRecordIDOffset);
  h.LastAutoIncID = GetInt32LE(in + kDataHdrLastAutoIncIDOffset);
  h.RecordCount = GetInt32LE(in + kDataHdrRecordCountOffset);
  h.RecordLength = GetUInt16LE(in + kDataHdrRecordLengthOffset);
  h.FieldCount = GetUInt16LE(in + kDataHdrFieldCountOffset);
  h.BlobFieldCount = GetUInt16LE(in + kDataHdrBlobFieldCountOffset);
  h.BlobBlockSize = GetInt32LE(in + kDataHdrBlobBlockSizeOffset);
  h.LastBlobSignature = GetInt32LE(in + kDataHdrLastBlobSignatureOffset);
  h.IndexPageSize = GetInt32LE(in + kDataHdrIndexPageSizeOffset);
  h.LastUpdated = GetDoubleLE(in + kDataHdrLastUpdatedOffset);
  h.Description = GetCountedText(in + kDataHdrDescriptionOffset, 100);
  h.Encrypted = GetBool(in + kDataHdrEncryptedOffset);
  std::memcpy(h.Digest.data(), in + kDataHdrDigestOffset, 16);
  h.LocaleID = GetInt32LE(in + kDataHdrLocaleIDOffset);
  h.UserMajorVersion = GetUInt16LE(in + kDataHdrUserMajorVersionOffset);
  h.UserMinorVersion = GetUInt16LE(in + kDataHdrUserMinorVersionOffset);
  h.IsDirty = GetBool(in + kDataHdrIsDirtyOffset);
  return h;
}

namespace {

// Reads a length byte followed by the characters. The length is capped, so a damaged length byte
// of 200 with a maximum of 50 yields 50 characters and the read stays inside the field.
std::string CountedText(const uint8_t* at, size_t maximum) {
  const size_t length = std::min<size_t>(at[0], maximum);
  return std::string(reinterpret_cast<const char*>(at + 1), length);
}

TDataHeader DecodeOlderDataHeader(const uint8_t* h) {
  TDataHeader header;
  header.UpdateStamp = GetInt32LE(h + 0);
  header.BlobBlockSize = GetInt32LE(h + 4);
  header.VersionNum = h[8];
  header.NextFreeRecord = GetInt32LE(h + 9);
  header.NextEndingRecord = GetInt32LE(h + 13);
  header.LastRecordID = GetInt32LE(h + 17);
  header.LastAutoIncID = header.LastRecordID;
  header.RecordLength = GetUInt16LE(h + 21);
  header.FieldCount = GetUInt16LE(h + 23);
  header.BlobFieldCount = GetUInt16LE(h + 25);
  header.LastUpdated = GetDoubleLE(h + 27);
  header.Description = CountedText(h + 35, 50);
  header.Encrypted = h[86] != 0;
  // High word × 65536 + low word, as the 32 bits of the locale (a high word
  // from 0x8000 on gives a negative identifier, never an overflow).
  header.LocaleID = static_cast<int32_t>((static_cast<uint32_t>(GetUInt16LE(h + 105)) << 16) | GetUInt16LE(h + 103));
  header.UserMajorVersion = GetUInt16LE(h + 107);
  header.UserMinorVersion = GetUInt16LE(h + 109);
  header.LastBlobSignature = header.VersionNum >= 4 ? GetInt32LE(h + 112) : 0;
  header.IndexPageSize = 4096;
  return header;
}

}  // namespace

// The version byte is at offset 8 in both layouts, so it can be read before the format is known.
// Versions above 6 are also decoded as current, so the caller has to check VersionNum.
TDataHeader DecodeAnyDataHeader(const uint8_t* in) {
  return in[kDataHdrVersionNumOffset] < kDataFileVersion ? DecodeOlderDataHeader(in) : DecodeDataHeader(in);
}

std::string TableVersionText(uint8_t versionNum) {
  static const char* const kNames[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // The bound matches the seven names in the table, so a larger version byte cannot index past its
  // end.
  return versionNum <= 6 ? kNames[versionNum] : "";
}

}  // namespace qdb
