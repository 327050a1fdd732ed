// The progress bar the command-line programs (qdbtool, quan_dbcheck) draw on
// standard error while they run on a terminal: one line, redrawn in place,
// with the rate and the time left once a step has run for a moment, e.g.
//
//   Verifying record, index, and BLOB d... [##############----------------]  47%  3.1%/s  0:17 left
//
// Log lines printed meanwhile go after Clear(); the next report draws the bar
// again. A bar that is not enabled draws nothing (output redirected to a file
// or a pipe).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace quan {

class TProgressBar {
 public:
  using TClock = std::chrono::steady_clock;

  TProgressBar(std::ostream& out, bool enabled) : FOut(out), FEnabled(enabled) {}
  ~TProgressBar() { Clear(); }
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  // Draws the bar for `step` (may be empty) at `percent` (clamped to 100). A
  // new step text, or a percentage lower than the last, starts the clock of
  // the rate again.
  void Report(const std::string& step, uint16_t percent);
  // Removes the bar from the line (before other output, at the end).
  void Clear();

  // The bar's text without the line control characters. `elapsedSeconds`:
  // the time since the step started; the rate and the time left are shown
  // from one second on and while the step is neither at 0 nor done.
  static std::string Render(const std::string& step, uint16_t percent, double elapsedSeconds = 0);

 private:
  std::ostream& FOut;
  bool FEnabled;
  bool FShown = false;
  std::string FStep;
  int FLastPercent = -1;
  TClock::time_point FStart{};
};

}  // namespace quan
