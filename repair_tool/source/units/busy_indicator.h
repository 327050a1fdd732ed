// The busy indicator: a status text, a progress bar and the wait cursor shared by
// the run and every check, with a nesting counter so that nested users leave the
// outermost one in charge.
#pragma once

#include <string>

namespace quan {

// What the indicator drives: the window's status-bar text panel and progress bar.
class IBusyView {
 public:
  virtual ~IBusyView() = default;
  virtual void SetWaitCursor(bool on) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetProgressPosition(int position) = 0;
  virtual int ProgressPosition() const = 0;
  virtual void SetProgressMax(int max) = 0;
  virtual void SetProgressVisible(bool visible) = 0;
  virtual bool ProgressVisible() const = 0;
  virtual void RepaintProgress() = 0;
};

class TBusyIndicator {
 public:
  // Registers the view the indicator drives (not owned); until then it only counts.
  void Register(IBusyView* view) { FView = view; }
  int Level() const { return FLevel; }

  // 1. Count one level up; if a level was already open, nothing more.
  // 2. Wait cursor on, bar position 1, `text` in the status panel; with `steps`
  //    above 0 the bar's maximum becomes `steps` and the bar is shown.
  void BeginBusy(const std::string& text, int steps);
  // Only at level 1 with the bar visible: advance the bar by one and repaint it.
  void StepBusy();
  // Count one level down (not below 0); at 0 clear the status text, hide the bar
  // and restore the cursor.
  void EndBusy();

 private:
  IBusyView* FView = nullptr;
  int FLevel = 0;
};

// BeginBusy for the lifetime of the guard; EndBusy on every way out.
class TBusyScope {
 public:
  TBusyScope(TBusyIndicator& busy, const std::string& text, int steps) : FBusy(busy) {
    FBusy.BeginBusy(text, steps);
  }
  ~TBusyScope() { FBusy.EndBusy(); }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  TBusyIndicator& FBusy;
};

}  // namespace quan
