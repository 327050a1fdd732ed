#include "engine/cache/memory_arena.h"

#include <algorithm>
#include <bit>
#include <new>

#include "engine/env/os_env.h"

namespace qdb {


uint8_t* AllocateChunk(size_t bytes) {
  if (bytes >= os::kLargeMemoryUnit / 2) return static_cast<uint8_t*>(os::AllocateLargeMemory(bytes));
  return new uint8_t[bytes];
}

void FreeChunk(uint8_t* memory, size_t bytes) noexcept {
  if (bytes >= os::kLargeMemoryUnit / 2)
    os::FreeLargeMemory(memory, bytes);
  else
    delete[] memory;
}

TMemoryArena::~TMemoryArena() { FreeUnits(); }

void TMemoryArena::FreeUnits() noexcept {
  for (const TUnit& unit : FUnits) FreeChunk(unit.Memory, unit.Bytes);
  FUnits.clear();
}

size_t TMemoryArena::ClassOf(size_t bytes, size_t& classBytes) noexcept {
  if (bytes <= kSmallestClass) {
    classBytes = kSmallestClass;
    return 0;
  }
  // n = bytes - 1 has its highest bit at e (>= 6); the two bits below it
  // pick one of four classes of that doubling.
  const size_t n = bytes - 1;
  const int e = std::bit_width(n) - 1;
  const size_t top = n >> (e - 2);  // 4 .. 7
  classBytes = (top + 1) << (e - 2);
  return 1 + static_cast<size_t>(e - 6) * 4 + (top - 4);
}

size_t TMemoryArena::ClassBytes(size_t c) noexcept {
  if (c == 0) return kSmallestClass;
  const size_t e = 6 + (c - 1) / 4;
  const size_t top = 4 + (c - 1) % 4;
  return (top + 1) << (e - 2);
}

void* TMemoryArena::Allocate(size_t bytes) {
  if (kHeapOnly() || bytes > kLargestClass) {
    void* memory = ::operator new(bytes);
    ++FInUse;
    return memory;
  }
  size_t classBytes = 0;
  const size_t c = ClassOf(bytes, classBytes);
  if (TFreeBlock* block = FFree[c]) {
    FFree[c] = block->Next;
    ++FInUse;
    return block;
  }
  if (FLeft < classBytes) {
    // The rest of the unit goes to the free lists of the classes it fills.
    while (FLeft >= kSmallestClass) {
      size_t k = kClasses - 1;
      if (FLeft < kLargestClass) {
        size_t fit = 0;
        k = ClassOf(FLeft, fit);
        if (fit > FLeft) --k;  // the largest class that fits
      }
      const size_t piece = ClassBytes(k);
      auto* block = reinterpret_cast<TFreeBlock*>(FNext);
      block->Next = FFree[k];
      FFree[k] = block;
      FNext += piece;
      FLeft -= piece;
    }
    // Units double from 64 KB to one large-memory unit (one that would
    // take a large unit anyway is a whole one): a small cache stays small.
    size_t bytes = FUnits.empty() ? kFirstUnit : FUnits.back().Bytes * 2;
    if (bytes >= os::kLargeMemoryUnit / 2) bytes = os::kLargeMemoryUnit;
    FUnits.reserve(FUnits.size() + 1);
    FNext = AllocateChunk(bytes);
    FUnits.push_back({FNext, bytes});
    FLeft = bytes;
  }
  void* memory = FNext;
  FNext += classBytes;
  FLeft -= classBytes;
  ++FInUse;
  return memory;
}

void TMemoryArena::Release(void* memory, size_t bytes) noexcept {
  if (memory == nullptr) return;
  --FInUse;
  if (kHeapOnly() || bytes > kLargestClass) {
    ::operator delete(memory);
    return;
  }
  size_t classBytes = 0;
  const size_t c = ClassOf(bytes, classBytes);
  auto* block = static_cast<TFreeBlock*>(memory);
  block->Next = FFree[c];
  FFree[c] = block;
}

void TMemoryArena::Trim() noexcept {
  if (FInUse != 0) return;
  FreeUnits();
  for (TFreeBlock*& head : FFree) head = nullptr;
  FNext = nullptr;
  FLeft = 0;
}

}  // namespace qdb
