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

// One visible record on. Returns 0 (the cursor on it) or 8706 (at the end).
uint16_t TDataCursor::MoveNext(uint8_t* out) {
  if (FPosition.Place == TPlace::Eof) return QDB_EOF;
  if (!IndexOrder()) {
    const int32_t ending = FTable->DataFile().NextEndingRecord();
    for (int32_t slot = FPosition.Place == TPlace::Bof
                            ? 1
                            : FPosition.CurRecordNumber + (FPosition.Place == TPlace::Between ? 0 : 1);
         slot < ending; ++slot) {
      if (!SlotVisible(slot, FCurrentRecord.data(), 1)) continue;
      FPosition.CurRecordNumber = slot;
      FPosition.Place = TPlace::OnKey;
      return kCursorOk;
    }
    ClearPosition(true);
    return QDB_EOF;
  }
  auto tree = Tree();
  const TKeyComparer& comparer = FTable->IndexFile().Comparer(FPosition.IndexPos);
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
  while (onKey) {
    // One page access per step for key and slot; the range test only with
    // a range.
    if (FPosition.RangeInEffect && !KeyInRange(key.data())) {
      // Below the range only before the begin key was searched.
      if (FPosition.HasEndKey && comparer.Compare(key.data(), FPosition.EndKey.data()) > 0) break;
    } else if (PathVisible(slot)) {
      TakePathPosition(slot);
      return kCursorOk;
    }
    onKey = tree->StepEntry(FPosition.Path, +1, key.data(), &slot);
  }
  ClearPosition(true);
  return QDB_EOF;
}

uint16_t TDataCursor::MovePrior(uint8_t* out) {
  (void)out;
  if (FPosition.Place == TPlace::Bof) return QDB_BOF;
  if (!IndexOrder()) {
    int32_t slot =
        FPosition.Place == TPlace::Eof ? FTable->DataFile().NextEndingRecord() - 1 : FPosition.CurRecordNumber - 1;
    for (; slot >= 1; --slot) {
      if (!SlotVisible(slot, FCurrentRecord.data(), 2)) continue;
      FPosition.CurRecordNumber = slot;
      FPosition.Place = TPlace::OnKey;
      return kCursorOk;
    }
    ClearPosition(false);
    return QDB_BOF;
  }
  auto tree = Tree();
  const TKeyComparer& comparer = FTable->IndexFile().Comparer(FPosition.IndexPos);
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
  while (onKey) {
    if (FPosition.RangeInEffect && !KeyInRange(key.data())) {
      if (FPosition.HasBeginKey && comparer.Compare(key.data(), FPosition.BeginKey.data()) < 0) break;
    } else if (PathVisible(slot)) {
      TakePathPosition(slot);
      return kCursorOk;
    }
    onKey = tree->StepEntry(FPosition.Path, -1, key.data(), &slot);
  }
  ClearPosition(false);
  return QDB_BOF;
}

uint16_t TDataCursor::GetNextRecord(uint8_t* out) {
  RequireOpen();
  return RunRead([&] {
    const uint16_t status = MoveNext(out);
    if (status != kCursorOk) {
      if (out != nullptr) std::memset(out, 0, FCurrentRecord.size());
      return status;
    }
    return ReadCurrent(out, 1);
  });
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* out) {
  RequireOpen();
  return RunRead([&] {
    const uint16_t status = MovePrior(out);
    if (status != kCursorOk) {
      if (out != nullptr) std::memset(out, 0, FCurrentRecord.size());
      return status;
    }
    return ReadCurrent(out, 2);
  });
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
      if (MoveNext(nullptr) != kCursorOk) return false;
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
      status = backward ? MovePrior(image) : MoveNext(image);
      if (status == kCursorOk) status = ReadCurrent(image, backward ? 2 : 1);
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
      while (MoveNext(nullptr) == kCursorOk) {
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
      while (MoveNext(nullptr) == kCursorOk) ++n;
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
