// The job folder tree and the user accounts: CheckJobFolders reads "Folders"
// into the working list, finds the SuperUser folder, and checks the user root
// folders, the parents and the parent chains; CheckUserAccounts checks "Users"
// against that tree. In repair mode each finding is mended through the table
// components and mirrored in the working list, so the later checks see the
// repaired tree.
#include <memory>
#include <string>
#include <unordered_map>

#include "app/app_schema.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_table_flush.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/check_texts.h"
#include "repair_tool/source/checks/jobs_checks.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {
namespace {

constexpr uint16_t kDuplicateKey = 9729;
constexpr const char* kSuperUserDestination = "\\SuperUser";

std::string Utf8(const std::string& ansi) { return qdb::AnsiToUtf8(ansi); }

bool IsDuplicateKey(const qdb::EQdbEngineError& e) { return e.ErrorCode() == kDuplicateKey; }

}  // namespace

void TJobsChecks::FreeWorkingLists() {
  FJFolders.Clear();
  FJobIDs.Clear();
  FResourceOrders.clear();
  FLabourRates.reset();
  FJobItems.reset();
  FSUfid = 0;
}

void TJobsChecks::MoveFolder(int32_t folderID, int32_t newParentID, const std::string& destination) {
  TCheckContext::TDeeper deeper(FContext);
  if (!FContext.tbl2.Locate("FolderID", folderID)) throw qdb::Exception("Unable to position table on folder");
  const std::string name = Utf8(FContext.tbl2.FieldByName("Name").AsString());
  try {
    FContext.tbl2.Edit();
    FContext.tbl2.FieldByName("ParentID").SetAsInteger(newParentID);
    FContext.tbl2.Post();
  } catch (const qdb::EQdbEngineError& e) {
    CancelPending(FContext.tbl2);
    if (!IsDuplicateKey(e)) throw;
    throw qdb::Exception("Unable to move folder <" + name + "> to " + destination +
                         " due to name clash - please rename existing folder at that level");
  } catch (...) {
    CancelPending(FContext.tbl2);
    throw;
  }
  Log(lkRepair, "Folder <" + name + "> moved to " + destination);
}

int32_t TJobsChecks::CreateUserRootFolder(const std::string& name, qdb::TQdbTable* table) {
  std::unique_ptr<qdb::TQdbTable> own;
  if (table == nullptr) {
    own = PrivateJobsTable("Folders");
    table = own.get();
  }
  if (!table->Active()) table->Open();
  TCheckContext::TDeeper deeper(FContext);
  int32_t folderID = 0;
  try {
    table->Append();
    table->FieldByName("Name").SetAsString(name);
    table->FieldByName("ParentID").SetAsInteger(0);
    table->FieldByName("IsUserRootFolder").SetAsBoolean(true);
    table->Post();
    folderID = table->FieldByName("FolderID").AsInteger();
  } catch (const qdb::EQdbEngineError& e) {
    CancelPending(*table);
    if (!IsDuplicateKey(e)) throw;
    throw qdb::Exception("Unable to create root folder <" + Utf8(name) +
                         "> due to name clash - please rename existing top level folder");
  } catch (...) {
    CancelPending(*table);
    throw;
  }
  FJFolders.Add(folderID, {name, 0, true, false});
  if (own) qdb::FlushTableToDisk(*own);  // a table of its own: on disk before it goes
  Log(lkRepair, "Folder <" + Utf8(name) + "> created");
  return folderID;
}

void TJobsChecks::ConvertToNormalFolder(const std::string& name) {
  std::unique_ptr<qdb::TQdbTable> folders = PrivateJobsTable("Folders");
  folders->Open();
  TCheckContext::TDeeper deeper(FContext);
  const qdb::TLocateOptions ci{qdb::TLocateOption::loCaseInsensitive};
  // A top-level folder may carry a null parent, which the checks read as 0.
  if (!folders->Locate("ParentID;Name", qdb::TQdbVariant::Array({int32_t{0}, name}), ci) &&
      !folders->Locate("ParentID;Name", qdb::TQdbVariant::Array({qdb::TQdbVariant(), name}), ci))
    throw qdb::Exception("Unable to position table on folder");
  try {
    folders->Edit();
    folders->FieldByName("IsUserRootFolder").Clear();
    folders->Post();
  } catch (...) {
    CancelPending(*folders);
    throw;
  }
  Log(lkRepair, "Folder has been converted to a normal top-level folder");
  qdb::FlushTableToDisk(*folders);
  folders->Close();
}

