#include "app/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

namespace quan::platform {

void SwitchCoreDumpsOff() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (std::getenv("QUAN_STOP_AFTER_CORE_OFF") != nullptr) std::raise(SIGSTOP);
}

}  // namespace quan::platform
