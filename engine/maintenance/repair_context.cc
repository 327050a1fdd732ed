#include "engine/maintenance/repair_context.h"

#include <algorithm>
#include <ctime>

#include "engine/base/engine_error.h"

namespace qdb {

std::string ErrorText(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EQdbEngineError*>(&e)) {
    if (!engine->ErrorMessage().empty()) return engine->ErrorMessage();
  }
  return e.what();
}

std::string LogDateTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%x %X", &local);
  return std::string(text, n);
}

void TRepairContext::Log(const std::string& text) {
  if (OnLog) OnLog(text);
}

void TRepairContext::Finding(const std::string& text, const std::string& repairSuffix) {
  ++FFindings;
  if (repairSuffix == kCannotBeFixed) FUnfixable.push_back(text + repairSuffix);
  Log(VerifyOnly ? text : text + repairSuffix);
}

void TRepairContext::FindingForms(const std::string& verifyText, const std::string& repairText) {
  ++FFindings;
  Log(VerifyOnly ? verifyText : repairText);
}

int TRepairContext::ThrottleStep() const noexcept {
  // 20 steps give 5; 200 steps divide to 0, which the return lifts to 1; zero or negative gives
  // 100.
  const int step = ProgressSteps > 0 ? 100 / ProgressSteps : 100;
  return std::max(step, 1);
}

void TRepairContext::ReportProgress(const std::string& text, int percent) {
  percent = std::clamp(percent, 0, 100);
  if (OnSteppedProgress) OnSteppedProgress(text, static_cast<uint16_t>(percent));
}

void TRepairContext::BeginStep(const std::string& text) {
  FStepText = text;
  // -1 marks a step without a report, as distinct from one that reported 0.
  FLastPercent = -1;
}

void TRepairContext::StepProgress(int percent) {
  percent = std::clamp(percent, 0, 100);
  // With a throttle step of 5, calls with 3, 5, 8 and 10 report only 5 and 10. A percentage lower
  // than the last one is dropped as well.
  const int last = std::max(FLastPercent, 0);
  if (FLastPercent >= 0 && percent - last < ThrottleStep()) return;
  if (FLastPercent < 0 && percent < ThrottleStep()) return;
  FLastPercent = percent;
  ReportProgress(FStepText, percent);
}

void TRepairContext::EndStep() {
  // A step that already reported 100 stays silent here, so a second call adds nothing.
  if (FLastPercent < 100) {
    FLastPercent = 100;
    ReportProgress(FStepText, 100);
  }
}

}  // namespace qdb
