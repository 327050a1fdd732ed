// Helpers of the cursor and shared-access tests: a table shaped like the
// Jobs database's items (primary index on JobID, ItemID; secondary indexes
// on JobID, DisplayOrder and on Description without regard to case; a memo)
// and record builders. Used by the tests and by the table peer program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_table.h"
#include "engine/index/index_tree.h"
#include "engine/record/record_fields.h"

namespace qdb::cursortest {

enum TItemField : uint16_t {
  kJobID = 1,
  kItemID = 2,
  kDescription = 3,
  kDisplayOrder = 4,
  kQuantity = 5,
  kRate = 6,
  kNotes = 7
};
inline constexpr int kByJobOrder = 1;
inline constexpr int kByDescription = 2;

inline TFieldDefinition ItemField(const std::string& name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  return d;
}

inline TIndexDefinition ItemIndex(const std::string& name, std::vector<uint16_t> fields, bool unique,
                                  bool caseInsensitive = false) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyCaseInsensitive = caseInsensitive;
  for (uint16_t f : fields) d.KeyFields[d.KeyFieldCount++] = f;
  return d;
}

inline TTableCreateParams ItemsTableParams(int32_t indexPageSize = 4096) {
  TTableCreateParams p;
  p.Fields = {ItemField("JobID", kFieldTypeInteger),      ItemField("ItemID", kFieldTypeInteger),
              ItemField("Description", kFieldTypeVarChar, 60), ItemField("DisplayOrder", kFieldTypeInteger),
              ItemField("Quantity", kFieldTypeFloat),     ItemField("Rate", kFieldTypeFloat),
              ItemField("Notes", kFieldTypeBlob, 0, kSubTypeMemo)};
  p.PrimaryIndex = ItemIndex("", {kJobID, kItemID}, true);
  p.SecondaryIndexes = {ItemIndex("ByJobOrder", {kJobID, kDisplayOrder}, false),
                        ItemIndex("ByDescription", {kDescription}, false, true)};
  p.IndexPageSize = indexPageSize;
  return p;
}

inline const TFieldDefinition& Def(TDataCursor& cursor, uint16_t field) {
  return cursor.Table().FieldDefinitions()[field - 1u];
}

// A new item image (defaults applied), not posted.
inline std::vector<uint8_t> ItemRecord(TDataCursor& cursor, int32_t job, int32_t item, const std::string& text,
                                       int32_t order = 0) {
  std::vector<uint8_t> r(static_cast<size_t>(cursor.RecordLength()));
  cursor.InitRecord(r.data());
  PutFieldInt32(Def(cursor, kJobID), r.data(), job);
  PutFieldInt32(Def(cursor, kItemID), r.data(), item);
  if (!text.empty()) PutFieldText(Def(cursor, kDescription), r.data(), text);
  PutFieldInt32(Def(cursor, kDisplayOrder), r.data(), order);
  return r;
}

// Appends an item; with `memo` the Notes field gets that text.
inline std::vector<uint8_t> AppendItem(TDataCursor& cursor, int32_t job, int32_t item, const std::string& text,
                                       int32_t order = 0, const std::string& memo = {}) {
  std::vector<uint8_t> r = ItemRecord(cursor, job, item, text, order);
  if (!memo.empty()) {
    cursor.Blobs().OpenBlob(kNotes, r.data(), kBlobOpenReadWrite);
    cursor.Blobs().PutBlob(kNotes, r.data(), 0, static_cast<int32_t>(memo.size()), memo.data());
  }
  cursor.AppendRecord(r.data());
  return r;
}

inline int32_t IntOf(TDataCursor& cursor, const std::vector<uint8_t>& r, uint16_t field) {
  return GetFieldInt32(Def(cursor, field), r.data());
}
inline std::string TextOf(TDataCursor& cursor, const std::vector<uint8_t>& r, uint16_t field) {
  return GetFieldText(Def(cursor, field), r.data());
}

// The (JobID, ItemID) pairs of the cursor's records in its current order.
inline std::vector<std::pair<int32_t, int32_t>> Walk(TDataCursor& cursor) {
  std::vector<std::pair<int32_t, int32_t>> out;
  std::vector<uint8_t> r(static_cast<size_t>(cursor.RecordLength()));
  cursor.SetToBegin();
  while (cursor.GetNextRecord(r.data()) == 0) out.emplace_back(IntOf(cursor, r, kJobID), IntOf(cursor, r, kItemID));
  return out;
}

// Whether every index holds exactly one key per record, each pointing at
// the record's slot, and RecordCount matches: "" when consistent, else what
// is wrong.
inline std::string CheckTableConsistency(TDataCursor& cursor) {
  TDataTable& table = cursor.Table();
  TDataTable::TOperationScope scope(table);
  scope.Redetect();  // the read lock and change detection now, not at the first cache miss
  TIndexFile& index = table.IndexFile();
  const int32_t count = table.DataFile().RecordCount();
  std::vector<uint8_t> r(static_cast<size_t>(table.RecordLength()));
  int32_t active = 0;
  for (int32_t slot = 1; slot < table.DataFile().NextEndingRecord(); ++slot) {
    if (table.ReadRecord(slot, r.data()) == kRecordStatusDeleted) continue;
    ++active;
    for (int i = 0; i <= index.GetIndexCount(); ++i) {
      std::vector<uint8_t> key(index.Layout(i).KeySize());
      index.BuildKey(i, r.data(), key.data());
      int32_t found = 0;
      if (!TIndexTree(index, i).FindKey(key.data(), &found) || found != slot)
        return "slot " + std::to_string(slot) + " missing from index " + std::to_string(i);
    }
  }
  if (active != count) return "RecordCount " + std::to_string(count) + ", active " + std::to_string(active);
  for (int i = 0; i <= index.GetIndexCount(); ++i)
    if (TIndexTree(index, i).KeyCount() != count) return "index " + std::to_string(i) + " key count differs";
  return {};
}

}  // namespace qdb::cursortest
