/*
 * Builds a one-line text bar and redraws it in place on a terminal, remembering whether one is
 * showing so that it can be erased.
 */
#include "tools/qdbtool/progress_bar.h"

#include <cstdio>

namespace qdbtool {
namespace {

constexpr int kBarWidth = 30;
constexpr size_t kMaxStepWidth = 40;
// Carriage return and "erase to the end of the line".
constexpr const char* kClearLine = "\r\x1b[K";

}  // namespace

std::string TProgressBar::Render(const std::string& step, uint16_t percent) {
  const int shown = percent > 100 ? 100 : percent;
  // Integer division rounds down: 47 percent fills 14 of 30 cells, and only 100 fills them all.
  const int filled = shown * kBarWidth / 100;
  std::string text = step.size() > kMaxStepWidth ? step.substr(0, kMaxStepWidth - 3) + "..." : step;
  if (!text.empty()) text += ' ';
  text += '[';
  text.append(static_cast<size_t>(filled), '#');
  text.append(static_cast<size_t>(kBarWidth - filled), '-');
  char number[8];
  std::snprintf(number, sizeof number, "] %3d%%", shown);
  return text + number;
}

void TProgressBar::Report(const std::string& step, uint16_t percent) {
  if (!FEnabled) return;
  FOut << kClearLine << Render(step, percent) << std::flush;
  FShown = true;
}

void TProgressBar::Clear() {
  // With nothing drawn, no control characters are written, so repeated calls and a disabled bar
  // leave the stream untouched.
  if (!FShown) return;
  FOut << kClearLine << std::flush;
  FShown = false;
}

}  // namespace qdbtool
