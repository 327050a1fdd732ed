// The progress line of the command-line programs: the rate and the time left
// appear once a step has run for a second and while it is under way, and a
// bar that is not enabled (a pipe) writes nothing at all.
#include <gtest/gtest.h>

#include <sstream>

#include "app/progress_bar.h"

namespace quan {
namespace {

TEST(ProgressBar, RateAndTimeLeftOnlyWhileAStepIsUnderWay) {
  const std::string half = "[###############---------------]  50%";
  const std::vector<std::tuple<uint16_t, double, std::string>> cases = {
      {50, 0.5, "Verifying " + half},                              // too early for a rate
      {50, 10.0, "Verifying " + half + "  5.0%/s  0:10 left"},     // 50 % in 10 s: 10 s to go
      {10, 60.0, "Verifying [###---------------------------]  10%  0.2%/s  9:00 left"},
      {0, 30.0, "Verifying [------------------------------]   0%"},  // no rate from nothing
      {100, 30.0, "Verifying [##############################] 100%"},
      {250, 30.0, "Verifying [##############################] 100%"},
  };
  for (const auto& [percent, elapsed, text] : cases)
    EXPECT_EQ(TProgressBar::Render("Verifying", percent, elapsed), text) << percent << " " << elapsed;
}

TEST(ProgressBar, ADisabledBarWritesNothing) {
  std::ostringstream out;
  {
    TProgressBar bar(out, false);
    bar.Report("Verifying", 40);
    bar.Clear();
  }
  EXPECT_EQ(out.str(), "");
  {
    TProgressBar bar(out, true);
    bar.Report("Verifying", 40);
  }
  EXPECT_EQ(out.str(), "\r\x1b[KVerifying [############------------------]  40%\r\x1b[K") << "drawn, then cleared";
}

}  // namespace
}  // namespace quan
