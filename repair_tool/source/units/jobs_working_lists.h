// The working lists of a Jobs database run: the folder tree as the folder
// checks read it (and repair it in memory), and the jobs the job checks found.
// Built by the first checks of the run, read by the later ones, freed when the
// Jobs run ends.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quan {

// One folder as held in memory. Name is the table's 8-bit text.
struct TJFolderData {
  std::string Name;
  int32_t ParentID = 0;  // 0 = top level (a null parent reads as 0)
  bool IsUserRootFolder = false;
  bool Scanned = false;  // visited by the circular-reference walk
  int Walk = -1;         // the walk (its start position) that visited it
};

// FolderIDs in table order (then folders created during the run) and their
// data at the same positions, with a FolderID -> position index so that no
// check searches the list per record.
struct TJFolderList {
  std::vector<int32_t> IDs;
  std::vector<TJFolderData> Data;

  void Add(int32_t folderID, TJFolderData data) {
    Positions.emplace(folderID, IDs.size());  // FolderID is the key: never twice
    IDs.push_back(folderID);
    Data.push_back(std::move(data));
  }
  // The position of a folder, -1 when no folder has that ID.
  int Find(int32_t folderID) const {
    const auto it = Positions.find(folderID);
    return it == Positions.end() ? -1 : static_cast<int>(it->second);
  }
  int Count() const { return static_cast<int>(IDs.size()); }
  void Clear() {
    IDs.clear();
    Data.clear();
    Positions.clear();
  }

 private:
  std::unordered_map<int32_t, size_t> Positions;
};

// JobIDs in table order, then the container jobs created during the run.
struct TJobIDList {
  std::vector<int32_t> IDs;

  void Add(int32_t jobID) {
    IDs.push_back(jobID);
    Known.insert(jobID);
  }
  bool Contains(int32_t jobID) const { return Known.count(jobID) != 0; }
  void Clear() {
    IDs.clear();
    Known.clear();
  }

 private:
  std::unordered_set<int32_t> Known;
};

}  // namespace quan
