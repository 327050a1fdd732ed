// Cursor ranges, find and locate.
//
// Partial keys: a key built from fewer fields than the index has is filled
// from the byte after the given fields to the end of the key with the lowest
// values of the order (begin of a range, search keys) or the highest (end of
// a range). "Lowest" of an ascending field is NULL (flag 0, zero bytes), so a
// range over the first fields also holds the records whose later fields are
// NULL; "highest" is a present value of 0xFF bytes (the locale's highest
// character for text). Descending fields swap the two. The "RecordID" suffix
// of a non-unique index is 0 (lowest) or 0xFF (highest).
#include <algorithm>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/index/index_tree.h"
#include "engine/base/locale_collation.h"
#include "engine/record/record_fields.h"

namespace qdb {

size_t TDataCursor::FieldsLength(int fieldCount) const {
  const auto& fields = FTable->IndexFile().Layout(FPosition.IndexPos).Fields();
  if (fieldCount <= 0) return 0;
  const TKeyField& last = fields[static_cast<size_t>(std::min<int>(fieldCount, static_cast<int>(fields.size())) - 1)];
  return static_cast<size_t>(last.KeyOffset) + last.Width + 1u;
}

void TDataCursor::FillKey(uint8_t* key, int fromField, bool high) const {
  const TKeyLayout& layout = FTable->IndexFile().Layout(FPosition.IndexPos);
  const uint8_t highestText = FTable->IndexFile().Collation().HighestChar();
  const auto& fields = layout.Fields();
  for (size_t i = static_cast<size_t>(std::max(0, fromField)); i < fields.size(); ++i) {
    const TKeyField& f = fields[i];
    uint8_t* p = key + f.KeyOffset;
    if (high != f.Descending) {
      p[0] = 1;
      std::memset(p + 1, f.IsText() ? highestText : 0xFF, f.Width);
    } else {
      std::memset(p, 0, f.Width + 1u);
    }
  }
  if (layout.KeySize() > layout.KeyPartSize())
    std::memset(key + layout.KeyPartSize(), high ? 0xFF : 0, layout.KeySize() - layout.KeyPartSize());
}

void TDataCursor::BuildSearchKey(const uint8_t* record, int fieldCount, uint8_t* key) const {
  FTable->IndexFile().BuildKey(FPosition.IndexPos, record, key);
  const TKeyLayout& layout = FTable->IndexFile().Layout(FPosition.IndexPos);
  const int n = static_cast<int>(layout.Fields().size());
  if (fieldCount > 0 && fieldCount < n) FillKey(key, fieldCount, false);
  else if (!layout.Unique()) FillKey(key, n, false);
}

// ---- range -------------------------------------------------------------------------------

void TDataCursor::ResetRange() {
  RequireOpen();
  RunRead([&] {
    FPosition.RangeInEffect = false;
    FPosition.HasBeginKey = FPosition.HasEndKey = false;
    std::fill(FPosition.BeginKey.begin(), FPosition.BeginKey.end(), 0);
    std::fill(FPosition.EndKey.begin(), FPosition.EndKey.end(), 0);
    ComputeRangeSequences();
    Reposition();
    return 0;
  });
}

void TDataCursor::SetRange(const uint8_t* begin, int beginFieldCount, const uint8_t* end, int endFieldCount,
                           bool keysProvided) {
  RequireOpen();
  if (!IndexOrder()) FDirectory->Engine().RaiseError(QDB_INVALIDINDEXNAME, {}, {}, {}, FTableName);
  RunRead([&] {
    const TKeyLayout& layout = FTable->IndexFile().Layout(FPosition.IndexPos);
    const int n = static_cast<int>(layout.Fields().size());
    auto build = [&](const uint8_t* source, int count, bool high, std::vector<uint8_t>& key) {
      key.assign(FPosition.KeySize, 0);
      if (source == nullptr) return false;
      if (keysProvided) std::memcpy(key.data(), source, FPosition.KeySize);
      else FTable->IndexFile().BuildKey(FPosition.IndexPos, source, key.data());
      if (count > 0 && count < n) FillKey(key.data(), count, high);
      else if (!layout.Unique()) FillKey(key.data(), n, high);
      return true;
    };
    FPosition.HasBeginKey = build(begin, beginFieldCount, false, FPosition.BeginKey);
    FPosition.HasEndKey = build(end, endFieldCount, true, FPosition.EndKey);
    FPosition.RangeInEffect = true;
    ComputeRangeSequences();
    ClearPosition(false);
    return 0;
  });
}

// Algorithm: the logical positions bounding the range.
//  1. Without a range: 1 and RecordCount.
//  2. Begin: the rank of the first key >= the begin key (RecordCount + 1
//     when there is none).
//  3. End: the rank of the last key <= the end key (0 when there is none).
//  A begin above the end leaves an empty range (count 0).
void TDataCursor::ComputeRangeSequences() {
  const int64_t count = FTable->DataFile().RecordCount();
  FPosition.BeginSequenceNumber = 1;
  FPosition.EndSequenceNumber = count;
  if (!IndexOrder() || !FPosition.RangeInEffect) return;
  auto tree = Tree();
  TIndexPath path;
  if (FPosition.HasBeginKey)
    FPosition.BeginSequenceNumber = tree->FindNearest(FPosition.BeginKey.data(), path) ? PathSequence(path) : count + 1;
  if (FPosition.HasEndKey) {
    bool onKey = tree->FindNearest(FPosition.EndKey.data(), path);
    if (onKey) {
      std::vector<uint8_t> key(FPosition.KeySize);
      tree->CurrentKey(path, key.data());
      if (FTable->IndexFile().Comparer(FPosition.IndexPos).Compare(key.data(), FPosition.EndKey.data()) > 0)
        onKey = tree->Prior(path);
    } else {
      onKey = tree->Last(path);
    }
    FPosition.EndSequenceNumber = onKey ? PathSequence(path) : 0;
  }
}

// ---- find --------------------------------------------------------------------------------

bool TDataCursor::Find(const uint8_t* search, bool keyProvided, uint8_t* out, int partialLength, bool softSeek,
                       int searchFieldCount) {
  RequireOpen();
  if (!IndexOrder()) FDirectory->Engine().RaiseError(QDB_INVALIDINDEXNAME, {}, {}, {}, FTableName);
  return RunRead([&] {
    const TKeyLayout& layout = FTable->IndexFile().Layout(FPosition.IndexPos);
    const TKeyComparer& comparer = FTable->IndexFile().Comparer(FPosition.IndexPos);
    const int n = static_cast<int>(layout.Fields().size());
    const int count = searchFieldCount <= 0 ? n : std::min(searchFieldCount, n);
    std::vector<uint8_t> key(FPosition.KeySize);
    // 1. The search key.
    if (keyProvided) std::memcpy(key.data(), search, FPosition.KeySize);
    else FTable->IndexFile().BuildKey(FPosition.IndexPos, search, key.data());
    // 2. Partial search: compare over the searched fields only.
    const bool partial = count < n || !layout.Unique() || partialLength > 0;
    size_t length = static_cast<size_t>(-1);
    if (partial) {
      length = partialLength > 0 ? FieldsLength(count - 1) + static_cast<size_t>(partialLength) + 1
                                 : FieldsLength(count);
      FillKey(key.data(), count, false);
    }
    // 3. Position on the first key >= the search key.
    auto tree = Tree();
    if (tree->FindNearest(key.data(), FPosition.Path, length)) {
      FPosition.Place = TPlace::Between;
      std::vector<uint8_t> current(FPosition.KeySize);
      tree->CurrentKey(FPosition.Path, current.data());
      if (FPosition.RangeInEffect && FPosition.HasBeginKey &&
          comparer.Compare(current.data(), FPosition.BeginKey.data()) < 0)
        ClearPosition(false);
    } else {
      ClearPosition(true);
    }
    // 4. Skip hidden records; past the end, the last visible record.
    if (FPosition.Place != TPlace::Eof && MoveNext() != kCursorOk) ClearPosition(true);
    if (FPosition.Place == TPlace::Eof && MovePrior() != kCursorOk) ClearPosition(false);
    if (FPosition.Place != TPlace::OnKey) {
      if (out != nullptr) std::memset(out, 0, FCurrentRecord.size());
      return false;
    }
    const bool found = softSeek || comparer.Compare(FPosition.CurrentKey.data(), key.data(), length) == 0;
    if (out != nullptr && found) ReadCurrent(out);
    return found;
  });
}

// ---- locate ------------------------------------------------------------------------------

int TDataCursor::UsableLocateIndex(const std::vector<uint16_t>& fields, bool caseInsensitive) const {
  TIndexFile& index = FTable->IndexFile();
  bool anyText = false;
  for (uint16_t f : fields) {
    const TFieldDefinition* d = FTable->DataFile().GetFieldDefinitionByNumber(f);
    if (d != nullptr && d->DataType == kFieldTypeVarChar) anyText = true;
  }
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot) {
    const TIndexDefinition& d = index.GetIndexDefinition(slot);
    if (d.KeyFieldCount < fields.size()) continue;
    bool match = true;
    for (size_t i = 0; i < fields.size() && match; ++i) match = d.KeyFields[i] == fields[i] && !d.KeyDescendingFields[i];
    if (!match) continue;
    if (anyText && d.KeyCaseInsensitive != caseInsensitive) continue;
    if (FPosition.RangeInEffect && slot != FPosition.IndexPos) continue;
    return slot;
  }
  return -1;
}

