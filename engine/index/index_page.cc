#include "engine/index/index_page.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/base/coding.h"

namespace qdb {

// The entries allocate from the file's arena, which must therefore outlive them.
TPage::TPage(TBufferedFile& file, int32_t imageSize)
    : TBuffer(file, imageSize), FEntries(TArenaAllocator<uint8_t>(&file.MemoryArena())) {}

void TPage::Initialize() {
  TBuffer::Initialize();
  FPageType = 0;
  FNumberOfKeys = 0;
  FLeftNumber = 0;
  FRightNumber = 0;
  FCompressedSize = 0;
  FFormat = {};
  FUnpacked = false;
  FEntries.clear();
}

void TPage::Decode(const uint8_t* disk) {
  FPageType = GetUInt8(disk + kPageTypeOffset);
  FNumberOfKeys = GetUInt16LE(disk + kPageNumberOfKeysOffset);
  FLeftNumber = GetInt32LE(disk + kPageLeftNumberOffset);
  FRightNumber = GetInt32LE(disk + kPageRightNumberOffset);
  FCompressedSize = GetUInt16LE(disk + kPageCompressedSizeOffset);
  // The payload cannot be expanded yet, because the key size and compression kind belong to the
  // index and are not in the page header.
  std::memcpy(Data(), disk + kPageHeaderSize, static_cast<size_t>(Size()));
  FFormat = {};
  FUnpacked = false;
  FEntries.clear();
}

void TPage::Encode(uint8_t* disk) const {
  PutUInt8(disk + kPageTypeOffset, FPageType);
  PutUInt16LE(disk + kPageNumberOfKeysOffset, static_cast<uint16_t>(FNumberOfKeys));
  PutInt32LE(disk + kPageLeftNumberOffset, FLeftNumber);
  PutInt32LE(disk + kPageRightNumberOffset, FRightNumber);
  PutUInt16LE(disk + kPageCompressedSizeOffset, static_cast<uint16_t>(FCompressedSize));
  uint8_t* payload = disk + kPageHeaderSize;
  const size_t size = static_cast<size_t>(Size());
  // The order of the cases matters: a parameters page is copied raw even if its key count is 0,
  // and an empty page is zeroed so that no old keys are written. A page that was never unpacked
  // goes back exactly as it was read.
  if (FPageType == kPageTypeParameters)
    std::memcpy(payload, Data(), size);
  else if (FNumberOfKeys == 0)
    std::memset(payload, 0, size);
  else if (FUnpacked) {
    // A stale count would make PackEntries() leave out bytes that UnpackEntries() cannot restore,
    // so debug builds recompute them all here.
    assert(CompressionConsistent());
    PackEntries(payload);
  }
  else
    std::memcpy(payload, Data(), size);
}

void TPage::Unpack(const TPageFormat& format) {
  if (FPageType == kPageTypeParameters) return;
  if (FUnpacked) {
    if (FFormat == format) return;
    // Only an empty page may change its format, since it has no entries laid out with the old key
    // size.
    if (FNumberOfKeys != 0) BufferedFile().RaiseCorrupt();  // a page of another index
    FFormat = format;
    return;
  }
  if (format.KeySize == 0) BufferedFile().RaiseCorrupt();
  FFormat = format;
  UnpackEntries();
  // Set last, so that an exception during the expansion leaves the page marked as packed, with its
  // payload still intact in Data().
  FUnpacked = true;
}

void TPage::InitializePage(uint8_t type, const TPageFormat& format) {
  FPageType = type;
  FNumberOfKeys = 0;
  FLeftNumber = 0;
  FRightNumber = 0;
  FCompressedSize = 0;
  FFormat = format;
  FUnpacked = true;
  FEntries.clear();
  std::memset(Data(), 0, static_cast<size_t>(Size()));
  Touch();
}

void TPage::UnpackEntries() {
  const int n = FNumberOfKeys;
  const size_t k = FFormat.KeySize;
  const size_t stride = Stride();
  const uint8_t* payload = Data();
  const size_t payloadSize = static_cast<size_t>(Size());
  if (FPageType > kPageTypeRootLeaf) BufferedFile().RaiseCorrupt();
  FEntries.assign(static_cast<size_t>(n) * stride, 0);
  size_t at = 0;
  // Key count and lengths come from the disk, so every read is checked against the payload first.
  // This relies on RaiseCorrupt() not returning.
  auto need = [&](size_t bytes) {
    if (at + bytes > payloadSize) BufferedFile().RaiseCorrupt();
  };
  const bool leaf = IsLeaf();
  const uint8_t kind = leaf ? FFormat.Compression : 0;
  const size_t suffix = FFormat.Unique ? 0 : 4;
  for (int pos = 1; pos <= n; ++pos) {
    uint8_t* e = Entry(pos);
    if (!leaf) {
      const size_t entrySize = k + (FFormat.Statistics ? 8 : 4);
      need(entrySize);
      std::memcpy(e, payload + at, entrySize);
      at += entrySize;
      continue;
    }
    // p is the number of leading bytes shared with the previous entry, t the number of zero bytes
    // removed at the end of the key part.
    size_t p = 0, t = 0;
    if (kind == 1 || kind == 3) {
      need(1);
      p = payload[at++];
      if (pos == 1) p = 0;  // the first entry carries its whole key
    }
    if (kind == 2 || kind == 3) {
      need(1);
      t = payload[at++];
    }
    // Must precede the unsigned subtractions below, which would wrap if the counts exceeded the
    // key.
    if (p > k || t > k || p + t > k) BufferedFile().RaiseCorrupt();
    // Copies from the already expanded predecessor, which is why entries are expanded in ascending
    // order.
    if (p > 0) std::memcpy(e, Entry(pos - 1), p);
    const bool splitSuffix = t > 0 && suffix > 0;  // removed bytes lie before the suffix
    if (splitSuffix) {
      if (p + t + suffix > k) BufferedFile().RaiseCorrupt();
      // With k = 30, p = 10, t = 6 and a 4-byte suffix, the body is 10 bytes: it fills bytes
      // 10-19, bytes 20-25 stay zero from the assign() above, and the suffix goes to bytes 26-29.
      const size_t body = k - p - t - suffix;
      need(body + suffix + 4);
      std::memcpy(e + p, payload + at, body);
      at += body;
      std::memcpy(e + k - suffix, payload + at, suffix);
      at += suffix;
    } else {
      const size_t body = k - p - t;
      need(body + 4);
      std::memcpy(e + p, payload + at, body);
      at += body;
    }
    std::memcpy(e + k, payload + at, 4);  // slot
    at += 4;
    e[k + 8] = static_cast<uint8_t>(p);
    e[k + 9] = static_cast<uint8_t>(t);
  }
  // The total is rebuilt from the entries instead of trusting the header's value.
  FCompressedSize = 0;
  if (IsCompressedLeaf())
    for (int pos = 1; pos <= n; ++pos) FCompressedSize += PackedEntrySize(pos);
}

void TPage::PackEntries(uint8_t* payload) const {
  const size_t payloadSize = static_cast<size_t>(Size());
  // Writes the exact layout UnpackEntries() reads, so the two must change together. Zeroing first
  // leaves the unused tail of the page clear.
  std::memset(payload, 0, payloadSize);
  const size_t k = FFormat.KeySize;
  const bool leaf = IsLeaf();
  const uint8_t kind = leaf ? FFormat.Compression : 0;
  const size_t suffix = FFormat.Unique ? 0 : 4;
  size_t at = 0;
  for (int pos = 1; pos <= FNumberOfKeys; ++pos) {
    const uint8_t* e = Entry(pos);
    // The page must have been brought within its size before this point; the loop itself only
    // asserts it.
    assert(at + static_cast<size_t>(PackedEntrySize(pos)) <= payloadSize);
    if (!leaf) {
      const size_t entrySize = k + (FFormat.Statistics ? 8 : 4);
      std::memcpy(payload + at, e, entrySize);
      at += entrySize;
      continue;
    }
    const size_t p = (kind == 1 || kind == 3) ? e[k + 8] : 0;
    const size_t t = (kind == 2 || kind == 3) ? e[k + 9] : 0;
    if (kind == 1 || kind == 3) payload[at++] = static_cast<uint8_t>(pos == 1 ? 0 : p);
    if (kind == 2 || kind == 3) payload[at++] = static_cast<uint8_t>(t);
    if (t > 0 && suffix > 0) {
      const size_t body = k - p - t - suffix;
      std::memcpy(payload + at, e + p, body);
      at += body;
      std::memcpy(payload + at, e + k - suffix, suffix);
      at += suffix;
    } else {
      const size_t body = k - p - t;
      std::memcpy(payload + at, e + p, body);
      at += body;
    }
    std::memcpy(payload + at, e + k, 4);
    at += 4;
  }
}

void TPage::SetPageType(uint8_t type) noexcept {
  const bool wasLeaf = IsLeaf();
  FPageType = type;
  // Only leaves are compressed, so crossing between leaf and inner page changes which counts
  // apply. Keys on the page must already be unpacked then.
  if (wasLeaf != IsLeaf()) RecomputeCompression();
  Touch();
}

void TPage::SetLeftNumber(int32_t n) noexcept {
  FLeftNumber = n;
  Touch();
}

void TPage::SetRightNumber(int32_t n) noexcept {
  FRightNumber = n;
  Touch();
}

void TPage::MarkFree(int32_t nextFree) noexcept {
  // The right link doubles as the chain to the next free page.
  FRightNumber = nextFree;
  FNumberOfKeys = 0;
  FEntries.clear();
  Touch();
}

int32_t TPage::GetRecordNumber(int pos) const noexcept { return GetInt32LE(Entry(pos) + FFormat.KeySize); }

void TPage::SetRecordNumber(int pos, int32_t number) noexcept {
  // The number is stored whole behind the key, so the compressed size is unaffected.
  PutInt32LE(Entry(pos) + FFormat.KeySize, number);
  Touch();
}

int32_t TPage::GetLowerKeyCount(int pos) const noexcept {
  // A leaf entry stands for one key. Without statistics inner entries report 0, and so do the sums
  // built on them.
  if (IsLeaf()) return 1;
  if (!FFormat.Statistics) return 0;
  return GetInt32LE(Entry(pos) + FFormat.KeySize + 4);
}

void TPage::SetLowerKeyCount(int pos, int32_t count) noexcept {
  if (IsLeaf() || !FFormat.Statistics) return;
  PutInt32LE(Entry(pos) + FFormat.KeySize + 4, count);
  Touch();
}

int64_t TPage::TotalLowerKeyCount() const noexcept {
  if (IsLeaf()) return FNumberOfKeys;
  int64_t total = 0;
  for (int pos = 1; pos <= FNumberOfKeys; ++pos) total += GetLowerKeyCount(pos);
  return total;
}

// Counts the keys that lie before entry `pos`: with lower counts 40, 35 and 50, position 3 gives
// 75.
int64_t TPage::GetPageKeyCount(int pos) const noexcept {
  if (IsLeaf()) return pos - 1;
  int64_t total = 0;
  for (int i = 1; i < pos && i <= FNumberOfKeys; ++i) total += GetLowerKeyCount(i);
  return total;
}

int TPage::PackedEntrySize(int pos) const noexcept {
  const int k = FFormat.KeySize;
  if (!IsLeaf()) return k + (FFormat.Statistics ? 8 : 4);
  const int p = GetPrefixLength(pos);
  const int t = GetTrailingLength(pos);
  // The constants are the 4-byte number plus one byte for each count stored. For k = 30, p = 10, t
  // = 6, kind 3 takes 20 bytes.
  switch (FFormat.Compression) {
    case 1: return k - p + 5;
    case 2: return k - t + 5;
    case 3: return k - p - t + 6;
    default: return k + 4;
  }
}

// Sets only the two counts of the entry. Callers must take its old packed size out of
// FCompressedSize beforehand, because that size is derived from the counts replaced here.
void TPage::ComputeCompression(int pos) noexcept {
  uint8_t* e = Entry(pos);
  const size_t k = FFormat.KeySize;
  const uint8_t kind = IsLeaf() ? FFormat.Compression : 0;
  size_t p = 0, t = 0;
  if ((kind == 1 || kind == 3) && pos > 1) {
    const uint8_t* prev = Entry(pos - 1);
    const size_t max = std::min<size_t>(kMaxPrefixLength, k);
    while (p < max && prev[p] == e[p]) ++p;
  }
  if (kind == 2 || kind == 3) {
    const size_t suffix = FFormat.Unique ? 0 : 4;
    // With both kinds of compression the trailing scan stops at the shared prefix, so no byte is
    // counted twice and p + t never exceeds k.
    const size_t start = kind == 3 ? p : 0;
    // A key with a suffix needs at least one byte between prefix and suffix to trim. For k = 30, a
    // prefix of 25 leaves one candidate byte, while 26 leaves only the suffix.
    const bool allowed = suffix == 0 || k - start >= 5;
    if (allowed && k >= start + suffix) {
      size_t i = k - suffix;
      while (i > start && t < kMaxTrailingLength && e[i - 1] == 0) {
        --i;
        ++t;
      }
    }
  }
  e[k + 8] = static_cast<uint8_t>(p);
  e[k + 9] = static_cast<uint8_t>(t);
}

void TPage::RefreshCompression(int pos) noexcept {
  if (!IsCompressedLeaf()) return;
  FCompressedSize -= PackedEntrySize(pos);
  ComputeCompression(pos);
  FCompressedSize += PackedEntrySize(pos);
}

void TPage::RecomputeCompression() noexcept {
  FCompressedSize = 0;
  const bool compressed = IsCompressedLeaf();
  for (int pos = 1; pos <= FNumberOfKeys; ++pos) {
    if (compressed) {
      ComputeCompression(pos);
      FCompressedSize += PackedEntrySize(pos);
    } else {
      uint8_t* e = Entry(pos);
      e[FFormat.KeySize + 8] = 0;
      e[FFormat.KeySize + 9] = 0;
    }
  }
  Touch();
}

// `pos` names the entry to insert after, 0 for the front, and returns as the new entry's own
// position. `key` must not point into this page's entries, because the insertion can move them.
// The page may be overfull afterwards.
void TPage::InsertKey(const uint8_t* key, int32_t number, int32_t count, int& pos) {
  assert(FUnpacked && pos >= 0 && pos <= FNumberOfKeys);
  const size_t stride = Stride();
  const size_t at = static_cast<size_t>(pos) * stride;
  FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(at), stride, 0);
  ++FNumberOfKeys;
  ++pos;
  uint8_t* e = Entry(pos);
  std::memcpy(e, key, FFormat.KeySize);
  PutInt32LE(e + FFormat.KeySize, number);
  PutInt32LE(e + FFormat.KeySize + 4, IsLeaf() || !FFormat.Statistics ? 0 : count);
  if (IsCompressedLeaf()) {
    ComputeCompression(pos);
    FCompressedSize += PackedEntrySize(pos);
    // The next entry's prefix was measured against its former predecessor and has to be measured
    // again.
    if (pos < FNumberOfKeys) RefreshCompression(pos + 1);
  }
  Touch();
}

