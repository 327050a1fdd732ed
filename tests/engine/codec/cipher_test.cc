// Built-in cipher, password digests and the crypto hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/md5_digest.h"
#include "engine/codec/block_cipher.h"
#include "engine/codec/data_password.h"
#include "engine/core/data_engine.h"

namespace qdb {
namespace {

// Two digits make one byte, so "0123" gives the bytes 0x01 and 0x23. A last odd digit is dropped
// without notice, and std::stoi throws when a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high half of each byte first and in upper case. The comparisons are plain string
// comparisons, so expected values must be upper case too.
std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Both directions are checked on one buffer: the block functions work in place, so the decryption
// starts from the ciphertext just compared and must bring the plaintext back.
TEST(CipherBlowfish, PublishedTestVectors) {
  const Vector vectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  for (const Vector& v : vectors) {
    const auto key = FromHex(v.key);
    std::vector<uint8_t> state;
    BlowfishCryptoInit(key.data(), static_cast<int32_t>(key.size()), state);
    // Blowfish needs 18 subkeys and 4 x 256 S-box words of 4 bytes each, 4168 bytes together. The
    // 16 bytes of IV and chain in front bring the state to 4184.
    ASSERT_EQ(state.size(), 4184u);
    auto block = FromHex(v.plain);
    BlowfishEcbEncrypt(state.data(), block.data());
    EXPECT_EQ(ToHex(block.data(), 8), v.cipher) << "key " << v.key;
    BlowfishEcbDecrypt(state.data(), block.data());
    EXPECT_EQ(ToHex(block.data(), 8), v.plain);
  }
}

// Pins the byte layout of the state: the IV in bytes 0 to 7, the chain in bytes 8 to 15, the key
// schedule after them. Other tests read the chain at offset 8 and depend on it.
TEST(CipherBlowfish, StateLayoutIvChainAndScheduleAndBigEndianHalves) {
  const auto key = FromHex("0123456789ABCDEF");
  std::vector<uint8_t> state;
  BlowfishCryptoInit(key.data(), 8, state);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(state[i], 0) << i;  // IV and chain start at zero
  // The first CBC block with a zero chain is plain Blowfish; the chain then
  // holds the ciphertext.
  auto block = FromHex("1111111111111111");
  // CBC XORs the plaintext with the chain before encrypting. With a zero chain that changes
  // nothing, so the result must equal the ECB vector above for the same key and plaintext.
  BlowfishEncryptBlock(state.data(), block.data());
  EXPECT_EQ(ToHex(block.data(), 8), "61F9C3802281B096");
  EXPECT_EQ(ToHex(state.data() + 8, 8), "61F9C3802281B096");
  // Reset touches the chain and keeps the key schedule, so a state can serve many buffers without
  // another key setup.
  BlowfishCryptoReset(state.data());
  EXPECT_EQ(ToHex(state.data() + 8, 8), "0000000000000000");
}

TEST(CipherBlowfish, SixteenByteDigestKeysAreAccepted) {
  TDataEngine engine;
  // A 16-byte key as the engine uses (an MD5 digest); any value is a key.
  const TMD5Digest digest = MD5Digest(std::string("secret7"));
  std::vector<uint8_t> state;
  engine.Codec().CryptoInit(digest.data(), 16, state);
  EXPECT_EQ(state.size(), 4184u);
  std::vector<uint8_t> zeroKey(16, 0), zeroState;
  engine.Codec().CryptoInit(zeroKey.data(), 16, zeroState);
  EXPECT_EQ(zeroState.size(), 4184u);
  // Both states have the same size, so a difference here shows that the key bytes reach the state.
  EXPECT_NE(state, zeroState);
}

TEST(CipherMd5, KnownDigests) {
  const TMD5Digest empty = MD5Digest(std::string());
  EXPECT_EQ(ToHex(empty.data(), 16), "D41D8CD98F00B204E9800998ECF8427E");
  const TMD5Digest abc = MD5Digest(std::string("abc"));
  EXPECT_EQ(ToHex(abc.data(), 16), "900150983CD24FB0D6963F7D28E17F72");
  // Input fed in pieces must give the digest of the whole: "a" followed by "bc" equals "abc".
  TMD5Builder b;
  b.Update("a", 1);
  b.Update("bc", 2);
  EXPECT_EQ(b.Finish(), abc);
}

// Only whole 8-byte blocks are encrypted. Of 13 bytes the first 8 form one block and 13 % 8 = 5
// stay as they were; the length never grows, so a record keeps its size.
TEST(CipherEngine, ThirteenByteBufferLeavesTheLastFiveBytesClear) {
  TDataEngine engine;
  TDataPassword password(engine.Codec());
  password.Initialize("Quantiva");
  uint8_t record[13];
  for (int i = 0; i < 13; ++i) record[i] = static_cast<uint8_t>(i + 1);
  uint8_t copy[13];
  std::memcpy(copy, record, 13);
  password.Encrypt(copy, 13);
  EXPECT_NE(std::memcmp(copy, record, 8), 0);
  EXPECT_EQ(std::memcmp(copy + 8, record + 8, 5), 0);
  password.Decrypt(copy, 13);
  EXPECT_EQ(std::memcmp(copy, record, 13), 0);
}

// Two rules at once: the same record gives the same ciphertext in separate calls, yet repeated
// blocks inside one record do not repeat in the output. The first needs a chain reset per call,
// the second needs chaining within it.
TEST(CipherEngine, EqualRecordsEncryptEquallyAndBlocksChain) {
  TDataEngine engine;
  TDataPassword password(engine.Codec());
  password.Initialize("Quantiva");
  std::vector<uint8_t> a(64, 0x5A), b(64, 0x5A);
  password.Encrypt(a.data(), 64);
  password.Encrypt(b.data(), 64);
  EXPECT_EQ(a, b);  // each call restarts the chain
  // Within a call the blocks chain: equal plaintext blocks differ.
  EXPECT_NE(std::memcmp(a.data(), a.data() + 8, 8), 0);
  // The chaining value is back at the IV after the call.
  EXPECT_EQ(ToHex(password.Data() + 8, 8), "0000000000000000");
}

// Follows a password from text to stored form: its MD5 digest is the cipher key, and the stored
// digest is that same MD5 value encrypted. Comparing with the stored form therefore works without
// keeping the key itself in it.
TEST(CipherPassword, DigestAndComparisons) {
  TDataEngine engine;
  TDataPassword password(engine.Codec());
  password.Initialize("abc");
  EXPECT_EQ(password.Digest(), MD5Digest(std::string("abc")));
  EXPECT_EQ(password.DataSize(), 4184);
  const TMD5Digest stored = password.MakeDigest();
  EXPECT_NE(stored, password.Digest());
  EXPECT_TRUE(password.CompareDigest(stored));

  // The stored digest is the MD5 digest encrypted under the key made from it.
  std::vector<uint8_t> state;
  engine.Codec().CryptoInit(password.Digest().data(), 16, state);
  // Encrypted in place under a separately built state. The 16 bytes are exactly two blocks, so no
  // part of the digest is left in the clear.
  TMD5Digest manual = password.Digest();
  engine.Codec().Encrypt(state.data(), manual.data(), 16);
  EXPECT_EQ(manual, stored);

  // Letter case counts: "ABC" has another MD5 digest than "abc", so both the digest and the text
  // comparison must refuse it.
  TDataPassword other(engine.Codec());
  other.Initialize("ABC");
  EXPECT_FALSE(other.CompareDigest(stored));
  EXPECT_TRUE(password.ComparePassword("abc"));
  EXPECT_FALSE(password.ComparePassword("ABC"));

  // The copy is never initialized itself; Copy alone must bring over all that CompareDigest and
  // Password need.
  TDataPassword copy(engine.Codec());
  copy.Copy(password);
  EXPECT_TRUE(copy.CompareDigest(stored));
  EXPECT_EQ(copy.Password(), "abc");
}

// A toy cipher for the hook test: XOR with the key's first byte, chain-free.
struct HookLog {
  int inits = 0, encrypts = 0, decrypts = 0, resets = 0;
};
// Leaves a state of one byte, the key's first. A hook thus decides the state size, and DataSize
// reports 1 in place of the built-in 4184.
void ToyInit(void* data, const uint8_t* key, int32_t, std::vector<uint8_t>& state) {
  ++static_cast<HookLog*>(data)->inits;
  state.assign(1, key[0]);
}
void ToyEncrypt(void* data, uint8_t* state, uint8_t* block) {
  ++static_cast<HookLog*>(data)->encrypts;
  for (int i = 0; i < 8; ++i) block[i] ^= state[0];
}
// XOR with the same byte undoes itself, so this is the same step as ToyEncrypt and differs only in
// the counter.
void ToyDecrypt(void* data, uint8_t* state, uint8_t* block) {
  ++static_cast<HookLog*>(data)->decrypts;
  for (int i = 0; i < 8; ++i) block[i] ^= state[0];
}
// Must not write to the state: ToyInit made it one byte long, so there is no chain at offset 8.
void ToyReset(void* data, uint8_t*) { ++static_cast<HookLog*>(data)->resets; }

TEST(CipherHooks, HooksReplaceTheBuiltInStepsAndNullRestores) {
  TDataEngine engine;
  HookLog log;
  engine.Codec().SetCryptoInitCallback(ToyInit, &log);
  engine.Codec().SetEncryptBlockCallback(ToyEncrypt, &log);
  engine.Codec().SetDecryptBlockCallback(ToyDecrypt, &log);
  engine.Codec().SetCryptoResetCallback(ToyReset, &log);
  TDataPassword password(engine.Codec());
  password.Initialize("pw");
  EXPECT_EQ(log.inits, 1);
  EXPECT_EQ(password.DataSize(), 1);
  uint8_t buffer[20] = {};
  password.Encrypt(buffer, 20);
  // 20 bytes hold two whole blocks, and the last 4 never reach the hook.
  EXPECT_EQ(log.encrypts, 2);
  EXPECT_EQ(log.resets, 2);  // before and after
  // The buffer was zero, and 0 XOR key[0] is key[0]. So this also shows that the init hook
  // received the MD5 digest as its key.
  EXPECT_EQ(buffer[0], password.Digest()[0]);
  EXPECT_EQ(buffer[16], 0);  // remainder in the clear
  password.Decrypt(buffer, 20);
  EXPECT_EQ(log.decrypts, 2);
  EXPECT_EQ(buffer[0], 0);

  engine.Codec().SetCryptoInitCallback(nullptr, &log);
  engine.Codec().SetEncryptBlockCallback(nullptr, nullptr);
  engine.Codec().SetDecryptBlockCallback(nullptr, nullptr);
  engine.Codec().SetCryptoResetCallback(nullptr, nullptr);
  // The password still holds the one-byte state of the toy cipher, while the built-in steps expect
  // the full layout. Initializing again after a change of hooks rebuilds it.
  password.Initialize("pw");
  EXPECT_EQ(password.DataSize(), 4184);
  // The log pointer was passed along with the null init callback, so a count still at 1 shows that
  // the null function alone selects the built-in step.
  EXPECT_EQ(log.inits, 1);
}

// Writes at offset 8, so it needs a state in the built-in layout; the test replaces only the
// encrypt step for that reason.
void ThrowingEncrypt(void*, uint8_t* state, uint8_t*) {
  state[8] = 0x77;  // dirty the chain, then fail
  throw std::runtime_error("cipher failed");
}

TEST(CipherHooks, ChainIsResetAlsoWhenABlockFails) {
  TDataEngine engine;
  TDataPassword password(engine.Codec());
  password.Initialize("pw");
  engine.Codec().SetEncryptBlockCallback(ThrowingEncrypt, nullptr);
  uint8_t buffer[16] = {};
  EXPECT_THROW(password.Encrypt(buffer, 16), std::runtime_error);
  // Byte 8 is the first of the chain. Without a reset on the exception path it would still hold
  // 0x77.
  EXPECT_EQ(password.Data()[8], 0);
}

}  // namespace
}  // namespace qdb
