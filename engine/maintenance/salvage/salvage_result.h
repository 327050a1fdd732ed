// What a salvage from a reference did (salvage_table.h), slot by slot of the
// damaged data file: a value the table component hands its caller.
#pragma once

#include <cstdint>

namespace qdb {

struct TSalvageResult {
  int64_t Slots = 0;          // whole slots under the reference's record length
  int64_t LiveSlots = 0;      // slots whose status is not deleted
  int64_t HashedRecords = 0;  // live slots whose record hash checked out
  int64_t UnhashedKept = 0;   // live slots kept though their hash failed: every value decodes
  int64_t Dropped = 0;        // live slots dropped: a failed hash and values that do not decode
  int64_t Records = 0;        // active records of the salvaged table (after its repair)
};

}  // namespace qdb
