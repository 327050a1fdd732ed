// Upgrade of a table of an older format ("1.00" to "3.00", older_format.h)
// to the current format "4.00", in place.
//
// Algorithm: upgrade the table.
//  1. A pending transaction of the directory is committed. A table this
//     directory has open cannot be upgraded (11013). A rewrite of the table
//     that a kill interrupted is finished or undone (table_swap.h).
//  2. The data file is opened exclusively (and held so) and its version byte
//     read: the current version logs "T is already at the highest table
//     version of 4.00, upgrade aborted", a newer one the "higher" line; both
//     end the operation without an error and without touching a file.
//  3. The start line. An encrypted table needs its stored password (unscrambled)
//     among the session's passwords as text, else 10498 before any file is
//     made; that password encrypts the new files with the current cipher.
//     The old data file must hold exactly the slots its header states, else
//     8961 before any file is made.
//  4. The rewrite journal "T.swap" is begun (table_swap.h): from here until
//     the swap no program opens the table, and a kill leaves files that the
//     next open (or upgrade) of the table removes.
//  5. The new data, index (when the old one exists) and blob (when the table
//     has blob fields) files are written as a fresh table beside the table
//     ("Temp/" in memory), each from its old file in one sequential pass
//     (upgrade_data.cc, upgrade_index.cc, upgrade_blob.cc). Old slots whose
//     status no engine writes, or fields outside the old record length,
//     stop the upgrade (8961). Every index is then built bottom-up from the
//     converted records and the record count set (upgrade_indexes.cc).
//  6. The closing repair with blob signatures fixed (verify_repair.h) runs on
//     the fresh table under the table's name: it finds the indexes of a
//     sound table in place (else it rebuilds every index from the records)
//     and checks the counters. Damage it did not expect (a record it changes
//     or deletes, an unclean verification afterwards, a record count other
//     than the old file's live slots) stops the upgrade (8961).
//  7. The swap: the journal is committed, each old file takes its upgrade
//     extension (T.dup, T.iup, T.bup; an older copy of that name is deleted)
//     and each fresh file the table's name; the end line.
// A failure before the commit of step 7 deletes the fresh files and the
// journal: the table's files are exactly as they were. After it the swap is
// finished forwards (at once, or by the next open). Only a completed upgrade
// leaves "4.00" files. Log lines and progress go through `context`.
#pragma once

#include <string>

#include "engine/maintenance/rewrite/repair_context.h"

namespace qdb {

class TDataDirectory;

void UpgradeTable(TDataDirectory& directory, const std::string& tableName, TRepairContext& context);

}  // namespace qdb
