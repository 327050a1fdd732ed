// TCodecHooks: the cipher and compression hooks of an engine, with the built-in
// Blowfish (block_cipher.h) and zlib (compression.h) behind every hook that is
// not set.
//
// Each hook receives the client-data pointer given to its Set...Callback;
// setting a null function restores the built-in one.
#pragma once

#include <cstdint>
#include <vector>

namespace qdb {

// Crypto init: builds the cipher state for `keyLength` key bytes into `state`
// (resized by the hook). The built-in state is 4184 bytes.
using TCryptoInitCallback = void (*)(void* clientData, const uint8_t* key, int32_t keyLength,
                                     std::vector<uint8_t>& state);
// Encrypt / decrypt one 8-byte block in place, updating the chaining value in
// `state`.
using TCryptoBlockCallback = void (*)(void* clientData, uint8_t* state, uint8_t* block8);
// Reset the chaining value of `state` from its initialisation vector.
using TCryptoResetCallback = void (*)(void* clientData, uint8_t* state);
// Compress `inputLength` bytes at `level` 0..9 / decompress: fill `output`
// (resized by the hook) and return true; false (or an exception) is a failure.
using TCompressCallback = bool (*)(void* clientData, const uint8_t* input, int32_t inputLength, int32_t level,
                                   std::vector<uint8_t>& output);
using TDecompressCallback = bool (*)(void* clientData, const uint8_t* input, int32_t inputLength,
                                     std::vector<uint8_t>& output);

class TCodecHooks {
 public:
  void SetCryptoInitCallback(TCryptoInitCallback fn, void* clientData);
  void SetEncryptBlockCallback(TCryptoBlockCallback fn, void* clientData);
  void SetDecryptBlockCallback(TCryptoBlockCallback fn, void* clientData);
  void SetCryptoResetCallback(TCryptoResetCallback fn, void* clientData);
  void SetCompressCallback(TCompressCallback fn, void* clientData);
  void SetDecompressCallback(TDecompressCallback fn, void* clientData);

  void CryptoInit(const uint8_t* key, int32_t keyLength, std::vector<uint8_t>& state) const;
  void EncryptBlock(uint8_t* state, uint8_t* block8) const;
  void DecryptBlock(uint8_t* state, uint8_t* block8) const;
  void CryptoReset(uint8_t* state) const;
  // CBC over whole 8-byte blocks, remainder in the clear, reset before and
  // after (also when a hook throws).
  void Encrypt(uint8_t* state, uint8_t* buffer, int64_t length) const;
  void Decrypt(uint8_t* state, uint8_t* buffer, int64_t length) const;
  // False on any failure of the hook (a false result or an exception); the
  // output is left empty then. The engine raises 15001 / 15002 for them.
  bool TryCompress(const uint8_t* input, int32_t inputLength, int32_t level, std::vector<uint8_t>& output) const;
  bool TryDecompress(const uint8_t* input, int32_t inputLength, std::vector<uint8_t>& output) const;

 private:
  TCryptoInitCallback FCryptoInit = nullptr;
  void* FCryptoInitData = nullptr;
  TCryptoBlockCallback FEncryptBlock = nullptr;
  void* FEncryptBlockData = nullptr;
  TCryptoBlockCallback FDecryptBlock = nullptr;
  void* FDecryptBlockData = nullptr;
  TCryptoResetCallback FCryptoReset = nullptr;
  void* FCryptoResetData = nullptr;
  TCompressCallback FCompress = nullptr;
  void* FCompressData = nullptr;
  TDecompressCallback FDecompress = nullptr;
  void* FDecompressData = nullptr;
};

}  // namespace qdb
