/*
 * Loads the text index parameters from their page chain and stores them back. Reader and writer
 * walk the same sequence of values and use the same rule for moving to the next page, so no page
 * boundary is recorded in the stream. A change to the order of values or to either `ensure` must
 * be made on both sides. The writer reuses the pages of the old chain before it allocates new
 * ones, and frees those left over.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/coding.h"
#include "engine/index/index_file.h"

namespace qdb {

TTextIndexParameters ReadTextIndexParameterChain(TIndexFile& file, int32_t firstPage) {
  TTextIndexParameters result;
  if (firstPage == 0) return result;
  TPageRef page = file.GetRawPage(nullptr, firstPage);
  if (page->PageType() != kPageTypeParameters) file.RaiseCorrupt();
  // The first page's payload size is applied to the whole chain; the writer formats its pages
  // alike, which makes this hold.
  const size_t size = static_cast<size_t>(page->PayloadSize());
  size_t at = 0;
  // Bounds the walk, so a chain that links back to itself ends as corrupt instead of looping.
  int32_t pagesLeft = file.NextEndingPage();
  // Must decide exactly as the writer does. With a payload of 100 bytes and `at` = 98, a 4-byte
  // length would end at 102, so it is read at offset 0 of the next page.
  auto ensure = [&](size_t n) {
    if (at + n <= size) return;
    const int32_t next = page->RightNumber();
    if (next == 0 || n > size || --pagesLeft <= 0) file.RaiseCorrupt();
    page = file.GetRawPage(nullptr, next);
    if (page->PageType() != kPageTypeParameters) file.RaiseCorrupt();
    at = 0;
  };
  auto readLength = [&](size_t limit) {
    ensure(4);
    const int32_t v = GetInt32LE(page->Data() + at);
    at += 4;
    // The sign is tested before the cast, since a negative length would turn into a huge size_t.
    if (v < 0 || static_cast<size_t>(v) > limit) file.RaiseCorrupt();
    return static_cast<size_t>(v);
  };
  auto readBytes = [&](size_t n, uint8_t* out) {
    ensure(n);
    std::memcpy(out, page->Data() + at, n);
    at += n;
  };
  // The count has no tighter limit, but every word takes at least its 4 length bytes, so a count
  // that is too large runs off the end of the chain and is reported there.
  const size_t count = readLength(static_cast<size_t>(INT32_MAX));
  for (size_t i = 0; i < count; ++i) {
    const size_t length = readLength(size);
    std::string word(length, '\0');
    readBytes(length, reinterpret_cast<uint8_t*>(word.data()));
    result.StopWords.push_back(std::move(word));
  }
  for (TCharacterSet* set : {&result.SpaceChars, &result.IncludeChars}) {
    // A stored set shorter than 32 bytes leaves the remaining characters out of the set; a longer
    // one is corrupt.
    const size_t length = readLength(kCharacterSetBytes);
    readBytes(length, set->Bytes().data());
  }
  return result;
}

int32_t WriteTextIndexParameterChain(TIndexFile& file, int32_t firstPage, const TTextIndexParameters& parameters) {
  // The pages of the old chain, reused in order.
  std::vector<int32_t> chain;
  // The old page numbers are gathered before any page is initialized for reuse. A page of another
  // type ends the list, so it is neither overwritten nor freed.
  for (int32_t n = firstPage; n != 0 && chain.size() < static_cast<size_t>(file.NextEndingPage());) {
    TPageRef page = file.GetRawPage(nullptr, n);
    if (page->PageType() != kPageTypeParameters) break;
    chain.push_back(n);
    n = page->RightNumber();
  }
  size_t used = 0;
  auto takePage = [&]() {
    TPageRef page = used < chain.size() ? file.GetRawPage(nullptr, chain[used])
                                        : file.AllocatePage(kTextIndexSlot, kPageTypeParameters);
    ++used;
    page->InitializePage(kPageTypeParameters, TPageFormat{});
    return page;
  };
  TPageRef page = takePage();
  const int32_t first = page.Number();
  const size_t size = static_cast<size_t>(page->PayloadSize());
  size_t at = 0;
  // Moves on only when the value does not fit, linking the filled page to the new one before
  // letting go of it. Callers keep n within one payload.
  auto ensure = [&](size_t n) {
    if (at + n <= size) return;
    TPageRef next = takePage();
    page->SetRightNumber(next.Number());
    page = std::move(next);
    at = 0;
  };
  auto putLength = [&](size_t n) {
    ensure(4);
    PutInt32LE(page->Data() + at, static_cast<int32_t>(n));
    page->SetDirty();
    at += 4;
  };
  auto putBytes = [&](const uint8_t* bytes, size_t n) {
    ensure(n);
    std::memcpy(page->Data() + at, bytes, n);
    page->SetDirty();
    at += n;
  };
  putLength(parameters.StopWords.size());
  for (const std::string& word : parameters.StopWords) {
    // The cut comes before the length is written, so the stored length matches the bytes that
    // follow.
    const size_t length = std::min(word.size(), size);
    putLength(length);
    putBytes(reinterpret_cast<const uint8_t*>(word.data()), length);
  }
  for (const TCharacterSet* set : {&parameters.SpaceChars, &parameters.IncludeChars}) {
    putLength(kCharacterSetBytes);
    putBytes(set->Bytes().data(), kCharacterSetBytes);
  }
  // Ends the chain at the last page used, so that it cannot lead into the pages freed below.
  page->SetRightNumber(0);
  page.Release();
  // If the old chain had 3 pages and the new one took 2, `used` is 2 and only chain[2] is freed.
  for (size_t i = used; i < chain.size(); ++i) {
    TPageRef surplus = file.GetRawPage(nullptr, chain[i]);
    file.FreePage(surplus);
  }
  // This is the old first page when that one was reused, otherwise a newly allocated page whose
  // number the caller has to record.
  return first;
}

}  // namespace qdb
