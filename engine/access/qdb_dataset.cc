#include "engine/access/qdb_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/base/ansi_text.h"
#include "engine/blob/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/record/record_fields.h"

namespace qdb {

TQdbDataSet::TQdbDataSet(TQdbComponent* owner, TQdbEngine* engine)
    : TQdbComponent(owner), FEngine(engine != nullptr ? engine : &TQdbEngine::Default()) {
  FEngine->RegisterDataSet(this);
}

// Uses InternalClose because Close calls the virtual BeforeCursorClose, which at this point no
// longer reaches a derived class. InternalClose is also noexcept.
TQdbDataSet::~TQdbDataSet() {
  InternalClose();
  FEngine->UnregisterDataSet(this);
}

void TQdbDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError(kDataSetOpenText);
}

void TQdbDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError(kDataSetClosedText);
}

void TQdbDataSet::SetDatabaseName(const std::string& name) {
  CheckInactive();
  FDatabaseName = name;
}

void TQdbDataSet::SetSessionName(const std::string& name) {
  CheckInactive();
  FSessionName = name;
}

TQdbSession& TQdbDataSet::Session() const {
  if (FDatabaseSession != nullptr) return *FDatabaseSession;
  return FEngine->GetSession(FSessionName);
}

TDataCursor& TQdbDataSet::Cursor() const {
  CheckActive();
  return *FCursor;
}

// ---- database ----------------------------------------------------------------------------

TQdbDatabase& TQdbDataSet::AcquireDatabase() {
  // Uses nest: only the first one goes to the session and registers the data set, later ones just
  // count. Each call needs its own ReleaseDatabase.
  if (FDatabaseUses > 0) {
    ++FDatabaseUses;
    return *FDatabase;
  }
  TQdbSession& session = FEngine->GetSession(FSessionName);
  TQdbDatabase& database = session.OpenDatabase(FDatabaseName);
  database.RegisterDataSet(this);
  FDatabase = &database;
  FDatabaseSession = &session;
  FDatabaseUses = 1;
  return database;
}

void TQdbDataSet::ReleaseDatabase() noexcept {
  if (FDatabaseUses == 0 || --FDatabaseUses > 0) return;
  // The members are cleared before the calls out, so the data set no longer names the database
  // while the session closes it. The local copies keep both pointers for those calls.
  TQdbDatabase* database = FDatabase;
  TQdbSession* session = FDatabaseSession;
  FDatabase = nullptr;
  FDatabaseSession = nullptr;
  database->UnregisterDataSet(this);
  try {
    session->CloseDatabase(*database);
  } catch (...) {
  }
}

void TQdbDataSet::WithPasswordRetry(const std::function<void()>& open) {
  for (;;) {
    try {
      open();
      return;
    } catch (const EQdbEngineError& e) {
      // Each password the session obtains earns one more attempt. Any other error code, or no
      // further password, passes the engine's own exception on to the caller.
      if (e.ErrorCode() != QDB_NOTSUFFTABLERIGHTS || !Session().GetPassword()) throw;
    }
  }
}

// ---- open and close -------------------------------------------------------------------------

void TQdbDataSet::Open() {
  if (Active()) return;
  TQdbDatabase& database = AcquireDatabase();
  try {
    FCursor = std::make_unique<TDataCursor>(database.DataDirectory());
    WithPasswordRetry([&] { OpenCursor(*FCursor); });
    for (const TFieldDefinition& definition : FCursor->Table().FieldDefinitions())
      if (!definition.IsPseudoField()) FFields.push_back(std::make_unique<TQdbField>(*this, definition));
    FBuffer.assign(static_cast<size_t>(FCursor->RecordLength()), 0);
    // The state has to change before AfterCursorOpen and First, since First starts with
    // CheckActive and would throw on an inactive data set.
    FState = TDataSetState::dsBrowse;
    AfterCursorOpen();
    First();
  } catch (...) {
    InternalClose();
    throw;
  }
}

void TQdbDataSet::Close() {
  if (!Active()) return;
  if (FState != TDataSetState::dsBrowse) Cancel();
  BeforeCursorClose();
  std::exception_ptr failure;
  try {
    FCursor->CloseCursor();
  } catch (...) {
    // The error is held back so that fields, buffers and the database use are released first; the
    // caller still gets it afterwards.
    failure = std::current_exception();
  }
  InternalClose();
  if (failure) std::rethrow_exception(failure);
}

