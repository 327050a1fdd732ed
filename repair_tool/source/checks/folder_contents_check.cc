// The folder entries: every entry names an existing folder and job, and every
// job lies in at least one folder (several are fine). A repair deletes a bad
// entry and puts a job without folder into the SuperUser folder, noting that in
// the job's comment.
#include <string>
#include <unordered_set>

#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/check_texts.h"
#include "repair_tool/source/checks/jobs_checks.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {

void TJobsChecks::CheckFolderContents(bool& errors) {
  LogicalCheck(
      "Checking Folder Contents", errors,
      [&] {
        OpenWorkTable("FolderContents");
        View().StartStep(static_cast<int>(FContext.tbl2.RecordCount()) + static_cast<int>(FJobIDs.IDs.size()));
        // The jobs of the entries that stay, so that no job is searched for
        // in the table once per job.
        std::unordered_set<int32_t> placed;
        qdb::TQdbField& folder = FContext.tbl2.FieldByName("FolderID");
        qdb::TQdbField& job = FContext.tbl2.FieldByName("JobID");
        FContext.tbl2.First();
        while (!FContext.tbl2.Eof()) {
          if (StopChecking()) return;
          const int32_t folderID = folder.AsInteger();
          const int32_t jobID = job.AsInteger();
          bool bad = true;
          if (FJFolders.Find(folderID) < 0)
            Log(lkError, "Entry found for non-existent folder (id " + std::to_string(folderID) + ")");
          else if (!FJobIDs.Contains(jobID))
            Log(lkError, "Entry found for non-existent job (id " + std::to_string(jobID) + ")");
          else
            bad = false;
          if (bad && Repairing()) {
            FContext.tbl2.Delete();  // the next record becomes current
            Log(lkRepair, "Entry deleted");
          } else {
            if (bad) errors = true;
            placed.insert(jobID);
            FContext.tbl2.Next();
          }
          View().StepDone();
        }

        for (const int32_t jobID : FJobIDs.IDs) {
          if (StopChecking()) return;
          if (placed.count(jobID) == 0) {
            Log(lkError, "Job <" + GetJobDescription(jobID) + "> is an orphan, it is not in a job folder");
            if (!Repairing() || FSUfid == 0) {
              // Without a SuperUser folder there is nowhere to put the job.
              errors = true;
            } else {
              FContext.tbl2.Append();
              folder.SetAsInteger(FSUfid);
              job.SetAsInteger(jobID);
              FContext.tbl2.Post();
              placed.insert(jobID);
              NoteOrphanJobMoved(jobID);
              Log(lkRepair, "Job has been placed in SuperUser's folder");
            }
          }
          View().StepDone();
        }
      },
      [&] { View().EndStep(); });
}

// The note in the job's comment; a failure here leaves the comment as it was.
void TJobsChecks::NoteOrphanJobMoved(int32_t jobID) {
  try {
    if (!FContext.tblJobs.Locate("JobID", jobID)) return;
    qdb::TQdbField& comment = FContext.tblJobs.FieldByName("Comment");
    const std::string previous = comment.AsString();
    FContext.tblJobs.Edit();
    comment.SetAsString(qdb::Utf8ToAnsi("Orphan - moved to SuperUser by Check & Repair on " + DateTimeText()) + "\r\n" +
                        previous);
    FContext.tblJobs.Post();
  } catch (...) {
    try {
      if (FContext.tblJobs.State() == qdb::TDataSetState::dsEdit) FContext.tblJobs.Cancel();
    } catch (...) {
    }
  }
}

}  // namespace quan
