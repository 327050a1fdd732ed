#include "repair_tool/source/dbcheck/installations.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/check_json.h"
#include "repair_tool/source/dbcheck/interrupts.h"

namespace quan {

// Checks each installation by a child run of this program whose application
// data folders are the installation's folder; returns the worst exit code.
// Ctrl-C or SIGTERM asks the running child to stop (it may not have been sent
// the signal itself) and no further installation is checked.
int RunInstallations(const TDbCheckOptions& options) {
  CatchInterrupts(false);  // the wait below wakes up
  std::signal(SIGPIPE, SIG_IGN);
  int worst = 0;
  for (const std::string& folder : options.Installations) {
    if (Interrupted()) break;
    if (options.Json)
      std::printf("%s\n", LogLineJson("installation", {0, "installation"}, "Installation <" + folder + ">", folder).c_str());
    else
      std::printf("%sInstallation <%s>\n", options.Tsv ? "0\tinstallation\t" : "=== ", folder.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      std::fprintf(stderr, "quan_dbcheck: standard output cannot be written: %s\n", std::strerror(errno));
      return kExitFailed;
    }
    std::fflush(stderr);
    const int code = RunThisProgram(options.ChildArgs, {"XDG_DATA_HOME=" + folder, "QUANTIVA_COMMON_APPDATA=" + folder});
    if (code > worst) worst = code;
  }
  return worst;
}

int RunThisProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    for (const std::string& e : env) {
      const size_t equals = e.find('=');
      ::setenv(e.substr(0, equals).c_str(), e.substr(equals + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(self.c_str(), argv.data());
    std::_Exit(kExitFailed);
  }
  int status = 0;
  pid_t waited = -1;
  bool forwarded = false;
  while (child > 0) {
    if (Interrupted() && !forwarded) {
      ::kill(child, SIGTERM);
      forwarded = true;
    }
    waited = ::waitpid(child, &status, 0);
    if (waited >= 0 || errno != EINTR) break;
  }
  return child > 0 && waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
}

}  // namespace quan
