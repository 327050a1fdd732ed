#include "engine/cache/image_pool.h"

#include <algorithm>

#include "engine/cache/memory_arena.h"
#include "engine/env/os_env.h"

namespace qdb {

size_t TImagePool::NextSlabCount() const noexcept {
  const size_t most = std::max<size_t>(1, os::kLargeMemoryUnit / FStride);
  // Double with the images cut so far: 16, 32, 64 ... up to the cap.
  return std::min(most, std::max<size_t>(16, FCut));
}

uint8_t* TImagePool::Allocate(size_t size, bool& pooled) {
  if (size == 0) size = 1;
  if (FImageSize != size) {
    if (FInUse != 0) {  // images of the old size are still used: this one alone
      pooled = false;
      return new uint8_t[size];
    }
    Trim();
    FImageSize = size;
    FStride = (size + 15) / 16 * 16;
  }
  pooled = true;
  ++FInUse;
  if (!FFree.empty()) {
    uint8_t* image = FFree.back();
    FFree.pop_back();
    return image;
  }
  if (FLeft == 0) {
    const size_t count = NextSlabCount();
    FFree.reserve(FCut + count);  // Release never allocates
    FSlabs.reserve(FSlabs.size() + 1);
    TSlab slab;
    slab.Bytes = count * FStride;
    slab.Memory = AllocateChunk(slab.Bytes);  // half a unit or more takes a whole one
    FSlabs.push_back(slab);
    FNext = slab.Memory;
    FLeft = count;
  }
  uint8_t* image = FNext;
  FNext += FStride;
  --FLeft;
  ++FCut;
  return image;
}

void TImagePool::Release(uint8_t* image, bool pooled) noexcept {
  if (image == nullptr) return;
  if (!pooled) {
    delete[] image;
    return;
  }
  FFree.push_back(image);
  --FInUse;
}

void TImagePool::Trim() noexcept {
  if (FInUse != 0) return;
  FFree.clear();
  FFree.shrink_to_fit();
  FreeSlabs();
  FNext = nullptr;
  FLeft = FCut = 0;
}

void TImagePool::FreeSlabs() noexcept {
  for (const TSlab& slab : FSlabs) FreeChunk(slab.Memory, slab.Bytes);
  FSlabs.clear();
}

}  // namespace qdb
