#include "engine/index/index_tree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/engine_error.h"

namespace qdb {
namespace {

// Runs a read operation, starting it again when the table's change detection
// dropped the buffers in the middle of it.
template <class F>
auto WithRestart(F&& operation) {
  for (int attempt = 0;; ++attempt) {
    try {
      return operation();
    } catch (const TIndexRestart&) {
      if (attempt >= 16) throw;
    }
  }
}

// A copy of a key that may point into a page about to change: on the stack
// for the usual key sizes, so that an insert allocates nothing.
class TKeyCopy {
 public:
  TKeyCopy(const uint8_t* key, size_t size) {
    if (size > sizeof FLocal) FHeap.assign(key, key + size);
    else std::memcpy(FLocal, key, size);
  }
  const uint8_t* data() const noexcept { return FHeap.empty() ? FLocal : FHeap.data(); }

 private:
  uint8_t FLocal[128];
  std::vector<uint8_t> FHeap;
};

// The pages of one descent, pinned root first; only the levels reached are
// constructed and unpinned.
class TPinnedPath {
 public:
  TPinnedPath() = default;
  TPinnedPath(const TPinnedPath&) = delete;
  TPinnedPath& operator=(const TPinnedPath&) = delete;
  ~TPinnedPath() {
    for (int i = 0; i < FCount; ++i) (*this)[i].~TPageRef();
  }
  TPageRef& Push(TPageRef page) { return *new (Slot(FCount++)) TPageRef(std::move(page)); }
  TPageRef& operator[](int level) noexcept { return *std::launder(reinterpret_cast<TPageRef*>(Slot(level))); }

