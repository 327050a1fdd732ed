// TRepairContext: the working state that verify and repair share with the
// header checks. It is the one place that
//   * knows whether the run only reports (VerifyOnly) or also corrects,
//   * formats and counts the findings (the verification form of a line, or
//     the verification form followed by the repair suffix),
//   * calls the log sink (one text per line) and the stepped-progress sink
//     (a step text and a percentage), throttling the percentages by the
//     session's progress steps: within a step a new percentage is reported
//     only when it has grown by at least 100 div ProgressSteps.
// A cursor forwards its log and progress callbacks here; tests install their
// own sinks.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/maintenance/rewrite/repair_report.h"

namespace qdb {

// The default sort budget of index rebuilds (a session setting).
inline constexpr int64_t kDefaultSortMemory = int64_t{64} << 20;

// Options of a verify or repair run (the Boolean parameters of RepairTable;
// SendProgress and SendLog only matter to a remote server and are not here).
struct TRepairOptions {
  bool VerifyOnly = false;
  bool FixBlobSignatures = false;
  bool ForceIndexRebuild = false;
  bool RecoverDeletedRecords = false;
};

// The local date and time of the start and end lines of a maintenance run, in
// the platform's short date and long time form.
std::string LogDateTimeText();

// The text of an error in a finding: an engine error's message, else what().
std::string ErrorText(const std::exception& e);

// The repair suffix of a finding that cannot be corrected.
inline constexpr const char* kCannotBeFixed = ", error cannot be fixed";

class TRepairContext {
 public:
  using TLogSink = std::function<void(const std::string& text)>;
  using TSteppedProgressSink = std::function<void(const std::string& step, uint16_t percent)>;

  TLogSink OnLog;
  TSteppedProgressSink OnSteppedProgress;
  int ProgressSteps = 20;  // the session's progress steps
  bool VerifyOnly = false;
  // The session's ForceBufferFlush: a file that a repair cuts is flushed to
  // disk at once.
  bool ForceBufferFlush = false;
  // The session's sort budget: the bytes of keys an index rebuild sorts in
  // memory before it sorts through temporary files.
  int64_t SortMemory = kDefaultSortMemory;
  // Filled by the passes when set (the run's summary line).
  TTableCoverage* Coverage = nullptr;
  // Called by a repair before it writes a record it changes or deletes, or
  // cuts bytes off a file: the record as it was read and the reason. When the
  // note cannot be kept (its side file cannot be written) the callback
  // raises: the repair then ends with that error before it writes the
  // record, and every pass that would go on after an error on one record
  // lets this one through (NoteFailed).
  std::function<void(const TRepairNote& note)> OnNote;
  // The cipher key of an encrypted table (null for a plain one), handed to
  // the notes so that their side file can be enciphered with it.
  const TDataPassword* TableKey = nullptr;

  // Logs `text` as it is.
  void Log(const std::string& text);
  // Logs a finding: `text` in a verification, `text` + `repairSuffix` in a
  // repair. Counts it.
  void Finding(const std::string& text, const std::string& repairSuffix = ", error fixed");
  // Logs a finding whose repair form is not the verification form plus a suffix.
  void FindingForms(const std::string& verifyText, const std::string& repairText);
  int FindingCount() const noexcept { return FFindings; }
  // The repair forms of the findings logged with kCannotBeFixed as their
  // suffix: damage that no correction can mend (an unknown field type, a
  // string field of length 0).
  const std::vector<std::string>& UnfixableLines() const noexcept { return FUnfixable; }

  // The side-file hooks (no-ops without OnNote). The findings of a record
  // collect as the reason of its note; NoteRecord reports the record when
  // findings were collected or `reason` is given (which then replaces them)
  // and starts the next one.
  void ClearPendingReasons() { FPendingReasons.clear(); }
  bool HasPendingReasons() const noexcept { return !FPendingReasons.empty(); }
  // Whether a note's callback raised: the repair must end, not go on.
  bool NoteFailed() const noexcept { return FNoteFailed; }
  // `blobs`, when given, are the record's blob values (a record the run
  // deletes, note_blobs.h): they go with the note.
  void NoteRecord(int32_t slot, const uint8_t* image, size_t length, const TFieldDefinitions& fields,
                  const std::string& reason = {}, std::vector<TNoteBlob>* blobs = nullptr);
  // Whether notes are kept (a repair with OnNote): only then is a deleted
  // record's blob values worth reading.
  bool KeepsNotes() const noexcept { return OnNote && !VerifyOnly; }
  // A repair changed the value of blob field `field` (its number) of slot
  // `slot` (cut or cleared its chain): the chain no longer holds the value
  // the record had, and a later note of the slot says so instead of noting
  // what the repair left. Kept only while notes are.
  void BlobValueMended(int32_t slot, int32_t field);
  bool IsBlobValueMended(int32_t slot, int32_t field) const { return FMendedBlobs.count({slot, field}) != 0; }
  void ForgetMendedBlobs() noexcept { FMendedBlobs.clear(); }
  void NoteCutBytes(const std::string& fileName, int64_t offset, std::vector<uint8_t> bytes,
                    const std::string& reason) const;
  // The coverage hooks (no-ops without Coverage).
  void CoverBlobChain(size_t blocks);
  void CoverIndex(const std::string& name, int64_t keys, int64_t pages);
  void CoverSkip(const std::string& what, const std::string& why);

  // Starts a progress step (the throttle restarts); nothing is reported.
  void BeginStep(const std::string& text);
  // Reports `percent` of the current step when it has grown by at least the
  // throttle step since the last report (the first report of a step always).
  void StepProgress(int percent);
  // Reports 100 when the last report of the step was lower (or none was made).
  void EndStep();
  // Reports unthrottled.
  void ReportProgress(const std::string& text, int percent);
  // The throttle step: 100 div ProgressSteps, at least 1.
  int ThrottleStep() const noexcept;

 private:
  void AddPendingReason(const std::string& text);

  // Calls OnNote; a failure is remembered (NoteFailed) and raised again.
  void DeliverNote(TRepairNote& note) const;

  int FFindings = 0;
  mutable bool FNoteFailed = false;
  std::vector<std::string> FUnfixable;
  std::string FPendingReasons;
  std::set<std::pair<int32_t, int32_t>> FMendedBlobs;  // (slot, field number)
  std::string FStepText;
  int FLastPercent = -1;
};

}  // namespace qdb
