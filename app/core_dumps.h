// Keeping the database passwords out of core files.
//
// The programs that hold the installation's database passwords in memory
// (quan_dbrepair, quan_dbcheck, qdbtool, quan_tmc_upg) call
// SwitchCoreDumpsOff first thing in main: a crash then writes no core file
// that would carry the passwords, and the process cannot be attached to or
// have its memory read through /proc by another process of the same user.
#pragma once

namespace quan::platform {

// Sets the core file size limit to 0 (soft and hard, so a child cannot raise
// it again) and marks the process not dumpable. Cannot fail in a way the
// caller could mend: a refusal by the system is ignored.
//
// When the environment variable QUAN_STOP_AFTER_CORE_OFF is set, the process
// then stops itself (SIGSTOP), so that a test can look at the running
// program's limits from outside before letting it go on.
void SwitchCoreDumpsOff();

}  // namespace quan::platform
