// TMemoryArena: memory for what cached blocks hold beside their images (the
// buffer objects, the unpacked entries of index pages), owned by one
// buffered file. Blocks are rounded up to a size class (four classes per
// doubling, from 64 bytes to 64 KB, so at most a quarter is lost to
// rounding) and cut from units that double from 64 KB to one large-memory
// unit (os::AllocateLargeMemory, 2 MB); a released block goes to the free
// list of its class and serves the next request of that class. A growing
// cache thus costs one allocation and a few page faults per 2 MB instead of
// a heap allocation per block and a page fault per 4 KB, and a small cache
// stays small. Larger requests go to the heap. The units are handed back
// when nothing of them is in use (Trim) and when the arena goes. Not
// thread-safe, as the file's cache is not.
//
// TArenaAllocator puts a standard container on an arena (a null arena means
// the heap). Nothing of it reaches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qdb {

// Memory of `bytes` bytes for a slab or a unit of a cache, not zeroed: half
// a large-memory unit or more takes whole units (os::AllocateLargeMemory),
// less comes from the heap. FreeChunk takes the same size and tells the two
// apart by it.
uint8_t* AllocateChunk(size_t bytes);
void FreeChunk(uint8_t* memory, size_t bytes) noexcept;

class TMemoryArena {
 public:
  TMemoryArena() = default;
  ~TMemoryArena();
  TMemoryArena(const TMemoryArena&) = delete;
  TMemoryArena& operator=(const TMemoryArena&) = delete;

  // At least `bytes` bytes, aligned to 16; throws std::bad_alloc.
  void* Allocate(size_t bytes);
  // `bytes` is the size that was asked for.
  void Release(void* memory, size_t bytes) noexcept;
  // Hand the units back when no block is in use.
  void Trim() noexcept;

  size_t InUse() const noexcept { return FInUse; }

  // Under AddressSanitizer every block comes from the heap, so that a write
  // past the end of one is caught instead of landing in its neighbour.
  static constexpr bool kHeapOnly() noexcept {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
  }

  static constexpr size_t kSmallestClass = 64;
  static constexpr size_t kLargestClass = 64 * 1024;

  // The class of a request of `bytes` (<= kLargestClass) and its size.
  static size_t ClassOf(size_t bytes, size_t& classBytes) noexcept;
  static size_t ClassBytes(size_t c) noexcept;

 private:
  struct TFreeBlock {
    TFreeBlock* Next;
  };
  static constexpr size_t kClasses = 1 + 4 * 10;  // 64; then 80 .. 64 KB

  struct TUnit {
    uint8_t* Memory;
    size_t Bytes;
  };
  static constexpr size_t kFirstUnit = 64 * 1024;
  void FreeUnits() noexcept;

  std::vector<TUnit> FUnits;
  TFreeBlock* FFree[kClasses] = {};
  uint8_t* FNext = nullptr;  // uncut rest of the newest unit
  size_t FLeft = 0;
  size_t FInUse = 0;  // blocks handed out (of the units and of the heap)
};

template <class T>
class TArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  TArenaAllocator() noexcept = default;
  explicit TArenaAllocator(TMemoryArena* arena) noexcept : FArena(arena) {}
  template <class U>
  TArenaAllocator(const TArenaAllocator<U>& other) noexcept : FArena(other.Arena()) {}

  T* allocate(size_t n) {
    if (FArena == nullptr) return std::allocator<T>().allocate(n);
    return static_cast<T*>(FArena->Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (FArena == nullptr)
      std::allocator<T>().deallocate(p, n);
    else
      FArena->Release(p, n * sizeof(T));
  }

  TMemoryArena* Arena() const noexcept { return FArena; }

  template <class U>
  bool operator==(const TArenaAllocator<U>& other) const noexcept {
    return FArena == other.Arena();
  }

 private:
  TMemoryArena* FArena = nullptr;
};

// Puts a large standard container (a sort buffer) on AllocateChunk: from a
// megabyte up its memory is whole large-memory units, which the system may
// back with large pages, so filling it costs a page fault per 2 MB rather
// than per 4 KB. Under AddressSanitizer it stays on the heap.
template <class T>
class TChunkAllocator {
 public:
  using value_type = T;

  TChunkAllocator() noexcept = default;
  template <class U>
  TChunkAllocator(const TChunkAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (TMemoryArena::kHeapOnly()) return std::allocator<T>().allocate(n);
    return reinterpret_cast<T*>(AllocateChunk(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (TMemoryArena::kHeapOnly())
      std::allocator<T>().deallocate(p, n);
    else
      FreeChunk(reinterpret_cast<uint8_t*>(p), n * sizeof(T));
  }

  template <class U>
  bool operator==(const TChunkAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace qdb
