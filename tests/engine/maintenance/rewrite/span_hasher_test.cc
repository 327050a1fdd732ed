// The record hashes the span hasher's threads compute for the spans of a slot
// reader: the same as the record pass's own, handed over only for records of
// the span held, never for a span taken back, and each record's hashed once.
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

// Every record of the held span is handed over at once or after a wait,
// whatever the number of threads and whichever records the pass asks for
// (all, every third, only the last few of a part, none): the pass never
// hashes a record a thread hashed, so with every record of a span taken the
// count of hashed records grows by exactly the span's count, and by no more
// than it when only some are taken.
TEST(SpanHasher, EveryRecordOfTheSpanIsHashedOnceByThePoolOrThePass) {
  const TFieldDefinitions fields = {datatest::Field("Code", kFieldTypeVarChar, 40)};
  constexpr size_t kLength = 136;
  TRecordHasher expected(fields, false, kLength);
  std::mt19937 random(11);
  std::vector<uint8_t> span(kLength * 8000);
  for (uint8_t& b : span) b = static_cast<uint8_t>(random());
  const auto record = [&](int32_t i) { return span.data() + static_cast<size_t>(i) * kLength; };
  struct TCase {
    const char* Name;
    int Step;  // records asked for: every Step-th (0: none)
  };
  const TCase cases[] = {{"every record", 1}, {"every third", 3}, {"one of a part", TSpanHasher::kPartRecords},
                         {"none", 0}};
  for (int threads : {1, 2, 4}) {
    TSpanHasher hasher(fields, false, kLength, threads);
    ASSERT_TRUE(hasher.Running()) << threads;
    EXPECT_EQ(hasher.Threads(), threads);
    for (const TCase& c : cases) {
      for (const int32_t count : {1, 63, 64, 65, 1000, 7710, 8000}) {
        const uint64_t before = hasher.HashedRecords();
        hasher.Start(span.data(), count);
        TMD5Digest digest{};
        for (int32_t i = 0; c.Step != 0 && i < count; i += c.Step) {
          ASSERT_TRUE(hasher.Take(record(i), digest)) << threads << " " << c.Name << " " << count << " " << i;
          ASSERT_EQ(digest, expected.Compute(record(i))) << threads << " " << c.Name << " " << count << " " << i;
        }
        if (c.Step == 1) {
          EXPECT_EQ(hasher.HashedRecords() - before, static_cast<uint64_t>(count)) << threads << " " << count;
        }
        hasher.Stop();
        // Once taken back, the threads are idle: nothing more is hashed.
        const uint64_t after = hasher.HashedRecords();
        EXPECT_LE(after - before, static_cast<uint64_t>(count)) << threads << " " << c.Name << " " << count;
        EXPECT_FALSE(hasher.Take(record(0), digest));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(hasher.HashedRecords(), after);
      }
    }
  }
}

// Without threads the pass hashes every record itself.
TEST(SpanHasher, NoThreadsDeclinesEveryRecord) {
  const TFieldDefinitions fields = {datatest::Field("Code", kFieldTypeVarChar, 40)};
  std::vector<uint8_t> span(64 * 10);
  TSpanHasher hasher(fields, false, 64, 0);
  EXPECT_FALSE(hasher.Running());
  hasher.Start(span.data(), 10);
  TMD5Digest digest{};
  EXPECT_FALSE(hasher.Take(span.data(), digest));
  hasher.Stop();
  EXPECT_EQ(hasher.HashedRecords(), 0u);
}

}  // namespace
}  // namespace qdb
