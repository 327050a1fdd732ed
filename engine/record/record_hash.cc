#include "engine/record/record_hash.h"

#include <cstring>
#include <vector>

namespace qdb {

TMD5Digest ComputeRecordHash(const TFieldDefinitions& definitions, bool hasBlobFields, const uint8_t* record,
                             size_t recordLength) {
  if (recordLength <= kRecordFieldsOffset) return MD5Digest(record, 0);
  if (!hasBlobFields) return MD5Digest(record + kRecordFieldsOffset, recordLength - kRecordFieldsOffset);
  std::vector<uint8_t> image(recordLength, 0);
  for (const TFieldDefinition& d : definitions) {
    if (d.DataType == kFieldTypeBlob || d.Hidden || d.ExpressionField) continue;
    const size_t size = static_cast<size_t>(d.DataSize) + 1;
    if (d.Offset + size > recordLength) continue;
    std::memcpy(image.data() + d.Offset, record + d.Offset, size);
  }
  return MD5Digest(image.data() + kRecordFieldsOffset, recordLength - kRecordFieldsOffset);
}

void StoreRecordHash(const TFieldDefinitions& definitions, bool hasBlobFields, uint8_t* record, size_t recordLength) {
  const TMD5Digest hash = ComputeRecordHash(definitions, hasBlobFields, record, recordLength);
  std::memcpy(record + kRecordHashOffset, hash.data(), hash.size());
}

}  // namespace qdb