// Works from any half-open state, as each step tolerates what was never set up. The loop at the
// end gives back nested database uses too, so none outlives the close.
void TQdbDataSet::InternalClose() noexcept {
  if (FCursor) {
    try {
      FCursor->CloseCursor();
    } catch (...) {
    }
    FCursor.reset();
  }
  FFields.clear();
  FBuffer.clear();
  FSavedBuffer.clear();
  FScratch.clear();
  FBookmark.clear();
  FHasRecord = false;
  FBof = FEof = true;
  FStale = false;
  FState = TDataSetState::dsInactive;
  while (FDatabaseUses > 0) ReleaseDatabase();
}

// ---- fields -----------------------------------------------------------------------------------

TQdbField* TQdbDataSet::FindField(const std::string& name) const {
  for (const auto& field : FFields)
    if (AnsiSameText(field->FieldName(), name)) return field.get();
  return nullptr;
}

TQdbField& TQdbDataSet::FieldByName(const std::string& name) const {
  TQdbField* field = FindField(name);
  if (field == nullptr) throw EDatabaseError("Field '" + name + "' not found");
  return *field;
}

const TFieldDefinitions& TQdbDataSet::FieldDefs() const { return Cursor().Table().FieldDefinitions(); }

int32_t TQdbDataSet::RecordSize() const { return Cursor().RecordLength(); }

void TQdbDataSet::InitRecordImage(uint8_t* image) const { Cursor().Table().InitRecord(image); }

int32_t TQdbDataSet::PhysicalRecordNumber() const { return Cursor().GetPhysicalRecordNumber(); }

const uint8_t* TQdbDataSet::ActiveBuffer() const {
  if (!Active()) return nullptr;
  if (FState == TDataSetState::dsSetKey) return const_cast<TQdbDataSet*>(this)->KeyBuffer();
  // Only browsing without a record yields null. An insert into an empty table also has FHasRecord
  // false, yet its fields must show the new image in FBuffer.
  if (!FHasRecord && FState == TDataSetState::dsBrowse) return nullptr;
  return FBuffer.data();
}

uint8_t* TQdbDataSet::WritableBuffer() {
  if (FState == TDataSetState::dsSetKey) return KeyBuffer();
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
    throw EDatabaseError("Dataset not in edit or insert mode");
  return FBuffer.data();
}

const TLocaleCollation* TQdbDataSet::Collation() const {
  if (!FCursor || !FCursor->IsOpen() || !FCursor->Table().IndexFile().IsOpen()) return nullptr;
  return &FCursor->Table().IndexFile().Collation();
}

std::string TQdbDataSet::ReadBlob(const TQdbField& field) {
  const uint8_t* record = ActiveBuffer();
  if (record == nullptr || FState == TDataSetState::dsSetKey) return {};
  // The blob calls take a writable image, so they get a copy and cannot alter the current record
  // through it.
  std::vector<uint8_t> image(record, record + FBuffer.size());
  TCursorBlobs& blobs = FCursor->Blobs();
  const int32_t fieldNum = field.FieldNo();
  // A blank field can still have an open blob buffer, so blankness alone is not enough to return
  // an empty text.
  if (IsFieldBlank(field.Definition(), image.data()) && blobs.FindBuffer(fieldNum, image.data()) == nullptr) return {};
  const int32_t size = blobs.OpenBlob(fieldNum, image.data(), kBlobOpenRead);
  std::string text(static_cast<size_t>(size), '\0');
  try {
    blobs.GetBlob(fieldNum, image.data(), 0, size, text.data());
  } catch (...) {
    blobs.FreeBlob(fieldNum, image.data());
    throw;
  }
  blobs.FreeBlob(fieldNum, image.data());
  return text;
}

