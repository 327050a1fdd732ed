#include "engine/access/qdb_table.h"

#include <filesystem>

#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table_header.h"
#include "engine/base/coding.h"
#include "engine/cursor/data_cursor.h"
#include "engine/index/index_definition.h"

namespace qdb {

TQdbTable::TQdbTable(TQdbComponent* owner, TQdbEngine* engine) : TQdbDataSet(owner, engine) {}

// Closes here, while the members and overrides of this class still exist. An exception leaving a
// destructor would end the program, so a failing close is swallowed.
TQdbTable::~TQdbTable() {
  try {
    Close();
  } catch (...) {
  }
}

// OpenCursor reads this name only at open time, so a change under a live cursor would leave the
// two disagreeing.
void TQdbTable::SetTableName(const std::string& name) {
  CheckInactive();
  FTableName = name;
}

void TQdbTable::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}

void TQdbTable::SetReadOnly(bool value) {
  CheckInactive();
  FReadOnly = value;
}

// ---- open ---------------------------------------------------------------------------------

void TQdbTable::OpenCursor(TDataCursor& cursor) {
  if (FTableName.empty()) throw EDatabaseError("Table name is missing");
  if (KeepMissingIndexFile && IndexFileMissingOrCut()) {
    TDataEngine& engine = Engine().DataEngine();
    engine.RaiseTableError(QDB_OSENOENT, FTableName + engine.Extensions.Index);
  }
  TCursorOpenOptions options;
  options.Exclusive = FExclusive;
  options.ReadOnly = FReadOnly;
  cursor.OpenCursor(FTableName, options);
}

void TQdbTable::AfterCursorOpen() {
  // Overwrites the requested setting with what the cursor really got, so the value also carries
  // into a later open unless it is set again.
  FReadOnly = Cursor().ReadOnly();
  // The key buffer has the size of a record because fields write into it at their record offsets.
  // It must be sized again at each open, since the record length belongs to the table.
  FKeyBuffer.assign(static_cast<size_t>(Cursor().RecordLength()), 0);
  FHasRange = false;
  SelectIndex();
}

// ---- index --------------------------------------------------------------------------------

void TQdbTable::SelectIndex() {
  // Field names win over the index name: FIndexName is consulted only when FIndexFieldNames is
  // empty.
  TDataCursor& cursor = Cursor();
  if (FIndexFieldNames.empty()) {
    cursor.SetIndexName(FIndexName);
    return;
  }
  const std::vector<TQdbField*> fields = FieldList(FIndexFieldNames, false);
  const TIndexFile& index = cursor.Table().IndexFile();
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot) {
    const TIndexDefinition& d = index.GetIndexDefinition(slot);
    // The given fields must be a leading part of the key, in the same order. With a key on fields
    // 3, 5, 7 the list 3, 5 matches, while 5, 3 and 5, 7 do not. The lowest matching slot wins,
    // and a list that yields no fields matches nothing.
    bool match = !fields.empty() && d.KeyFieldCount >= fields.size();
    for (size_t i = 0; match && i < fields.size(); ++i) match = d.KeyFields[i] == fields[i]->FieldNo();
    if (match) {
      cursor.SetIndexPosition(slot);
      return;
    }
  }
  throw EDatabaseError("No index for fields '" + FIndexFieldNames + "'");
}

void TQdbTable::SetIndexName(const std::string& name) {
  if (!Active()) {
    FIndexName = name;
    FIndexFieldNames.clear();
    return;
  }
  CheckBrowseMode();
  // The cursor switches first, so an unknown name throws before the stored names and the range
  // flag change.
  Cursor().SetIndexName(name);
  FIndexName = name;
  FIndexFieldNames.clear();
  FHasRange = false;
  First();
}

void TQdbTable::SetIndexFieldNames(const std::string& names) {
  const std::string oldNames = FIndexFieldNames;
  // SelectIndex reads this member, so the new names go in before it runs and the old ones come
  // back if no index fits. An empty list falls through to the index name, cleared below, and so
  // selects the primary index.
  FIndexFieldNames = names;
  FIndexName.clear();
  if (!Active()) return;
  CheckBrowseMode();
  try {
    SelectIndex();
  } catch (...) {
    FIndexFieldNames = oldNames;
    throw;
  }
  FHasRange = false;
  First();
}

std::vector<uint16_t> TQdbTable::IndexFields() const {
  TDataCursor& cursor = Cursor();
  std::vector<uint16_t> fields;
  // Physical order has no key, so the result is empty and KeyImage then encodes no values.
  if (cursor.IndexPosition() == kPhysicalOrder) return fields;
  const TIndexDefinition& d = cursor.Table().IndexFile().GetIndexDefinition(cursor.IndexPosition());
  fields.assign(d.KeyFields.begin(), d.KeyFields.begin() + d.KeyFieldCount);
  return fields;
}

