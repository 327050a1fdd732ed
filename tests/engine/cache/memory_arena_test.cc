// The memory arena of a buffered file: every request gets a block of a class
// at least as large and at most a quarter larger, blocks in use never share a
// byte (also those cut from the rest of a unit), released blocks serve the
// next request of their class, and a vector on the arena behaves as one on
// the heap.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/cache/memory_arena.h"
#include "engine/env/os_env.h"

namespace qdb::testing {
namespace {

TEST(MemoryArena, ClassesCoverEverySizeWithAtMostAQuarterToSpare) {
  size_t previousClass = 0, previousBytes = TMemoryArena::kSmallestClass;
  for (size_t bytes = 1; bytes <= TMemoryArena::kLargestClass; ++bytes) {
    size_t classBytes = 0;
    const size_t c = TMemoryArena::ClassOf(bytes, classBytes);
    ASSERT_GE(classBytes, bytes) << bytes;
    ASSERT_EQ(classBytes % 16, 0u) << bytes;
    ASSERT_EQ(TMemoryArena::ClassBytes(c), classBytes) << bytes;
    if (bytes > TMemoryArena::kSmallestClass) {
      ASSERT_LE(classBytes, bytes + bytes / 4) << bytes;
    }
    if (c != previousClass) {  // the next class starts right after the last one ends
      ASSERT_EQ(c, previousClass + 1) << bytes;
      ASSERT_EQ(bytes, previousBytes + 1) << bytes;
    }
    previousClass = c;
    previousBytes = classBytes;
  }
  size_t last = 0;
  EXPECT_EQ(TMemoryArena::ClassOf(TMemoryArena::kLargestClass, last), 40u);
}

TEST(MemoryArena, BlocksInUseAreDisjointAndReleasedOnesServeTheirClassAgain) {
  TMemoryArena arena;
  std::mt19937 random(7);
  struct TBlock {
    uint8_t* Data;
    size_t Bytes;
    uint8_t Fill;
  };
  std::vector<TBlock> blocks;
  // About 12 MB of mixed sizes: several units, each unit's rest cut into
  // smaller classes, and a few requests above the largest class.
  for (int i = 0; i < 1500; ++i) {
    const size_t bytes = i % 100 == 99 ? 100000 : 1 + random() % 16000;
    auto* data = static_cast<uint8_t*>(arena.Allocate(bytes));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    const auto fill = static_cast<uint8_t>(i * 13 + 1);
    std::memset(data, fill, bytes);
    blocks.push_back({data, bytes, fill});
  }
  EXPECT_EQ(arena.InUse(), blocks.size());
  for (const TBlock& b : blocks)
    for (size_t k = 0; k < b.Bytes; ++k) ASSERT_EQ(b.Data[k], b.Fill);

  // A released block is the next one of its class (not under
  // AddressSanitizer, where the blocks come from the heap).
  if (!TMemoryArena::kHeapOnly()) {
    const TBlock freed = blocks[10];
    arena.Release(freed.Data, freed.Bytes);
    size_t classBytes = 0;
    TMemoryArena::ClassOf(freed.Bytes, classBytes);
    ASSERT_EQ(arena.Allocate(classBytes), freed.Data);
    std::memset(freed.Data, freed.Fill, freed.Bytes);
  }

  // Trim keeps everything while a block is in use, and drops it after.
  arena.Trim();
  for (const TBlock& b : blocks)
    for (size_t k = 0; k < b.Bytes; ++k) ASSERT_EQ(b.Data[k], b.Fill);
  for (const TBlock& b : blocks) arena.Release(b.Data, b.Bytes);
  EXPECT_EQ(arena.InUse(), 0u);
  arena.Trim();
  void* again = arena.Allocate(100);
  EXPECT_NE(again, nullptr);
  arena.Release(again, 100);
}

TEST(MemoryArena, VectorsOnTheArenaGrowShrinkAndCopyAsOnTheHeap) {
  TMemoryArena arena;
  using TArenaVector = std::vector<uint8_t, TArenaAllocator<uint8_t>>;
  TArenaVector a{TArenaAllocator<uint8_t>(&arena)}, b{TArenaAllocator<uint8_t>(&arena)};
  std::vector<uint8_t> model;
  for (int i = 0; i < 3000; ++i) {
    const auto at = static_cast<size_t>(i * 31) % (model.size() + 1);
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), 75, static_cast<uint8_t>(i));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), 75, static_cast<uint8_t>(i));
    if (i % 7 == 0) {
      a.erase(a.begin(), a.begin() + 75);
      model.erase(model.begin(), model.begin() + 75);
    }
  }
  ASSERT_TRUE(std::equal(a.begin(), a.end(), model.begin(), model.end()));
  b = a;
  EXPECT_TRUE(b == a);
  b.insert(b.end(), a.begin(), a.begin() + 150);  // a range of another vector on the arena
  EXPECT_EQ(b.size(), a.size() + 150);
  a.clear();
  a.shrink_to_fit();
  b = TArenaVector(TArenaAllocator<uint8_t>(&arena));
  EXPECT_EQ(arena.InUse(), 0u);
}

// A container on chunks keeps its contents when it grows from the heap into
// large-memory units and shrinks back (the sort buffers and the cache's
// lists cross that line as a table grows).
TEST(MemoryArena, VectorsOnChunksKeepTheirContentsAcrossTheLargeMemoryLine) {
  std::vector<uint32_t, TChunkAllocator<uint32_t>> v;
  for (uint32_t i = 0; i < 3 * os::kLargeMemoryUnit / sizeof(uint32_t); ++i) v.push_back(i * 2654435761u);
  for (uint32_t i = 0; i < v.size(); i += 997) ASSERT_EQ(v[i], i * 2654435761u);
  v.resize(1000);
  v.shrink_to_fit();
  for (uint32_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * 2654435761u);
  std::vector<uint32_t, TChunkAllocator<uint32_t>> copy = v;
  EXPECT_TRUE(copy == v);
}

}  // namespace
}  // namespace qdb::testing
