// Cursor navigation: the ends, next and prior, logical record numbers and
// set to record number. In index order the moves follow the leaf keys and
// the leaf chain, limited by the range; in physical order they step over the
// slots. Records hidden by the filter are skipped.
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/index/index_tree.h"

namespace qdb {

void TDataCursor::SetToBegin() {
  RequireOpen();
  ClearPosition(false);
}

void TDataCursor::SetToEnd() {
  RequireOpen();
  ClearPosition(true);
}

bool TDataCursor::KeyInRange(const uint8_t* key) const {
  if (!FPosition.RangeInEffect) return true;
  const TKeyComparer& comparer = FTable->IndexFile().Comparer(FPosition.IndexPos);
  if (FPosition.HasBeginKey && comparer.Compare(key, FPosition.BeginKey.data()) < 0) return false;
  if (FPosition.HasEndKey && comparer.Compare(key, FPosition.EndKey.data()) > 0) return false;
  return true;
}

// Reads slot `slot` into `image`; whether it is active and passes the filter.
// A scan in physical order reads ahead in its `direction` (1 forward, 2
// backward; 0 = a single slot).
bool TDataCursor::SlotVisible(int32_t slot, uint8_t* image, int direction) {
  if (!IsLive(ReadSlot(slot, image, direction))) return false;
  return !FFilter || FFilter(image);
}

bool TDataCursor::PathVisible(int32_t slot) {
  return !FFilter || SlotVisible(slot, FScratchRecord.data());
}

// From `slot` on in steps of `step` (+1 forward, -1 backward): the first
// active visible slot becomes current (read ahead in the direction of
// travel); past the last slot the cursor stands at that end.
uint16_t TDataCursor::ScanSlots(int32_t slot, int step) {
  const bool forward = step > 0;
  const int32_t ending = FTable->DataFile().NextEndingRecord();
  for (; forward ? slot < ending : slot >= 1; slot += step) {
    if (!SlotVisible(slot, FCurrentRecord.data(), forward ? 1 : 2)) continue;
    FPosition.CurRecordNumber = slot;
    FPosition.Place = TPlace::OnKey;
    return kCursorOk;
  }
  ClearPosition(forward);
  return forward ? QDB_EOF : QDB_BOF;
}

// From the entry the path stands on (when `onKey`; the current key and
// `slot` hold it) in steps of `step`: the first key inside the range whose
// record is visible becomes current. One page access per step for key and
// slot; the range test only with a range. A key outside the range ends the
// walk only when it lies past the range's far end (one before its near end
// is stepped over). Past the last key the cursor stands at that end.
uint16_t TDataCursor::WalkKeys(bool onKey, int32_t slot, int step) {
  const bool forward = step > 0;
  auto tree = Tree();
  const TKeyComparer& comparer = FTable->IndexFile().Comparer(FPosition.IndexPos);
  std::vector<uint8_t>& key = FPosition.CurrentKey;
  while (onKey) {
    if (FPosition.RangeInEffect && !KeyInRange(key.data())) {
      const bool pastFarEnd =
          forward ? FPosition.HasEndKey && comparer.Compare(key.data(), FPosition.EndKey.data()) > 0
                  : FPosition.HasBeginKey && comparer.Compare(key.data(), FPosition.BeginKey.data()) < 0;
      if (pastFarEnd) break;
    } else if (PathVisible(slot)) {
      TakePathPosition(slot);
      return kCursorOk;
    }
    onKey = tree->StepEntry(FPosition.Path, step, key.data(), &slot);
  }
  ClearPosition(forward);
  return forward ? QDB_EOF : QDB_BOF;
}

// One visible record on. Returns 0 (the cursor on it) or 8706 (at the end).
uint16_t TDataCursor::MoveNext() {
  if (FPosition.Place == TPlace::Eof) return QDB_EOF;
  if (!IndexOrder())
    return ScanSlots(FPosition.Place == TPlace::Bof
                         ? 1
                         : FPosition.CurRecordNumber + (FPosition.Place == TPlace::Between ? 0 : 1),
                     +1);
  auto tree = Tree();
  std::vector<uint8_t>& key = FPosition.CurrentKey;
  key.resize(FPosition.KeySize);
  int32_t slot = 0;
  bool onKey;
  if (FPosition.Place == TPlace::Bof) {
    onKey = FPosition.RangeInEffect && FPosition.HasBeginKey
                ? tree->FindNearest(FPosition.BeginKey.data(), FPosition.Path)
                : tree->First(FPosition.Path);
    if (onKey) tree->CurrentEntry(FPosition.Path, key.data(), &slot);
  } else if (FPosition.Place == TPlace::Between) {
    onKey = FPosition.Path.OnKey();
    if (onKey) tree->CurrentEntry(FPosition.Path, key.data(), &slot);
  } else {
    onKey = tree->StepEntry(FPosition.Path, +1, key.data(), &slot);
  }
  return WalkKeys(onKey, slot, +1);
}

// One visible record back. Returns 0 (the cursor on it) or 8705 (at the
// beginning).
uint16_t TDataCursor::MovePrior() {
  if (FPosition.Place == TPlace::Bof) return QDB_BOF;
  if (!IndexOrder())
    return ScanSlots(
        FPosition.Place == TPlace::Eof ? FTable->DataFile().NextEndingRecord() - 1 : FPosition.CurRecordNumber - 1,
        -1);
  auto tree = Tree();
  std::vector<uint8_t>& key = FPosition.CurrentKey;
  key.resize(FPosition.KeySize);
  int32_t slot = 0;
  bool onKey;
  if (FPosition.Place == TPlace::Eof) {
    if (FPosition.RangeInEffect && FPosition.HasEndKey) {
      onKey = tree->FindNearest(FPosition.EndKey.data(), FPosition.Path);
      if (!onKey) onKey = tree->Last(FPosition.Path);
    } else {
      onKey = tree->Last(FPosition.Path);
    }
    if (onKey) tree->CurrentEntry(FPosition.Path, key.data(), &slot);
  } else if (FPosition.Place == TPlace::Between && !FPosition.Path.OnKey()) {
    onKey = tree->Last(FPosition.Path);
    if (onKey) tree->CurrentEntry(FPosition.Path, key.data(), &slot);
  } else {
    onKey = tree->StepEntry(FPosition.Path, -1, key.data(), &slot);
  }
  return WalkKeys(onKey, slot, -1);
}

uint16_t TDataCursor::MoveAndRead(bool forward, uint8_t* out) {
  const uint16_t status = forward ? MoveNext() : MovePrior();
  if (status != kCursorOk) {
    if (out != nullptr) std::memset(out, 0, FCurrentRecord.size());
    return status;
  }
  return ReadCurrent(out, forward ? 1 : 2);
}

uint16_t TDataCursor::GetNextRecord(uint8_t* out) {
  RequireOpen();
  return RunRead([&] { return MoveAndRead(true, out); });
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* out) {
  RequireOpen();
  return RunRead([&] { return MoveAndRead(false, out); });
}

// Algorithm: set to record number n (1-based, relative to the range).
//  1. Physical order, or a filter in effect: walk the visible records.
//  2. Index order: the key of rank FPosition.BeginSequenceNumber + n - 1 is found
//     from the root through the subtree counts (one path, not a scan); it
//     must lie inside the range.
bool TDataCursor::SetToRecordNumber(int64_t n) {
  RequireOpen();
  return RunRead([&] { return MoveToRecordNumber(n); });
}

bool TDataCursor::MoveToRecordNumber(int64_t n) {
  if (n < 1) return false;
  if (!IndexOrder() || FFilter) {
    ClearPosition(false);
    for (int64_t i = 0; i < n; ++i)
      if (MoveNext() != kCursorOk) return false;
    return true;
  }
  if (n > FPosition.EndSequenceNumber - FPosition.BeginSequenceNumber + 1) return false;
  auto tree = Tree();
  if (!tree->SetToRecordNumber(FPosition.BeginSequenceNumber + n - 1, FPosition.Path) || !FPosition.Path.OnKey()) {
    ClearPosition(false);
    return false;
  }
  TakePathKey();
  if (FPosition.SequenceNumber == 0) FPosition.SequenceNumber = FPosition.BeginSequenceNumber + n - 1;
  return true;
}

// Algorithm: read a block of records (the batch form of the moves).
//  1. One read operation for the whole block (one change detection).
//  2. The first record: First / Last from the beginning / end of the range,
//     Next / Prior one on from the current position, Absolute the record of
//     that logical number, Bookmarked the record of that bookmark (exact).
//  3. Further records in the direction of travel (Prior and Last backward,
//     the others forward) until `count` records were read or an end was met.
int32_t TDataCursor::ReadRecordBlock(TRecordBlockMove move, int32_t count, uint8_t* out, uint16_t& status,
                                     int64_t recordNumber, const std::vector<uint8_t>* bookmark) {
  RequireOpen();
  const size_t length = FCurrentRecord.size();
  const bool backward = move == TRecordBlockMove::Prior || move == TRecordBlockMove::Last;
  return RunRead([&]() -> int32_t {
    status = kCursorOk;
    if (count <= 0) return 0;
    int32_t n = 0;
    switch (move) {
      case TRecordBlockMove::First:
        ClearPosition(false);
        break;
      case TRecordBlockMove::Last:
        ClearPosition(true);
        break;
      case TRecordBlockMove::Absolute:
      case TRecordBlockMove::Bookmarked: {
        const bool reached = move == TRecordBlockMove::Absolute
                                 ? MoveToRecordNumber(recordNumber)
                                 : bookmark != nullptr && MoveToBookmark(*bookmark, false);
        status = reached ? ReadCurrent(out) : static_cast<uint16_t>(QDB_NOCURRREC);
        if (status != kCursorOk) {
          std::memset(out, 0, length);
          return 0;
        }
        n = 1;
        break;
      }
      default:
        break;
    }
    for (; n < count; ++n) {
      uint8_t* image = out + static_cast<size_t>(n) * length;
      status = MoveAndRead(!backward, image);
      if (status != kCursorOk) {
        std::memset(image, 0, length);
        break;
      }
    }
    return n;
  });
}

int64_t TDataCursor::GetRecordNumber() {
  RequireOpen();
  return RunRead([&]() -> int64_t {
    if (FPosition.Place != TPlace::OnKey) return 0;
    if (!IndexOrder() || FFilter) {
      // Count the visible records up to the current one.
      const TPosition saved = FPosition;
      ClearPosition(false);
      int64_t n = 0;
      while (MoveNext() == kCursorOk) {
        ++n;
        if (FPosition.CurRecordNumber == saved.CurRecordNumber) break;
      }
      FPosition = saved;
      return n;
    }
    if (FPosition.SequenceNumber <= 0) FPosition.SequenceNumber = PathSequence(FPosition.Path);
    if (FPosition.SequenceNumber <= 0) return 0;
    return FPosition.SequenceNumber - FPosition.BeginSequenceNumber + 1;
  });
}

int32_t TDataCursor::GetPhysicalRecordNumber() {
  RequireOpen();
  return FPosition.Place == TPlace::OnKey ? FPosition.CurRecordNumber : 0;
}

int64_t TDataCursor::GetRecordCount() {
  RequireOpen();
  return RunRead([&]() -> int64_t {
    if (FFilter) {
      const TPosition saved = FPosition;
      ClearPosition(false);
      int64_t n = 0;
      while (MoveNext() == kCursorOk) ++n;
      FPosition = saved;
      return n;
    }
    if (!IndexOrder() || !FPosition.RangeInEffect) return FTable->DataFile().RecordCount();
    if (FPosition.BeginSequenceNumber <= 0 || FPosition.EndSequenceNumber <= 0) return 0;
    return std::max<int64_t>(0, FPosition.EndSequenceNumber - FPosition.BeginSequenceNumber + 1);
  });
}

int32_t TDataCursor::GetTotalRecordCount() {
  RequireOpen();
  return RunRead([&] { return FTable->DataFile().RecordCount(); });
}

}  // namespace qdb
