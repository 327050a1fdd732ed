// TQdbDataSet: the data-set layer shared by the table (and later the query)
// component: the database and session it names, its state, its fields over
// one record buffer, navigation, editing, Locate and Lookup, all on an engine
// cursor (TDataCursor) that the data set owns while open.
//
// STATES. Inactive (closed), Browse, Edit, Insert and SetKey (the key buffer
// of the table's key searches). Edit reads and locks the current record;
// Append / Insert start a new record image with the field defaults; Post
// writes it (insert: append with automatic values for auto-increment fields
// left NULL; edit: modify and unlock) and returns to Browse; a failing Post
// (a duplicate key, 9729) leaves the state as it was; Cancel drops the changes
// and any blob changes.
//
// POSITION. The data set shows one current record (the record buffer) with
// Bof / Eof flags as the platform has them: First sets Bof, Last sets Eof, a
// move past either end sets the flag and keeps the record, an empty data set
// has both. The data set remembers the current record's bookmark. Operations
// that move the engine cursor without moving the data set (Lookup, a move
// past an end) mark the cursor position stale; the next operation that needs
// the position first returns the engine cursor to the current record.
//
// Delete shows the record that followed the deleted one in the current order
// (the one before it when it was the last).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/access/qdb_component.h"
#include "engine/access/qdb_field.h"
#include "engine/access/qdb_variant.h"

namespace qdb {

class TDataCursor;
class TLocaleCollation;
class TQdbDatabase;
class TQdbEngine;
class TQdbSession;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey };

enum class TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = std::set<TLocateOption>;

class TQdbDataSet : public TQdbComponent {
 public:
  explicit TQdbDataSet(TQdbComponent* owner = nullptr, TQdbEngine* engine = nullptr);
  ~TQdbDataSet() override;

  TQdbEngine& Engine() const noexcept { return *FEngine; }

  // ---- names (set while closed) ---------------------------------------------------
  const std::string& DatabaseName() const noexcept { return FDatabaseName; }
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(const std::string& name);
  TQdbSession& Session() const;
  // The database while the data set uses it (open, or inside an operation
  // that takes it), else null.
  TQdbDatabase* Database() const noexcept { return FDatabase; }

