// The coverage of a verify or repair run, filled at its end from what the
// passes reached (the passes themselves count blob chains and the index
// pages of the structure pass through the context's Cover* hooks).
#pragma once

#include <cstdint>

#include "engine/maintenance/rewrite/repair_context.h"

namespace qdb {

class TDataTable;

// `slots`: the slots the record pass read; `active`: the live records when
// the run ended; `forced`: the rebuild was asked for; `indexValid`: the
// comparison and the structure pass found the indexes sound; `verifyOnly`:
// a verification (which rebuilds nothing).
void CoverRun(TRepairContext& context, TDataTable& table, int32_t slots, int64_t active, bool forced, bool indexValid,
              bool verifyOnly);

}  // namespace qdb