void TQdbDataSet::WriteBlob(const TQdbField& field, const std::string& value) {
  // Has to come before WritableBuffer, which would hand out the key buffer in this state instead
  // of throwing.
  if (FState == TDataSetState::dsSetKey) throw EDatabaseError("Blob field '" + field.FieldName() + "' is not a key field");
  uint8_t* record = WritableBuffer();
  TCursorBlobs& blobs = FCursor->Blobs();
  const int32_t fieldNum = field.FieldNo();
  TBlobBuffer* buffer = blobs.FindBuffer(fieldNum, record);
  if (buffer == nullptr || buffer->FOpenMode != kBlobOpenReadWrite) blobs.OpenBlob(fieldNum, record, kBlobOpenReadWrite);
  // Emptying the blob first keeps a shorter value from leaving an old tail: "xy" over "abcdef"
  // gives "xy", not "xycdef". For an empty value this is the whole write.
  blobs.TruncateBlob(fieldNum, record, 0);
  if (!value.empty()) blobs.PutBlob(fieldNum, record, 0, static_cast<int32_t>(value.size()), value.data());
}

// ---- navigation ---------------------------------------------------------------------------------

void TQdbDataSet::TakeCursorRecord(bool bof, bool eof) {
  FHasRecord = true;
  FBof = bof;
  FEof = eof;
  FStale = false;
  FBookmark = FCursor->GetBookmark();
}

void TQdbDataSet::ClearPosition() {
  // Zeroes the bytes but keeps the size, because ScratchRecord, Append and the reads all count on
  // FBuffer being one record long.
  std::fill(FBuffer.begin(), FBuffer.end(), 0);
  FHasRecord = false;
  FBof = FEof = true;
  FStale = false;
  FBookmark.clear();
}

void TQdbDataSet::SyncCursor() {
  if (!FStale) return;
  if (FHasRecord) FCursor->SetToBookmark(FBookmark, true);
  FStale = false;
}

uint8_t* TQdbDataSet::ScratchRecord() {
  FScratch.resize(FBuffer.size());
  return FScratch.data();
}

void TQdbDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  FCursor->SetToBegin();
  // Reading straight into FBuffer is fine here, as a failed read ends in ClearPosition, which
  // wipes it anyway. Next and Prior must keep the old record and so read into the scratch image.
  if (FCursor->GetNextRecord(FBuffer.data()) == kCursorOk) TakeCursorRecord(true, false);
  else ClearPosition();
}

void TQdbDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  FCursor->SetToEnd();
  if (FCursor->GetPriorRecord(FBuffer.data()) == kCursorOk) TakeCursorRecord(false, true);
  else ClearPosition();
}

void TQdbDataSet::Next() { Step(true); }

void TQdbDataSet::Prior() { Step(false); }

void TQdbDataSet::Step(bool forward) {
  CheckActive();
  CheckBrowseMode();
  bool& atEnd = forward ? FEof : FBof;
  if (!FHasRecord || atEnd) {
    atEnd = true;
    return;
  }
  SyncCursor();
  const uint16_t status =
      forward ? FCursor->GetNextRecord(ScratchRecord()) : FCursor->GetPriorRecord(ScratchRecord());
  if (status == kCursorOk) {
    FBuffer.swap(FScratch);
    TakeCursorRecord(false, false);
    return;
  }
  // Past the end: the record stays, the engine cursor no longer stands on it.
  atEnd = true;
  FStale = true;
}

int64_t TQdbDataSet::RecordCount() const {
  CheckActive();
  return FCursor->GetRecordCount();
}

std::vector<uint8_t> TQdbDataSet::GetBookmark() const {
  CheckActive();
  return FHasRecord ? FBookmark : std::vector<uint8_t>{};
}

bool TQdbDataSet::GotoBookmark(const std::vector<uint8_t>& bookmark) {
  CheckActive();
  CheckBrowseMode();
  std::vector<uint8_t> record(FBuffer.size());
  // Reads into a local image, so a bookmark that cannot be reached leaves FBuffer untouched. An
  // empty bookmark fails without moving the cursor.
  if (!bookmark.empty() && FCursor->SetToBookmark(bookmark) && FCursor->GetCurrentRecord(record.data()) == kCursorOk) {
    FBuffer.swap(record);
    TakeCursorRecord(false, false);
    return true;
  }
  // The current record stays; the engine cursor may have moved.
  FStale = true;
  return false;
}

void TQdbDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  // If the bookmark or the read fails, the data set falls back to the first record, or to the
  // empty position when there is none.
  if (FHasRecord && FCursor->SetToBookmark(FBookmark, true) &&
      FCursor->GetCurrentRecord(FBuffer.data()) == kCursorOk) {
    TakeCursorRecord(false, false);
    return;
  }
  First();
}

