// The logical checks of both databases as the sequences the controller runs
// after each database's physical phase (check_run.h): the Jobs checks with
// their working lists, which go when the sequence ends, and the Library
// checks.
#pragma once

#include "repair_tool/source/units/check_run.h"

namespace quan {

TLogicalSequences LogicalChecks();

}  // namespace quan
