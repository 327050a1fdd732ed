/*
 * Turns a stream of sorted entries into a finished tree in one pass. BuildIndexFromSorted pulls
 * entries from the sorter and passes them to Add, which appends to the leaf level. A page that
 * overflows is handed to the level above through Append again, so one entry can close pages on
 * several levels. FLevels holds the open page of each level, and the index's root is set only when
 * Finish has closed them from the leaves up.
 */
#include "engine/index/index_bulk_build.h"

#include <vector>

#include "engine/base/engine_error.h"

namespace qdb {

TIndexBulkBuilder::TIndexBulkBuilder(TIndexFile& file, int slot) : FFile(file), FSlot(slot) {
  if (FFile.GetRootPageNumber(slot) != 0) FFile.RaiseTableError(QDB_INDEXCORRUPT);
}

TIndexBulkBuilder::~TIndexBulkBuilder() = default;

void TIndexBulkBuilder::Add(const uint8_t* key, int32_t number) {
  Append(0, key, number, 1);
  ++FCount;
}

void TIndexBulkBuilder::OpenPage(size_t level) {
  TPageRef fresh = FFile.AllocatePage(FSlot, level == 0 ? kPageTypeLeaf : kPageTypeInternal);
  TLevel& l = FLevels[level];
  if (l.Page) {
    // Both links are set while the old page is still held, since the assignment below gives up
    // that reference.
    l.Page->SetRightNumber(fresh.Number());
    fresh->SetLeftNumber(l.Page.Number());
  }
  l.Page = std::move(fresh);
  ++l.Pages;
}

void TIndexBulkBuilder::Append(size_t level, const uint8_t* key, int32_t number, int32_t count) {
  if (FLevels.size() <= level) {
    FLevels.resize(level + 1);
    OpenPage(level);
  }
  TPage* page = FLevels[level].Page.Get();
  int pos = page->NumberOfKeys();
  // The entry goes in first and the page is measured afterwards. If three entries fit, the fourth
  // is inserted, removed again and becomes the first of a new page.
  page->InsertKey(key, number, count, pos);
  if (!page->PageDataOverflowed()) return;
  // One entry that overflows an empty page cannot be placed at all.
  if (pos == 1) FFile.RaiseTableError(QDB_INDEXCORRUPT);
  page->DeleteKey(pos);
  CloseUpward(level);  // may add levels: FLevels is indexed afresh below
  OpenPage(level);
  page = FLevels[level].Page.Get();
  pos = 0;
  page->InsertKey(key, number, count, pos);
  if (page->PageDataOverflowed()) FFile.RaiseTableError(QDB_INDEXCORRUPT);
}

void TIndexBulkBuilder::CloseUpward(size_t level) {
  const TPage* page = FLevels[level].Page.Get();
  // Copied out, so the key does not depend on this page's buffer while the level above changes.
  const std::vector<uint8_t> first(page->GetKey(1), page->GetKey(1) + page->Format().KeySize);
  const int64_t total = page->TotalLowerKeyCount();
  const int32_t number = page->Number();
  Append(level + 1, first.data(), number, static_cast<int32_t>(total));
}

void TIndexBulkBuilder::Finish() {
  if (FFinished) return;
  FFinished = true;
  // The size is read again on each pass because CloseUpward can add a level. With no entries the
  // loop does not run and the root stays 0.
  for (size_t level = 0; level < FLevels.size(); ++level) {
    if (level + 1 == FLevels.size()) {
      // The top level was never handed up: it is one page, the root.
      TPageRef root = std::move(FLevels[level].Page);
      root->SetPageType(level == 0 ? kPageTypeRootLeaf : kPageTypeRoot);
      FFile.SetRootPageNumber(FSlot, root.Number());
      break;
    }
    CloseUpward(level);
    FLevels[level].Page.Release();
  }
  FLevels.clear();
}

// The callbacks hold `file` by reference, so it must outlive the sorter.
std::unique_ptr<TKeySorter> NewIndexKeySorter(TIndexFile& file, int slot, int64_t memoryBudget) {
  const auto raise = [&file](uint16_t code) { file.RaiseTableError(code); };
  const size_t size = file.Format(slot).KeySize;
  if (!file.IsEncrypted()) return std::make_unique<TKeySorter>(file.Comparer(slot), size, memoryBudget, raise);
  return std::make_unique<TKeySorter>(
      file.Comparer(slot), size, memoryBudget, raise,
      [&file](uint8_t* data, int64_t length) { file.EncryptData(data, length); },
      [&file](uint8_t* data, int64_t length) { file.DecryptData(data, length); });
}

int64_t BuildIndexFromSorted(TIndexFile& file, int slot, TKeySorter& sorter,
                             const std::function<bool(int32_t number)>& skip) {
  TIndexBulkBuilder builder(file, slot);
  const uint8_t* key = nullptr;
  int32_t number = 0;
  while (sorter.Next(key, number))
    if (!skip || !skip(number)) builder.Add(key, number);
  builder.Finish();
  return builder.Count();
}

}  // namespace qdb
