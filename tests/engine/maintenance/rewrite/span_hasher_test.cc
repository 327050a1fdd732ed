// The record hashes a second thread computes for the spans of a slot reader:
// the same as the record pass's own, handed over only for records of the
// span held, and never for a span taken back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/maintenance/rewrite/span_hasher.h"
#include "engine/record/record_hash.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

TEST(SpanHasher, HandsOverTheRecordHashesOfTheHeldSpanOnly) {
  // A layout with a blob field: the hash covers the other fields only.
  TFieldDefinitions fields = {datatest::Field("Code", kFieldTypeVarChar, 10),
                              datatest::Field("Notes", kFieldTypeBlob, 0, kSubTypeMemo),
                              datatest::Field("Qty", kFieldTypeInteger)};
  const uint16_t offsets[] = {25, 36, 41}, sizes[] = {10, 4, 4};
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].Offset = offsets[i];
    fields[i].DataSize = sizes[i];
  }
  constexpr size_t kLength = 64;
  TSpanHasher hasher(fields, true, kLength);
  if (!hasher.Running()) GTEST_SKIP() << "no second processor";
  TRecordHasher expected(fields, true, kLength);
  std::mt19937 random(5);
  std::vector<uint8_t> span(kLength * 3000);
  for (int round = 0; round < 20; ++round) {
    for (uint8_t& b : span) b = static_cast<uint8_t>(random());
    const int32_t count = 1000 + 100 * round;
    hasher.Start(span.data(), count);
    // Whatever is handed over while the thread works is the record's own;
    // once it has hashed the last record, every record's hash is there.
    const auto record = [&](int32_t i) { return span.data() + static_cast<size_t>(i) * kLength; };
    TMD5Digest digest{};
    for (int32_t i = 0; i < count; ++i) {
      if (hasher.Take(record(i), digest)) {
        ASSERT_EQ(digest, expected.Compute(record(i))) << round << " " << i;
      }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hasher.Take(record(count - 1), digest) && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_TRUE(hasher.Take(record(i), digest)) << round << " " << i;
      ASSERT_EQ(digest, expected.Compute(record(i))) << round << " " << i;
    }
    EXPECT_FALSE(hasher.Take(span.data() + 1, digest));                            // not a record's start
    EXPECT_FALSE(hasher.Take(span.data() + static_cast<size_t>(count) * kLength, digest));  // past the span
    EXPECT_FALSE(hasher.Take(span.data() - kLength, digest));                      // before it
    hasher.Stop();
    EXPECT_FALSE(hasher.Take(span.data(), digest));
  }
  // A span handed over and taken back at once, before the thread took it up.
  for (int i = 0; i < 200; ++i) {
    hasher.Start(span.data(), 3000);
    hasher.Stop();
  }
}

}  // namespace
}  // namespace qdb
