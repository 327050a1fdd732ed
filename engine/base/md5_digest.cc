/*
 * Computes MD5 digests with nettle, in one call or piece by piece through a builder that holds the
 * nettle context in raw bytes.
 */
#include "engine/base/md5_digest.h"

#include <nettle/md5.h>

#include <new>

namespace qdb {

// The builder casts its 128-byte FContext to md5_ctx, so a larger nettle context has to stop the
// build instead of overrunning the array.
static_assert(sizeof(md5_ctx) <= 128, "TMD5Builder context too small");

TMD5Digest MD5Digest(const void* data, size_t length) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, length, static_cast<const uint8_t*>(data));
  TMD5Digest d;
  md5_digest(&ctx, d.size(), d.data());
  return d;
}

TMD5Digest MD5Digest(const std::string& text) { return MD5Digest(text.data(), text.size()); }

TMD5Builder::TMD5Builder() { md5_init(reinterpret_cast<md5_ctx*>(FContext)); }

void TMD5Builder::Update(const void* data, size_t length) {
  md5_update(reinterpret_cast<md5_ctx*>(FContext), length, static_cast<const uint8_t*>(data));
}

TMD5Digest TMD5Builder::Finish() {
  TMD5Digest d;
  md5_digest(reinterpret_cast<md5_ctx*>(FContext), d.size(), d.data());  // also re-initialises
  return d;
}

}  // namespace qdb