bool TDataCursor::Locate(const std::vector<uint16_t>& fields, const uint8_t* values, bool caseInsensitive,
                         int partialLength, uint8_t* out) {
  RequireOpen();
  if (fields.empty() || fields.size() > kMaxKeyFields)
    FDirectory->Engine().RaiseTableError(QDB_INVALIDFIELDNAME, FTableName);
  for (uint16_t f : fields)
    if (FTable->DataFile().GetFieldDefinitionByNumber(f) == nullptr)
      FDirectory->Engine().RaiseTableError(QDB_INVALIDFIELDNAME, FTableName);
  return RunRead([&] {
    const int slot = FFilter ? -1 : UsableLocateIndex(fields, caseInsensitive);
    if (slot >= 0) return LocateWithIndex(slot, fields, values, partialLength, out);
    return LocateWithFilter(fields, values, caseInsensitive, partialLength, out);
  });
}

// Algorithm: locate through an index whose first key fields are the located
// fields.
//  1. Select it temporarily; the search key from `values` over the located
//     fields (a partial last field: partial length + 1 bytes), the rest
//     filled with the lowest values; first key >= it.
//  2. Found = a key was reached and its first compare-length bytes equal the
//     search key.
//  3. Back to the cursor's own index; when found there and the index
//     differs, re-position on the found record by its key.
bool TDataCursor::LocateWithIndex(int slot, const std::vector<uint16_t>& fields, const uint8_t* values,
                                  int partialLength, uint8_t* out) {
  const int own = FPosition.IndexPos;
  const size_t ownKeySize = FPosition.KeySize;
  const int count = static_cast<int>(fields.size());
  FPosition.IndexPos = slot;
  FPosition.KeySize = FTable->IndexFile().Layout(slot).KeySize();
  std::vector<uint8_t> key(FPosition.KeySize);
  FTable->IndexFile().BuildKey(slot, values, key.data());
  const size_t length = partialLength > 0 ? FieldsLength(count - 1) + static_cast<size_t>(partialLength) + 1
                                          : FieldsLength(count);
  FillKey(key.data(), count, false);
  TIndexPath path;
  auto tree = Tree();
  bool found = FTable->DataFile().RecordCount() > 0 && tree->FindNearest(key.data(), path, length);
  int32_t foundSlot = 0;
  if (found) {
    std::vector<uint8_t> current(FPosition.KeySize);
    tree->CurrentKey(path, current.data());
    found = FTable->IndexFile().Comparer(slot).Compare(current.data(), key.data(), length) == 0;
    foundSlot = tree->CurrentRecordNumber(path);
  }
  FPosition.IndexPos = own;
  FPosition.KeySize = ownKeySize;
  if (!found) return false;
  if (slot == own) {
    FPosition.Path = path;
    TakePathKey();
  } else if (!IndexOrder()) {
    FPosition.CurRecordNumber = foundSlot;
    FPosition.Place = TPlace::OnKey;
  } else {
    ReadSlot(foundSlot, FScratchRecord.data());
    std::vector<uint8_t> ownKey(FPosition.KeySize);
    FTable->IndexFile().BuildKey(FPosition.IndexPos, FScratchRecord.data(), ownKey.data());
    if (!PositionOnKey(ownKey.data(), FPosition.KeySize) || FPosition.CurrentKey != ownKey) return false;
  }
  if (out != nullptr) ReadCurrent(out);
  return true;
}

