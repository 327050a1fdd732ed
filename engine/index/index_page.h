// TPage: one index page, the buffer kind of the index file.
//
// Page (IndexPageSize bytes) = 13-byte header + payload (IndexPageSize - 13):
//
//   OFFSET SIZE MEANING
//        0    1 PageType        0 root internal, 1 internal, 2 leaf, 3 root that is
//                               also the only leaf, 4 text-index parameter page
//        1    2 NumberOfKeys    UInt16, entries on the page
//        3    4 LeftNumber      Int32, previous page of the level (0 = none)
//        7    4 RightNumber     Int32, next page of the level (0 = none); in a
//                               free page the next free page
//       11    2 CompressedSize  UInt16, payload bytes used by a compressed leaf, else 0
//
// Payload entries are packed from payload offset 0; unused bytes are zero. K =
// KeySize, p = prefix length, t = trailing length, slot/child/count Int32:
//
//   PAGE                      ENTRY ON DISK                                   PACKED SIZE
//   internal, statistics      key (K) + child page + subtree key count        K + 8
//   internal, no statistics   key (K) + child page                            K + 4
//   leaf, compression 0       key (K) + slot                                  K + 4
//   leaf, compression 1       p + key[p .. K-1] + slot                        K - p + 5
//   leaf, compression 2       t + key[0 .. K-t-1] + slot; not unique:         K - t + 5
//                             t + key[0 .. K-t-5] + suffix (4) + slot
//   leaf, compression 3       p + t + key[p .. K-t-1] + slot; not unique and  K - p - t + 6
//                             K - p >= 5: p + t + key[p .. K-t-5] + suffix + slot
//   type 4                    raw bytes (text-index parameters)
//
// p counts the leading bytes equal to the previous entry's key (at most 254
// and K; 0 in the first entry, whose prefix byte is not read). t counts the
// zero bytes that end the key (at most 254): only bytes after the prefix
// (compression 3), and for an index that is not unique only bytes before the
// 4-byte "RecordID" suffix; t is 0 when K - p < 5 in such an index. So p + t
// never exceeds K. Removed bytes are restored as zeros (trailing) or from the
// previous key (prefix). CompressedSize = sum of the packed sizes.
//
// In memory every entry is unpacked to a fixed stride of K + 10 bytes: key,
// number (Int32: slot in a leaf, child page in an internal page), subtree
// count (Int32), p, t.
//
// Capacity: internal pages hold payload / (K + 8) entries with statistics and
// payload / (K + 4) without; an uncompressed leaf payload / (K + 4). A page
// has overflowed when it holds more, or, for a compressed leaf, when
// CompressedSize > payload.
//
// Decoding is lazy: Decode() (called by the buffered file, possibly for a
// read-ahead span of pages of several indexes) keeps the header and the raw
// payload; the entries are unpacked by Unpack() once the page's index, and so
// its key format, is known. Positions are 1-based.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cache/buffered_file.h"

namespace qdb {

constexpr size_t kPageHeaderSize = 13;
constexpr size_t kPageTypeOffset = 0;
constexpr size_t kPageNumberOfKeysOffset = 1;
constexpr size_t kPageLeftNumberOffset = 3;
constexpr size_t kPageRightNumberOffset = 7;
constexpr size_t kPageCompressedSizeOffset = 11;

constexpr uint8_t kPageTypeRoot = 0;
constexpr uint8_t kPageTypeInternal = 1;
constexpr uint8_t kPageTypeLeaf = 2;
constexpr uint8_t kPageTypeRootLeaf = 3;
constexpr uint8_t kPageTypeParameters = 4;

constexpr uint8_t kMaxPrefixLength = 254;
constexpr uint8_t kMaxTrailingLength = 254;

// The key format of the index a page belongs to.
struct TPageFormat {
  uint16_t KeySize = 0;
  uint8_t Compression = 0;  // leaf pages only
  bool Unique = true;       // false: the last 4 key bytes are the "RecordID" suffix
  bool Statistics = true;   // internal entries carry subtree counts
  bool operator==(const TPageFormat&) const = default;
};

class TPage : public TBuffer {
 public:
  TPage(TBufferedFile& file, int32_t imageSize);

  // ---- TBuffer -----------------------------------------------------------
  void Initialize() override;
  void Decode(const uint8_t* disk) override;
  void Encode(uint8_t* disk) const override;

  // Unpack the entries for the given format (no-op when already unpacked
  // for it). Raises 8965 for a damaged page, or for an unpacked page that
  // belongs to another format.
  void Unpack(const TPageFormat& format);
  // Make this an empty page of `type` for `format` (zero header and entries).
  void InitializePage(uint8_t type, const TPageFormat& format);
  bool IsUnpacked() const noexcept { return FUnpacked; }
  const TPageFormat& Format() const noexcept { return FFormat; }

