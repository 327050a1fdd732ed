// qdbtool reinsert SIDE-FILE [--slot N]...: puts records that a repair (or a
// salvage) deleted back into their table, once the administrator has mended
// what made the repair delete them (a duplicate key, say). The side file
// (engine/access/qdb_side_file.h) holds each such record as the repair read
// it ("image"); the table is the side file's table in the database folder
// whose "Repair Backups/<date time>" folder holds the side file.
//
// Algorithm:
//  1. The side file's lines are read (an enciphered one with the passwords).
//     The records deleted are the notes whose reason says the record was
//     deleted ("... physical record deleted") or dropped by a salvage; with
//     --slot only those of the slots named (a slot without such a note is
//     refused). A note whose slot a "reinserted" line names was put back
//     already and is skipped (one line says so).
//  2. The table is opened exclusively. Each record is inserted as a new
//     record with the values of the image (its record ID and slot new) and
//     the blob values of its note ("blobs"), written through the table's
//     blob writes into new chains as any insert's. An insert that fails, a
//     key that clashes again above all, is refused: one line each, and the
//     table stays without it (the keys are checked before any chain is
//     written). A note without an image (a side file of an older repair) or
//     of another record length is refused too, and so is one whose blob
//     values do not read or name a field that is no blob field of the table.
//     A blob field the repair could not read (or that was too large to keep)
//     is put back empty and the line says so; a note without blob values
//     (an older repair's) puts every blob field back empty, as the line says
//     when the record had any.
//  3. For each record put back a "reinserted" line is added to the side file
//     (with "blobs_left_empty":[names] when a field was put back empty).
// Lines: "Slot N of table T put back as record ID I (slot M)", followed for
// each blob field left empty by "; F left empty: <why>" (or, for an older
// note, "; its blob fields left empty: the side file of an older repair
// holds no blob values"), or "Slot N of table T not put back: <why>". Exit
// code: 0 every record put back, 1 any refused, 2 an error.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qdbtool {

struct TReinsertRequest {
  std::string SideFile;
  std::vector<int32_t> Slots;  // empty: every record the side file says was deleted
  std::vector<std::string> Passwords;
};

int RunReinsertCommand(const TReinsertRequest& request, std::ostream& out, std::ostream& err);

}  // namespace qdbtool