void TJobsChecks::CheckJobFolders(bool& errors) {
  LogicalCheck("Checking Job Folders structure", errors, [&] {
    OpenWorkTable("Folders");
    const int32_t last = FContext.tbl2.LastAutoIncValue();
    if (last > kFoldersAutoIncWarningLimit)
      Log(lkWarning, "Warning: Table's LastAutoInc value is suspiciously high (" + std::to_string(last) +
                         ") - Please contact your supplier for advice");
    FJFolders.Clear();
    FSUfid = 0;
    qdb::TQdbField& id = FContext.tbl2.FieldByName("FolderID");
    qdb::TQdbField& name = FContext.tbl2.FieldByName("Name");
    qdb::TQdbField& parent = FContext.tbl2.FieldByName("ParentID");
    qdb::TQdbField& root = FContext.tbl2.FieldByName("IsUserRootFolder");
    for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
      if (StopChecking()) return;
      FJFolders.Add(id.AsInteger(), {name.AsString(), parent.AsInteger(), root.AsBoolean(), false});
      if (SameTextIgnoringCase(name.AsString(), kSuperUserName)) FSUfid = id.AsInteger();
    }

    if (FSUfid == 0) {
      Log(lkError, "No root folder exists for SuperUser");
      if (Repairing())
        FSUfid = CreateUserRootFolder(kSuperUserName, &FContext.tbl2);
      else
        errors = true;
    }

    const int count = FJFolders.Count();
    for (int i = 0; i < count; ++i) {
      TJFolderData& f = FJFolders.Data[static_cast<size_t>(i)];
      if (!f.IsUserRootFolder || f.ParentID == 0) continue;
      Log(lkError, "User root folder <" + Utf8(f.Name) + "> is not at the root level");
      if (Repairing()) {
        MoveFolder(FJFolders.IDs[static_cast<size_t>(i)], 0, "Root level");
        FJFolders.Data[static_cast<size_t>(i)].ParentID = 0;
      } else {
        errors = true;
      }
    }

    for (int i = 0; i < count; ++i) {
      const TJFolderData& f = FJFolders.Data[static_cast<size_t>(i)];
      if (f.ParentID == 0 || FJFolders.Find(f.ParentID) >= 0) continue;
      Log(lkError, "Folder <" + Utf8(f.Name) + "> has no parent");
      if (Repairing()) {
        MoveFolder(FJFolders.IDs[static_cast<size_t>(i)], FSUfid, kSuperUserDestination);
        FJFolders.Data[static_cast<size_t>(i)].ParentID = FSUfid;
      } else {
        errors = true;
      }
    }

    FolderWalks(errors);
  });
}

// Walks up the parent chain from each folder in turn. A folder is visited at
// most once in the whole step, so a walk ends at the first folder an earlier
// walk visited. A walk that comes back to a folder it visited itself has found
// a cycle, also when it entered the cycle from a folder outside it: the folder
// whose parent closes the cycle is reported and, in repair mode, moved.
void TJobsChecks::FolderWalks(bool& errors) {
  const int count = FJFolders.Count();
  for (int i = 0; i < count; ++i) {
    int q = i;
    while (q >= 0 && !FJFolders.Data[static_cast<size_t>(q)].Scanned) {
      TJFolderData& f = FJFolders.Data[static_cast<size_t>(q)];
      f.Scanned = true;
      f.Walk = i;
      const int next = f.ParentID == 0 ? -1 : FJFolders.Find(f.ParentID);
      if (next >= 0 && FJFolders.Data[static_cast<size_t>(next)].Walk == i) {
        Log(lkError, "Folder <" + Utf8(f.Name) + "> is circularly referenced");
        if (Repairing()) {
          MoveFolder(FJFolders.IDs[static_cast<size_t>(q)], FSUfid, kSuperUserDestination);
          FJFolders.Data[static_cast<size_t>(q)].ParentID = FSUfid;
        } else {
          errors = true;
        }
        break;
      }
      q = next;
    }
  }
}

void TJobsChecks::CheckUserAccounts(bool& errors) {
  LogicalCheck("Checking User Accounts", errors, [&] {
    OpenWorkTable("Users");
    const qdb::TLocateOptions ci{qdb::TLocateOption::loCaseInsensitive};
    if (!FContext.tbl2.Locate("Name", kSuperUserName, ci)) {
      Log(lkError, "SuperUser account does not exist");
      if (Repairing()) {
        FContext.tbl2.Append();
        FContext.tbl2.FieldByName("Name").SetAsString(kSuperUserName);
        FContext.tbl2.FieldByName("Level").SetAsInteger(kSuperUserLevel);
        FContext.tbl2.FieldByName("LibMaintainer").SetAsBoolean(true);
        FContext.tbl2.FieldByName("Administrator").SetAsBoolean(true);
        FContext.tbl2.Post();
        Log(lkRepair, "SuperUser account added with BLANK password.");
      } else {
        errors = true;
      }
    }

    // The first top-level folder of each name (ignoring case), in list order;
    // folders created below are top-level user root folders and join it.
    std::unordered_map<std::string, size_t> topLevel;
    for (size_t i = 0; i < FJFolders.Data.size(); ++i)
      if (FJFolders.Data[i].ParentID == 0) topLevel.emplace(UpperText(FJFolders.Data[i].Name), i);
    for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
      if (StopChecking()) return;
      const std::string user = FContext.tbl2.FieldByName("Name").AsString();
      const auto top = topLevel.find(UpperText(user));
      if (top != topLevel.end() && FJFolders.Data[top->second].IsUserRootFolder) continue;
      if (top != topLevel.end()) {
        Log(lkError, "User <" + Utf8(FJFolders.Data[top->second].Name) +
                         "> has no root folder - please rename top-level folder with this name, then repair will "
                         "be possible");
        errors = true;
      } else {
        Log(lkError, "User <" + Utf8(user) + "> has no root job folder");
        if (Repairing()) {
          CreateUserRootFolder(user, nullptr);
          topLevel.emplace(UpperText(user), FJFolders.Data.size() - 1);
        } else {
          errors = true;
        }
      }
    }

    const int count = FJFolders.Count();
    for (int i = 0; i < count; ++i) {
      if (!FJFolders.Data[static_cast<size_t>(i)].IsUserRootFolder) continue;
      const std::string name = FJFolders.Data[static_cast<size_t>(i)].Name;
      if (FContext.tbl2.Locate("Name", name, ci)) continue;
      Log(lkError, "User root folder <" + Utf8(name) + "> has no corresponding user account");
      if (!Repairing()) {
        errors = true;
      } else if (errors) {
        Log(lkError, "Skipping repair because of previous unrepaired errors");
      } else {
        ConvertToNormalFolder(name);
        FJFolders.Data[static_cast<size_t>(i)].IsUserRootFolder = false;
      }
    }
  });
}

}  // namespace quan
