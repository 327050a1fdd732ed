// Deep verification: the walks that the verify of verify_repair.h does not
// make, over a table that verify has just read.
//
//   free record chain  from the data header's NextFreeRecord through each
//                      deleted slot's NextFreeNumber: every step inside the
//                      file, no slot twice (a loop), no live slot, and every
//                      deleted slot reached
//   index trees        every index and "Sys Text": no page in two places,
//                      leaves at one depth, each level's LeftNumber and
//                      RightNumber links in tree order, keys in order across
//                      the leaves, leaf entries naming live slots
//   text index words   the entries of "Sys Text" and the words of every live
//                      record as two sets: an entry no record's words account
//                      for (another RecordID, a word the record does not
//                      hold) and a record's word with no entry
//   index pages        the free page chain (inside the file, no loop, no page
//                      of a tree or of the text-index parameter chain) and
//                      pages that are in none of these
//   blob blocks        the free block chain (inside the file, no loop, no
//                      block of a record's chain), blocks in the chains of
//                      two records, and blocks reachable from no record and
//                      not free
//
// Each finding is one logged line that starts with kDeepPrefix; one kind of
// finding is listed at most kDeepLinesPerKind times, then one line counts
// the rest. A deep verification writes nothing and changes no in-memory
// header.
//
// REQUIRES: `table` open exclusively (read-only is enough) with the
// open-time header checks skipped, as a verify opens it.
#pragma once

#include "engine/maintenance/rewrite/repair_context.h"

namespace qdb {

class TDataTable;

inline constexpr const char* kDeepPrefix = "Deep: ";
inline constexpr int kDeepLinesPerKind = 20;

// Returns the number of findings; fills the context's coverage (Deep, the
// free chains, the keys of every tree walked) when it is set.
int DeepVerifyTable(TDataTable& table, TRepairContext& context);

}  // namespace qdb
