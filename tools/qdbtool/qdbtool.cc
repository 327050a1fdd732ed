// qdbtool: the table engine's maintenance on the command line (see
// qdbtool_args.h for the command line and qdbtool_run.h for output and exit
// codes).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/checked_stdout.h"
#include "app/core_dumps.h"
#include "app/user_locale.h"
#include "tools/qdbtool/password_source.h"
#include "tools/qdbtool/qdbtool_run.h"

int main(int argc, char** argv) {
  quan::platform::SwitchCoreDumpsOff();
  quan::UseUserLocale();
  qdbtool::TToolIO io;
  io.Out = &std::cout;
  io.Err = &std::cerr;
  io.ProgressBar = ::isatty(STDERR_FILENO) == 1;
  if (qdbtool::StdinIsTerminal()) io.AskPassword = qdbtool::PromptPassword;
  // A cut output (a full disk, a closed pipe) is an error, whatever the
  // command found.
  quan::TCheckedStdout out;
  const int code = qdbtool::RunQdbTool(std::vector<std::string>(argv + 1, argv + argc), io);
  if (const int error = out.Finish()) {
    std::cerr << "qdbtool: " << quan::TCheckedStdout::ErrorText(error) << std::endl;
    return qdbtool::kExitError;
  }
  return code;
}
