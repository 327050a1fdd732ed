#include "engine/maintenance/rewrite/repair_context.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "engine/base/coding.h"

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
  AddPendingReason(VerifyOnly ? text : text + repairSuffix);
}

void TRepairContext::FindingForms(const std::string& verifyText, const std::string& repairText) {
  ++FFindings;
  Log(VerifyOnly ? verifyText : repairText);
  AddPendingReason(VerifyOnly ? verifyText : repairText);
}

void TRepairContext::AddPendingReason(const std::string& text) {
  if (!OnNote || VerifyOnly) return;
  if (!FPendingReasons.empty()) FPendingReasons += "; ";
  FPendingReasons += text;
}

void TRepairContext::BlobValueMended(int32_t slot, int32_t field) {
  if (KeepsNotes()) FMendedBlobs.emplace(slot, field);
}

void TRepairContext::NoteRecord(int32_t slot, const uint8_t* image, size_t length, const TFieldDefinitions& fields,
                                const std::string& reason, std::vector<TNoteBlob>* blobs) {
  // A reason given is the whole reason (a line of the rebuild, not of the
  // record pass whose findings may still be pending).
  if (!reason.empty()) {
    FPendingReasons.clear();
    AddPendingReason(reason);
  }
  if (!OnNote || VerifyOnly || FPendingReasons.empty()) {
    FPendingReasons.clear();
    return;
  }
  TRepairNote note;
  note.Reason = std::move(FPendingReasons);
  FPendingReasons.clear();
  note.Slot = slot;
  note.Image.assign(image, image + length);
  if (length >= kRecordIDOffset + 4) note.RecordID = GetInt32LE(image + kRecordIDOffset);
  note.Fields = fields;
  if (blobs != nullptr) {
    note.HasBlobValues = true;
    note.Blobs = std::move(*blobs);
  }
  DeliverNote(note);
}

void TRepairContext::DeliverNote(TRepairNote& note) const {
  note.TableKey = TableKey;
  try {
    OnNote(note);
  } catch (...) {
    FNoteFailed = true;
    throw;
  }
}

void TRepairContext::NoteCutBytes(const std::string& fileName, int64_t offset, std::vector<uint8_t> bytes,
                                  const std::string& reason) const {
  if (!OnNote || VerifyOnly || bytes.empty()) return;
  TRepairNote note;
  note.Reason = reason;
  note.FileName = fileName;
  note.Offset = offset;
  note.Image = std::move(bytes);
  DeliverNote(note);
}

void TRepairContext::CoverBlobChain(size_t blocks) {
  if (Coverage == nullptr) return;
  ++Coverage->BlobChains;
  Coverage->BlobBlocks += static_cast<int64_t>(blocks);
}

void TRepairContext::CoverIndex(const std::string& name, int64_t keys, int64_t pages) {
  if (Coverage == nullptr) return;
  Coverage->Index(name).Keys = keys;
  Coverage->IndexPages += pages;
}

void TRepairContext::CoverSkip(const std::string& what, const std::string& why) {
  if (Coverage != nullptr) Coverage->Skip(what, why);
}

int TRepairContext::ThrottleStep() const noexcept {
  const int step = ProgressSteps > 0 ? 100 / ProgressSteps : 100;
  return std::max(step, 1);
}

void TRepairContext::ReportProgress(const std::string& text, int percent) {
  percent = std::clamp(percent, 0, 100);
  if (OnSteppedProgress) OnSteppedProgress(text, static_cast<uint16_t>(percent));
}

void TRepairContext::BeginStep(const std::string& text) {
  FStepText = text;
  FLastPercent = -1;
}

void TRepairContext::StepProgress(int percent) {
  percent = std::clamp(percent, 0, 100);
  const int last = std::max(FLastPercent, 0);
  if (FLastPercent >= 0 && percent - last < ThrottleStep()) return;
  if (FLastPercent < 0 && percent < ThrottleStep()) return;
  FLastPercent = percent;
  ReportProgress(FStepText, percent);
}

void TRepairContext::EndStep() {
  if (FLastPercent < 100) {
    FLastPercent = 100;
    ReportProgress(FStepText, 100);
  }
}

}  // namespace qdb
