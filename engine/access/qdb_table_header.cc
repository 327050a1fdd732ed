#include "engine/access/qdb_table_header.h"

#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/base/coding.h"
#include "engine/cache/data_engine.h"
#include "engine/cache/engine_file.h"
#include "engine/base/md5_digest.h"

namespace qdb {
namespace {

std::string CountedText(const uint8_t* at, size_t maximum) {
  const size_t length = std::min<size_t>(at[0], maximum);
  return std::string(reinterpret_cast<const char*>(at + 1), length);
}

TDataHeader DecodeOlderHeader(const uint8_t* h) {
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
  header.LocaleID = static_cast<int32_t>(GetUInt16LE(h + 105)) * 65536 + GetUInt16LE(h + 103);
  header.UserMajorVersion = GetUInt16LE(h + 107);
  header.UserMinorVersion = GetUInt16LE(h + 109);
  header.LastBlobSignature = header.VersionNum >= 4 ? GetInt32LE(h + 112) : 0;
  header.IndexPageSize = 4096;
  return header;
}

}  // namespace

std::string TableVersionText(uint8_t versionNum) {
  static const char* const kNames[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return versionNum <= 6 ? kNames[versionNum] : "";
}

TDataHeader ReadClosedTableHeader(TDataEngine& engine, const std::string& dataFileName, const std::string& tableName,
                                  bool inMemory) {
  uint8_t bytes[kDataHeaderSize] = {};
  int64_t read = 0;
  {
    TEngineFile file(engine);
    file.OpenFile(dataFileName, TFileOptions{.InMemory = inMemory, .ReadOnly = true});
    TFileSectionLock hold(file);
    file.Seek(0, 0);
    read = file.Read(bytes, kDataHeaderSize, true);
  }
  if (read < static_cast<int64_t>(kOlderDataHeaderSize)) engine.RaiseTableError(QDB_HEADERCORRUPT, tableName);
  const uint8_t version = bytes[kDataHdrVersionNumOffset];
  if (version > kDataFileVersion) engine.RaiseTableError(QDB_BADSIGNATURE, tableName);
  if (version < kDataFileVersion) return DecodeOlderHeader(bytes);
  if (read < static_cast<int64_t>(kDataHeaderSize)) engine.RaiseTableError(QDB_HEADERCORRUPT, tableName);
  TDataHeader header = DecodeDataHeader(bytes);
  if (header.FileSignature != engine.SignatureDigest() && header.FileSignature != MD5Digest(std::string("QDB_SIG")))
    engine.RaiseTableError(QDB_BADSIGNATURE, tableName);
  return header;
}

}  // namespace qdb
