// quan_dbcheck --installation DIR (repeatable): each installation is checked
// by a child run of this program whose per-user and common application data
// folders are DIR (so DIR/Quantiva holds the installation settings and the
// product folder), one after the other; a line names each installation first.
#pragma once

#include <string>
#include <vector>

#include "repair_tool/source/dbcheck/dbcheck_args.h"

namespace quan {

// Returns the worst exit code of the child runs. Ctrl-C or SIGTERM asks the
// running child to stop (it may not have been sent the signal itself) and no
// further installation is checked.
int RunInstallations(const TDbCheckOptions& options);

// One child run of this program with `args` and the environment variables
// `env` ("NAME=value") set; returns its exit code (kExitFailed when it
// could not start or a signal ended it). Ctrl-C or SIGTERM asks the child to
// stop (it may not have been sent the signal itself). The caller has called
// CatchInterrupts(false).
int RunThisProgram(const std::vector<std::string>& args, const std::vector<std::string>& env);

}  // namespace quan
