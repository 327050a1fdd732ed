// TRecordAppender: the record writes of an optimize's copy. The copy's
// records go to its fresh data file in spans, past the file's cache, as the
// inserts of the copy would leave them (TDataTable::InsertRecord with the
// original number, auto-increment values, record ID and hash kept, no key
// checks and no index keys):
//  1. the validity checks of an insert, then the status byte Active;
//  2. the slot: the file's ending counter plus the records waiting in the
//     span (a fresh file has no free chain);
//  3. a blob value opened for the record goes to a fresh chain and the image
//     names it; a blob field nobody opened is empty (reference 0, 0);
//  4. a file that cannot take the slot raises the table-full error there,
//     as the insert's append would;
//  5. the header as after that insert: no free chain, the record count one
//     up, the update stamp one up (the ending counter moves when the span is
//     written);
//  6. the caller's image comes back as stored, with the slot in its number
//     field.
// The identifiers an insert raises (LastRecordID, LastAutoIncID) are left
// alone: the copy sets them to the source's when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/record/field_definition.h"

namespace qdb {

class TCursorBlobs;
class TDataFile;
class TDataTable;

class TRecordAppender {
 public:
  // REQUIRES: `target` is open for writing and its data file has no free
  // chain (a fresh table).
  explicit TRecordAppender(TDataTable& target);
  TRecordAppender(const TRecordAppender&) = delete;
  TRecordAppender& operator=(const TRecordAppender&) = delete;

  // Appends `record` (the data file's record length) with the values open in
  // `blobs` (may be null), which are freed afterwards. Returns the slot.
  int32_t Append(uint8_t* record, TCursorBlobs* blobs);
  // The records waiting in the span go to the file (TBufferedFile::AppendBlocks).
  void Flush();

 private:
  TDataTable& FTarget;
  TDataFile& FFile;
  const size_t FLength;
  const TFieldDefinitions& FFields;
  const bool FChecks;
  const bool FHasBlobs;
  const int32_t FPerSpan;
  std::vector<uint8_t> FSpan;
  int32_t FPending = 0;  // records in the span
};

}  // namespace qdb
