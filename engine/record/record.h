// TRecord: one cached record slot of a data file (the data file's buffer kind).
// The image is the slot exactly as on disk (RecordLength bytes); see
// field_definition.h for the slot layout. The slot header is exposed as
// properties: setting Status, NextFreeNumber, ID or Hash marks the buffer dirty,
// setting OriginalNumber does not (it is an in-memory marker of the slot).
#pragma once

#include <cstdint>

#include "engine/cache/buffered_file.h"
#include "engine/base/md5_digest.h"

namespace qdb {

class TRecord : public TBuffer {
 public:
  using TBuffer::TBuffer;

  uint8_t Status() const noexcept;
  void SetStatus(uint8_t status) noexcept;
  // Bytes 1-4 when the slot is deleted (Status 1), otherwise 0.
  int32_t NextFreeNumber() const noexcept;
  void SetNextFreeNumber(int32_t number) noexcept;
  int32_t OriginalNumber() const noexcept;
  void SetOriginalNumber(int32_t number) noexcept;
  int32_t ID() const noexcept;
  void SetID(int32_t id) noexcept;
  TMD5Digest Hash() const noexcept;
  void SetHash(const TMD5Digest& hash) noexcept;
};

}  // namespace qdb
