// Default compression hooks of TDataEngine, on zlib
// (zlib stream format with header and Adler-32 checksum).
//
//  * ZlibCompress: deflate at `level` 0..9 into an output buffer whose first
//    size is (n + n / 10 + 267) rounded down to a multiple of 256, grown by 256
//    bytes until the stream ends.
//  * ZlibDecompress: inflate into a buffer that starts at 65,536 bytes and grows
//    by 65,536 until the stream ends.
// Both return false on any failure (with `output` cleared); the engine turns
// that into 15001 / 15002.
#pragma once

#include <cstdint>
#include <vector>

namespace qdb {

bool ZlibCompress(const uint8_t* input, int32_t inputLength, int32_t level, std::vector<uint8_t>& output);
bool ZlibDecompress(const uint8_t* input, int32_t inputLength, std::vector<uint8_t>& output);

// The first output size of ZlibCompress for `inputLength` bytes.
int64_t ZlibInitialCompressSize(int64_t inputLength);

}  // namespace qdb
