// The built-in block cipher: Blowfish (16 rounds) in
// CBC mode over an explicit 4184-byte state:
//
//   offset  size  content
//   0       8     initialisation vector (all zero)
//   8       8     chaining value
//   16      4096  the four 256-entry S-boxes (uint32, host order)
//   4112    72    the 18-entry P-array (uint32, host order)
//
// Blocks are read and written as two big-endian 32-bit halves (the classic
// Blowfish convention; nettle's blowfish_encrypt reads the same way). Keys are
// never refused: a "weak" key (nettle's set_key returns 0) still gets the full
// standard key schedule, which nettle builds before its weak-key test.
//
// These are the defaults behind TDataEngine's crypto hooks; engine code calls
// the engine (TDataEngine::Encrypt ...), not these functions directly.
#pragma once

#include <cstdint>
#include <vector>

namespace qdb {

constexpr int32_t kBlowfishStateSize = 4184;

// Init: IV = 0, chaining value = 0, Blowfish key schedule over the key bytes.
void BlowfishCryptoInit(const uint8_t* key, int32_t keyLength, std::vector<uint8_t>& state);
// CBC steps on one 8-byte block in place.
void BlowfishEncryptBlock(uint8_t* state, uint8_t* block8);
void BlowfishDecryptBlock(uint8_t* state, uint8_t* block8);
// Chaining value <- initialisation vector.
void BlowfishCryptoReset(uint8_t* state);
// Plain ECB Blowfish of one block under `state`'s schedule (no chaining); for
// test vectors.
void BlowfishEcbEncrypt(const uint8_t* state, uint8_t* block8);
void BlowfishEcbDecrypt(const uint8_t* state, uint8_t* block8);

}  // namespace qdb
