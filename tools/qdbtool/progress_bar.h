// The progress bar qdbtool draws on standard error while it runs on a
// terminal: one line, redrawn in place, e.g.
//
//   Verifying records [##############----------------]  47%
//
// Log lines printed meanwhile go through Interrupt(), which clears the bar
// first; the next report draws it again. A bar that is not enabled draws
// nothing (output redirected to a file or a pipe).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace qdbtool {

class TProgressBar {
 public:
  TProgressBar(std::ostream& out, bool enabled) : FOut(out), FEnabled(enabled) {}
  ~TProgressBar() { Clear(); }
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  // Draws the bar for `step` (may be empty) at `percent` (clamped to 100).
  void Report(const std::string& step, uint16_t percent);
  // Removes the bar from the line (before other output, at the end).
  void Clear();

  // The bar's text without the line control characters.
  static std::string Render(const std::string& step, uint16_t percent);

 private:
  std::ostream& FOut;
  bool FEnabled;
  bool FShown = false;
};

}  // namespace qdbtool
