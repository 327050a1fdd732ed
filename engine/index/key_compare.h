// Key comparison: the one order of every index.
//
//  * Locale 0: field by field, each field's (width + 1) bytes (flag and value)
//    compared as unsigned bytes, the result negated when the field is
//    descending; the bytes after the last field (the "RecordID" suffix)
//    compare ascending.
//  * Other locales: text fields compare their flag byte first, then the two
//    zero-terminated texts with the locale comparison (limited to the field
//    width); descending negates both; other fields as for locale 0.
//  * Text index: bytes 0-2 byte-wise, the 61-byte words with the locale
//    comparison, bytes 64-67 byte-wise.
//
// A comparison may be limited to the first `length` bytes of the keys: a field
// cut by the limit compares only its bytes inside it.
//
// Sort form of a whole key (for keys whose comparison needs the locale's
// collation): a byte string whose unsigned byte order is the order of
// Compare(), equal exactly where Compare() finds two keys equal. Field by
// field as Compare() takes them:
//
//   FIELD                         BYTES IN THE SORT FORM
//   text, locale other than 0     the flag byte, then the collation's sort key
//                                 of the text (its only zero byte ends it)
//   any other field               its (width + 1) key bytes
//   a descending field            the bytes above, each one inverted
//   after the last field          the key's bytes after KeyPartSize (ascending)
//   text index                    bytes 0-2, the sort key of the 61-byte word,
//                                 bytes 64-67
//
// Every field's part ends where its own bytes say (a fixed width, or the zero
// byte closing a sort key, 0xFF once inverted), so no form begins another of
// the same layout and the first differing byte decides as Compare()'s first
// unequal field does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qdb {

class TKeyLayout;
class TLocaleCollation;

class TKeyComparer {
 public:
  TKeyComparer() = default;
  TKeyComparer(const TKeyLayout* layout, const TLocaleCollation* collation);

  // < 0, 0 or > 0. `length` > KeySize means the whole key.
  int Compare(const uint8_t* a, const uint8_t* b, size_t length = static_cast<size_t>(-1)) const;

  // Whether Compare() needs the collation (a text field or the text index
  // under a locale other than 0): the keys a sort form is made for.
  bool HasSortForm() const noexcept { return FSortForm; }
  // Appends the sort form of the whole key. REQUIRES: HasSortForm().
  void AppendSortForm(const uint8_t* key, std::vector<uint8_t>& out) const;

  const TKeyLayout* Layout() const noexcept { return FLayout; }
  const TLocaleCollation* Collation() const noexcept { return FCollation; }

 private:
  const TKeyLayout* FLayout = nullptr;
  const TLocaleCollation* FCollation = nullptr;
  // Every field ascending and compared by its bytes, the fields packed one
  // after the other from offset 0: the order of the whole key is that of
  // its bytes (one comparison of the first `length` bytes).
  bool FPlainBytes = false;
  bool FSortForm = false;
};

}  // namespace qdb
