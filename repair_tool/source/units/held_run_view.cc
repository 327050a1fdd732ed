#include "repair_tool/source/units/held_run_view.h"

#include <utility>

namespace quan {

THeldRunView::THeldRunView(TRunChoices choices, std::function<void()> news)
    : FChoices(choices), FNews(std::move(news)) {}

void THeldRunView::Keep(std::function<void(IRunView&)> call) {
  {
    const std::lock_guard<std::mutex> guard(FSection);
    FCalls.push_back(std::move(call));
  }
  if (FNews) FNews();
}

void THeldRunView::Release(IRunView& view) {
  std::vector<std::function<void(IRunView&)>> calls;
  {
    const std::lock_guard<std::mutex> guard(FSection);
    calls.swap(FCalls);
  }
  for (const auto& call : calls) call(view);
}

void THeldRunView::AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) {
  Keep([=](IRunView& v) { v.AddLogLine(indent, kind, text); });
}

void THeldRunView::StartStep(int units) {
  Keep([=](IRunView& v) { v.StartStep(units); });
}

void THeldRunView::StepDone() {
  Keep([](IRunView& v) { v.StepDone(); });
}

void THeldRunView::EndStep() {
  Keep([](IRunView& v) { v.EndStep(); });
}

void THeldRunView::EngineLogLine(const std::string& table, const std::string& line) {
  Keep([=](IRunView& v) { v.EngineLogLine(table, line); });
}

void THeldRunView::OperationProgress(const std::string& table, const std::string& step, uint16_t percent) {
  Keep([=](IRunView& v) { v.OperationProgress(table, step, percent); });
}

void THeldRunView::TableCoverage(const std::string& table, const std::string& line) {
  Keep([=](IRunView& v) { v.TableCoverage(table, line); });
}

}  // namespace quan
