// The record hash stored at offset 9 of every record slot ("RecordHash"): the
// change detector of optimistic locking.
//
//  * Table without blob fields: MD5 of record bytes 25 ... RecordLength - 1.
//  * Table with blob fields: a zero-filled image of RecordLength bytes receives,
//    for each field that is neither BLOB nor Hidden, its null flag and value
//    bytes at its Offset; the hash is the MD5 of that image's bytes 25 ... end.
//    Blob references (which change with every write of a blob) therefore never
//    enter the hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/record/field_definition.h"
#include "engine/base/md5_digest.h"

namespace qdb {

TMD5Digest ComputeRecordHash(const TFieldDefinitions& definitions, bool hasBlobFields, const uint8_t* record,
                             size_t recordLength);

// The same hash for many records of one layout: the hashed field ranges are
// listed once and the image is kept between records (every record fills the
// same ranges, so the other bytes stay zero).
class TRecordHasher {
 public:
  TRecordHasher(const TFieldDefinitions& definitions, bool hasBlobFields, size_t recordLength);
  TMD5Digest Compute(const uint8_t* record);
  // Whether this hasher was made for the same hashed ranges (a check without
  // allocation, for a hasher kept across records of a table whose field
  // definitions may be replaced).
  bool Fits(const TFieldDefinitions& definitions, bool hasBlobFields, size_t recordLength) const noexcept;

 private:
  bool FHasBlobFields;
  size_t FRecordLength;
  std::vector<std::pair<size_t, size_t>> FRanges;  // offset, size
  std::vector<uint8_t> FImage;
};

// Compute and store the hash at offset 9 of `record`.
void StoreRecordHash(const TFieldDefinitions& definitions, bool hasBlobFields, uint8_t* record, size_t recordLength);

}  // namespace qdb
