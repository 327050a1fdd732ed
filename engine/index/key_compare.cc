#include "engine/index/key_compare.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/index/index_key.h"
#include "engine/base/locale_collation.h"

namespace qdb {
namespace {

int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  const int r = n == 0 ? 0 : std::memcmp(a, b, n);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The same for the short keys of the trees, eight bytes at a time in place
// of a library call.
int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  while (n >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      // On a little-endian machine the first key byte loads as the lowest byte of the integer.
      // Bytes 01 00 against 00 02 would load as 1 and 512 and order wrongly; after the swap the
      // earliest differing byte weighs most.
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
    a += 8;
    b += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

}  // namespace

TKeyComparer::TKeyComparer(const TKeyLayout* layout, const TLocaleCollation* collation)
    : FLayout(layout), FCollation(collation) {
  if (FLayout == nullptr) return;
  const bool byteOrder = FCollation == nullptr || FCollation->IsByteOrder();
  if (!byteOrder) {
    FSortForm = FLayout->IsTextIndex();
    for (const TKeyField& f : FLayout->Fields())
      if (f.IsText()) FSortForm = true;
  }
  if (FLayout->IsTextIndex()) return;
  size_t next = 0;
  for (const TKeyField& f : FLayout->Fields()) {
    if (f.Descending || f.KeyOffset != next || (!byteOrder && f.IsText())) return;
    next += f.Width + 1u;
  }
  FPlainBytes = next == FLayout->KeyPartSize();
}

int TKeyComparer::Compare(const uint8_t* a, const uint8_t* b, size_t length) const {
  const size_t keySize = FLayout->KeySize();
  const size_t limit = std::min(length, keySize);
  if (FPlainBytes) return CompareKeyBytes(a, b, limit);
  const bool byteOrder = FCollation == nullptr || FCollation->IsByteOrder();

  if (FLayout->IsTextIndex()) {
    if (byteOrder) return CompareBytes(a, b, limit);
    int r = CompareBytes(a, b, std::min(limit, kTextKeyWordOffset));
    if (r != 0 || limit <= kTextKeyWordOffset) return r;
    const size_t wordLimit = std::min(limit - kTextKeyWordOffset, kTextKeyWordSize);
    r = FCollation->CompareText(a + kTextKeyWordOffset, wordLimit, b + kTextKeyWordOffset, wordLimit);
    if (r != 0 || limit <= kTextKeyRecordIDOffset) return r;
    return CompareBytes(a + kTextKeyRecordIDOffset, b + kTextKeyRecordIDOffset, limit - kTextKeyRecordIDOffset);
  }

  for (const TKeyField& f : FLayout->Fields()) {
    if (f.KeyOffset >= limit) return 0;
    // The extra byte is the flag. With offset 5, width 10 and limit 8, three bytes count: the flag
    // and two of the value.
    const size_t segment = std::min<size_t>(f.Width + 1u, limit - f.KeyOffset);
    const uint8_t* pa = a + f.KeyOffset;
    const uint8_t* pb = b + f.KeyOffset;
    int r;
    if (!byteOrder && f.IsText()) {
      r = pa[0] == pb[0] ? 0 : (pa[0] < pb[0] ? -1 : 1);
      if (r == 0 && segment > 1) r = FCollation->CompareText(pa + 1, segment - 1, pb + 1, segment - 1);
    } else {
      r = CompareBytes(pa, pb, segment);
    }
    if (r != 0) return f.Descending ? -r : r;
  }
  const size_t part = FLayout->KeyPartSize();
  if (limit <= part) return 0;
  return CompareBytes(a + part, b + part, limit - part);
}

void TKeyComparer::AppendSortForm(const uint8_t* key, std::vector<uint8_t>& out) const {
  if (FLayout->IsTextIndex()) {
    out.insert(out.end(), key, key + kTextKeyWordOffset);
    FCollation->AppendSortKey(key + kTextKeyWordOffset, kTextKeyWordSize, out);
    out.insert(out.end(), key + kTextKeyRecordIDOffset, key + kTextIndexKeySize);
    return;
  }
  for (const TKeyField& f : FLayout->Fields()) {
    const uint8_t* p = key + f.KeyOffset;
    const size_t start = out.size();
    if (f.IsText()) {
      out.push_back(p[0]);
      FCollation->AppendSortKey(p + 1, f.Width, out);
    } else {
      out.insert(out.end(), p, p + f.Width + 1u);
    }
    if (f.Descending)
      for (size_t i = start; i < out.size(); ++i) out[i] = static_cast<uint8_t>(~out[i]);
  }
  out.insert(out.end(), key + FLayout->KeyPartSize(), key + FLayout->KeySize());
}

}  // namespace qdb
