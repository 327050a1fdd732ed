#include "engine/maintenance/salvage/slot_values.h"

#include <algorithm>
#include <cmath>

#include "engine/base/coding.h"

namespace qdb {
namespace {

// 9999-12-31 as a day number (0001-01-01 = 1).
constexpr int32_t kLastDayNumber = 3652059;
constexpr int32_t kMillisecondsPerDay = 86400000;

bool AllZero(const uint8_t* bytes, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

bool ValueDecodes(const TFieldDefinition& f, const uint8_t* value) noexcept {
  switch (f.DataType) {
    case kFieldTypeVarChar: {
      size_t end = 0;
      while (end < f.DataSize && value[end] != 0) ++end;
      return end < f.DataSize && AllZero(value + end, f.DataSize - end);
    }
    case kFieldTypeBoolean:
      return GetUInt16LE(value) <= 1;
    case kFieldTypeDate: {
      const int32_t day = GetInt32LE(value);
      return day >= 1 && day <= kLastDayNumber;
    }
    case kFieldTypeTime: {
      const int32_t ms = GetInt32LE(value);
      return ms >= 0 && ms < kMillisecondsPerDay;
    }
    case kFieldTypeTimeStamp: {
      const double ms = GetDoubleLE(value);
      return std::isfinite(ms) && ms >= 0 && ms < (static_cast<double>(kLastDayNumber) + 1) * kMillisecondsPerDay;
    }
    case kFieldTypeBlob:
      return GetInt32LE(value + 0) >= 0;
    default:
      return true;
  }
}

}  // namespace

bool SlotValuesDecode(const TFieldDefinitions& fields, const uint8_t* record, size_t recordLength) noexcept {
  size_t end = kRecordFieldsOffset;
  for (const TFieldDefinition& f : fields) {
    if (f.IsPseudoField()) continue;
    if (static_cast<size_t>(f.Offset) + 1 + f.DataSize > recordLength) return false;
    const uint8_t flag = record[f.Offset];
    const uint8_t* value = record + f.Offset + 1;
    if (flag > 1) return false;
    // A blob field keeps its reference whatever its flag (an empty chain).
    if (flag == 0 && f.DataType != kFieldTypeBlob && !AllZero(value, f.DataSize)) return false;
    if ((flag == 1 || f.DataType == kFieldTypeBlob) && !ValueDecodes(f, value)) return false;
    end = std::max(end, static_cast<size_t>(f.Offset) + 1 + f.DataSize);
  }
  return AllZero(record + end, recordLength - end);
}

}  // namespace qdb
