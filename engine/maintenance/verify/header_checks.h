// The header checks of verify and repair: the data file's header and field
// definitions, the index file's header and index definitions, and the blob
// file's header. Each check logs every finding through the context, returns
// true when it found nothing and, in a repair, corrects at once: in the
// in-memory header and definitions (written when the table is closed), or on
// disk for a file that ends in a partial record or block.
//
// Block counts come from the file sizes: (file size - header size) div block
// size, truncated. Page and block pointers are judged against those counts.
// REQUIRES: the table is open exclusively, with the open-time header checks
// skipped.
#pragma once

#include <cstdint>

#include "engine/record/field_definition.h"

namespace qdb {

class TDataTable;
class TRepairContext;

class TEngineFile;

// Cuts `file` at `size` at once (a repair of a partial trailing record or
// block); flushed to disk when the context forces buffer flushes.
void CutFile(TEngineFile& file, int64_t size, const TRepairContext& context);

// Records, pages and blocks the files hold by their sizes.
int32_t DataSlotsInFile(TDataTable& table);
int32_t IndexPagesInFile(TDataTable& table);
int32_t BlobBlocksInFile(TDataTable& table);

// `corrected` (when given) receives the definitions as a repair leaves them
// (in a verification too), so that the record checks judge the records by
// the layout the repair would give the table. `fixBlobSignatures`: the run
// re-stamps blob signatures (the upgrade's repair of a blob file it wrote
// itself), so they cannot tell whether the blob block size is right.
bool RepairDataFileHeader(TDataTable& table, TRepairContext& context, TFieldDefinitions* corrected = nullptr,
                          bool fixBlobSignatures = false);
bool RepairIndexFileHeader(TDataTable& table, TRepairContext& context);
bool RepairBlobFileHeader(TDataTable& table, TRepairContext& context);

// Runs the three checks in that order (the blob file's only when the data
// header counts blob fields; otherwise `blobValid` is true).
void RepairHeaders(TDataTable& table, TRepairContext& context, bool& dataValid, bool& indexValid, bool& blobValid,
                   TFieldDefinitions* corrected = nullptr, bool fixBlobSignatures = false);

}  // namespace qdb
