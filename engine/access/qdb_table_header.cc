#include "engine/access/qdb_table_header.h"

#include "engine/base/engine_error.h"
#include "engine/base/md5_digest.h"
#include "engine/core/data_engine.h"
#include "engine/file/engine_file.h"

namespace qdb {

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
  // Length comes before version: the buffer starts zeroed, so an empty file would otherwise pass
  // as version 0.
  if (read < static_cast<int64_t>(kOlderDataHeaderSize)) engine.RaiseTableError(QDB_HEADERCORRUPT, tableName);
  const uint8_t version = bytes[kDataHdrVersionNumOffset];
  if (version > kDataFileVersion) engine.RaiseTableError(QDB_BADSIGNATURE, tableName);
  if (version == kDataFileVersion && read < static_cast<int64_t>(kDataHeaderSize))
    engine.RaiseTableError(QDB_HEADERCORRUPT, tableName);
  TDataHeader header = DecodeAnyDataHeader(bytes);
  // Older formats return before the signature test, which applies only to the current one.
  if (version < kDataFileVersion) return header;
  if (header.FileSignature != engine.SignatureDigest() && header.FileSignature != MD5Digest(std::string("QDB_SIG")))
    engine.RaiseTableError(QDB_BADSIGNATURE, tableName);
  return header;
}

}  // namespace qdb