// ---- editing ----------------------------------------------------------------------------------------

void TQdbDataSet::CheckBrowseMode() {
  CheckActive();
  // Post may throw, for example on a duplicate key. The calling move is then abandoned and the
  // data set stays in its editing state.
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) Post();
  else if (FState == TDataSetState::dsSetKey) FState = TDataSetState::dsBrowse;
}

void TQdbDataSet::Append() {
  CheckBrowseMode();
  if (FCursor->ReadOnly()) throw EDatabaseError("Cannot modify a read-only dataset");
  // Cancel restores both values. The flag is needed as well as the bytes, since an insert may
  // start with no current record.
  FSavedBuffer = FBuffer;
  FSavedHasRecord = FHasRecord;
  FCursor->InitRecord(FBuffer.data());
  FState = TDataSetState::dsInsert;
}

void TQdbDataSet::Insert() { Append(); }

void TQdbDataSet::Edit() {
  CheckActive();
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  CheckBrowseMode();
  if (FCursor->ReadOnly()) throw EDatabaseError("Cannot modify a read-only dataset");
  if (!FHasRecord) {
    Append();
    return;
  }
  // GetCurrentRecord reads where the cursor stands, so after a move past an end the cursor must
  // first return to the shown record.
  SyncCursor();
  FSavedBuffer = FBuffer;
  FSavedHasRecord = FHasRecord;
  const uint16_t status = FCursor->GetCurrentRecord(FBuffer.data(), true);
  if (status != kCursorOk) {
    // The failed read may have touched FBuffer, so the shown image is put back. The state is still
    // browse, because it changes only after success.
    FBuffer = FSavedBuffer;
    FEngine->DataEngine().RaiseTableError(status, FCursor->TableName());
  }
  FState = TDataSetState::dsEdit;
}

void TQdbDataSet::Post() {
  CheckActive();
  if (FState == TDataSetState::dsSetKey) {
    FState = TDataSetState::dsBrowse;
    return;
  }
  if (FState == TDataSetState::dsEdit) {
    // A failure (duplicate key, validity) leaves the data set in edit state.
    FCursor->ModifyRecord(FBuffer.data());
  } else if (FState == TDataSetState::dsInsert) {
    FCursor->AppendRecord(FBuffer.data());
  } else {
    return;
  }
  // Reached only when the write succeeded, so a failed one keeps the blob buffers and the saved
  // image for another Post or a Cancel.
  FCursor->Blobs().FreeAllBlobs(true);
  FState = TDataSetState::dsBrowse;
  FSavedBuffer.clear();
  std::vector<uint8_t> record(FBuffer.size());
  // Shows the record as the engine stored it, including values filled in on append. The local
  // image protects FBuffer if this read fails.
  if (FCursor->GetCurrentRecord(record.data()) == kCursorOk) FBuffer.swap(record);
  TakeCursorRecord(false, false);
}

void TQdbDataSet::Cancel() {
  CheckActive();
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
    FCursor->CancelRecord();
    FBuffer = FSavedBuffer;
    FHasRecord = FSavedHasRecord;
    FSavedBuffer.clear();
  }
  FState = TDataSetState::dsBrowse;
}

// On a new record or in set-key state this only cancels, and no stored record is removed. An edit
// is cancelled first and its record is then deleted.
void TQdbDataSet::Delete() {
  CheckActive();
  if (FState == TDataSetState::dsInsert || FState == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (FState == TDataSetState::dsEdit) Cancel();
  if (!FHasRecord) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  if (FCursor->ReadOnly()) throw EDatabaseError("Cannot modify a read-only dataset");
  // The cursor may have been left past an end, so it returns to the shown record before the delete
  // and the reads that follow, which continue from its place.
  SyncCursor();
  FCursor->Blobs().FreeAllBlobs(true);
  FCursor->DeleteRecord(FBuffer.data());
  // The following record, or the one before when the deleted one was the last.
  if (FCursor->GetNextRecord(FBuffer.data()) == kCursorOk || FCursor->GetPriorRecord(FBuffer.data()) == kCursorOk)
    TakeCursorRecord(false, false);
  else
    ClearPosition();
}

}  // namespace qdb
