// The working lists of a Jobs database run: the folder tree as the folder
// checks read it (and repair it in memory), and the jobs the job checks found.
// Built by the first checks of the run, read by the later ones, freed when the
// Jobs run ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/access/qdb_variant.h"
#include "repair_tool/source/checks/int_key.h"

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

// One record of a group whose display orders are judged: its DisplayOrder and
// the value of its key field, by which it is found again.
struct TCDORec {
  int32_t DisplayOrder;
  qdb::TQdbVariant KeyValue;
};

// The records of a table grouped by one or two integer fields (JobID, or
// JobID and ItemID), each group in the order of the index whose first fields
// those are, as a range on the group's values shows them.
struct TOrderGroups {
  std::unordered_map<uint64_t, std::vector<TCDORec>> Groups;

  static uint64_t Key(int32_t a, int32_t b = 0) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
  }
  std::vector<TCDORec>* Find(int32_t a, int32_t b = 0) {
    const auto it = Groups.find(Key(a, b));
    return it == Groups.end() ? nullptr : &it->second;
  }
  // Puts every group in the order of its key field (null first, then
  // ascending): the order in which an index on the group fields and that key
  // field shows them, after the records were read in slot order.
  void SortByKey() {
    for (auto& [k, list] : Groups) std::sort(list.begin(), list.end(), KeyBefore);
  }
  static bool KeyBefore(const TCDORec& a, const TCDORec& b) {
    if (a.KeyValue.IsNull() || b.KeyValue.IsNull()) return a.KeyValue.IsNull() && !b.KeyValue.IsNull();
    return a.KeyValue.AsInteger() < b.KeyValue.AsInteger();
  }
  // Adds a record; records of one group mostly come together, so the last
  // group is remembered.
  void Add(uint64_t key, TCDORec record) {
    if (FLast == nullptr || key != FLastKey) {
      FLast = &Groups[key];
      FLastKey = key;
    }
    FLast->push_back(std::move(record));
  }

 private:
  std::vector<TCDORec>* FLast = nullptr;
  uint64_t FLastKey = 0;
};

// The display orders of the job resource tables (JobID and ItemID groups,
// ResID keys) as the orphan resource check reads them in its one pass over
// each table, for the resource order check. No check between the two changes
// a resource record's JobID, ItemID, ResID or DisplayOrder (they add items and
// jobs, folder entries, and set labour rates), so the resource order check
// judges these instead of reading the tables again. A table is present only
// when its pass was complete.
using TResourceOrders = std::unordered_map<std::string, TOrderGroups>;

// The items of every job as (ItemID, DisplayOrder) in primary index order, a
// null read as 0, for the resource order check: the item order check's pass
// over "Items" with the display orders it renumbered. Present only when that
// check read and judged every group and no item has a null JobID (the pass
// leaves those out).
using TJobItems = std::optional<std::unordered_map<int32_t, std::vector<std::pair<int32_t, int32_t>>>>;

// A "Labour" record that the labour rate check examines (LibResID 0, a null
// LibResID reading as 0), as the orphan resource check's pass reads it: its
// primary key (JobID, ItemID, ResID), by which it is found again, its JobID
// and its Rate. No check between the two changes a labour record.
struct TLabourRateRec {
  TIntKey Key;
  int32_t JobID;
  double Rate;
};
// In primary index order; present only when the pass over "Labour" was complete.
using TLabourRates = std::optional<std::vector<TLabourRateRec>>;

}  // namespace quan
