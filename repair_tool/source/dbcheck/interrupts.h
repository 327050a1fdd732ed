// Interrupt (Ctrl-C) and SIGTERM ask quan_dbcheck's run to stop after the
// current table; the handler only notes that one came.
#pragma once

namespace quan {

// Installs the handler for SIGINT and SIGTERM. With `restartCalls` false a
// blocking call that a signal interrupts (waiting for a child) returns.
void CatchInterrupts(bool restartCalls);
bool Interrupted();

}  // namespace quan
