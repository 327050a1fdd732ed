#include "engine/codec/block_cipher.h"

#include <nettle/blowfish.h>

#include <cstdint>
#include <cstring>

namespace qdb {
namespace {

constexpr size_t kIvOffset = 0;
constexpr size_t kChainOffset = 8;
constexpr size_t kScheduleOffset = 16;

static_assert(sizeof(blowfish_ctx) == 4 * 256 * 4 + 18 * 4, "unexpected nettle blowfish_ctx layout");
static_assert(kScheduleOffset + sizeof(blowfish_ctx) == kBlowfishStateSize, "state size");

// The schedule inside the state is used in place when it is suitably aligned
// (always so for a std::vector's storage: offset 16 of an operator-new block);
// otherwise it is copied out for the call.
template <typename Fn>
void WithSchedule(const uint8_t* state, Fn&& fn) {
  const uint8_t* p = state + kScheduleOffset;
  if (reinterpret_cast<uintptr_t>(p) % alignof(blowfish_ctx) == 0) {
    fn(reinterpret_cast<const blowfish_ctx*>(p));
  } else {
    blowfish_ctx ctx;
    std::memcpy(&ctx, p, sizeof ctx);
    fn(&ctx);
  }
}

}  // namespace

void BlowfishCryptoInit(const uint8_t* key, int32_t keyLength, std::vector<uint8_t>& state) {
  state.assign(kBlowfishStateSize, 0);
  blowfish_ctx ctx;
  // nettle requires 8..56 key bytes; the engine's keys are 16-byte digests.
  // Shorter keys are cycled up to 8 bytes (the key schedule cycles the key
  // bytes anyway, so this changes nothing), longer ones are cut at 56.
  uint8_t buffer[BLOWFISH_MAX_KEY_SIZE];
  size_t length = keyLength > 0 ? static_cast<size_t>(keyLength) : 0;
  const uint8_t* k = key;
  if (length == 0) {
    std::memset(buffer, 0, BLOWFISH_MIN_KEY_SIZE);
    k = buffer;
    length = BLOWFISH_MIN_KEY_SIZE;
  } else if (length < BLOWFISH_MIN_KEY_SIZE) {
    for (size_t i = 0; i < BLOWFISH_MIN_KEY_SIZE; ++i) buffer[i] = key[i % length];
    k = buffer;
    length = BLOWFISH_MIN_KEY_SIZE;
  } else if (length > BLOWFISH_MAX_KEY_SIZE) {
    length = BLOWFISH_MAX_KEY_SIZE;
  }
  // The return value only reports a weak key; the schedule is complete either
  // way, and a key is never refused.
  (void)blowfish_set_key(&ctx, length, k);
  std::memcpy(state.data() + kScheduleOffset, &ctx, sizeof ctx);
}

void BlowfishEcbEncrypt(const uint8_t* state, uint8_t* block8) {
  WithSchedule(state, [block8](const blowfish_ctx* ctx) { blowfish_encrypt(ctx, 8, block8, block8); });
}

void BlowfishEcbDecrypt(const uint8_t* state, uint8_t* block8) {
  WithSchedule(state, [block8](const blowfish_ctx* ctx) { blowfish_decrypt(ctx, 8, block8, block8); });
}

void BlowfishEncryptBlock(uint8_t* state, uint8_t* block8) {
  uint8_t* chain = state + kChainOffset;
  for (int i = 0; i < 8; ++i) block8[i] ^= chain[i];
  BlowfishEcbEncrypt(state, block8);
  std::memcpy(chain, block8, 8);
}

void BlowfishDecryptBlock(uint8_t* state, uint8_t* block8) {
  uint8_t* chain = state + kChainOffset;
  uint8_t kept[8];
  std::memcpy(kept, block8, 8);
  BlowfishEcbDecrypt(state, block8);
  for (int i = 0; i < 8; ++i) block8[i] ^= chain[i];
  std::memcpy(chain, kept, 8);
}

void BlowfishCryptoReset(uint8_t* state) { std::memcpy(state + kChainOffset, state + kIvOffset, 8); }

}  // namespace qdb
