/*
 * Draws a one-line progress bar that overwrites itself on the terminal. Report keeps the current
 * step and its start time and lets Render build the text; Clear erases the line if one is showing.
 */
#include "app/progress_bar.h"

#include <cstdio>

namespace quan {
namespace {

constexpr int kBarWidth = 30;
constexpr size_t kMaxStepWidth = 40;
// Carriage return and "erase to the end of the line".
constexpr const char* kClearLine = "\r\x1b[K";

}  // namespace

std::string TProgressBar::Render(const std::string& step, uint16_t percent, double elapsedSeconds) {
  const int shown = percent > 100 ? 100 : percent;
  // Integer division rounds down, so 50 gives 15 marks and 99 gives 29; only 100 fills the bar.
  const int filled = shown * kBarWidth / 100;
  std::string text = step.size() > kMaxStepWidth ? step.substr(0, kMaxStepWidth - 3) + "..." : step;
  if (!text.empty()) text += ' ';
  text += '[';
  text.append(static_cast<size_t>(filled), '#');
  text.append(static_cast<size_t>(kBarWidth - filled), '-');
  char number[64];
  std::snprintf(number, sizeof number, "] %3d%%", shown);
  text += number;
  if (elapsedSeconds >= 1.0 && shown > 0 && shown < 100) {
    const double rate = shown / elapsedSeconds;  // percent per second
    // For 25 percent after 5 seconds the rate is 5, leaving 75 / 5 = 15 seconds, shown as "0:15".
    const long left = static_cast<long>((100 - shown) / rate + 0.5);
    std::snprintf(number, sizeof number, "  %.1f%%/s  %ld:%02ld left", rate, left / 60, left % 60);
    text += number;
  }
  return text;
}

void TProgressBar::Report(const std::string& step, uint16_t percent) {
  if (!FEnabled) return;
  const TClock::time_point now = TClock::now();
  // A falling percentage means the same step began again, so its clock restarts too.
  if (step != FStep || percent < FLastPercent) {
    FStep = step;
    FStart = now;
  }
  FLastPercent = percent;
  const double elapsed = std::chrono::duration<double>(now - FStart).count();
  FOut << kClearLine << Render(step, percent, elapsed) << std::flush;
  FShown = true;
}

void TProgressBar::Clear() {
  if (!FShown) return;
  FOut << kClearLine << std::flush;
  FShown = false;
}

}  // namespace quan
