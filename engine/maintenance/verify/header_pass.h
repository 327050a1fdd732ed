// Steps 1 to 3 of verify and repair (verify_repair.cc): the refusals before
// anything is read (no index file; in a repair, definitions that cannot be
// fixed), the header checks of the three files (header_checks.h) with the
// free chain's head, and the text-index parameters. They set the check
// state's definitions, record length, slot and block counts, validity flags
// and text-indexed fields for the passes after them.
#pragma once

#include "engine/maintenance/verify/check_state.h"

namespace qdb {

class THeaderPass {
 public:
  explicit THeaderPass(TCheckState& state) : FState(state) {}

  void StopWithoutIndexFile();
  void StopOnUnfixableDefinitions();
  // The header step at 0, the header checks, the text-index parameters, the
  // header step at 100.
  void Run();

 private:
  void CheckTextIndexParameters();

  TCheckState& FState;
};

}  // namespace qdb