// ---- ranges and keys ------------------------------------------------------------------------

// A record image with `values` in the leading fields of the active index.
std::vector<uint8_t> TQdbTable::KeyImage(const std::vector<TQdbVariant>& values, int& fieldCount) const {
  const std::vector<uint16_t> fields = IndexFields();
  std::vector<uint8_t> image(static_cast<size_t>(Cursor().RecordLength()), 0);
  // Surplus values are ignored: three values on a two-field index give a count of 2. The caller
  // needs the count because the unset rest of the image is zero bytes.
  fieldCount = static_cast<int>(std::min(values.size(), fields.size()));
  for (int i = 0; i < fieldCount; ++i) {
    // The record ID can be a key part without being a table field, so it has no entry in Fields
    // and is written straight to its place in the image. NULL becomes 0.
    if (fields[i] == kKeyFieldRecordID) {
      PutInt32LE(image.data() + kRecordIDOffset, values[i].IsNull() ? 0 : values[i].AsInteger());
      continue;
    }
    // Key field numbers count from 1, Fields from 0.
    Fields(fields[i] - 1).PutValue(image.data(), values[i], Collation());
  }
  return image;
}

void TQdbTable::ApplyRangeValues() {
  int beginCount = 0, endCount = 0;
  const std::vector<uint8_t> begin = KeyImage(FRangeStart, beginCount);
  const std::vector<uint8_t> end = KeyImage(FRangeEnd, endCount);
  // A side without values is passed as a null pointer. With start {5} and end {5, 9} on a
  // two-field index the counts are 1 and 2, so each side is compared on its own number of fields.
  Cursor().SetRange(beginCount > 0 ? begin.data() : nullptr, beginCount, endCount > 0 ? end.data() : nullptr,
                    endCount);
  First();
}

void TQdbTable::SetRange(const std::vector<TQdbVariant>& startValues, const std::vector<TQdbVariant>& endValues) {
  CheckBrowseMode();
  // The values are kept, not the encoded images, so that ApplyRange can encode them again later.
  FRangeStart = startValues;
  FRangeEnd = endValues;
  FHasRange = true;
  ApplyRangeValues();
}

void TQdbTable::ApplyRange() {
  CheckBrowseMode();
  if (FHasRange) ApplyRangeValues();
}

void TQdbTable::CancelRange() {
  CheckBrowseMode();
  FHasRange = false;
  // The cursor is brought to the data set's current record before the range goes, so that the read
  // below finds that same record. If it can't be read, the table moves to the first record
  // instead.
  SyncCursor();
  TDataCursor& cursor = Cursor();
  cursor.ResetRange();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordLength()));
  if (!IsEmpty() && cursor.GetCurrentRecord(record.data()) == kCursorOk) {
    RecordBuffer().swap(record);
    TakeCursorRecord(false, false);
    return;
  }
  First();
}

void TQdbTable::SetKey() {
  CheckBrowseMode();
  std::fill(FKeyBuffer.begin(), FKeyBuffer.end(), 0);
  SetState(TDataSetState::dsSetKey);
}

// Shared end of the four key searches. The record is read into a local buffer and swapped in only
// on success, so a miss never leaves half-changed data in the record buffer. After a miss, a
// nearest search goes to the last record and an exact one marks the data set stale.
bool TQdbTable::SearchKey(const uint8_t* image, int fieldCount, bool nearest) {
  TDataCursor& cursor = Cursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordLength()));
  const bool found = nearest ? cursor.FindNearest(image, fieldCount, record.data())
                             : cursor.FindKey(image, fieldCount, record.data());
  if (found && cursor.GetCurrentRecord(record.data()) == kCursorOk) {
    RecordBuffer().swap(record);
    TakeCursorRecord(false, false);
    return true;
  }
  if (nearest) Last();
  else MarkStale();
  return false;
}

bool TQdbTable::GotoKey() { return SearchKeyBuffer(false); }

void TQdbTable::GotoNearest() { SearchKeyBuffer(true); }

