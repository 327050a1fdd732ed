// Byte-order and field-coding helpers: the one place in the engine that shifts
// bytes. Every on-disk integer of the table files is little-endian (data, blob and
// following); index keys (index_key.h) and the Blowfish block halves
// (block_cipher.h) are big-endian. Nobody else in the engine assembles or splits
// multi-byte values.
//
// Naming: Put<Type><LE|BE>(dst, value) writes sizeof(Type) bytes at dst;
// Get<Type><LE|BE>(src) reads them. The pointers need no alignment. Signed
// variants keep two's complement bits unchanged. Doubles are IEEE 754 binary64,
// moved bit for bit.
//
// Counted texts (`Text[n]` of the formats: one length byte followed by n
// character bytes) are read with GetCountedText and written with PutCountedText,
// which zero-pads the unused bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qdb {

// ---- 8 bit ------------------------------------------------------------------
inline void PutUInt8(uint8_t* dst, uint8_t v) { dst[0] = v; }
inline uint8_t GetUInt8(const uint8_t* src) { return src[0]; }
inline void PutBool(uint8_t* dst, bool v) { dst[0] = v ? 1 : 0; }
inline bool GetBool(const uint8_t* src) { return src[0] != 0; }

// ---- little-endian ----------------------------------------------------------
inline void PutUInt16LE(uint8_t* dst, uint16_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t GetUInt16LE(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (static_cast<uint16_t>(src[1]) << 8));
}
inline void PutUInt32LE(uint8_t* dst, uint32_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
  dst[2] = static_cast<uint8_t>(v >> 16);
  dst[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GetUInt32LE(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
         (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}
inline void PutUInt64LE(uint8_t* dst, uint64_t v) {
  PutUInt32LE(dst, static_cast<uint32_t>(v));
  PutUInt32LE(dst + 4, static_cast<uint32_t>(v >> 32));
}
inline uint64_t GetUInt64LE(const uint8_t* src) {
  return static_cast<uint64_t>(GetUInt32LE(src)) | (static_cast<uint64_t>(GetUInt32LE(src + 4)) << 32);
}
inline void PutInt16LE(uint8_t* dst, int16_t v) { PutUInt16LE(dst, static_cast<uint16_t>(v)); }
inline int16_t GetInt16LE(const uint8_t* src) { return static_cast<int16_t>(GetUInt16LE(src)); }
inline void PutInt32LE(uint8_t* dst, int32_t v) { PutUInt32LE(dst, static_cast<uint32_t>(v)); }
inline int32_t GetInt32LE(const uint8_t* src) { return static_cast<int32_t>(GetUInt32LE(src)); }
inline void PutInt64LE(uint8_t* dst, int64_t v) { PutUInt64LE(dst, static_cast<uint64_t>(v)); }
inline int64_t GetInt64LE(const uint8_t* src) { return static_cast<int64_t>(GetUInt64LE(src)); }
inline void PutDoubleLE(uint8_t* dst, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutUInt64LE(dst, bits);
}
inline double GetDoubleLE(const uint8_t* src) {
  const uint64_t bits = GetUInt64LE(src);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// ---- big-endian -------------------------------------------------------------
inline void PutUInt16BE(uint8_t* dst, uint16_t v) {
  dst[0] = static_cast<uint8_t>(v >> 8);
  dst[1] = static_cast<uint8_t>(v);
}
inline uint16_t GetUInt16BE(const uint8_t* src) {
  return static_cast<uint16_t>((static_cast<uint16_t>(src[0]) << 8) | src[1]);
}
inline void PutUInt32BE(uint8_t* dst, uint32_t v) {
  dst[0] = static_cast<uint8_t>(v >> 24);
  dst[1] = static_cast<uint8_t>(v >> 16);
  dst[2] = static_cast<uint8_t>(v >> 8);
  dst[3] = static_cast<uint8_t>(v);
}
inline uint32_t GetUInt32BE(const uint8_t* src) {
  return (static_cast<uint32_t>(src[0]) << 24) | (static_cast<uint32_t>(src[1]) << 16) |
         (static_cast<uint32_t>(src[2]) << 8) | static_cast<uint32_t>(src[3]);
}
inline void PutUInt64BE(uint8_t* dst, uint64_t v) {
  PutUInt32BE(dst, static_cast<uint32_t>(v >> 32));
  PutUInt32BE(dst + 4, static_cast<uint32_t>(v));
}
inline uint64_t GetUInt64BE(const uint8_t* src) {
  return (static_cast<uint64_t>(GetUInt32BE(src)) << 32) | static_cast<uint64_t>(GetUInt32BE(src + 4));
}
inline void PutInt16BE(uint8_t* dst, int16_t v) { PutUInt16BE(dst, static_cast<uint16_t>(v)); }
inline int16_t GetInt16BE(const uint8_t* src) { return static_cast<int16_t>(GetUInt16BE(src)); }
inline void PutInt32BE(uint8_t* dst, int32_t v) { PutUInt32BE(dst, static_cast<uint32_t>(v)); }
inline int32_t GetInt32BE(const uint8_t* src) { return static_cast<int32_t>(GetUInt32BE(src)); }
inline void PutInt64BE(uint8_t* dst, int64_t v) { PutUInt64BE(dst, static_cast<uint64_t>(v)); }
inline int64_t GetInt64BE(const uint8_t* src) { return static_cast<int64_t>(GetUInt64BE(src)); }
inline void PutDoubleBE(uint8_t* dst, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutUInt64BE(dst, bits);
}
inline double GetDoubleBE(const uint8_t* src) {
  const uint64_t bits = GetUInt64BE(src);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// ---- counted texts ----------------------------------------------------------
// Text[maxLen]: byte 0 = length (clamped to maxLen when reading a damaged
// length), bytes 1 ... maxLen = characters. Occupies maxLen + 1 bytes.
inline std::string GetCountedText(const uint8_t* src, size_t maxLen) {
  size_t len = src[0];
  if (len > maxLen) len = maxLen;
  return std::string(reinterpret_cast<const char*>(src + 1), len);
}
// Writes at most maxLen characters (maxLen <= 255) and zero-fills the rest of
// the maxLen + 1 bytes.
inline void PutCountedText(uint8_t* dst, size_t maxLen, const std::string& text) {
  size_t len = text.size();
  if (len > maxLen) len = maxLen;
  if (len > 255) len = 255;
  std::memset(dst, 0, maxLen + 1);
  dst[0] = static_cast<uint8_t>(len);
  std::memcpy(dst + 1, text.data(), len);
}

}  // namespace qdb
