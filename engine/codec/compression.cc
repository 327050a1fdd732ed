/*
 * Runs zlib's deflate and inflate over a whole input at once: each function clears the caller's
 * output, fills a local buffer that grows on demand, and swaps it in only once the stream has
 * ended. A failure therefore leaves the output empty, not partly filled. The two functions share
 * no state.
 */
#include "engine/codec/compression.h"

#include <zlib.h>

#include <cstring>

namespace qdb {

// Integer division rounds down: 1000 bytes give 1000 + 100 + 267 = 1367, hence 1280, and 0 bytes
// still give 256.
int64_t ZlibInitialCompressSize(int64_t n) { return ((n + n / 10 + 267) / 256) * 256; }

bool ZlibCompress(const uint8_t* input, int32_t inputLength, int32_t level, std::vector<uint8_t>& output) {
  output.clear();
  if (inputLength < 0 || level < 0 || level > 9) return false;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit(&zs, level) != Z_OK) return false;
  std::vector<uint8_t> out(static_cast<size_t>(ZlibInitialCompressSize(inputLength)));
  zs.next_in = const_cast<Bytef*>(input);
  zs.avail_in = static_cast<uInt>(inputLength);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    const int rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflateEnd(&zs);
      return false;
    }
    // Out of room: grow by 256 bytes.
    const size_t used = out.size() - zs.avail_out;
    out.resize(out.size() + 256);
    // The resize may have moved the buffer, so the write position is rebuilt from the count of
    // bytes already produced.
    zs.next_out = out.data() + used;
    zs.avail_out = static_cast<uInt>(out.size() - used);
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  output.swap(out);
  return true;
}

bool ZlibDecompress(const uint8_t* input, int32_t inputLength, std::vector<uint8_t>& output) {
  output.clear();
  if (inputLength < 0) return false;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return false;
  constexpr size_t kStep = 65536;
  std::vector<uint8_t> out(kStep);
  zs.next_in = const_cast<Bytef*>(input);
  zs.avail_in = static_cast<uInt>(inputLength);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    const int rc = inflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR with input left and no room: grow; with no input left the
    // stream is truncated.
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && zs.avail_out == 0) {
      const size_t used = out.size() - zs.avail_out;
      out.resize(out.size() + kStep);
      zs.next_out = out.data() + used;
      zs.avail_out = static_cast<uInt>(out.size() - used);
      continue;
    }
    // Reached for corrupt data, for a stream that needs a preset dictionary, and for input that
    // ran out with room left in the buffer.
    inflateEnd(&zs);
    return false;
  }
  out.resize(zs.total_out);
  inflateEnd(&zs);
  output.swap(out);
  return true;
}

}  // namespace qdb