void TPage::UpdateKey(int pos, const uint8_t* key) {
  assert(FUnpacked && pos >= 1 && pos <= FNumberOfKeys);
  // Taken off while the old counts are still in place. The entry's number and lower count survive
  // the change of key.
  if (IsCompressedLeaf()) FCompressedSize -= PackedEntrySize(pos);
  std::memcpy(Entry(pos), key, FFormat.KeySize);
  if (IsCompressedLeaf()) {
    ComputeCompression(pos);
    FCompressedSize += PackedEntrySize(pos);
    if (pos < FNumberOfKeys) RefreshCompression(pos + 1);
  }
  Touch();
}

void TPage::DeleteKey(int pos) {
  assert(FUnpacked && pos >= 1 && pos <= FNumberOfKeys);
  if (IsCompressedLeaf()) FCompressedSize -= PackedEntrySize(pos);
  const size_t stride = Stride();
  const auto at = FEntries.begin() + static_cast<std::ptrdiff_t>((pos - 1) * stride);
  FEntries.erase(at, at + static_cast<std::ptrdiff_t>(stride));
  --FNumberOfKeys;
  // The entry that slid into `pos` has a new predecessor. If the first entry was deleted, its
  // successor now gets a prefix of 0 and stores its whole key.
  if (pos <= FNumberOfKeys) RefreshCompression(pos);
  Touch();
}

