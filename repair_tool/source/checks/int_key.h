// The key of a record whose primary index is on up to three integer fields,
// as a pass over a table in slot order notes it, so that what the pass found
// can be put in the order a walk through that index meets the records.
#pragma once

#include <array>
#include <cstdint>

#include "engine/access/qdb_variant.h"

namespace quan {

// The values of up to three integer key fields of one record, ordered as an
// index on those fields orders its records: field by field, a null before
// every value, values ascending. A pass in slot order collects these and
// sorts them to meet the records in the order of the table's primary index.
struct TIntKey {
  std::array<int32_t, 3> Values{};
  uint8_t Nulls = 0;  // bit i: field i is null

  static TIntKey Of(const qdb::TQdbVariant& a, const qdb::TQdbVariant& b = {}, const qdb::TQdbVariant& c = {}) {
    TIntKey key;
    const qdb::TQdbVariant* fields[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      if (fields[i]->IsNull()) key.Nulls |= static_cast<uint8_t>(1u << i);
      else key.Values[static_cast<size_t>(i)] = fields[i]->AsInteger();
    }
    return key;
  }
  bool IsNull(int i) const { return (Nulls >> i & 1u) != 0; }
  qdb::TQdbVariant Value(int i) const {
    return IsNull(i) ? qdb::TQdbVariant() : qdb::TQdbVariant(Values[static_cast<size_t>(i)]);
  }
  bool operator<(const TIntKey& other) const {
    for (int i = 0; i < 3; ++i) {
      if (IsNull(i) != other.IsNull(i)) return IsNull(i);
      const size_t k = static_cast<size_t>(i);
      if (!IsNull(i) && Values[k] != other.Values[k]) return Values[k] < other.Values[k];
    }
    return false;
  }
};

}  // namespace quan