  // ---- header ------------------------------------------------------------
  uint8_t PageType() const noexcept { return FPageType; }
  void SetPageType(uint8_t type) noexcept;
  int NumberOfKeys() const noexcept { return FNumberOfKeys; }
  int32_t LeftNumber() const noexcept { return FLeftNumber; }
  void SetLeftNumber(int32_t n) noexcept;
  int32_t RightNumber() const noexcept { return FRightNumber; }
  void SetRightNumber(int32_t n) noexcept;
  int CompressedSize() const noexcept { return FCompressedSize; }
  bool IsLeaf() const noexcept { return FPageType == kPageTypeLeaf || FPageType == kPageTypeRootLeaf; }
  bool IsRoot() const noexcept { return FPageType == kPageTypeRoot || FPageType == kPageTypeRootLeaf; }
  bool IsCompressedLeaf() const noexcept { return IsLeaf() && FFormat.Compression != 0; }
  // Free pages keep their other header bytes; only the key count changes.
  void MarkFree(int32_t nextFree) noexcept;

  // ---- entries (positions 1 ... NumberOfKeys) -----------------------------
  const uint8_t* GetKey(int pos) const noexcept { return Entry(pos); }
  int32_t GetRecordNumber(int pos) const noexcept;
  void SetRecordNumber(int pos, int32_t number) noexcept;
  // Subtree count; a leaf reports 1, an internal page without statistics 0.
  int32_t GetLowerKeyCount(int pos) const noexcept;
  void SetLowerKeyCount(int pos, int32_t count) noexcept;  // no-op on leaves / no statistics
  void IncLowerKeyCount(int pos) noexcept { SetLowerKeyCount(pos, GetLowerKeyCount(pos) + 1); }
  void DecLowerKeyCount(int pos) noexcept { SetLowerKeyCount(pos, GetLowerKeyCount(pos) - 1); }
  // Leaf: NumberOfKeys; internal: the sum of the subtree counts.
  int64_t TotalLowerKeyCount() const noexcept;
  // Sum of the counts of the entries before `pos` (leaf: pos - 1).
  int64_t GetPageKeyCount(int pos) const noexcept;
  uint8_t GetPrefixLength(int pos) const noexcept { return Entry(pos)[FFormat.KeySize + 8]; }
  uint8_t GetTrailingLength(int pos) const noexcept { return Entry(pos)[FFormat.KeySize + 9]; }

  // Inserts an entry after `pos` (0 = at the front) and advances `pos` to it.
  void InsertKey(const uint8_t* key, int32_t number, int32_t count, int& pos);
  // Replaces the key at `pos`.
  void UpdateKey(int pos, const uint8_t* key);
  // Removes the entry at `pos`.
  void DeleteKey(int pos);
  // Moves entries [from, NumberOfKeys] to the end of `dest` (same format).
  void MoveTailTo(TPage& dest, int from);
  // Moves the first `count` entries to the end of `dest`.
  void MoveHeadTo(TPage& dest, int count);
  // Moves the last entry to the front of `dest`.
  void MoveLastToFront(TPage& dest);

  // Maximum entries by the fixed-size rule (for a compressed leaf the
  // uncompressed rule; its real limit is the payload).
  int GetMaximumKeys() const noexcept;
  bool PageDataOverflowed() const noexcept;
  int PayloadSize() const noexcept { return Size(); }
  // Packed size of the entry at `pos` on disk.
  int PackedEntrySize(int pos) const noexcept;
  // Recomputes p, t and CompressedSize of every entry (after splits).
  void RecomputeCompression() noexcept;
  // Debug checker: p, t and CompressedSize agree with the keys (asserted
  // before every write of an unpacked page; used by tests).
  bool CompressionConsistent() const noexcept;

  // Raw payload of a type-4 page (Data(), PayloadSize() bytes).

 private:
  size_t Stride() const noexcept { return FFormat.KeySize + 10u; }
  uint8_t* Entry(int pos) noexcept { return FEntries.data() + (pos - 1) * Stride(); }
  const uint8_t* Entry(int pos) const noexcept { return FEntries.data() + (pos - 1) * Stride(); }
  // Computes p and t of `pos` against the entry before it.
  void ComputeCompression(int pos) noexcept;
  void RefreshCompression(int pos) noexcept;  // ComputeCompression with CompressedSize upkeep
  void UnpackEntries();
  void PackEntries(uint8_t* payload) const;
  void Touch() noexcept { SetDirty(); }

  uint8_t FPageType = 0;
  int FNumberOfKeys = 0;
  int32_t FLeftNumber = 0;
  int32_t FRightNumber = 0;
  int FCompressedSize = 0;
  TPageFormat FFormat;
  bool FUnpacked = false;
  std::vector<uint8_t, TArenaAllocator<uint8_t>> FEntries;  // on the file's memory arena
};

}  // namespace qdb
