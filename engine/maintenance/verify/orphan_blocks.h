// The last step of a repair of a table with a blob file: blob blocks that no
// record reaches and that are not free (a chain that a repair let go of, a
// record deleted without its blobs, a free block chain cut short) go to the
// free block chain, so that the blob file's space is used again.
#pragma once

#include <cstdint>

#include "engine/maintenance/verify/check_state.h"

namespace qdb {

// Algorithm: reclaim the orphan blocks (a repair, after the index rebuild).
//  1. Every block starts without owner. The blob chains of the live slots,
//     then those of the deleted slots (a deleted slot keeps its chain until
//     the slot is used again), are followed from each blob reference as the
//     slots now read (through the cache: the repair's changes included),
//     each as far as its links stay inside the file and meet no block that
//     has an owner already; each block met gets one.
//  2. The free block chain is followed from its head while it stays inside
//     the file and meets only blocks without owner; each block met is free.
//     A chain that leaves the file, loops or runs into a record's chain
//     leaves the rest unwalked: nothing is reclaimed then (a block beyond the
//     fault may still be on the chain).
//  3. Each block still without owner, last first, is put at the head of the
//     free chain (its NextNumber the old head), so that the lowest comes out
//     first; the repair logs one line with the count ("N orphan blob blocks
//     returned to the free block chain") and its result is false.
// Returns the number of blocks reclaimed.
int64_t ReclaimOrphanBlocks(TCheckState& state);

}  // namespace qdb