void TPage::MoveTailTo(TPage& dest, int from) {
  assert(dest.FFormat == FFormat && from >= 1);
  if (from > FNumberOfKeys) return;
  const size_t stride = Stride();
  const auto begin = FEntries.begin() + static_cast<std::ptrdiff_t>((from - 1) * stride);
  dest.FEntries.insert(dest.FEntries.end(), begin, FEntries.end());
  dest.FNumberOfKeys += FNumberOfKeys - from + 1;
  FEntries.erase(begin, FEntries.end());
  // A split leaves this page half full with room for a full one; the room
  // goes back to the arena, where the pages that fill up next take it
  // (a load in key order never comes back to the left page).
  FEntries.shrink_to_fit();
  FNumberOfKeys = from - 1;
  RecomputeCompression();
  dest.RecomputeCompression();
}

// Appends the first `count` entries to `dest`, whose keys must therefore sort before this page's.
void TPage::MoveHeadTo(TPage& dest, int count) {
  assert(dest.FFormat == FFormat && count <= FNumberOfKeys);
  if (count <= 0) return;
  const size_t stride = Stride();
  const auto end = FEntries.begin() + static_cast<std::ptrdiff_t>(count * stride);
  dest.FEntries.insert(dest.FEntries.end(), FEntries.begin(), end);
  dest.FNumberOfKeys += count;
  FEntries.erase(FEntries.begin(), end);
  FNumberOfKeys -= count;
  RecomputeCompression();
  dest.RecomputeCompression();
}