// The set-key state ends (pending edits are posted) and the key the buffer
// held is searched.
bool TQdbTable::SearchKeyBuffer(bool nearest) {
  CheckActive();
  const std::vector<uint8_t> image = FKeyBuffer;
  if (State() == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
  CheckBrowseMode();
  return SearchKey(image.data(), 0, nearest);
}

bool TQdbTable::FindKey(const std::vector<TQdbVariant>& keyValues) {
  CheckBrowseMode();
  int count = 0;
  const std::vector<uint8_t> image = KeyImage(keyValues, count);
  return SearchKey(image.data(), count, false);
}

void TQdbTable::FindNearest(const std::vector<TQdbVariant>& keyValues) {
  CheckBrowseMode();
  int count = 0;
  const std::vector<uint8_t> image = KeyImage(keyValues, count);
  SearchKey(image.data(), count, true);
}

// ---- header properties -------------------------------------------------------------------------

void TQdbTable::UsePhysicalOrder() { Cursor().SetIndexPosition(kPhysicalOrder); }

std::vector<TIndexDefinition> TQdbTable::IndexDefs() const {
  TIndexFile& index = Cursor().Table().IndexFile();
  std::vector<TIndexDefinition> result;
  // The bound is inclusive because slot 0, the primary index, is not part of the count: two
  // secondary indexes give slots 0 to 2.
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot) result.push_back(index.GetIndexDefinition(slot));
  return result;
}

TIndexDefinition TQdbTable::TextIndexDef() const { return Cursor().Table().IndexFile().GetIndexDefinition(kTextIndexSlot); }

TDataHeader TQdbTable::Header() {
  if (Active()) return Cursor().Table().DataFile().GetHeader();
  if (FTableName.empty()) throw EDatabaseError("Table name is missing");
  const TDatabaseUse use(*this);
  TQdbDatabase& database = use.Database();
  TDataEngine& engine = Engine().DataEngine();
  TDataHeader header = ReadClosedTableHeader(engine, database.DirectoryPath() + FTableName + engine.Extensions.Data,
                                             FTableName, database.InMemory());
  if (header.Encrypted && header.VersionNum == kDataFileVersion) {
    TQdbSession& session = Session();
    while (session.Passwords().FindByDigest(header.Digest.data()) == nullptr)
      if (!session.GetPassword()) engine.RaiseTableError(QDB_NOTSUFFTABLERIGHTS, FTableName);
  }
  return header;
}

// Each of these getters calls Header() afresh, so on a closed table every one costs a file read.
// Take Header() once when several values are needed.
std::string TQdbTable::VersionNum() { return TableVersionText(Header().VersionNum); }
uint16_t TQdbTable::UserMajorVersion() { return Header().UserMajorVersion; }
uint16_t TQdbTable::UserMinorVersion() { return Header().UserMinorVersion; }
int32_t TQdbTable::LastAutoIncValue() { return Header().LastAutoIncID; }
int32_t TQdbTable::LocaleID() { return Header().LocaleID; }
bool TQdbTable::Encrypted() { return Header().Encrypted; }
std::string TQdbTable::Description() { return Header().Description; }
double TQdbTable::LastUpdated() { return Header().LastUpdated + kLastUpdatedBias; }
int32_t TQdbTable::PhysicalRecordCount() { return Header().RecordCount; }
int32_t TQdbTable::IndexPageSize() { return Header().IndexPageSize; }
int32_t TQdbTable::BlobBlockSize() { return Header().BlobBlockSize; }

std::string TQdbTable::Password() {
  if (Active()) {
    TDataTable& table = Cursor().Table();
    return table.Encrypted() ? table.TablePassword().Password() : std::string();
  }
  const TDataHeader header = Header();
  if (!header.Encrypted || header.VersionNum != kDataFileVersion) return {};
  // Header() has already made sure that a matching session entry exists, or raised an error.
  const TDataPassword* entry = Session().Passwords().FindByDigest(header.Digest.data());
  return entry != nullptr ? entry->Password() : std::string();
}

std::string TQdbTable::FullTableName() {
  const TDatabaseUse use(*this);
  return use.Database().DirectoryPath() + FTableName;
}

bool TQdbTable::Exists() {
  const TDatabaseUse use(*this);
  TDataEngine& engine = Engine().DataEngine();
  return engine.FileExists(use.Database().DirectoryPath() + FTableName + engine.Extensions.Data,
                           use.Database().InMemory());
}

int64_t TQdbTable::TableSize() {
  const std::string path = FullTableName();
  TDataEngine& engine = Engine().DataEngine();
  int64_t size = 0;
  for (const std::string* extension : {&engine.Extensions.Data, &engine.Extensions.Index, &engine.Extensions.Blob}) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path + *extension, ec);
    // A file that can't be measured, such as a missing blob file, adds nothing. The check is
    // needed because file_size returns the largest unsigned value on error.
    if (!ec) size += static_cast<int64_t>(bytes);
  }
  return size;
}

}  // namespace qdb
