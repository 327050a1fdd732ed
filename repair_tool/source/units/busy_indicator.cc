#include "repair_tool/source/units/busy_indicator.h"

namespace quan {

void TBusyIndicator::BeginBusy(const std::string& text, int steps) {
  if (FLevel++ > 0 || FView == nullptr) return;
  FView->SetWaitCursor(true);
  FView->SetProgressPosition(1);
  FView->SetStatusText(text);
  if (steps > 0) {
    FView->SetProgressMax(steps);
    FView->SetProgressVisible(true);
  }
}

void TBusyIndicator::StepBusy() {
  if (FLevel != 1 || FView == nullptr || !FView->ProgressVisible()) return;
  FView->SetProgressPosition(FView->ProgressPosition() + 1);
  FView->RepaintProgress();
}

void TBusyIndicator::EndBusy() {
  if (FLevel > 0) --FLevel;
  if (FLevel > 0 || FView == nullptr) return;
  FView->SetStatusText({});
  FView->SetProgressVisible(false);
  FView->SetWaitCursor(false);
}

}  // namespace quan
