#include "app/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace quan {
namespace {

constexpr int kBarWidth = 30;
constexpr int kMinBarWidth = 10;
constexpr size_t kMaxStepWidth = 40;
// Carriage return and "erase to the end of the line".
constexpr const char* kClearLine = "\r\x1b[K";

std::string Bar(int percent, int width) {
  const int filled = percent * width / 100;
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '-');
  return bar + "]";
}

// `text` cut to `width` characters, the last three of them "..." when cut.
std::string Shortened(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  if (width <= 3) return text.substr(0, width);
  return text.substr(0, width - 3) + "...";
}

}  // namespace

long EstimateSecondsLeft(double fractionDone, double elapsedSeconds) {
  if (elapsedSeconds < 1.0 || fractionDone < 0.01 || fractionDone >= 1.0) return -1;
  return static_cast<long>(elapsedSeconds * (1.0 - fractionDone) / fractionDone + 0.5);
}

std::string TimeLeftText(long seconds) {
  char text[48];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld left", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld left", seconds / 60, seconds % 60);
  return text;
}

void TTablesProgress::TableStarted(const std::string& database, const std::string& table, int index, int count,
                                   TClock::time_point now) {
  if (database != FDatabase || index == 0 || FCount == 0) FStart = now;
  FDatabase = database;
  FTable = table;
  FIndex = index;
  FCount = count;
  FStep.clear();
  FPercent = 0;
  FTableDone = 0;
}

void TTablesProgress::Operation(const std::string& step, uint16_t percent) {
  FStep = step;
  FPercent = percent > 100 ? 100 : percent;
  FTableDone = std::max(FTableDone, FPercent / 100.0);
}

double TTablesProgress::Fraction() const {
  if (FCount <= 0) return 0;
  return std::min(1.0, (FIndex + FTableDone) / FCount);
}

long TTablesProgress::SecondsLeft(TClock::time_point now) const {
  if (FCount <= 0) return -1;
  return EstimateSecondsLeft(Fraction(), std::chrono::duration<double>(now - FStart).count());
}

std::string TTablesProgress::Text() const {
  std::string text = FDatabase + " " + std::to_string(FIndex + 1) + "/" + std::to_string(FCount) + " <" + FTable + ">";
  if (!FStep.empty()) text += " " + FStep + " " + std::to_string(FPercent) + "%";
  return text;
}

std::string TProgressBar::Render(const std::string& step, uint16_t percent, double elapsedSeconds) {
  const int shown = percent > 100 ? 100 : percent;
  std::string text = step.size() > kMaxStepWidth ? step.substr(0, kMaxStepWidth - 3) + "..." : step;
  if (!text.empty()) text += ' ';
  text += Bar(shown, kBarWidth);
  char number[64];
  std::snprintf(number, sizeof number, " %3d%%", shown);
  text += number;
  if (elapsedSeconds >= 1.0 && shown > 0 && shown < 100) {
    const double rate = shown / elapsedSeconds;  // percent per second
    const long left = static_cast<long>((100 - shown) / rate + 0.5);
    std::snprintf(number, sizeof number, "  %.1f%%/s  %ld:%02ld left", rate, left / 60, left % 60);
    text += number;
  }
  return text;
}

// 1. Room: the columns less one (a line that fills the last column wraps on
//    some terminals), at least one character.
// 2. The tail goes when not even the narrowest bar and the tail fit.
// 3. The bar takes what the text leaves, between 10 and 30 cells.
// 4. The text is shortened to what the bar and the tail leave; a terminal too
//    narrow for the narrowest bar gets the text alone, cut to the room.
std::string TProgressBar::Render(const TProgressLine& line, int columns) {
  const size_t room = static_cast<size_t>(std::max(columns - 1, 1));
  const int percent = std::min<int>(line.Percent, 100);
  std::string tail = line.Tail.empty() ? std::string() : "  " + line.Tail;
  const size_t minBar = kMinBarWidth + 2;
  if (minBar + tail.size() > room) tail.clear();
  if (minBar > room) return Shortened(line.Text, room);
  const size_t textRoom = room - minBar - tail.size();
  const std::string text = line.Text.empty() ? std::string() : Shortened(line.Text, textRoom > 0 ? textRoom - 1 : 0);
  const size_t used = (text.empty() ? 0 : text.size() + 1) + tail.size() + 2;
  const int width = static_cast<int>(std::clamp<size_t>(room - used, kMinBarWidth, kBarWidth));
  return (text.empty() ? std::string() : text + " ") + Bar(percent, width) + tail;
}

int TProgressBar::TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void TProgressBar::Draw(const std::string& text) {
  FOut << kClearLine << text << std::flush;
  FShown = true;
}

void TProgressBar::Report(const std::string& step, uint16_t percent) {
  if (!FEnabled) return;
  const TClock::time_point now = TClock::now();
  if (step != FStep || percent < FLastPercent) {
    FStep = step;
    FStart = now;
  }
  FLastPercent = percent;
  const double elapsed = std::chrono::duration<double>(now - FStart).count();
  std::string text = Render(step, percent, elapsed);
  const size_t room = static_cast<size_t>(std::max(TerminalColumns(FFd) - 1, 1));
  if (text.size() > room) {
    // The step's text gives way first (the percentage, rate and time left
    // follow the bar), then the rate and time left.
    const std::string full = Render(std::string(), percent, elapsed);
    std::string tail = full.substr(full.find(']') + 1);
    tail.erase(0, tail.find_first_not_of(' '));
    text = Render(TProgressLine{step, static_cast<uint16_t>(std::min<int>(percent, 100)), tail},
                  static_cast<int>(room) + 1);
  }
  Draw(text);
}

void TProgressBar::Report(const TProgressLine& line) {
  if (!FEnabled) return;
  Draw(Render(line, TerminalColumns(FFd)));
}

void TProgressBar::Clear() {
  if (!FShown) return;
  FOut << kClearLine << std::flush;
  FShown = false;
}

}  // namespace quan
