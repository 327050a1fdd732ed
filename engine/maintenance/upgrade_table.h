// Upgrade of a table of an older format ("1.00" to "3.00", older_format.h)
// to the current format "4.00", in place.
//
// Algorithm: upgrade the table.
//  1. A pending transaction of the directory is committed. A table this
//     directory has open cannot be upgraded (11013).
//  2. The data file is opened exclusively (and held so) and its version byte
//     read: the current version logs "T is already at the highest table
//     version of 4.00, upgrade aborted", a newer one the "higher" line; both
//     end the operation without an error and without touching a file.
//  3. The start line. An encrypted table needs its stored password (unscrambled)
//     among the session's passwords as text, else 10498 before any file is
//     made; that password encrypts the new files with the current cipher.
//  4. The new data, index (when the old one exists) and blob (when the table
//     has blob fields) files are written under temporary names in the
//     table's directory ("Temp/" in memory), each from its old file in one
//     sequential pass (upgrade_data.cc, upgrade_index.cc, upgrade_blob.cc).
//  5. The swap: for each new file, an older upgrade copy (T.dup, T.iup,
//     T.bup) is moved aside, the old file takes the upgrade extension and the
//     new file the table's name.
//  6. The repair with blob signatures fixed (verify_repair.h) runs on the new
//     table: it rebuilds every index from the records and sets the counters.
//  7. The copies moved aside in step 5 are deleted; the end line.
// A failure at any step leaves the table as it was: temporary files are
// deleted, and after step 5 began the renames are undone in reverse order, so
// that the old data, index and blob files (and any older upgrade copies) are
// back under their own names. Only a completed upgrade leaves "4.00" files.
// Log lines and progress go through `context`.
#pragma once

#include <string>

#include "engine/maintenance/repair_context.h"

namespace qdb {

class TDataDirectory;

void UpgradeTable(TDataDirectory& directory, const std::string& tableName, TRepairContext& context);

}  // namespace qdb
