// TKeyFingerprint: a 128-bit hash of an index key, which verify keeps for
// every record key when the keys themselves exceed the sort budget
// (index_compare.h).
//
// Equal fingerprints are taken as equal keys; two different keys of one
// table meet with a chance of about 2^-128 per pair. Unequal fingerprints
// only mean doubt: the comparison then settles the index on the full keys.
// The hash is XXH3's 128-bit form; the value is never stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include <xxhash.h>

namespace qdb {

struct TKeyFingerprint {
  uint64_t Low = 0, High = 0;
  friend bool operator==(const TKeyFingerprint& a, const TKeyFingerprint& b) noexcept {
    return a.Low == b.Low && a.High == b.High;
  }
};

inline TKeyFingerprint KeyFingerprint(const uint8_t* key, size_t size) noexcept {
  const XXH128_hash_t h = XXH3_128bits(key, size);
  return TKeyFingerprint{h.low64, h.high64};
}

}  // namespace qdb
