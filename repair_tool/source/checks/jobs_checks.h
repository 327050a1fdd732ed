// The logical checks of the Jobs database, with the working lists they build
// and share (jobs_working_lists.h): the folder tree and the SuperUser folder
// (CheckJobFolders on), the jobs (CheckJobs on), the resource display
// orders (CheckOrphanResources to CheckResourceOrder) and the labour rates
// (CheckOrphanResources to CheckLabourRates) and the items of each job
// (CheckItemOrder to CheckResourceOrder). The lists live as long
// as the object, one Jobs sequence (check_sequences.h); the checks reach the
// run's tables through the context.
//
// Each check may only set its errors flag, never clear it. In repair mode each
// finding is mended through the table components and mirrored in the lists,
// so that the later checks see the repaired data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/qdb_table.h"
#include "engine/access/qdb_variant.h"
#include "repair_tool/source/checks/check_frame.h"
#include "repair_tool/source/checks/jobs_working_lists.h"

namespace quan {

class TJobsChecks : private TCheckFrame {
 public:
  explicit TJobsChecks(TCheckContext& context) : TCheckFrame(context) {}
  ~TJobsChecks() { FreeWorkingLists(); }
  TJobsChecks(const TJobsChecks&) = delete;
  TJobsChecks& operator=(const TJobsChecks&) = delete;

  // The checks in their fixed order, the busy indicator advancing after each;
  // returns whether the data holds errors.
  bool RunSequence();

  void CheckJobFolders(bool& errors);
  void CheckUserAccounts(bool& errors);
  void CheckJobs(bool& errors);
  void CheckOrphanResources(bool& errors);
  void CheckOrphanItems(bool& errors);
  void CheckOrphanSubJobs(bool& errors);
  void CheckFolderContents(bool& errors);
  void CheckLabourRates(bool& errors);
  void CheckItemOrder(bool& errors);
  void CheckResourceOrder(bool& errors);
  void CheckSubJobOrder(bool& errors);
  void CheckJobLocks(bool& errors);
  // Empties the folder and job lists the checks build.
  void FreeWorkingLists();

  // The first line of a job's Description, abbreviated to 40 characters, as
  // UTF-8 for the log; "???" when there is no such job or no Description.
  // Looks the job up in tblJobs without moving its current record.
  std::string GetJobDescription(int32_t jobID);

 private:
  // The folder operations of the folder and user checks.
  void MoveFolder(int32_t folderID, int32_t newParentID, const std::string& destination);
  int32_t CreateUserRootFolder(const std::string& name, qdb::TQdbTable* table);
  void ConvertToNormalFolder(const std::string& name);
  void FolderWalks(bool& errors);
  void NoteOrphanJobMoved(int32_t jobID);
  // Judges the display orders of one group of records of the work table (read
  // in the order a range on the group's values shows them) and, in repair mode,
  // renumbers them inside that range. `context` names the group in the log; it
  // is asked for only when there is something to log.
  void CheckDisplayOrder(std::vector<TCDORec>& list, const std::function<std::string()>& context,
                         const std::string& keyFieldName, const std::vector<qdb::TQdbVariant>& range, bool& errors);
  // CheckItemOrder and CheckSubJobOrder: the records of each job in turn.
  // With `judged`, the groups as they stand after the check (renumbered
  // display orders included) when it read and judged them all and no record
  // lacked its JobID.
  void CheckJobGroupsOrder(const std::string& title, const std::string& table, const std::string& indexName,
                           const std::string& keyFieldName, bool& errors, TOrderGroups* judged = nullptr);
  // Inserts a container job with `jobID` into tblJobs.
  void InsertContainerJob(int32_t jobID, const std::string& description, bool masterJob);
  // CheckOrphanItems and CheckOrphanSubJobs: the records of `table` whose JobID
  // is no known job.
  struct TOrphanParentCheck {
    const char* Title;
    const char* Table;
    const char* DescriptionField;
    int FirstReference;
    const char* OrphanLine;
    const char* ContainerDescription;
    bool MasterJob;
    const char* RepairLine;
  };
  void CheckOrphanJobRecords(const TOrphanParentCheck& check, bool& errors);

  // The working lists of the run (valid from the folder check on).
  TJFolderList FJFolders;  // FJFolderIDs and FJFolderData at the same positions
  int32_t FSUfid = 0;      // the SuperUser folder, 0 = none
  TJobIDList FJobIDs;
  TResourceOrders FResourceOrders;
  TLabourRates FLabourRates;
  TJobItems FJobItems;
};

}  // namespace quan
