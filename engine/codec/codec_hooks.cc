/*
 * Sends each cipher and compression step to an installed callback, or to the built-in function
 * when there is none. Encrypt and Decrypt loop over a buffer with the one-block steps and reset
 * the chain before and after, so no call depends on an earlier one. TryCompress and TryDecompress
 * report failure by their result alone.
 */
#include "engine/codec/codec_hooks.h"

#include "engine/codec/block_cipher.h"
#include "engine/codec/compression.h"

namespace qdb {

void TCodecHooks::SetCryptoInitCallback(TCryptoInitCallback fn, void* clientData) {
  FCryptoInit = fn;
  // A null fn brings back the built-in step, and the client pointer is dropped with it; the other
  // setters do the same.
  FCryptoInitData = fn ? clientData : nullptr;
}
void TCodecHooks::SetEncryptBlockCallback(TCryptoBlockCallback fn, void* clientData) {
  FEncryptBlock = fn;
  FEncryptBlockData = fn ? clientData : nullptr;
}
void TCodecHooks::SetDecryptBlockCallback(TCryptoBlockCallback fn, void* clientData) {
  FDecryptBlock = fn;
  FDecryptBlockData = fn ? clientData : nullptr;
}
void TCodecHooks::SetCryptoResetCallback(TCryptoResetCallback fn, void* clientData) {
  FCryptoReset = fn;
  FCryptoResetData = fn ? clientData : nullptr;
}
void TCodecHooks::SetCompressCallback(TCompressCallback fn, void* clientData) {
  FCompress = fn;
  FCompressData = fn ? clientData : nullptr;
}
void TCodecHooks::SetDecompressCallback(TDecompressCallback fn, void* clientData) {
  FDecompress = fn;
  FDecompressData = fn ? clientData : nullptr;
}

// The chosen init decides the layout of state. The built-in block and reset steps expect the
// Blowfish layout, so an init callback with another layout needs the other three cipher callbacks
// too.
void TCodecHooks::CryptoInit(const uint8_t* key, int32_t keyLength, std::vector<uint8_t>& state) const {
  if (FCryptoInit)
    FCryptoInit(FCryptoInitData, key, keyLength, state);
  else
    BlowfishCryptoInit(key, keyLength, state);
}

void TCodecHooks::EncryptBlock(uint8_t* state, uint8_t* block8) const {
  if (FEncryptBlock)
    FEncryptBlock(FEncryptBlockData, state, block8);
  else
    BlowfishEncryptBlock(state, block8);
}

void TCodecHooks::DecryptBlock(uint8_t* state, uint8_t* block8) const {
  if (FDecryptBlock)
    FDecryptBlock(FDecryptBlockData, state, block8);
  else
    BlowfishDecryptBlock(state, block8);
}

void TCodecHooks::CryptoReset(uint8_t* state) const {
  if (FCryptoReset)
    FCryptoReset(FCryptoResetData, state);
  else
    BlowfishCryptoReset(state);
}

namespace {
// Resets the chain when the call ends, also on failure.
struct TChainReset {
  const TCodecHooks& Hooks;
  uint8_t* State;
  ~TChainReset() {
    // This may run while another exception unwinds the stack, and a second one escaping would end
    // the program.
    try {
      Hooks.CryptoReset(State);
    } catch (...) {
    }
  }
};
}  // namespace

void TCodecHooks::Encrypt(uint8_t* state, uint8_t* buffer, int64_t length) const {
  CryptoReset(state);
  TChainReset reset{*this, state};
  // Only whole blocks are processed: a length of 20 gives 2 blocks, and the last 4 bytes stay
  // unchanged.
  const int64_t blocks = length / 8;
  for (int64_t i = 0; i < blocks; ++i) EncryptBlock(state, buffer + i * 8);
}

// Must start where Encrypt started. With the built-in chaining each block is combined with the
// encrypted block before it, so starting at a later block would garble that first block.
void TCodecHooks::Decrypt(uint8_t* state, uint8_t* buffer, int64_t length) const {
  CryptoReset(state);
  TChainReset reset{*this, state};
  const int64_t blocks = length / 8;
  for (int64_t i = 0; i < blocks; ++i) DecryptBlock(state, buffer + i * 8);
}

bool TCodecHooks::TryCompress(const uint8_t* input, int32_t inputLength, int32_t level,
                              std::vector<uint8_t>& output) const {
  bool ok = false;
  try {
    ok = FCompress ? FCompress(FCompressData, input, inputLength, level, output)
                   : ZlibCompress(input, inputLength, level, output);
  } catch (...) {
    // Exceptions, including those from a callback, become a plain false.
    ok = false;
  }
  // Swapping with an empty vector also frees the memory, which clear() would keep, and discards
  // partial output.
  if (!ok) std::vector<uint8_t>().swap(output);
  return ok;
}

bool TCodecHooks::TryDecompress(const uint8_t* input, int32_t inputLength, std::vector<uint8_t>& output) const {
  bool ok = false;
  try {
    ok = FDecompress ? FDecompress(FDecompressData, input, inputLength, output)
                     : ZlibDecompress(input, inputLength, output);
  } catch (...) {
    ok = false;
  }
  // On failure the caller gets an empty vector, even if output held data before the call.
  if (!ok) std::vector<uint8_t>().swap(output);
  return ok;
}

}  // namespace qdb
