// TKeyFingerprint: a 128-bit hash of an index key, which verify keeps for
// every record key when the keys themselves exceed the sort budget
// (index_compare.h).
//
// Equal fingerprints are taken as equal keys; two different keys of one
// table meet with a chance of about 2^-128 per pair. Unequal fingerprints
// only mean doubt: the comparison then settles the index on the full keys.
// The value depends on the host's byte order and is never stored.
//
// The mix: the key in 16-byte blocks of two 64-bit lanes, each lane
// multiplied, rotated and folded into its accumulator and the accumulators
// into each other; the last partial block zero-padded; the length folded in;
// both accumulators avalanched (every input bit reaches every output bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qdb {

struct TKeyFingerprint {
  uint64_t Low = 0, High = 0;
  friend bool operator==(const TKeyFingerprint& a, const TKeyFingerprint& b) noexcept {
    return a.Low == b.Low && a.High == b.High;
  }
};

namespace fingerprint_detail {

constexpr uint64_t kC1 = 0x87c37b91114253d5ull;
constexpr uint64_t kC2 = 0x4cf5ad432745937full;

inline uint64_t Rotate(uint64_t x, int r) noexcept { return (x << r) | (x >> (64 - r)); }

inline uint64_t Avalanche(uint64_t k) noexcept {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

inline uint64_t Lane1(uint64_t k) noexcept { return Rotate(k * kC1, 31) * kC2; }
inline uint64_t Lane2(uint64_t k) noexcept { return Rotate(k * kC2, 33) * kC1; }

}  // namespace fingerprint_detail

inline TKeyFingerprint KeyFingerprint(const uint8_t* key, size_t size) noexcept {
  using namespace fingerprint_detail;
  uint64_t h1 = 0x9e3779b97f4a7c15ull, h2 = 0x9e3779b97f4a7c15ull;
  size_t at = 0;
  for (; at + 16 <= size; at += 16) {
    uint64_t k1, k2;
    std::memcpy(&k1, key + at, 8);
    std::memcpy(&k2, key + at + 8, 8);
    h1 ^= Lane1(k1);
    h1 = Rotate(h1, 27) + h2;
    h1 = h1 * 5 + 0x52dce729;
    h2 ^= Lane2(k2);
    h2 = Rotate(h2, 31) + h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  const size_t rest = size - at;
  if (rest > 0) {
    uint64_t k1 = 0, k2 = 0;
    std::memcpy(&k1, key + at, rest < 8 ? rest : 8);
    if (rest > 8) {
      std::memcpy(&k2, key + at + 8, rest - 8);
      h2 ^= Lane2(k2);
    }
    h1 ^= Lane1(k1);
  }
  h1 ^= size;
  h2 ^= size;
  h1 += h2;
  h2 += h1;
  h1 = Avalanche(h1);
  h2 = Avalanche(h2);
  h1 += h2;
  h2 += h1;
  return TKeyFingerprint{h1, h2};
}

}  // namespace qdb
