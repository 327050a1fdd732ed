// Filling and reading application tables through the table component: rows
// of named fields over the component's record images. The database builder
// and the tests write and read the application's tables through it only (the
// builder creates them, tools/quan_mkdb/db_tables.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_schema.h"

namespace qdb {
class TDataEngine;
class TQdbDatabase;
class TQdbEngine;
class TQdbSession;
class TQdbTable;
struct TFieldDefinition;
}  // namespace qdb

namespace quan {

// "<folder>/<tableName>" (the engine adds the file extensions).
std::string AppTablePath(const std::string& folder, const std::string& tableName);

class TAppTable;

// One record image of an application table. Null fields read as 0, false or
// the empty text. Memo values are written when the row is inserted or modified.
// A row keeps its values after its table closes; reading a stored memo, and
// writing, need the table open.
class TAppRow {
 public:
  void SetInt(const std::string& field, int32_t value);
  void SetText(const std::string& field, const std::string& value);
  void SetFloat(const std::string& field, double value);
  void SetBool(const std::string& field, bool value);
  // Days since 1899-12-30 with the time of day as the fraction.
  void SetDateTime(const std::string& field, double value);
  void SetMemo(const std::string& field, const std::string& value);
  void Clear(const std::string& field);

  int32_t GetInt(const std::string& field) const;
  std::string GetText(const std::string& field) const;
  double GetFloat(const std::string& field) const;
  bool GetBool(const std::string& field) const;
  double GetDateTime(const std::string& field) const;
  std::string GetMemo(const std::string& field) const;
  bool IsNull(const std::string& field) const;

  int32_t Slot() const noexcept { return FSlot; }

 private:
  friend class TAppTable;
  explicit TAppRow(TAppTable& table);
  const qdb::TFieldDefinition& Field(const std::string& name) const;

  TAppTable* FTable;
  std::shared_ptr<const std::vector<qdb::TFieldDefinition>> FFields;
  std::vector<uint8_t> FImage;
  std::map<int32_t, std::string> FMemos;  // pending memo values by field number
  int32_t FSlot = 0;
  std::vector<uint8_t> FBookmark;  // the table component's bookmark of the stored record
};

// One application table opened exclusively for building or checking, through
// a table component of its own engine component, session (holding the
// password) and database (the folder).
class TAppTable {
 public:
  TAppTable(qdb::TDataEngine& engine, const std::string& folder, const std::string& tableName,
            const std::string& password, bool readOnly = false);
  ~TAppTable();
  TAppTable(const TAppTable&) = delete;
  TAppTable& operator=(const TAppTable&) = delete;

  TAppRow NewRow();
  // Writes the row; auto-increment fields left null receive their value,
  // which the row then carries. Returns the slot.
  int32_t Insert(TAppRow& row);
  void Modify(TAppRow& row);
  void Delete(const TAppRow& row);

  // Every active record in slot order.
  std::vector<TAppRow> Rows();
  int32_t RecordCount() const;
  int32_t LastAutoIncValue() const;
  const std::string& Name() const noexcept { return FName; }
  // The table component over the open table.
  qdb::TQdbTable& Component();
  void Close();

 private:
  friend class TAppRow;
  // Copies the row into the component's record buffer (memos through their
  // fields), posts it and takes the stored record back into the row.
  void Write(TAppRow& row);
  void TakeCurrent(TAppRow& row);
  void GotoRow(const TAppRow& row);

  std::string FName;
  std::unique_ptr<qdb::TQdbEngine> FEngine;
  std::unique_ptr<qdb::TQdbSession> FSession;
  std::unique_ptr<qdb::TQdbDatabase> FDatabase;
  std::unique_ptr<qdb::TQdbTable> FTable;
  std::shared_ptr<const std::vector<qdb::TFieldDefinition>> FFields;
};

}  // namespace quan
