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
  if (!FRangeInEffect) return true;
  const TKeyComparer& comparer = FTable->IndexFile().Comparer(FIndexPos);
  if (FHasBeginKey && comparer.Compare(key, FBeginKey.data()) < 0) return false;
  if (FHasEndKey && comparer.Compare(key, FEndKey.data()) > 0) return false;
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
  if (FPos == TPos::Eof) return QDB_EOF;
  if (!IndexOrder()) {
    const int32_t ending = FTable->DataFile().NextEndingRecord();
    for (int32_t slot = FPos == TPos::Bof ? 1 : FCurRecordNumber + (FPos == TPos::Between ? 0 : 1); slot < ending;
         ++slot) {
      if (!SlotVisible(slot, FCurrentRecord.data(), 1)) continue;
      FCurRecordNumber = slot;
      FPos = TPos::OnKey;
      return kCursorOk;
    }
    ClearPosition(true);
    return QDB_EOF;
  }
  auto tree = Tree();
  const TKeyComparer& comparer = FTable->IndexFile().Comparer(FIndexPos);
  std::vector<uint8_t>& key = FCurrentKey;
  key.resize(FKeySize);
  int32_t slot = 0;
  bool onKey;
  if (FPos == TPos::Bof) {
    onKey = FRangeInEffect && FHasBeginKey ? tree->FindNearest(FBeginKey.data(), FPath) : tree->First(FPath);
    if (onKey) tree->CurrentEntry(FPath, key.data(), &slot);
  } else if (FPos == TPos::Between) {
    onKey = FPath.OnKey();
    if (onKey) tree->CurrentEntry(FPath, key.data(), &slot);
  } else {
    onKey = tree->StepEntry(FPath, +1, key.data(), &slot);
  }
  while (onKey) {
    // One page access per step for key and slot; the range test only with
    // a range.
    if (FRangeInEffect && !KeyInRange(key.data())) {
      // Below the range only before the begin key was searched.
      if (FHasEndKey && comparer.Compare(key.data(), FEndKey.data()) > 0) break;
    } else if (PathVisible(slot)) {
      TakePathPosition(slot);
      return kCursorOk;
    }
    onKey = tree->StepEntry(FPath, +1, key.data(), &slot);
  }
  ClearPosition(true);
  return QDB_EOF;
}

uint16_t TDataCursor::MovePrior(uint8_t* out) {
  (void)out;
  if (FPos == TPos::Bof) return QDB_BOF;
  if (!IndexOrder()) {
    int32_t slot = FPos == TPos::Eof ? FTable->DataFile().NextEndingRecord() - 1 : FCurRecordNumber - 1;
    for (; slot >= 1; --slot) {
      if (!SlotVisible(slot, FCurrentRecord.data(), 2)) continue;
      FCurRecordNumber = slot;
      FPos = TPos::OnKey;
      return kCursorOk;
    }
    ClearPosition(false);
    return QDB_BOF;
  }
  auto tree = Tree();
  const TKeyComparer& comparer = FTable->IndexFile().Comparer(FIndexPos);
  std::vector<uint8_t>& key = FCurrentKey;
  key.resize(FKeySize);
  int32_t slot = 0;
  bool onKey;
  if (FPos == TPos::Eof) {
    if (FRangeInEffect && FHasEndKey) {
      onKey = tree->FindNearest(FEndKey.data(), FPath);
      if (!onKey) onKey = tree->Last(FPath);
    } else {
      onKey = tree->Last(FPath);
    }
    if (onKey) tree->CurrentEntry(FPath, key.data(), &slot);
  } else if (FPos == TPos::Between && !FPath.OnKey()) {
    onKey = tree->Last(FPath);
    if (onKey) tree->CurrentEntry(FPath, key.data(), &slot);
  } else {
    onKey = tree->StepEntry(FPath, -1, key.data(), &slot);
  }
  while (onKey) {
    if (FRangeInEffect && !KeyInRange(key.data())) {
      if (FHasBeginKey && comparer.Compare(key.data(), FBeginKey.data()) < 0) break;
    } else if (PathVisible(slot)) {
      TakePathPosition(slot);
      return kCursorOk;
    }
    onKey = tree->StepEntry(FPath, -1, key.data(), &slot);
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
//  2. Index order: the key of rank FBeginSequenceNumber + n - 1 is found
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
  if (n > FEndSequenceNumber - FBeginSequenceNumber + 1) return false;
  auto tree = Tree();
  if (!tree->SetToRecordNumber(FBeginSequenceNumber + n - 1, FPath) || !FPath.OnKey()) {
    ClearPosition(false);
    return false;
  }
  TakePathKey();
  if (FSequenceNumber == 0) FSequenceNumber = FBeginSequenceNumber + n - 1;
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
    if (FPos != TPos::OnKey) return 0;
    if (!IndexOrder() || FFilter) {
      // Count the visible records up to the current one.
      const int32_t target = FCurRecordNumber;
      const TPos savedPos = FPos;
      const TIndexPath savedPath = FPath;
      const std::vector<uint8_t> savedKey = FCurrentKey;
      ClearPosition(false);
      int64_t n = 0;
      while (MoveNext(nullptr) == kCursorOk) {
        ++n;
        if (FCurRecordNumber == target) break;
      }
      FPos = savedPos;
      FPath = savedPath;
      FCurrentKey = savedKey;
      FCurRecordNumber = target;
      return n;
    }
    if (FSequenceNumber <= 0) FSequenceNumber = PathSequence(FPath);
    if (FSequenceNumber <= 0) return 0;
    return FSequenceNumber - FBeginSequenceNumber + 1;
  });
}

int32_t TDataCursor::GetPhysicalRecordNumber() {
  RequireOpen();
  return FPos == TPos::OnKey ? FCurRecordNumber : 0;
}

int64_t TDataCursor::GetRecordCount() {
  RequireOpen();
  return RunRead([&]() -> int64_t {
    if (FFilter) {
      const TPos savedPos = FPos;
      const TIndexPath savedPath = FPath;
      const std::vector<uint8_t> savedKey = FCurrentKey;
      const int32_t savedSlot = FCurRecordNumber;
      const int64_t savedSequence = FSequenceNumber;
      ClearPosition(false);
      int64_t n = 0;
      while (MoveNext(nullptr) == kCursorOk) ++n;
      FPos = savedPos;
      FPath = savedPath;
      FCurrentKey = savedKey;
      FCurRecordNumber = savedSlot;
      FSequenceNumber = savedSequence;
      return n;
    }
    if (!IndexOrder() || !FRangeInEffect) return FTable->DataFile().RecordCount();
    if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
    return std::max<int64_t>(0, FEndSequenceNumber - FBeginSequenceNumber + 1);
  });
}

int32_t TDataCursor::GetTotalRecordCount() {
  RequireOpen();
  return RunRead([&] { return FTable->DataFile().RecordCount(); });
}

}  // namespace qdb