// Algorithm: locate without a usable index: a temporary filter tests every
// located field for equality (a NULL value asks for NULL; text compared
// without regard to case when asked, the last text field on its first
// `partialLength` characters); the first visible record becomes current;
// nothing found returns to the remembered position.
bool TDataCursor::LocateWithFilter(const std::vector<uint16_t>& fields, const uint8_t* values, bool caseInsensitive,
                                   int partialLength, uint8_t* out) {
  const TLocaleCollation& collation = FTable->IndexFile().Collation();
  std::vector<const TFieldDefinition*> defs;
  for (uint16_t f : fields) defs.push_back(FTable->DataFile().GetFieldDefinitionByNumber(f));
  TRecordFilter test = [&, defs](const uint8_t* record) {
    for (size_t i = 0; i < defs.size(); ++i) {
      const TFieldDefinition& d = *defs[i];
      const bool wantNull = IsFieldBlank(d, values);
      if (IsFieldBlank(d, record) != wantNull) return false;
      if (wantNull) continue;
      if (d.DataType == kFieldTypeVarChar) {
        std::string a = GetFieldText(d, record), b = GetFieldText(d, values);
        if (partialLength > 0 && i + 1 == defs.size()) {
          a = a.substr(0, static_cast<size_t>(partialLength));
          b = b.substr(0, static_cast<size_t>(partialLength));
        }
        if (caseInsensitive ? collation.UpperCase(a) != collation.UpperCase(b) : a != b) return false;
      } else if (CompareFieldValues(d, record + d.Offset + 1, values + d.Offset + 1) != 0) {
        return false;
      }
    }
    return true;
  };
  const TPosition saved = FPosition;
  TRecordFilter own = std::move(FFilter);
  FFilter = own ? TRecordFilter([&](const uint8_t* r) { return own(r) && test(r); }) : test;
  struct TFilterRestore {  // the temporary filter refers to this frame: it goes on every way out
    TRecordFilter& Filter;
    TRecordFilter& Own;
    ~TFilterRestore() { Filter = std::move(Own); }
  } restore{FFilter, own};
  ClearPosition(false);
  const bool found = MoveNext() == kCursorOk;
  if (!found) {
    FPosition = saved;
    return false;
  }
  if (out != nullptr) ReadCurrent(out);
  return true;
}

}  // namespace qdb
