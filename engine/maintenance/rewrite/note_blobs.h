// The blob values of a record a repair (or a salvage) deletes, read for its
// note before the chains are let go of (repair_report.h, TNoteBlob). The read
// is strict and changes nothing: a value is noted only when its chain reads
// whole, exactly as a cursor would read it; anything less is noted as
// unreadable, never as a guess at the value.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/blob/blob_file.h"
#include "engine/maintenance/rewrite/repair_report.h"
#include "engine/record/field_definition.h"

namespace qdb {

class TDataEngine;

// Where the blocks come from: the decoded header and the payload
// (`payload` bytes) of block `number`, 1 ... the file's blocks.
using TNoteBlockSource = std::function<void(int32_t number, TBlockHeader& header, std::vector<uint8_t>& payload)>;

struct TNoteBlobFile {
  int32_t Blocks = 0;       // blocks in the file
  int32_t PayloadSize = 0;  // block size - 18
  TNoteBlockSource Block;
  TDataEngine* Engine = nullptr;  // decompresses a compressed field's value
  // Whether the run has already changed the value of field `field` (its
  // number) of the record, so that its chain no longer holds the value the
  // record had (may be empty: none changed).
  std::function<bool(int32_t field)> Mended;
};

// Algorithm: the blob values of `image` under `fields`.
//  1. A field whose null flag is 0 holds no value and gets no entry.
//  2. A value the run changed already (Mended) is unreadable: what its chain
//     holds now is the repair's, not the record's.
//  3. The first block must lie in the file and carry the reference's
//     signature; TotalLength must not be negative and not exceed the limit
//     (kNoteBlobValueLimit; beyond it: too large, not read).
//  4. Along the chain each block's Length must be min(payload, remaining) and
//     each next number must lie in the file and not be met before, until
//     TotalLength bytes are read; a chain that ends early is unreadable.
//  5. A compressed field's value must uncompress (and stay within the
//     limit).
// One field's value is held at a time beside the entries already read.
std::vector<TNoteBlob> ReadNoteBlobs(const uint8_t* image, const TFieldDefinitions& fields, const TNoteBlobFile& file);

// A source over the table's own blob file (its cache; nothing is written).
TNoteBlockSource BlobFileSource(TBlobFile& blobs);

}  // namespace qdb
