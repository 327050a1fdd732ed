// One quan_dbcheck run on the installation of the current user: the settings
// paths and database folders resolved as the window does, the write access the
// optimizing modes need, the databases opened, the controller run with the
// logical checks through the console view, the log saved into "Repair Logs".
#pragma once

#include "repair_tool/source/dbcheck/dbcheck_args.h"

namespace quan {

// Returns the exit code (dbcheck_args.h).
int RunDbCheck(const TDbCheckOptions& options);

}  // namespace quan
