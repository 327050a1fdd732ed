// Record-level upkeep of an index file: the unique check, and a record's keys
// in every index and its words in the text index, inserted, deleted or
// changed. Table writes and the repair's index rebuild go through these.
#pragma once

#include <cstdint>

#include "engine/cache/buffered_file.h"
#include "engine/index/index_file.h"

namespace qdb {

// Unique check: for every unique index (slots 0 ... IndexCount) look the
// record's key up; a key held by another record raises 9729 with the index
// ("Primary" for slot 0) and table names. With `oldRecord` (update) only
// indexes whose key changed are checked. Changes nothing.
void CheckUniqueKeys(TIndexFile& file, TReadAheadHint* cursor, const uint8_t* record, int32_t slotNumber,
                     const uint8_t* oldRecord = nullptr);
// Insert upkeep:
//  1. Unique check of every unique index (9729 before any change).
//  2. The record's key in every index, primary first, secondaries in slot
//     order, with the record's slot number.
//  3. One text-index key per distinct word per indexed field.
void InsertRecordKeys(TIndexFile& file, TReadAheadHint* cursor, const uint8_t* record, int32_t slotNumber,
                      bool checkUnique = true);
// Removes the record's keys from every index and its words.
void DeleteRecordKeys(TIndexFile& file, TReadAheadHint* cursor, const uint8_t* record, int32_t slotNumber);
// Unique check of the changed keys first; then, for every index whose key
// changed, the old key out and the new one in; the text index is updated
// for every indexed text field that is not NULL in both records and every
// changed memo.
void UpdateRecordKeys(TIndexFile& file, TReadAheadHint* cursor, const uint8_t* oldRecord, const uint8_t* newRecord,
                      int32_t slotNumber, bool checkUnique = true);

}  // namespace qdb
