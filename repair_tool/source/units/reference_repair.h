// The schema check of one table of the physical phase against its reference,
// the table's clean copy in the database's blank archive ("BlankJobs.zip",
// "BlankLibrary.zip"; app/blank_table.h).
//
// A repair reads every record where the table's own field definitions place
// it. When those definitions differ from the application's where a record's
// bytes lie (field count, a type, a size, the record length, the blob block
// size), a repair under them would read every record wrongly: such a table
// is salvaged from its reference instead (engine/access/qdb_table.h,
// SalvageTable), which reads the slots under the reference's layout and
// keeps each record whose bytes prove it. A table whose index file is
// missing or cut gets its index definitions back from the reference (the
// repair salvages it, RepairReference) rather than being refused.
//
// Without a reference (no archive, no entry for the table, an archive or a
// copy that cannot be read or compared) the table is repaired exactly as
// without the check; only when that repair then refuses the table for its
// header or definitions (8961, 9217) does a line say that no blank copy was
// there to salvage it from.
//
// The lines of our own go to the caller's sink as (kind, text), the text in
// UTF-8; the phase logs them one level below the table's line. They are:
//   kind 4 (error): the comparison's line, "Definitions of table T differ
//     from its reference in ...", when the table is salvaged (or, before a
//     verify, would be by a repair);
//   kind 3 (caught error): the message of a repair or salvage that raised,
//     as the phase logs any error of a table;
//   kind 4 (error): "Table <T> cannot be salvaged without its blank copy:
//     <why>", after a refusal for want of a reference.
// The engine's own lines go to the table's OnRepairLog as in a repair.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/access/qdb_table.h"

namespace quan {

// A line of the table's own: its log kind (repair_log.h) and its text.
using TTableLineSink = std::function<void(uint16_t kind, const std::string& text)>;

struct TReferenceRepair {
  // The repair or the salvage ran to its end (the table counts as passed,
  // whatever the repair reported); false when it raised, its message logged.
  bool Passed = false;
  // The repair found nothing to mend (RepairTable's result); never after a
  // salvage, which rewrites the table.
  bool FoundNothing = false;
  // The table was salvaged from its reference (its definitions' layout
  // differed, or its index file was missing or cut).
  bool Salvaged = false;
};

// Algorithm: repair the closed `table` (its name and database set) as the
// physical phase does, against its reference in the archive `blankZip`.
//  1. The reference: the table's files taken out of `blankZip` into a
//     temporary folder that goes when this call ends. No archive or no
//     entry: no reference (the reason kept for step 5).
//  2. The comparison of the table's definitions with the reference's
//     (CompareWithReference). One that raises: no reference.
//  3. A layout difference: its line (kind 4), then SalvageTable from the
//     reference.
//  4. Otherwise RepairTable with a forced index rebuild, RepairReference set
//     to the reference while it runs (a missing or cut index file salvages
//     the table from it; then the comparison's line is logged first, kind 4).
//  5. A repair or salvage that raises: its message (kind 3); when there was
//     no reference and the table was refused for its header or definitions
//     (8961, 9217), the line that says why no blank copy could mend it.
// Never raises for the table's faults; an error of the sink propagates.
TReferenceRepair RepairTableWithReference(qdb::TQdbTable& table, const std::string& blankZip,
                                          const TTableLineSink& log);

// Before the verify of a check-only or check-and-optimize run: logs the
// comparison's line (kind 4) when a repair of the closed `table` would
// salvage it from its reference in `blankZip` (a layout difference, or its
// index file missing or cut), and returns whether it did. Logs nothing and
// changes nothing otherwise (no reference, a comparison that cannot be
// made: the verify reports the table as it would without the check).
bool CompareTableWithReference(qdb::TQdbTable& table, const std::string& blankZip, const TTableLineSink& log);

}  // namespace quan
