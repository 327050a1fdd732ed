// Whether a record slot's bytes read as values under a layout: the test a
// salvage puts to a slot whose record hash fails before it keeps the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/record/field_definition.h"

namespace qdb {

// True when every field of `record` (RecordLength bytes, deciphered) holds a
// value the engine could have written under `fields`:
//   * the null flag is 0 or 1, and a NULL field's value bytes are zero;
//   * VARCHAR: a terminating zero within DataSize, only zeros after it;
//   * BOOLEAN 0 or 1; DATE a day of 0001-01-01 ... 9999-12-31; TIME within
//     the day; TIMESTAMP a finite, non-negative count within the calendar;
//   * BLOB: a first block number that is not negative;
//   * the padding after the last field is zero.
// Other types take any bytes.
bool SlotValuesDecode(const TFieldDefinitions& fields, const uint8_t* record, size_t recordLength) noexcept;

}  // namespace qdb
