// The view calls of one table that a worker thread processes, held until the
// table's turn: the worker (and the controller's own preparation of the table)
// call this view from any thread, each call is kept in the order it came, and
// the controller hands them on to the real view (Release) on its own thread,
// where the window's widgets live. A run's log thereby reads exactly as if
// its tables had been processed one after another.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "repair_tool/source/units/run_view.h"

namespace quan {

class THeldRunView final : public IRunView {
 public:
  // `news` is called after each call is kept (the controller waits on it).
  THeldRunView(TRunChoices choices, std::function<void()> news);

  // Hands the kept calls on to `view`, in their order, and forgets them.
  // Only the controller's thread calls it.
  void Release(IRunView& view);

  // The choices the table was started with; the rest of the run's calls
  // (the log's clearing and saving, busy indicator, messages) are the
  // controller's own and never come here: they are ignored.
  TRunChoices Choices() override { return FChoices; }
  void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) override;
  void ClearLog() override {}
  void AutoSaveLog() override {}
  void BeginBusy(const std::string&, int) override {}
  void StepBusy() override {}
  void EndBusy() override {}
  void StartStep(int units) override;
  void StepDone() override;
  void EndStep() override;
  void ShowMessage(TMessageKind, const std::string&) override {}
  void EngineLogLine(const std::string& table, const std::string& line) override;
  void OperationProgress(const std::string& table, const std::string& step, uint16_t percent) override;
  void TableCoverage(const std::string& table, const std::string& line) override;

 private:
  void Keep(std::function<void(IRunView&)> call);

  const TRunChoices FChoices;
  const std::function<void()> FNews;
  std::mutex FSection;
  std::vector<std::function<void(IRunView&)>> FCalls;
};

}  // namespace quan
