// Salvage of a table from its reference: a table whose data header or field
// definitions are damaged beyond what a repair may mend is rebuilt under the
// definitions of a reference table that describes it (the application's
// blank table of that name, or any table with the same definitions), keeping
// every record whose bytes still read.
//
// The salvage writes a fresh table beside the damaged one and swaps it in
// through the rewrite journal (engine/table/table_swap.h); the damaged files
// are deleted by the swap, so a caller that wants them kept copies them
// first (the table component does: its repair backup). Until the swap's
// commit nothing of the table's files has changed: a failure, a refusal or a
// kill leaves them byte-identical, and the next open removes what the
// salvage left behind.
#pragma once

#include <cstdint>
#include <string>

#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/salvage/salvage_result.h"

namespace qdb {

class TDataDirectory;


// Algorithm: salvage table `tableName` of `directory` from the reference
// table at `referencePath` (folder and name, no extension).
//  1. Preconditions: a pending transaction is committed; the table must not
//     be open in the directory (11013); an interrupted rewrite of it is
//     finished or undone.
//  2. The reference is opened read-only with its header checks (its own
//     damage fails the salvage); an encrypted reference must open with one of
//     the session's passwords (10498), and that password must open the
//     damaged table too: its header's Digest, when the header still says the
//     table is encrypted, must be that password's (10498).
//  3. The damaged data file is read under the reference's layout: slot n at
//     512 + 768 * FieldCount + (n - 1) * RecordLength of the reference. Each
//     live slot (deciphered by itself) is counted as hashed when its record
//     hash checks out, as kept when it does not but every value decodes
//     (slot_values.h), else as dropped. When live slots exist and fewer than
//     half of them carry their hash, the reference does not describe the
//     table: a "stopped" line and 8961, nothing written. Progress: the step
//     "Reading records under the reference's definitions", by slots read.
//  4. The rewrite journal is begun and the fresh data file written: the
//     reference's header and definition area, with the counters LastRecordID
//     and LastAutoIncID, the description and the user versions of the damaged
//     header when that header is still this format's (version byte and file
//     signature), NextEndingRecord from the slots, NextFreeRecord 0, and
//     LastBlobSignature the highest of both headers and the records' blob
//     signatures; then the slots as they were, a dropped one marked deleted
//     after its note (the side file; the note carries the values of its blob
//     fields as far as their chains read whole from the damaged blob file
//     under the reference's block size, note_blobs.h). A trailing part of a
//     slot is noted as cut bytes and left out.
//  5. The fresh index file is the reference's; the fresh blob file (when the
//     reference has blob fields) the damaged blob file's blocks under the
//     reference's block size, behind the reference's header with
//     NextEndingBlock from the blocks and an empty free block chain (a
//     trailing part of a block is noted and left out; a missing blob file
//     gives no blocks).
//  6. The fresh table is repaired under the table's name with a forced index
//     rebuild (verify_repair.h): hashes re-stamped and noted, blob chains that
//     still hold kept and the others let go, the free record chain, the
//     counters and every index built anew, duplicates deleted, blocks that no
//     record reaches given to the free block chain. A silent verification
//     must then find it clean (else "stopped" and 8961); an I/O failure during
//     either fails the salvage with its error.
//  7. The swap: the fresh files take the table's name, the damaged ones go.
//     A failure before the swap's commit deletes the fresh files and the
//     journal.
TSalvageResult SalvageTable(TDataDirectory& directory, const std::string& tableName, const std::string& referencePath,
                            TRepairContext& context);

}  // namespace qdb
