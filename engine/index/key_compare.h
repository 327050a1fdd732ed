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
#pragma once

#include <cstddef>
#include <cstdint>

namespace qdb {

class TKeyLayout;
class TLocaleCollation;

class TKeyComparer {
 public:
  TKeyComparer() = default;
  TKeyComparer(const TKeyLayout* layout, const TLocaleCollation* collation);

  // < 0, 0 or > 0. `length` > KeySize means the whole key.
  int Compare(const uint8_t* a, const uint8_t* b, size_t length = static_cast<size_t>(-1)) const;

  const TKeyLayout* Layout() const noexcept { return FLayout; }
  const TLocaleCollation* Collation() const noexcept { return FCollation; }

 private:
  const TKeyLayout* FLayout = nullptr;
  const TLocaleCollation* FCollation = nullptr;
  // Every field ascending and compared by its bytes, the fields packed one
  // after the other from offset 0: the order of the whole key is that of
  // its bytes (one comparison of the first `length` bytes).
  bool FPlainBytes = false;
};

}  // namespace qdb
