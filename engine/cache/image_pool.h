// TImagePool: the memory of the block images of one buffered file. Images of
// the file's image size are cut from slabs of many images and handed back to
// a free list when their buffer goes, so that a cache that grows by one
// block per appended record costs one allocation per slab instead of one
// per block, and a buffer dropped and made again reuses its memory. Images
// of another size (a file that learns its geometry after its first buffers)
// are allocated one by one. The slabs are released once no image of them is
// in use (the cache was freed). Nothing of it reaches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qdb {

class TImagePool {
 public:
  TImagePool() = default;
  ~TImagePool() { FreeSlabs(); }
  TImagePool(const TImagePool&) = delete;
  TImagePool& operator=(const TImagePool&) = delete;

  // Memory for an image of `size` bytes (not zeroed); `pooled` tells
  // Release where it came from.
  uint8_t* Allocate(size_t size, bool& pooled);
  void Release(uint8_t* image, bool pooled) noexcept;
  // Drop the slabs when no image of them is in use.
  void Trim() noexcept;

  size_t InUse() const noexcept { return FInUse; }

 private:
  // Images per slab: slabs grow from a few images to one large-memory unit
  // (2 MB), so that a small cache stays small and a large one needs few
  // allocations and few page faults.
  size_t NextSlabCount() const noexcept;

  struct TSlab {
    uint8_t* Memory = nullptr;
    size_t Bytes = 0;  // AllocateChunk's size
  };
  void FreeSlabs() noexcept;

  size_t FImageSize = 0;  // the size of pooled images (0: none cut yet)
  size_t FStride = 0;     // FImageSize rounded up to 16 bytes
  std::vector<TSlab> FSlabs;
  std::vector<uint8_t*> FFree;  // released pooled images
  uint8_t* FNext = nullptr;     // uncut rest of the newest slab
  size_t FLeft = 0;             // images left in it
  size_t FCut = 0;              // images cut from slabs so far
  size_t FInUse = 0;            // pooled images handed out
};

}  // namespace qdb
