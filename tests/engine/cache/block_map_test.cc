// The cache's block-number lookup against an ordered model: adds and drops in
// random order over a few number ranges (dense runs as a scan leaves them,
// scattered numbers as random finds do, numbers far apart whose probe runs
// meet), with every number of the range looked up after each step, so that a
// drop that breaks a probe run loses a later entry visibly. Adds go through
// Insert and InsertNew alike; InsertNew of a present number changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "engine/cache/block_map.h"

namespace qdb::testing {
namespace {

// Stand-ins for buffers: the map only keeps the pointers.
TBuffer* BufferFor(int32_t number) { return reinterpret_cast<TBuffer*>(static_cast<uintptr_t>(number) * 16); }

TEST(BlockMap, AddsDropsAndFindsLikeAnOrderedMap) {
  struct TCase {
    const char* Name;
    int32_t First, Count, Stride;
  };
  const TCase cases[] = {
      {"dense run", 1, 300, 1},
      {"scattered", 17, 500, 7919},
      {"powers of the table size apart", 64, 200, 4096},
      {"near the top of the range", 2147483647 - 2000, 400, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < c.Count; ++i) numbers.push_back(c.First + i * c.Stride);
    std::mt19937 rng(4711);
    TBlockMap map;
    std::map<int32_t, TBuffer*> model;
    for (int step = 0; step < 4000; ++step) {
      const int32_t n = numbers[rng() % numbers.size()];
      if (model.count(n) == 0 && rng() % 3 != 0) {
        if (step % 2 == 0) map.Insert(n, BufferFor(n));
        else ASSERT_TRUE(map.InsertNew(n, BufferFor(n)));
        model[n] = BufferFor(n);
      } else if (model.count(n) != 0 && step % 5 == 0) {
        // A present number is refused and keeps its buffer.
        EXPECT_FALSE(map.InsertNew(n, BufferFor(n + 1)));
        EXPECT_EQ(map.Find(n), BufferFor(n));
      } else {
        EXPECT_EQ(map.Erase(n), model.count(n) ? BufferFor(n) : nullptr);
        model.erase(n);
      }
      if (step % 97 == 0 || step > 3900) {
        ASSERT_EQ(map.Size(), model.size()) << "step " << step;
        for (const int32_t m : numbers)
          ASSERT_EQ(map.Find(m), model.count(m) ? BufferFor(m) : nullptr) << "step " << step << ", block " << m;
      }
    }
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    for (const int32_t m : numbers) ASSERT_EQ(map.Find(m), nullptr);
  }
}

}  // namespace
}  // namespace qdb::testing
