/*
 * Rows are edited in memory as raw record images and reach the table through Insert or Modify,
 * which both end in Write. A row shares its table's field definitions and holds memo text aside in
 * FMemos until it is written. Write copies the image into the component's record buffer, posts it
 * and reads the stored record back, so the row then carries its slot and bookmark. The bookmark is
 * what later finds the record again, so Modify, Delete and the reading of a stored memo all move
 * the table's one cursor.
 */
#include "app/schema_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/access/qdb_record_image.h"

namespace quan {

// The path join drops `folder` when `tableName` is itself an absolute path.
std::string AppTablePath(const std::string& folder, const std::string& tableName) {
  return (std::filesystem::path(folder) / tableName).string();
}

// ---- TAppRow ----------------------------------------------------------------------

TAppRow::TAppRow(TAppTable& table) : FTable(&table), FFields(table.FFields) {}

// The comparison is exact, letter case included; an unknown name raises, so callers can use the
// result unchecked.
const qdb::TFieldDefinition& TAppRow::Field(const std::string& name) const {
  for (const qdb::TFieldDefinition& d : *FFields)
    if (d.FieldName == name) return d;
  throw qdb::Exception("The table has no field " + name);
}

void TAppRow::SetInt(const std::string& field, int32_t value) { qdb::PutFieldInt32(Field(field), FImage.data(), value); }

void TAppRow::SetText(const std::string& field, const std::string& value) {
  qdb::PutFieldText(Field(field), FImage.data(), value);
}

void TAppRow::SetFloat(const std::string& field, double value) {
  qdb::PutFieldValue(Field(field), FImage.data(), &value, sizeof value);
}

// Booleans take two bytes in the image. GetBool reads the same width and accepts every nonzero
// value as true.
void TAppRow::SetBool(const std::string& field, bool value) {
  const uint16_t v = value ? 1 : 0;
  qdb::PutFieldValue(Field(field), FImage.data(), &v, sizeof v);
}

// Stored as milliseconds with the day origin shifted by kDateTimeDayOffset: 1.5 becomes (1.5 +
// offset) * kMillisecondsPerDay. GetDateTime undoes the two steps in reverse order, so both must
// change together.
void TAppRow::SetDateTime(const std::string& field, double value) {
  const double stored = (value + qdb::kDateTimeDayOffset) * qdb::kMillisecondsPerDay;
  qdb::PutFieldValue(Field(field), FImage.data(), &stored, sizeof stored);
}

void TAppRow::SetMemo(const std::string& field, const std::string& value) {
  const qdb::TFieldDefinition& d = Field(field);
  if (!d.IsBlob()) throw qdb::Exception("Field " + field + " is not a memo");
  FMemos[d.FieldNum] = value;
}

void TAppRow::Clear(const std::string& field) {
  const qdb::TFieldDefinition& d = Field(field);
  if (d.IsBlob()) {
    // An empty pending text is kept rather than no entry: Write then overwrites the stored memo,
    // and GetMemo doesn't fall back to the old text.
    FMemos[d.FieldNum].clear();
  } else {
    qdb::PutFieldNull(d, FImage.data());
  }
}

bool TAppRow::IsNull(const std::string& field) const {
  const qdb::TFieldDefinition& d = Field(field);
  // A memo counts as null when its text is empty, pending or stored; finding out may move the
  // table's cursor.
  if (d.IsBlob()) return GetMemo(field).empty();
  return qdb::IsFieldBlank(d, FImage.data());
}

int32_t TAppRow::GetInt(const std::string& field) const {
  const qdb::TFieldDefinition& d = Field(field);
  return qdb::IsFieldBlank(d, FImage.data()) ? 0 : qdb::GetFieldInt32(d, FImage.data());
}

std::string TAppRow::GetText(const std::string& field) const { return qdb::GetFieldText(Field(field), FImage.data()); }

double TAppRow::GetFloat(const std::string& field) const {
  double value = 0;
  // GetFieldValue returns true for a blank field, which is read here as 0.
  return qdb::GetFieldValue(Field(field), FImage.data(), reinterpret_cast<uint8_t*>(&value)) ? 0.0 : value;
}

bool TAppRow::GetBool(const std::string& field) const {
  uint16_t value = 0;
  return qdb::GetFieldValue(Field(field), FImage.data(), reinterpret_cast<uint8_t*>(&value)) ? false : value != 0;
}

double TAppRow::GetDateTime(const std::string& field) const {
  double stored = 0;
  if (qdb::GetFieldValue(Field(field), FImage.data(), reinterpret_cast<uint8_t*>(&stored))) return 0;
  return stored / qdb::kMillisecondsPerDay - qdb::kDateTimeDayOffset;
}

// A pending value wins over the stored one. A row never written has no bookmark and gives the
// empty text; otherwise the table moves to the row's record, so a caller stepping through the
// component loses its place although this method is const.
std::string TAppRow::GetMemo(const std::string& field) const {
  const qdb::TFieldDefinition& d = Field(field);
  if (auto it = FMemos.find(d.FieldNum); it != FMemos.end()) return it->second;
  if (FBookmark.empty()) return {};
  FTable->GotoRow(*this);
  return FTable->FTable->FieldByName(field).AsString();
}

// ---- TAppTable --------------------------------------------------------------------

TAppTable::TAppTable(qdb::TDataEngine& engine, const std::string& folder, const std::string& tableName,
                     const std::string& password, bool readOnly)
    : FName(tableName), FEngine(std::make_unique<qdb::TQdbEngine>(engine)) {
  // The session and database names link the components to each other, so the same strings must be
  // used throughout. Password, folder and open modes are set before Open, which needs them.
  FSession = std::make_unique<qdb::TQdbSession>(nullptr, FEngine.get());
  FSession->SetSessionName("AppTable");
  FSession->AddPassword(password);
  FDatabase = std::make_unique<qdb::TQdbDatabase>(nullptr, FEngine.get());
  FDatabase->SetSessionName("AppTable");
  FDatabase->SetDatabaseName("AppDatabase");
  FDatabase->SetDirectory(folder);
  FTable = std::make_unique<qdb::TQdbTable>(nullptr, FEngine.get());
  FTable->SetSessionName("AppTable");
  FTable->SetDatabaseName("AppDatabase");
  FTable->SetTableName(tableName);
  FTable->SetExclusive(true);
  FTable->SetReadOnly(readOnly);
  FTable->Open();
  // Shared with every row, so a row can still resolve its fields after this object is gone.
  FFields = std::make_shared<const std::vector<qdb::TFieldDefinition>>(FTable->FieldDefs());
}

// An exception leaving a destructor would end the program, so failures are dropped here; call
// Close directly to see them.
TAppTable::~TAppTable() {
  try {
    Close();
  } catch (...) {
  }
}

void TAppTable::Close() {
  FTable->Close();
  FDatabase->Close();
  FSession->Close();
}

qdb::TQdbTable& TAppTable::Component() { return *FTable; }

TAppRow TAppTable::NewRow() {
  TAppRow row(*this);
  row.FImage.assign(static_cast<size_t>(FTable->RecordSize()), 0);
  FTable->InitRecordImage(row.FImage.data());
  return row;
}

// Takes bytes, slot and bookmark from the record under the cursor. Memo text isn't loaded; GetMemo
// fetches it when asked.
void TAppTable::TakeCurrent(TAppRow& row) {
  const uint8_t* record = FTable->ActiveBuffer();
  row.FImage.assign(record, record + FTable->RecordSize());
  row.FSlot = FTable->PhysicalRecordNumber();
  row.FBookmark = FTable->GetBookmark();
}

void TAppTable::GotoRow(const TAppRow& row) {
  if (row.FBookmark.empty() || !FTable->GotoBookmark(row.FBookmark))
    throw qdb::Exception("The row's record is not in the table " + FName);
}

void TAppTable::Write(TAppRow& row) {
  // Stored fields take the row's bytes as they stand; memos go through their fields.
  // A row that cannot be written leaves the table as it was (no pending insert
  // or edit for the next call to trip over).
  try {
    uint8_t* record = FTable->WritableBuffer();
    // Each field spans one byte more than its data: with a DataSize of 4, five bytes are copied
    // from its Offset. Blob fields are skipped so the row's image can't replace what the
    // component's buffer holds for them.
    for (const qdb::TFieldDefinition& d : *FFields)
      if (!d.IsBlob()) std::memcpy(record + d.Offset, row.FImage.data() + d.Offset, d.DataSize + 1u);
    // Field numbers start at 1, while Fields counts from 0.
    for (const auto& [fieldNum, text] : row.FMemos) FTable->Fields(fieldNum - 1).SetAsString(text);
    FTable->Post();
  } catch (...) {
    FTable->Cancel();
    throw;
  }
  // Reading back after Post brings in values set during posting, such as auto-increment numbers.
  // The pending memos are dropped only now, so a failed write leaves them in the row for another
  // try.
  TakeCurrent(row);
  row.FMemos.clear();
}

int32_t TAppTable::Insert(TAppRow& row) {
  FTable->Append();
  Write(row);
  return row.FSlot;
}

void TAppTable::Modify(TAppRow& row) {
  // Slot 0 marks a row that never came from the table. The cursor must then stand on the row's
  // record before Edit, because Edit works on the current record.
  if (row.FSlot == 0) throw qdb::Exception("Modify of a row that was never written");
  GotoRow(row);
  FTable->Edit();
  Write(row);
}

void TAppTable::Delete(const TAppRow& row) {
  GotoRow(row);
  FTable->Delete();
}

// The walk follows the component's current order, so the result is sorted by slot: records met as
// 3, 1, 2 come back as 1, 2, 3. The cursor is left at the end of the table.
std::vector<TAppRow> TAppTable::Rows() {
  std::vector<TAppRow> rows;
  for (FTable->First(); !FTable->Eof(); FTable->Next()) {
    TAppRow row(*this);
    TakeCurrent(row);
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const TAppRow& a, const TAppRow& b) { return a.FSlot < b.FSlot; });
  return rows;
}

int32_t TAppTable::RecordCount() const { return static_cast<int32_t>(FTable->RecordCount()); }
int32_t TAppTable::LastAutoIncValue() const { return FTable->LastAutoIncValue(); }

}  // namespace quan