  // ---- open and close ---------------------------------------------------------------
  bool Active() const noexcept { return FState != TDataSetState::dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  void Open();
  // Cancels pending changes, closes the cursor and releases the database.
  void Close();
  TDataSetState State() const noexcept { return FState; }
  // The open engine cursor ("Cannot perform this operation on a closed dataset").
  TDataCursor& Cursor() const;

  // ---- fields -----------------------------------------------------------------------
  // The fields exist while the data set is open (one per stored field, in
  // definition order); references to them end with Close.
  int FieldCount() const noexcept { return static_cast<int>(FFields.size()); }
  TQdbField& Fields(int index) const { return *FFields.at(static_cast<size_t>(index)); }
  // Case-insensitive; "Field '%s' not found".
  TQdbField& FieldByName(const std::string& name) const;
  TQdbField* FindField(const std::string& name) const;

  // ---- navigation ---------------------------------------------------------------------
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const noexcept { return FEof; }
  bool Bof() const noexcept { return FBof; }
  bool IsEmpty() const noexcept { return !FHasRecord; }
  // Records inside the current range (the whole table without one).
  int64_t RecordCount() const;
  // The current record's bookmark (empty without one) and the move to one.
  std::vector<uint8_t> GetBookmark() const;
  bool GotoBookmark(const std::vector<uint8_t>& bookmark);
  // Re-reads the current record (or the nearest one) from the table.
  void Refresh();

  // ---- editing ------------------------------------------------------------------------
  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Posts pending changes (edit, insert) or leaves set-key state.
  void CheckBrowseMode();

  // ---- search -------------------------------------------------------------------------
  // KeyFields: names separated by ';'. KeyValues: one value, or an array with
  // one element per field; Null asks for a NULL field.
  bool Locate(const std::string& keyFields, const TQdbVariant& keyValues, const TLocateOptions& options = {});
  // The ResultFields value (an array for several fields) of the first match,
  // or Null; the current record stays.
  TQdbVariant Lookup(const std::string& keyFields, const TQdbVariant& keyValues, const std::string& resultFields);

  // ---- used by the fields -----------------------------------------------------------------
  // The record image the fields show, null without one.
  const uint8_t* ActiveBuffer() const;
  // The image to change ("Dataset not in edit or insert mode" in other states).
  uint8_t* WritableBuffer();
  std::string ReadBlob(const TQdbField& field);
  // The stored fields of the open table in definition order (the FieldDefs
  // the fields are made from), the size of a record image, a new record
  // image (every field's default) and the slot of the current record.
  const TFieldDefinitions& FieldDefs() const;
  int32_t RecordSize() const;
  void InitRecordImage(uint8_t* image) const;
  int32_t PhysicalRecordNumber() const;
  void WriteBlob(const TQdbField& field, const std::string& value);
  const TLocaleCollation* Collation() const;

 protected:
  // Opens `cursor` on the data set's table (the database is taken already).
  virtual void OpenCursor(TDataCursor& cursor) = 0;
  // After the cursor opened and the fields exist, before the first move.
  virtual void AfterCursorOpen() {}
  virtual void BeforeCursorClose() {}
  // The key buffer of the set-key state (the table's key searches).
  virtual uint8_t* KeyBuffer() { return nullptr; }

  void CheckInactive() const;
  void CheckActive() const;
  // The data set's use of its database for one operation on a closed data
  // set (or inside an open one): taken through the session with the data
  // set registered, released when the guard goes, on every way out.
  class TDatabaseUse {
   public:
    explicit TDatabaseUse(TQdbDataSet& dataSet) : FDataSet(dataSet), FDatabase(dataSet.AcquireDatabase()) {}
    ~TDatabaseUse() { FDataSet.ReleaseDatabase(); }
    TDatabaseUse(const TDatabaseUse&) = delete;
    TDatabaseUse& operator=(const TDatabaseUse&) = delete;
    TQdbDatabase& Database() const noexcept { return FDatabase; }

   private:
    TQdbDataSet& FDataSet;
    TQdbDatabase& FDatabase;
  };
  // Runs `open` and, while it fails with 10498 and the session gets a
  // password, runs it again.
  void WithPasswordRetry(const std::function<void()>& open);

  // The record in FBuffer (just read from the engine cursor) becomes the
  // current one, with these flags.
  void TakeCursorRecord(bool bof, bool eof);
  // Returns a stale engine cursor to the current record.
  void SyncCursor();
  // No current record: Bof and Eof.
  void ClearPosition();
  void MarkStale() noexcept { FStale = true; }
  std::vector<uint8_t>& RecordBuffer() noexcept { return FBuffer; }
  void SetState(TDataSetState state) noexcept { FState = state; }
  // The fields of a ';'-separated list; with `forLocate` the locate texts.
  std::vector<TQdbField*> FieldList(const std::string& names, bool forLocate) const;
  // A scratch image (every field NULL) with `values` put into `fields`.
  std::vector<uint8_t> ValuesImage(const std::vector<TQdbField*>& fields, const TQdbVariant& values) const;

 private:
  // The uses of the database counted: the first takes it through the
  // session, with the data set registered; the last lets it go.
  TQdbDatabase& AcquireDatabase();
  void ReleaseDatabase() noexcept;
  void InternalClose() noexcept;
  // Next (`forward`) or Prior.
  void Step(bool forward);
  // A record image of the table's size that a move reads into before it
  // becomes the current record (kept, so that a walk allocates nothing per record).
  uint8_t* ScratchRecord();
  bool SearchRecord(const std::string& keyFields, const TQdbVariant& keyValues, const TLocateOptions& options,
                    std::vector<TQdbField*>* located, std::vector<uint8_t>& found);

  TQdbEngine* FEngine;
  std::string FDatabaseName;
  std::string FSessionName;
  TQdbDatabase* FDatabase = nullptr;
  TQdbSession* FDatabaseSession = nullptr;
  int FDatabaseUses = 0;
  std::unique_ptr<TDataCursor> FCursor;
  TDataSetState FState = TDataSetState::dsInactive;
  std::vector<std::unique_ptr<TQdbField>> FFields;
  std::vector<uint8_t> FBuffer;       // the current record, or the record being edited
  std::vector<uint8_t> FSavedBuffer;  // the current record while editing or inserting
  std::vector<uint8_t> FScratch;      // see ScratchRecord
  std::vector<uint8_t> FBookmark;
  bool FHasRecord = false;
  bool FSavedHasRecord = false;
  bool FBof = true;
  bool FEof = true;
  bool FStale = false;
};

}  // namespace qdb
