// TMD5Digest: the engine's 16-byte MD5 digest (file signatures, password
// digests, table keys, record hashes, the compressed-copy marker). Computed
// with nettle's MD5.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qdb {

using TMD5Digest = std::array<uint8_t, 16>;

// MD5 of `length` bytes at `data`.
TMD5Digest MD5Digest(const void* data, size_t length);
// MD5 of the bytes of `text` (no terminator).
TMD5Digest MD5Digest(const std::string& text);

// Incremental form, for callers that hash several pieces (record hashes).
class TMD5Builder {
 public:
  TMD5Builder();
  void Update(const void* data, size_t length);
  TMD5Digest Finish();  // the builder starts over afterwards

 private:
  alignas(8) uint8_t FContext[128];  // opaque nettle md5_ctx
};

}  // namespace qdb
