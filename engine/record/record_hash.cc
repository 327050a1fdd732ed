/*
 * Produces the MD5 record hash and writes it into the record. A TRecordHasher turns the field
 * definitions into a list of byte ranges once; Compute then copies those ranges into a reused
 * image and digests it, or digests the record directly when the table has no blob fields.
 * StoreRecordHash keeps one hasher per thread and asks Fits before each reuse.
 */
#include "engine/record/record_hash.h"

#include <cstring>
#include <optional>
#include <vector>

namespace qdb {

namespace {

// Calls `range(offset, size)` for every hashed field range of a table with
// blob fields, in field order.
template <class F>
void ForEachHashedRange(const TFieldDefinitions& definitions, size_t recordLength, F&& range) {
  for (const TFieldDefinition& d : definitions) {
    if (d.DataType == kFieldTypeBlob || d.Hidden || d.ExpressionField) continue;
    // The extra byte is the null flag: a field at offset 25 with DataSize 4 gives the range (25,
    // 5), bytes 25 to 29, which needs a recordLength of at least 30.
    const size_t size = static_cast<size_t>(d.DataSize) + 1;
    if (d.Offset + size > recordLength) continue;
    range(static_cast<size_t>(d.Offset), size);
  }
}

}  // namespace

TRecordHasher::TRecordHasher(const TFieldDefinitions& definitions, bool hasBlobFields, size_t recordLength)
    : FHasBlobFields(hasBlobFields), FRecordLength(recordLength) {
  if (!hasBlobFields || recordLength <= kRecordFieldsOffset) return;
  ForEachHashedRange(definitions, recordLength, [this](size_t offset, size_t size) { FRanges.emplace_back(offset, size); });
  FImage.assign(recordLength, 0);
}

bool TRecordHasher::Fits(const TFieldDefinitions& definitions, bool hasBlobFields, size_t recordLength) const noexcept {
  if (hasBlobFields != FHasBlobFields || recordLength != FRecordLength) return false;
  // Without blob fields the definitions do not influence the hash, so an equal flag and length are
  // enough.
  if (!hasBlobFields || recordLength <= kRecordFieldsOffset) return true;
  size_t i = 0;
  bool same = true;
  ForEachHashedRange(definitions, recordLength, [&](size_t offset, size_t size) {
    same = same && i < FRanges.size() && FRanges[i] == std::pair<size_t, size_t>(offset, size);
    ++i;
  });
  // The count catches a layout that lost trailing ranges, which the pairwise comparison alone
  // would accept.
  return same && i == FRanges.size();
}

TMD5Digest TRecordHasher::Compute(const uint8_t* record) {
  if (FRecordLength <= kRecordFieldsOffset) return MD5Digest(record, 0);
  if (!FHasBlobFields) return MD5Digest(record + kRecordFieldsOffset, FRecordLength - kRecordFieldsOffset);
  for (const auto& [offset, size] : FRanges) std::memcpy(FImage.data() + offset, record + offset, size);
  return MD5Digest(FImage.data() + kRecordFieldsOffset, FRecordLength - kRecordFieldsOffset);
}

TMD5Digest ComputeRecordHash(const TFieldDefinitions& definitions, bool hasBlobFields, const uint8_t* record,
                             size_t recordLength) {
  return TRecordHasher(definitions, hasBlobFields, recordLength).Compute(record);
}

// Inserts, updates and upgrades store the hash of record after record of one
// table: the hasher is kept while the layout gives the same hashed ranges.
void StoreRecordHash(const TFieldDefinitions& definitions, bool hasBlobFields, uint8_t* record, size_t recordLength) {
  // Compute writes into FImage, so each thread needs its own hasher; no lock is taken.
  thread_local std::optional<TRecordHasher> hasher;
  if (!hasher || !hasher->Fits(definitions, hasBlobFields, recordLength))
    hasher.emplace(definitions, hasBlobFields, recordLength);
  const TMD5Digest hash = hasher->Compute(record);
  std::memcpy(record + kRecordHashOffset, hash.data(), hash.size());
}

}  // namespace qdb
