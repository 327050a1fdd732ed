/*
 * Reads and writes the header of a record slot directly in its buffer, at fixed offsets. The next
 * free number and the original number share the same four bytes, and the status decides whether
 * they are reported as a next free number.
 */
#include "engine/record/record.h"

#include <cstring>

#include "engine/base/coding.h"
#include "engine/record/field_definition.h"

namespace qdb {

uint8_t TRecord::Status() const noexcept { return Data()[kRecordStatusOffset]; }

void TRecord::SetStatus(uint8_t status) noexcept {
  Data()[kRecordStatusOffset] = status;
  SetDirty();
}

int32_t TRecord::NextFreeNumber() const noexcept {
  return Status() == kRecordStatusDeleted ? GetInt32LE(Data() + kRecordNumberOffset) : 0;
}

// Leaves the status alone: NextFreeNumber returns 0 until the slot is marked deleted.
void TRecord::SetNextFreeNumber(int32_t number) noexcept {
  PutInt32LE(Data() + kRecordNumberOffset, number);
  SetDirty();
}

int32_t TRecord::OriginalNumber() const noexcept { return GetInt32LE(Data() + kRecordNumberOffset); }

// Overwrites the next free number of a deleted slot, so read that first if it is still needed.
void TRecord::SetOriginalNumber(int32_t number) noexcept { PutInt32LE(Data() + kRecordNumberOffset, number); }

int32_t TRecord::ID() const noexcept { return GetInt32LE(Data() + kRecordIDOffset); }

void TRecord::SetID(int32_t id) noexcept {
  PutInt32LE(Data() + kRecordIDOffset, id);
  SetDirty();
}

TMD5Digest TRecord::Hash() const noexcept {
  TMD5Digest hash;
  std::memcpy(hash.data(), Data() + kRecordHashOffset, hash.size());
  return hash;
}

void TRecord::SetHash(const TMD5Digest& hash) noexcept {
  std::memcpy(Data() + kRecordHashOffset, hash.data(), hash.size());
  SetDirty();
}

}  // namespace qdb