void TPage::MoveLastToFront(TPage& dest) {
  assert(dest.FFormat == FFormat && FNumberOfKeys > 0);
  const size_t stride = Stride();
  const auto begin = FEntries.end() - static_cast<std::ptrdiff_t>(stride);
  // Inserted before the erase below, while the source range is still valid; `dest` must be a
  // different page whose keys sort after this entry.
  dest.FEntries.insert(dest.FEntries.begin(), begin, FEntries.end());
  ++dest.FNumberOfKeys;
  FEntries.erase(begin, FEntries.end());
  --FNumberOfKeys;
  RecomputeCompression();
  dest.RecomputeCompression();
}

bool TPage::CompressionConsistent() const noexcept {
  if (!FUnpacked || !IsCompressedLeaf()) return true;
  // Recomputes on a scratch page so that this one stays untouched. Comparing all entry bytes
  // reveals an edit that missed a refresh.
  TPage copy(BufferedFile(), Size());
  copy.FPageType = FPageType;
  copy.FNumberOfKeys = FNumberOfKeys;
  copy.FFormat = FFormat;
  copy.FUnpacked = true;
  copy.FEntries = FEntries;
  copy.RecomputeCompression();
  return copy.FEntries == FEntries && copy.FCompressedSize == FCompressedSize && FCompressedSize <= Size();
}

int TPage::GetMaximumKeys() const noexcept {
  const int payload = Size();
  const int k = FFormat.KeySize;
  // Assumes uncompressed entries: with a payload of 4083 and k = 30, a leaf holds 120 keys and an
  // inner page with statistics 107.
  if (!IsLeaf() && FFormat.Statistics) return payload / (k + 8);
  return payload / (k + 4);
}

bool TPage::PageDataOverflowed() const noexcept {
  // Compressed entries vary in length, so here the bytes decide and not the number of keys.
  if (IsCompressedLeaf()) return FCompressedSize > Size();
  return FNumberOfKeys > GetMaximumKeys();
}

}  // namespace qdb
