// The progress bar the command-line programs (qdbtool, quan_dbcheck) draw on
// standard error while they run on a terminal: one line, redrawn in place,
// with the rate and the time left once a step has run for a moment, e.g.
//
//   Verifying record, index, and BLOB d... [##############----------------]  47%  3.1%/s  0:17 left
//
// or, for a run over the tables of a database, what is processed, the
// operation's own percentage, a bar over the whole database and the time left
// of it:
//
//   Jobs 3/12 <Items> Verifying records 47% [######--------------]  0:12 left
//
// The line always fits the terminal's width (TIOCGWINSZ of the bar's file
// descriptor, 80 columns when it is unknown) less one column, so that it never
// wraps: the bar narrows first (down to 10 cells), then the text before it is
// shortened with "...". Log lines printed meanwhile go after Clear(); the next
// report draws the bar again. A bar that is not enabled draws nothing (output
// redirected to a file or a pipe).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace quan {

// What a progress line shows.
struct TProgressLine {
  std::string Text;          // what is processed, e.g. "Jobs 3/12 <Items> Verifying records 47%"
  uint16_t Percent = 0;      // of the bar (clamped to 100)
  std::string Tail;          // after the bar, e.g. "0:12 left" (may be empty)
};

// The time left of a piece of work `fractionDone` (0..1) of which took
// `elapsedSeconds`; -1 while it cannot be estimated (under a second, or under
// 1 % done, or done).
long EstimateSecondsLeft(double fractionDone, double elapsedSeconds);
// "m:ss left" ("h:mm:ss left" from an hour on).
std::string TimeLeftText(long seconds);

// The progress of a run over the tables of a database: the table's place
// among them, the operation the engine reports and its percentage. A table
// runs several operations, each from 0 to 100 %; its share of the whole only
// grows. The time left is estimated from the share of the database's tables
// done and the time since its first table began.
class TTablesProgress {
 public:
  using TClock = std::chrono::steady_clock;

  // Table `index` (0-based) of the `count` tables of `database` begins; the
  // first table of a database starts its clock.
  void TableStarted(const std::string& database, const std::string& table, int index, int count,
                    TClock::time_point now = TClock::now());
  void Operation(const std::string& step, uint16_t percent);

  bool Active() const { return FCount > 0; }
  const std::string& Database() const { return FDatabase; }
  const std::string& Table() const { return FTable; }
  int Index() const { return FIndex; }
  int Count() const { return FCount; }
  const std::string& Step() const { return FStep; }
  uint16_t Percent() const { return FPercent; }
  // The share of the database's tables done, 0..1.
  double Fraction() const;
  // -1 while it cannot be estimated (EstimateSecondsLeft).
  long SecondsLeft(TClock::time_point now = TClock::now()) const;
  // "Jobs 3/12 <Items>", followed by " Verifying records 47%" during an operation.
  std::string Text() const;

 private:
  std::string FDatabase;
  std::string FTable;
  int FIndex = 0;
  int FCount = 0;
  std::string FStep;
  uint16_t FPercent = 0;
  double FTableDone = 0;
  TClock::time_point FStart{};
};

class TProgressBar {
 public:
  using TClock = std::chrono::steady_clock;

  // `fd`: the terminal whose width the line fits (that of `out`).
  TProgressBar(std::ostream& out, bool enabled, int fd = 2) : FOut(out), FEnabled(enabled), FFd(fd) {}
  ~TProgressBar() { Clear(); }
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  // Draws the bar for `step` (may be empty) at `percent` (clamped to 100). A
  // new step text, or a percentage lower than the last, starts the clock of
  // the rate again.
  void Report(const std::string& step, uint16_t percent);
  // Draws `line` as it is.
  void Report(const TProgressLine& line);
  // Removes the bar from the line (before other output, at the end).
  void Clear();

  // The bar's text without the line control characters. `elapsedSeconds`:
  // the time since the step started; the rate and the time left are shown
  // from one second on and while the step is neither at 0 nor done.
  static std::string Render(const std::string& step, uint16_t percent, double elapsedSeconds = 0);
  // `line` fitted to `columns` (at most columns - 1 characters).
  static std::string Render(const TProgressLine& line, int columns);
  // The width of the terminal `fd`, 80 when it is not a terminal or says none.
  static int TerminalColumns(int fd);

 private:
  void Draw(const std::string& text);

  std::ostream& FOut;
  bool FEnabled;
  int FFd;
  bool FShown = false;
  std::string FStep;
  int FLastPercent = -1;
  TClock::time_point FStart{};
};

}  // namespace quan