 private:
  void* Slot(int level) noexcept { return FStorage + static_cast<size_t>(level) * sizeof(TPageRef); }
  int FCount = 0;
  alignas(TPageRef) unsigned char FStorage[kMaxIndexDepth * sizeof(TPageRef)];
};

}  // namespace

TIndexTree::TIndexTree(TIndexFile& file, int slot, TReadAheadHint* cursor)
    : FFile(file), FSlot(slot), FCursor(cursor), FComparer(file.Comparer(slot)), FFormat(file.Format(slot)) {}

TPageRef TIndexTree::Page(int32_t number, int32_t direction, bool readAhead) {
  return FFile.GetPage(FCursor, FSlot, number, direction, readAhead);
}

// ---- search ------------------------------------------------------------------------

// Asks for the cache lines of a key that a coming probe of a page search may
// compare: its first line and, for a key that crosses into the next line,
// that one too.
inline void TIndexTree::PrefetchKey(const uint8_t* key) const noexcept {
  __builtin_prefetch(key);
  __builtin_prefetch(key + FFormat.KeySize - 1);
}

int TIndexTree::SearchPage(const TPage& page, const uint8_t* key, size_t length, TDescent mode,
                           bool& equal) const {
  equal = false;
  const int n = page.NumberOfKeys();
  if (mode == TDescent::Exact) {
    // The last page of its level (the root among them) is where a key above
    // every key goes, as each key of a load in key order does: one
    // comparison with its last entry settles it.
    if (n > 0 && page.RightNumber() == 0 && FComparer.Compare(page.GetKey(n), key, length) < 0) return n;
    int low = 1, high = n;
    while (low <= high) {
      const int mid = (low + high) / 2;
      // The entries of a page met by a load in random order are rarely in
      // the processor's caches, and each probe of the search waits for its
      // line: fetching the two keys the next probe may reach while this one
      // is compared overlaps those waits. The probes stay the same.
      if (low < mid) PrefetchKey(page.GetKey((low + mid - 1) / 2));
      if (mid < high) PrefetchKey(page.GetKey((mid + 1 + high) / 2));
      const int c = FComparer.Compare(page.GetKey(mid), key, length);
      if (c < 0) {
        low = mid + 1;
      } else if (c == 0) {
        equal = true;
        return mid;
      } else {
        high = mid - 1;
      }
    }
    return high;
  }
  int low = 1, high = n + 1;  // first entry >= key
  while (low < high) {
    const int mid = (low + high) / 2;
    if (low < mid) PrefetchKey(page.GetKey((low + mid) / 2));
    if (mid + 1 < high) PrefetchKey(page.GetKey((mid + 1 + high) / 2));
    if (FComparer.Compare(page.GetKey(mid), key, length) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  if (!page.IsLeaf()) return std::max(low - 1, 1);
  equal = low <= n && FComparer.Compare(page.GetKey(low), key, length) == 0;
  return low;
}

// Search: descend from the root, recording page and position of every
// level; the logical position is 1 + the counts before the followed entries +
// the leaf entries before the position.
bool TIndexTree::Descend(const uint8_t* key, size_t length, TDescent mode, TIndexPath& path, bool sequence) {
  path.Clear();
  int32_t number = FFile.GetRootPageNumber(FSlot);
  if (number == 0) return false;
  int64_t position = 1;
  for (;;) {
    if (path.Depth >= kMaxIndexDepth) FFile.RaiseCorrupt();
    TPageRef page = Page(number);
    if ((path.Depth == 0) != page->IsRoot() || page->NumberOfKeys() == 0) FFile.RaiseCorrupt();
    bool equal = false;
    int pos = SearchPage(*page, key, length, mode, equal);
    if (!page->IsLeaf()) {
      if (pos < 1) pos = 1;
      if (sequence) position += page->GetPageKeyCount(pos);
      path.Levels[path.Depth++] = {number, pos};
      number = page->GetRecordNumber(pos);
      continue;
    }
    path.Levels[path.Depth++] = {number, pos};
    path.SequenceNumber = FFormat.Statistics && sequence ? position + pos - 1 : 0;
    return equal;
  }
}

bool TIndexTree::Search(const uint8_t* key, TIndexPath& path, size_t length) {
  return WithRestart([&] { return Descend(key, length, TDescent::Exact, path); });
}

bool TIndexTree::Locate(const uint8_t* key, TIndexPath& path) {
  return WithRestart([&] { return Descend(key, static_cast<size_t>(-1), TDescent::Exact, path, false); });
}

bool TIndexTree::FindNearest(const uint8_t* key, TIndexPath& path, size_t length) {
  return WithRestart([&] {
    Descend(key, length, TDescent::LowerBound, path);
    if (path.Depth == 0) return false;
    TIndexPathLevel& leaf = path.Levels[path.Depth - 1];
    TPageRef page = Page(leaf.Page);
    if (leaf.Position <= page->NumberOfKeys()) return true;
    leaf.Position = page->NumberOfKeys();
    page.Release();
    const int64_t sequence = path.SequenceNumber;
    if (!StepLevel(path, path.Depth - 1, +1)) {
      path.Clear();
      return false;
    }
    path.SequenceNumber = FFormat.Statistics ? sequence : 0;
    return true;
  });
}

bool TIndexTree::FindKey(const uint8_t* key, int32_t* slotNumber) {
  return WithRestart([&] {
    TIndexPath path;
    if (!Descend(key, static_cast<size_t>(-1), TDescent::Exact, path, false)) return false;
    if (slotNumber != nullptr) *slotNumber = Page(path.LeafPage())->GetRecordNumber(path.LeafPosition());
    return true;
  });
}

// ---- insert ------------------------------------------------------------------------

// Insert:
//  1. Empty index: allocate a page of type 3, insert the entry, set the root.
//  2. Descend as in the search, add 1 to the subtree count of the followed
//     entry on every internal level, insert after the leaf position.
//  3. When the entry became the first of its page, replace the parent's key,
//     upwards while the changed entry is the first of its page.
//  4. An overflowed page is split (SplitPage).
void TIndexTree::Insert(const uint8_t* key, int32_t slotNumber) {
  const TKeyCopy copy(key, FFormat.KeySize);
  if (FFile.GetRootPageNumber(FSlot) == 0) {
    TPageRef page = FFile.AllocatePage(FSlot, kPageTypeRootLeaf);
    int pos = 0;
    page->InsertKey(copy.data(), slotNumber, 0, pos);
    FFile.SetRootPageNumber(FSlot, page.Number());
    return;
  }
  // The descent keeps every page of the path pinned, so that raising the
  // subtree counts and inserting into the leaf need no second lookup; nothing
  // changes before the whole path has been read and checked. It is Descend's
  // loop written out: passing the pinned path through Descend cost about 4%
  // of an insert (measured), on the hottest path of a load.
  TIndexPath path;
  TPinnedPath pages;
  int32_t number = FFile.GetRootPageNumber(FSlot);
  for (;;) {
    if (path.Depth >= kMaxIndexDepth) FFile.RaiseCorrupt();
    TPageRef& page = pages.Push(Page(number));
    if ((path.Depth == 0) != page->IsRoot() || page->NumberOfKeys() == 0) FFile.RaiseCorrupt();
    bool equal = false;
    int pos = SearchPage(*page, copy.data(), static_cast<size_t>(-1), TDescent::Exact, equal);
    if (page->IsLeaf()) {
      path.Levels[path.Depth++] = {number, pos};
      break;
    }
    if (pos < 1) pos = 1;
    path.Levels[path.Depth++] = {number, pos};
    number = page->GetRecordNumber(pos);
  }
  const int leafLevel = path.Depth - 1;
  for (int level = 0; level < leafLevel; ++level) {
    TPageRef& page = pages[level];
    page->IncLowerKeyCount(path.Levels[level].Position);
    page.Release();
  }
  InsertIntoLeaf(copy.data(), slotNumber, path, pages[leafLevel]);
}

void TIndexTree::Insert(const uint8_t* key, int32_t slotNumber, const TIndexPath& path) {
  if (path.Depth == 0 || FFile.GetRootPageNumber(FSlot) == 0) {
    Insert(key, slotNumber);
    return;
  }
  const TKeyCopy copy(key, FFormat.KeySize);
  TIndexPath at;
  at.Assign(path);
  InsertAt(copy.data(), slotNumber, at);
}

// Insert, steps 2 - 4, from the path of the descent.
void TIndexTree::InsertAt(const uint8_t* key, int32_t slotNumber, TIndexPath& path) {
  const uint8_t* copy = key;
  const int leafLevel = path.Depth - 1;
  for (int level = 0; level < leafLevel; ++level) Page(path.Levels[level].Page)->IncLowerKeyCount(path.Levels[level].Position);
  TPageRef leaf = Page(path.Levels[leafLevel].Page);
  InsertIntoLeaf(copy, slotNumber, path, leaf);
}

// Insert, steps 2 (the leaf) - 4; `leaf` is the pinned leaf of the path,
// released here.
void TIndexTree::InsertIntoLeaf(const uint8_t* key, int32_t slotNumber, TIndexPath& path, TPageRef& leaf) {
  const int leafLevel = path.Depth - 1;
  int pos = path.Levels[leafLevel].Position;
  leaf->InsertKey(key, slotNumber, 0, pos);
  path.Levels[leafLevel].Position = pos;
  const bool overflowed = leaf->PageDataOverflowed();
  leaf.Release();
  if (pos == 1) PropagateFirstKey(path, leafLevel, key);
  if (overflowed) SplitPage(path, leafLevel);
}

void TIndexTree::PropagateFirstKey(const TIndexPath& path, int level, const uint8_t* key) {
  const TKeyCopy copy(key, FFormat.KeySize);
  for (int l = level - 1; l >= 0; --l) {
    Page(path.Levels[l].Page)->UpdateKey(path.Levels[l].Position, copy.data());
    if (path.Levels[l].Position != 1) break;
  }
}

// Insert, steps 4 and 5: the old page keeps n - n/2 entries, a new page
// linked after it receives the last n/2; a compressed leaf then moves entries
// across until both fit (8965 when they cannot). A split root gets a new root
// of type 0 over both pages (9479 when the tree would grow beyond 64 levels);
// otherwise the parent's count is set to the old page's total and the new
// page's first key is inserted after it, splitting the parent in turn.
void TIndexTree::SplitPage(TIndexPath& path, int level) {
  TPageRef page = Page(path.Levels[level].Page);
  const bool leaf = page->IsLeaf();
  const bool wasRoot = page->IsRoot();
  if (wasRoot && path.Depth >= kMaxIndexDepth) FFile.RaiseTableError(QDB_TABLEFULL);
  TPageRef fresh = FFile.AllocatePage(FSlot, leaf ? kPageTypeLeaf : kPageTypeInternal);
  const int n = page->NumberOfKeys();
  page->SetPageType(leaf ? kPageTypeLeaf : kPageTypeInternal);
  page->MoveTailTo(*fresh, n - n / 2 + 1);
  if (page->IsCompressedLeaf()) {
    if (page->PageDataOverflowed()) {
      while (page->PageDataOverflowed() && page->NumberOfKeys() > 1) page->MoveLastToFront(*fresh);
    } else {
      while (fresh->PageDataOverflowed() && fresh->NumberOfKeys() > 1) fresh->MoveHeadTo(*page, 1);
    }
    if (page->PageDataOverflowed() || fresh->PageDataOverflowed()) FFile.RaiseCorrupt();
  }
  const int32_t right = page->RightNumber();
  fresh->SetLeftNumber(page.Number());
  fresh->SetRightNumber(right);
  if (right != 0) Page(right)->SetLeftNumber(fresh.Number());
  page->SetRightNumber(fresh.Number());

  const std::vector<uint8_t> oldKey(page->GetKey(1), page->GetKey(1) + FFormat.KeySize);
  const std::vector<uint8_t> newKey(fresh->GetKey(1), fresh->GetKey(1) + FFormat.KeySize);
  const auto oldTotal = static_cast<int32_t>(page->TotalLowerKeyCount());
  const auto newTotal = static_cast<int32_t>(fresh->TotalLowerKeyCount());
  const int32_t oldNumber = page.Number();
  const int32_t newNumber = fresh.Number();
  page.Release();
  fresh.Release();

  if (wasRoot) {
    TPageRef root = FFile.AllocatePage(FSlot, kPageTypeRoot);
    int pos = 0;
    root->InsertKey(oldKey.data(), oldNumber, oldTotal, pos);
    root->InsertKey(newKey.data(), newNumber, newTotal, pos);
    FFile.SetRootPageNumber(FSlot, root.Number());
    return;
  }
  TPageRef parent = Page(path.Levels[level - 1].Page);
  int pos = path.Levels[level - 1].Position;
  parent->SetLowerKeyCount(pos, oldTotal);
  parent->InsertKey(newKey.data(), newNumber, newTotal, pos);
  const bool overflowed = parent->PageDataOverflowed();
  parent.Release();
  if (overflowed) SplitPage(path, level - 1);
}

// ---- delete --------------------------------------------------------------------------

// Delete:
//  1. Descend to the exact entry (8965 when absent) and subtract 1 from the
//     followed entry's count on every internal level.
//  2. Delete the entry; when entries remain and it was the first, propagate
//     the new first key upwards.
//  3. A leaf that became empty is unlinked and freed and its parent entry
//     deleted (DeleteEntry); an empty root leaf is freed and the root set to 0.
void TIndexTree::Delete(const uint8_t* key, int32_t slotNumber) {
  const std::vector<uint8_t> copy(key, key + FFormat.KeySize);
  TIndexPath path;
  if (FFile.GetRootPageNumber(FSlot) == 0 || !Descend(copy.data(), static_cast<size_t>(-1), TDescent::Exact, path, false))
    FFile.RaiseCorrupt();
  const int leafLevel = path.Depth - 1;
  TPageRef leaf = Page(path.Levels[leafLevel].Page);
  int pos = path.Levels[leafLevel].Position;
  if (slotNumber > 0 && leaf->GetRecordNumber(pos) != slotNumber) {
    // Among keys that compare equal prefer the one of this record.
    for (int i = 1; i <= leaf->NumberOfKeys(); ++i)
      if (leaf->GetRecordNumber(i) == slotNumber && FComparer.Compare(leaf->GetKey(i), copy.data()) == 0) {
        pos = i;
        break;
      }
  }
  path.Levels[leafLevel].Position = pos;
  for (int level = 0; level < leafLevel; ++level) Page(path.Levels[level].Page)->DecLowerKeyCount(path.Levels[level].Position);
  leaf->DeleteKey(pos);
  if (leaf->NumberOfKeys() == 0) {
    leaf.Release();
    RemoveEmptyPage(path, leafLevel);
    return;
  }
  if (pos == 1 && leafLevel > 0) {
    const std::vector<uint8_t> first(leaf->GetKey(1), leaf->GetKey(1) + FFormat.KeySize);
    leaf.Release();
    PropagateFirstKey(path, leafLevel, first.data());
  }
}

void TIndexTree::Unlink(TPage& page) {
  const int32_t left = page.LeftNumber();
  const int32_t right = page.RightNumber();
  if (left != 0) Page(left)->SetRightNumber(right);
  if (right != 0) Page(right)->SetLeftNumber(left);
}

void TIndexTree::RemoveEmptyPage(TIndexPath& path, int level) {
  TPageRef page = Page(path.Levels[level].Page);
  if (level == 0) {
    FFile.FreePage(page);
    FFile.SetRootPageNumber(FSlot, 0);
    return;
  }
  Unlink(*page);
  FFile.FreePage(page);
  DeleteEntry(path, level - 1, path.Levels[level - 1].Position);
}

// Deletes entry `position` of the internal page at `level`: an emptied page
// goes (RemoveEmptyPage), a new first key is propagated, then the page is
// rebalanced.
void TIndexTree::DeleteEntry(TIndexPath& path, int level, int position) {
  TPageRef page = Page(path.Levels[level].Page);
  page->DeleteKey(position);
  if (page->NumberOfKeys() == 0) {
    page.Release();
    RemoveEmptyPage(path, level);
    return;
  }
  if (position == 1 && level > 0) {
    const std::vector<uint8_t> first(page->GetKey(1), page->GetKey(1) + FFormat.KeySize);
    page.Release();
    PropagateFirstKey(path, level, first.data());
  } else {
    page.Release();
  }
  Rebalance(path, level);
}

// Delete, internal pages: a root left with one entry collapses; another
// page with fewer than half of its maximum entries is merged with its
// neighbour under the same parent (the left one, or the right one when it is
// the parent's first entry) when both together hold fewer than the maximum,
// otherwise the two share their entries (the left page takes the larger
// half). A page that is its parent's only entry stays as it is.
void TIndexTree::Rebalance(TIndexPath& path, int level) {
  if (level == 0) {
    CollapseRoot();
    return;
  }
  TPageRef page = Page(path.Levels[level].Page);
  const int max = page->GetMaximumKeys();
  if (2 * page->NumberOfKeys() >= max) return;
  TPageRef parent = Page(path.Levels[level - 1].Page);
  const int parentPos = path.Levels[level - 1].Position;
  if (parent->NumberOfKeys() < 2) return;
  const bool useLeft = parentPos > 1;
  const int leftPos = useLeft ? parentPos - 1 : parentPos;
  const int rightPos = leftPos + 1;
  const int32_t leftNumber = parent->GetRecordNumber(leftPos);
  const int32_t rightNumber = parent->GetRecordNumber(rightPos);
  TPageRef left = useLeft ? Page(leftNumber) : std::move(page);
  TPageRef right = useLeft ? std::move(page) : Page(rightNumber);
  if (left->RightNumber() != rightNumber || right->LeftNumber() != leftNumber) FFile.RaiseCorrupt();
  const int total = left->NumberOfKeys() + right->NumberOfKeys();
  if (total < max) {
    right->MoveHeadTo(*left, right->NumberOfKeys());
    parent->SetLowerKeyCount(leftPos, static_cast<int32_t>(left->TotalLowerKeyCount()));
    const int32_t beyond = right->RightNumber();
    left->SetRightNumber(beyond);
    if (beyond != 0) Page(beyond)->SetLeftNumber(leftNumber);
    FFile.FreePage(right);
    left.Release();
    parent.Release();
    DeleteEntry(path, level - 1, rightPos);
    return;
  }
  const int wantLeft = (total + 1) / 2;
  while (left->NumberOfKeys() > wantLeft) left->MoveLastToFront(*right);
  if (left->NumberOfKeys() < wantLeft) right->MoveHeadTo(*left, wantLeft - left->NumberOfKeys());
  parent->UpdateKey(rightPos, right->GetKey(1));
  parent->SetLowerKeyCount(leftPos, static_cast<int32_t>(left->TotalLowerKeyCount()));
  parent->SetLowerKeyCount(rightPos, static_cast<int32_t>(right->TotalLowerKeyCount()));
}

// A root internal page with exactly one entry hands the root to its child
// (type 0 or 3, neighbour links cleared) and is freed; repeated while the new
// root is such a page.
void TIndexTree::CollapseRoot() {
  for (;;) {
    TPageRef root = Page(FFile.GetRootPageNumber(FSlot));
    if (root->IsLeaf() || root->NumberOfKeys() != 1) return;
    const int32_t child = root->GetRecordNumber(1);
    FFile.FreePage(root);
    TPageRef page = Page(child);
    page->SetPageType(page->IsLeaf() ? kPageTypeRootLeaf : kPageTypeRoot);
    page->SetLeftNumber(0);
    page->SetRightNumber(0);
    FFile.SetRootPageNumber(FSlot, child);
  }
}

// ---- navigation ------------------------------------------------------------------------

bool TIndexTree::EdgeDescend(TIndexPath& path, bool last) {
  path.Clear();
  int32_t number = FFile.GetRootPageNumber(FSlot);
  if (number == 0) return false;
  int64_t sequence = 1;
  for (;;) {
    if (path.Depth >= kMaxIndexDepth) FFile.RaiseCorrupt();
    TPageRef page = Page(number);
    if ((path.Depth == 0) != page->IsRoot() || page->NumberOfKeys() == 0) FFile.RaiseCorrupt();
    const int pos = last ? page->NumberOfKeys() : 1;
    sequence += page->GetPageKeyCount(pos);
    path.Levels[path.Depth++] = {number, pos};
    if (page->IsLeaf()) break;
    number = page->GetRecordNumber(pos);
  }
  path.SequenceNumber = FFormat.Statistics ? sequence : 0;
  return true;
}

bool TIndexTree::First(TIndexPath& path) {
  return WithRestart([&] { return EdgeDescend(path, false); });
}

bool TIndexTree::Last(TIndexPath& path) {
  return WithRestart([&] { return EdgeDescend(path, true); });
}

void TIndexTree::ProposeSiblingReadAhead(const TIndexPath& path, int level, int delta) {
  TPageRef parent = Page(path.Levels[level].Page);
  const int pos = path.Levels[level].Position;
  const int32_t start = parent->GetRecordNumber(pos);
  int32_t count = 1;
  for (int i = pos + delta; i >= 1 && i <= parent->NumberOfKeys(); i += delta) {
    if (parent->GetRecordNumber(i) != start + count * delta) break;
    ++count;
  }
  FFile.SetReadAheadHint(start, count);
}

bool TIndexTree::StepLevel(TIndexPath& path, int level, int delta) {
  TPageRef page = Page(path.Levels[level].Page);
  const int pos = path.Levels[level].Position + delta;
  if (pos >= 1 && pos <= page->NumberOfKeys()) {
    path.Levels[level].Position = pos;
    return true;
  }
  const int32_t sibling = delta > 0 ? page->RightNumber() : page->LeftNumber();
  if (sibling == 0) return false;
  page.Release();
  if (level > 0) {
    if (!StepLevel(path, level - 1, delta)) FFile.RaiseCorrupt();
    const TIndexPathLevel& up = path.Levels[level - 1];
    if (Page(up.Page)->GetRecordNumber(up.Position) != sibling) FFile.RaiseCorrupt();
    ProposeSiblingReadAhead(path, level - 1, delta);
  }
  TPageRef next = Page(sibling, delta > 0 ? 1 : 2, true);
  if (next->NumberOfKeys() == 0) FFile.RaiseCorrupt();
  path.Levels[level] = {sibling, delta > 0 ? 1 : next->NumberOfKeys()};
  return true;
}

namespace {

// Steps `path` one key (delta +1 or -1). When the table's change detection
// interrupts the step, the path is found again by its key and the step
// repeated.
template <class Tree, class Step>
bool StepWithRestart(Tree& tree, TIndexPath& path, size_t keySize, bool forward, Step step) {
  std::vector<uint8_t> saved;
  if (path.OnKey()) {
    saved.resize(keySize);
    tree.CurrentKey(path, saved.data());
  }
  for (int attempt = 0;; ++attempt) {
    try {
      return step();
    } catch (const TIndexRestart&) {
      if (saved.empty() || attempt >= 16) throw;
    }
    const bool found = tree.Search(saved.data(), path);
    if (!found && !forward) return path.OnKey();  // the key before the vanished one
  }
}

}  // namespace

bool TIndexTree::Next(TIndexPath& path) {
  if (path.Depth == 0) return First(path);
  return StepWithRestart(*this, path, FFormat.KeySize, true, [&] {
    const int64_t sequence = path.SequenceNumber;
    if (!StepLevel(path, path.Depth - 1, +1)) return false;
    path.SequenceNumber = FFormat.Statistics ? sequence + 1 : 0;
    return true;
  });
}

bool TIndexTree::Prior(TIndexPath& path) {
  if (path.Depth == 0) return Last(path);
  return StepWithRestart(*this, path, FFormat.KeySize, false, [&] {
    const int64_t sequence = path.SequenceNumber;
    if (!StepLevel(path, path.Depth - 1, -1)) return false;
    path.SequenceNumber = FFormat.Statistics ? sequence - 1 : 0;
    return true;
  });
}

bool TIndexTree::SetToRecordNumber(int64_t sequence, TIndexPath& path) {
  if (sequence < 1) return false;
  if (!FFormat.Statistics) {
    if (!First(path)) return false;
    for (int64_t i = 1; i < sequence; ++i)
      if (!Next(path)) return false;
    return true;
  }
  return WithRestart([&] {
    path.Clear();
    int32_t number = FFile.GetRootPageNumber(FSlot);
    if (number == 0) return false;
    int64_t remaining = sequence;
    for (;;) {
      if (path.Depth >= kMaxIndexDepth) FFile.RaiseCorrupt();
      TPageRef page = Page(number);
      if (page->NumberOfKeys() == 0) FFile.RaiseCorrupt();
      if (page->IsLeaf()) {
        if (remaining > page->NumberOfKeys()) {
          path.Clear();
          return false;
        }
        path.Levels[path.Depth++] = {number, static_cast<int>(remaining)};
        path.SequenceNumber = sequence;
        return true;
      }
      int pos = 1;
      for (; pos <= page->NumberOfKeys(); ++pos) {
        const int64_t count = page->GetLowerKeyCount(pos);
        if (remaining <= count) break;
        remaining -= count;
      }
      if (pos > page->NumberOfKeys()) {
        path.Clear();
        return false;
      }
      path.Levels[path.Depth++] = {number, pos};
      number = page->GetRecordNumber(pos);
    }
  });
}

bool TIndexTree::StepEntry(TIndexPath& path, int delta, uint8_t* key, int32_t* slotNumber) {
  if (path.Depth > 0) {
    // Within the leaf: one page, no restart state (a restart leaves the
    // path as it was and the general step below takes over).
    try {
      TPageRef page = Page(path.LeafPage());
      const int pos = path.LeafPosition() + delta;
      if (pos >= 1 && pos <= page->NumberOfKeys()) {
        path.Levels[path.Depth - 1].Position = pos;
        path.SequenceNumber = FFormat.Statistics ? path.SequenceNumber + delta : 0;
        std::memcpy(key, page->GetKey(pos), FFormat.KeySize);
        *slotNumber = page->GetRecordNumber(pos);
        return true;
      }
    } catch (const TIndexRestart&) {
    }
  }
  if (!(delta > 0 ? Next(path) : Prior(path))) return false;
  CurrentEntry(path, key, slotNumber);
  return true;
}

void TIndexTree::CurrentEntry(const TIndexPath& path, uint8_t* key, int32_t* slotNumber) {
  WithRestart([&] {
    TPageRef page = Page(path.LeafPage());
    if (path.LeafPosition() < 1 || path.LeafPosition() > page->NumberOfKeys()) FFile.RaiseCorrupt();
    std::memcpy(key, page->GetKey(path.LeafPosition()), FFormat.KeySize);
    *slotNumber = page->GetRecordNumber(path.LeafPosition());
    return 0;
  });
}

void TIndexTree::CurrentKey(const TIndexPath& path, uint8_t* key) {
  WithRestart([&] {
    TPageRef page = Page(path.LeafPage());
    if (path.LeafPosition() < 1 || path.LeafPosition() > page->NumberOfKeys()) FFile.RaiseCorrupt();
    std::memcpy(key, page->GetKey(path.LeafPosition()), FFormat.KeySize);
    return 0;
  });
}

int32_t TIndexTree::CurrentRecordNumber(const TIndexPath& path) {
  return WithRestart([&] {
    TPageRef page = Page(path.LeafPage());
    if (path.LeafPosition() < 1 || path.LeafPosition() > page->NumberOfKeys()) FFile.RaiseCorrupt();
    return page->GetRecordNumber(path.LeafPosition());
  });
}

int64_t TIndexTree::KeyCount() {
  return WithRestart([&]() -> int64_t {
    const int32_t root = FFile.GetRootPageNumber(FSlot);
    if (root == 0) return 0;
    if (FFormat.Statistics) return Page(root)->TotalLowerKeyCount();
    TIndexPath path;
    if (!EdgeDescend(path, false)) return 0;
    int64_t total = 0;
    int32_t number = path.LeafPage();
    for (int32_t guard = FFile.NextEndingPage(); number != 0 && guard > 0; --guard) {
      TPageRef page = Page(number);
      total += page->NumberOfKeys();
      number = page->RightNumber();
    }
    return total;
  });
}

}  // namespace qdb
