#include "engine/cache/image_pool.h"

#include <algorithm>

namespace qdb {

size_t TImagePool::NextSlabCount() const noexcept {
  constexpr size_t kMaxSlabBytes = 256 * 1024;
  const size_t most = std::max<size_t>(1, kMaxSlabBytes / FStride);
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
    FSlabs.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[count * FStride]));
    FNext = FSlabs.back().get();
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
  FSlabs.clear();
  FNext = nullptr;
  FLeft = FCut = 0;
}

}  // namespace qdb
