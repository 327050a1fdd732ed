/*
 * Turns a password into a digest and a cipher state, then uses that state to encrypt buffers and
 * to make or check a stored digest. Initialize must run first: until then Encrypt and Decrypt
 * leave the buffer unchanged and CompareDigest is false. The hooks object is held by pointer, so
 * it must outlive the passwords built on it.
 */
#include "engine/codec/data_password.h"

#include <cstring>

namespace qdb {

TDataPassword::TDataPassword(const TCodecHooks& codec) : FCodec(&codec) {}

TDataPassword::TDataPassword(const TDataPassword& other) : FCodec(other.FCodec) { Copy(other); }

TDataPassword& TDataPassword::operator=(const TDataPassword& other) {
  if (this != &other) {
    FCodec = other.FCodec;
    Copy(other);
  }
  return *this;
}

// MD5 of the password's single-byte characters (no terminator) -> digest ->
// cipher state built once from the 16 digest bytes.
void TDataPassword::Initialize(const std::string& password) {
  FPassword = password;
  FDigest = MD5Digest(password);
  FCodec->CryptoInit(FDigest.data(), static_cast<int32_t>(FDigest.size()), FData);
  FInitialized = true;
}

bool TDataPassword::CompareDigest(const uint8_t* storedDigest) const {
  if (!FInitialized) return false;
  // Decrypt works in place, so a copy keeps the caller's stored digest intact.
  uint8_t copy[16];
  std::memcpy(copy, storedDigest, sizeof copy);
  Decrypt(copy, sizeof copy);
  return std::memcmp(copy, FDigest.data(), sizeof copy) == 0;
}

bool TDataPassword::ComparePassword(const std::string& text) const { return text == FPassword; }

// FCodec stays as it is: a direct caller needs both objects on the same hooks, because the copied
// state fits the hooks that built it.
void TDataPassword::Copy(const TDataPassword& other) {
  FPassword = other.FPassword;
  FDigest = other.FDigest;
  FData = other.FData;
  FInitialized = other.FInitialized;
}

void TDataPassword::MakeDigest(uint8_t* out16) const {
  std::memcpy(out16, FDigest.data(), 16);
  Encrypt(out16, 16);
}

TMD5Digest TDataPassword::MakeDigest() const {
  TMD5Digest d;
  MakeDigest(d.data());
  return d;
}

void TDataPassword::Encrypt(uint8_t* buffer, int64_t length) const {
  if (!FInitialized) return;
  FCodec->Encrypt(FData.data(), buffer, length);
}

void TDataPassword::Decrypt(uint8_t* buffer, int64_t length) const {
  if (!FInitialized) return;
  FCodec->Decrypt(FData.data(), buffer, length);
}

}  // namespace qdb
