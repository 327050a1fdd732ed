#include "repair_tool/source/dbcheck/interrupts.h"

#include <csignal>

namespace quan {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) { gInterrupted = 1; }

}  // namespace

void CatchInterrupts(bool restartCalls) {
  if (restartCalls) {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    return;
  }
  struct sigaction stop {};
  stop.sa_handler = OnInterrupt;  // no SA_RESTART
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

}  // namespace quan
