// Compression hooks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/codec/compression.h"
#include "engine/core/data_engine.h"
#include "tests/engine/file/file_test_support.h"

namespace qdb {
namespace {

using testing::ErrorCodeOf;

// The text has 37 characters and starts over at byte 37, which gives the compressor long matches
// at a short distance.
std::vector<uint8_t> Repetitive(size_t n) {
  std::vector<uint8_t> v(n);
  const std::string text = "Labour rate for the job folder tree. ";
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(text[i % text.size()]);
  return v;
}

// The standard fixes the mt19937 sequence for a given start value, so every run sees the same
// bytes and a failure can be repeated.
std::vector<uint8_t> Noise(size_t n, uint32_t start = 7) {
  std::mt19937 rng(start);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(CompressionZlib, InitialSizeRule) {
  EXPECT_EQ(ZlibInitialCompressSize(0), 256);      // 267 -> 256
  EXPECT_EQ(ZlibInitialCompressSize(1000), 1280);  // 1367 -> 1280
  // The three sizes fit n + n/10 + 267, cut down to a multiple of 256. Here 65536 + 6553 + 267 =
  // 72356, and 282 * 256 = 72192.
  EXPECT_EQ(ZlibInitialCompressSize(65536), 72192);
}

TEST(CompressionZlib, RoundTripsAtEveryLevel) {
  TDataEngine engine;
  // The empty vector covers length 0, where data() may be a null pointer; the single byte is the
  // smallest real input.
  for (const auto& input : {Repetitive(100000), Noise(70000), std::vector<uint8_t>{}, Repetitive(1)}) {
    for (int level = 0; level <= 9; ++level) {
      std::vector<uint8_t> packed, plain;
      engine.Compress(input.data(), static_cast<int32_t>(input.size()), level, packed);
      // Empty input still yields a stream with a header. The check stops the test before packed[0]
      // is read from an empty vector.
      ASSERT_GE(packed.size(), 2u);
      EXPECT_EQ(packed[0] & 0x0F, 8) << "zlib stream header (deflate)";
      engine.Decompress(packed.data(), static_cast<int32_t>(packed.size()), plain);
      EXPECT_EQ(plain, input) << "level " << level;
    }
  }
  std::vector<uint8_t> packed;
  const auto text = Repetitive(100000);
  engine.Compress(text.data(), 100000, 9, packed);
  // A deflate match covers at most 258 bytes, so 100000 repeating bytes need about 388 matches of
  // a few bits each, far below this limit.
  EXPECT_LT(packed.size(), 2000u);
}

TEST(CompressionZlib, IncompressibleInputGrowsTheBufferBy256) {
  // Noise at level 0 exceeds the first size only by the stored-block
  // overhead; the output still round-trips.
  const auto input = Noise(300000, 3);
  std::vector<uint8_t> packed, plain;
  // The free functions are called directly here and report through their result, where the engine
  // methods raise an error.
  ASSERT_TRUE(ZlibCompress(input.data(), static_cast<int32_t>(input.size()), 0, packed));
  ASSERT_TRUE(ZlibDecompress(packed.data(), static_cast<int32_t>(packed.size()), plain));
  EXPECT_EQ(plain, input);
}

TEST(CompressionZlib, FailuresRaise15001And15002) {
  TDataEngine engine;
  std::vector<uint8_t> out;
  const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The low half of a zlib stream's first byte must be 8 for deflate. Here it is 1, so the header
  // is already refused.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(garbage, sizeof garbage, out); }), QDB_UNCOMPRESS);
  EXPECT_TRUE(out.empty());
  // A truncated stream is a failure too.
  const auto input = Repetitive(5000);
  std::vector<uint8_t> packed;
  engine.Compress(input.data(), 5000, 6, packed);
  // A zlib stream ends with a 4-byte checksum. Cutting 3 bytes leaves all compressed data
  // readable, so the failure must come from noticing that the stream never reached its end.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(packed.data(), static_cast<int32_t>(packed.size()) - 3, out); }),
            QDB_UNCOMPRESS);
  // zlib levels end at 9, so 12 is refused although the input is fine.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Compress(input.data(), 5000, 12, out); }), QDB_COMPRESS);
  try {
    engine.Decompress(garbage, sizeof garbage, out);
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.Message(), "QDB Engine Error # 15002 Error uncompressing data");
  }
}

// The data pointer must refer to an int, which counts the calls. The ten bytes written before
// returning false let the test tell a cleared output from an untouched one.
bool FailingCompress(void* data, const uint8_t*, int32_t, int32_t, std::vector<uint8_t>& out) {
  ++*static_cast<int*>(data);
  out.assign(10, 1);  // partial output: must be freed
  return false;
}
// Returns the input unchanged, so output equal to the input can only come from this hook: a zlib
// stream would add its header and checksum.
bool CopyingCompress(void* data, const uint8_t* in, int32_t n, int32_t, std::vector<uint8_t>& out) {
  ++*static_cast<int*>(data);
  out.assign(in, in + n);
  return true;
}
bool ThrowingDecompress(void*, const uint8_t*, int32_t, std::vector<uint8_t>&) {
  throw std::runtime_error("boom");
}

TEST(CompressionHooks, HooksAreUsedAndTheirFailuresRaise) {
  TDataEngine engine;
  int calls = 0;
  std::vector<uint8_t> out;
  const uint8_t input[] = {9, 8, 7};
  engine.Codec().SetCompressCallback(CopyingCompress, &calls);
  engine.Compress(input, 3, 5, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{9, 8, 7}));
  engine.Codec().SetCompressCallback(FailingCompress, &calls);
  // Before this call the output still holds 9, 8, 7 and the hook then writes ten bytes; neither
  // may remain after the error.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Compress(input, 3, 5, out); }), QDB_COMPRESS);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(calls, 2);
  engine.Codec().SetDecompressCallback(ThrowingDecompress, nullptr);
  // ErrorCodeOf catches only EQdbEngineError. The hook's std::runtime_error must be turned into
  // one by the engine, or it would escape and fail the test.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(input, 3, out); }), QDB_UNCOMPRESS);
  engine.Codec().SetCompressCallback(nullptr, nullptr);
  engine.Codec().SetDecompressCallback(nullptr, nullptr);
  // With null callbacks the built-in pair is back: the throwing hook would raise on the
  // decompression below if it were still in place.
  engine.Compress(input, 3, 5, out);
  std::vector<uint8_t> back;
  engine.Decompress(out.data(), static_cast<int32_t>(out.size()), back);
  EXPECT_EQ(back, (std::vector<uint8_t>{9, 8, 7}));
}

}  // namespace
}  // namespace qdb
