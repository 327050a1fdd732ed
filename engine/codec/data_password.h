// TDataPassword: a table password, its MD5 digest and the cipher state built
// from that digest.
//
//  * Initialize(password): FPassword <- password; FDigest <- MD5 of the
//    password's single-byte characters (no terminator); FData <- the codec's
//    crypto init over the 16 digest bytes (the built-in Blowfish state is 4184
//    bytes). The state is built once and reused; every Encrypt/Decrypt call
//    resets the chaining value before and after.
//  * CompareDigest(stored): decrypts a copy of a stored header `Digest` with this
//    state and compares it with FDigest (all 16 bytes).
//  * MakeDigest(out): the value to store as a data header's `Digest`: FDigest
//    encrypted with this state (two 8-byte blocks, one chain).
//  * ComparePassword(text): case-sensitive comparison with FPassword.
//  * Copy(other): takes password, digest and a copy of the state.
//
// Encrypt/Decrypt are const because the cipher state is a cache: they only
// move the chaining value, which is reset at the start and end of each call.
// One password object must not be used by two threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/md5_digest.h"
#include "engine/codec/codec_hooks.h"

namespace qdb {

class TDataPassword {
 public:
  explicit TDataPassword(const TCodecHooks& codec);
  TDataPassword(const TDataPassword& other);
  TDataPassword& operator=(const TDataPassword& other);

  void Initialize(const std::string& password);
  bool IsInitialized() const noexcept { return FInitialized; }

  // True when `storedDigest` (16 bytes, a data header's `Digest`) was made from
  // this password.
  bool CompareDigest(const uint8_t* storedDigest) const;
  bool CompareDigest(const TMD5Digest& storedDigest) const { return CompareDigest(storedDigest.data()); }
  bool ComparePassword(const std::string& text) const;
  void Copy(const TDataPassword& other);
  // Writes the 16-byte `Digest` to store for this password.
  void MakeDigest(uint8_t* out16) const;
  TMD5Digest MakeDigest() const;

  // Encrypt / decrypt `length` bytes in place with this key: whole 8-byte
  // blocks in CBC mode, the remainder (length % 8 bytes) left in the clear, the
  // chain reset before the first block and after the call (also on failure).
  void Encrypt(uint8_t* buffer, int64_t length) const;
  void Decrypt(uint8_t* buffer, int64_t length) const;

  const std::string& Password() const noexcept { return FPassword; }
  const TMD5Digest& Digest() const noexcept { return FDigest; }
  const uint8_t* Data() const noexcept { return FData.data(); }
  int32_t DataSize() const noexcept { return static_cast<int32_t>(FData.size()); }

 private:
  const TCodecHooks* FCodec;
  std::string FPassword;
  TMD5Digest FDigest{};
  mutable std::vector<uint8_t> FData;
  bool FInitialized = false;
};

}  // namespace qdb
