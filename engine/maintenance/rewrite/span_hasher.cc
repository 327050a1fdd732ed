#include "engine/maintenance/rewrite/span_hasher.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace qdb {
namespace {

// A hint to the processor that this thread spins on a flag.
inline void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

int TSpanHasher::DefaultThreads() noexcept {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors < 2) return 0;
  return static_cast<int>(std::min(4u, processors - 1));
}

TSpanHasher::TSpanHasher(const TFieldDefinitions& definitions, bool hasBlobFields, size_t recordLength, int threads)
    : FRecordLength(recordLength) {
  if (threads < 0) threads = DefaultThreads();
  if (recordLength == 0) threads = 0;
  FHashers.reserve(static_cast<size_t>(threads) + 1);
  for (int i = 0; i <= threads; ++i) FHashers.emplace_back(definitions, hasBlobFields, recordLength);
  FThreads.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    try {
      FThreads.emplace_back([this, i] { Work(static_cast<size_t>(i)); });
    } catch (const std::system_error&) {
      // Fewer threads (none: the pass hashes every record itself).
      break;
    }
  }
}

TSpanHasher::~TSpanHasher() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQuit = true;
  }
  FWake.notify_all();
  for (std::thread& t : FThreads) t.join();
}

// Algorithm: hand a span over.
//  1. A span still held is taken back (Stop: no thread reads it).
//  2. The digests and the part marks grow to the span while no thread runs.
//  3. The claim counter starts at part 0, then the span and its new
//     generation are published under the lock and every thread is woken;
//     a part is done for this span when its mark holds this generation.
void TSpanHasher::Start(const uint8_t* span, int32_t count) {
  Stop();
  if (!Running() || span == nullptr || count <= 0) return;
  const int32_t parts = (count + kPartRecords - 1) / kPartRecords;
  if (FDigests.size() < static_cast<size_t>(count)) FDigests.resize(static_cast<size_t>(count));
  if (FPartCapacity < static_cast<size_t>(parts)) {
    FPartCapacity = static_cast<size_t>(parts);
    FPartDone = std::make_unique<std::atomic<uint32_t>[]>(FPartCapacity);
    for (size_t p = 0; p < FPartCapacity; ++p) FPartDone[p].store(0, std::memory_order_relaxed);
  }
  FNextPart.store(0, std::memory_order_relaxed);
  uint32_t generation;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSpan = span;
    FCount = count;
    if (++FGeneration == 0) {
      // After 2^32 spans the marks of old spans could read as done.
      for (size_t p = 0; p < FPartCapacity; ++p) FPartDone[p].store(0, std::memory_order_relaxed);
      FGeneration = 1;
    }
    generation = FGeneration;
  }
  FWake.notify_all();
  FHeld = span;
  FHeldCount = count;
  FHeldParts = parts;
  FHeldGeneration = generation;
  FStalledPart = -1;
}

// Algorithm: take the span back.
//  1. No part can be claimed any more (the claim counter goes past every
//     part); a thread leaves the span after the part at hand.
//  2. Under the lock the span is withdrawn, so that a thread that wakes late
//     does not take it up, and the call waits until no thread is busy.
void TSpanHasher::Stop() noexcept {
  if (FHeld == nullptr) return;
  FHeld = nullptr;
  FHeldCount = 0;
  FHeldParts = 0;
  FNextPart.store(kNoMoreParts, std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(FMutex);
  FSpan = nullptr;
  FCount = 0;
  FIdle.wait(lock, [this] { return FBusy == 0; });
}

bool TSpanHasher::Take(const uint8_t* record, TMD5Digest& digest) noexcept {
  if (FHeld == nullptr || record < FHeld) return false;
  const size_t offset = static_cast<size_t>(record - FHeld);
  if (offset % FRecordLength != 0) return false;
  const size_t i = offset / FRecordLength;
  if (i >= static_cast<size_t>(FHeldCount)) return false;
  const auto part = static_cast<int32_t>(i / kPartRecords);
  if (FPartDone[static_cast<size_t>(part)].load(std::memory_order_acquire) != FHeldGeneration && !Await(part)) {
    // The thread of the part does not come on (the system gave its processor
    // to other work): the pass hashes the records it needs itself until the
    // part is done, rather than wait for a whole time slice.
    digest = FHashers.back().Compute(record);
    FRecomputed.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  digest = FDigests[i];
  return true;
}

void TSpanHasher::HashPart(TRecordHasher& hasher, const uint8_t* span, int32_t count, int32_t part,
                           uint32_t generation) noexcept {
  const int32_t first = part * kPartRecords;
  const int32_t end = std::min(count, first + kPartRecords);
  for (int32_t i = first; i < end; ++i)
    FDigests[static_cast<size_t>(i)] = hasher.Compute(span + static_cast<size_t>(i) * FRecordLength);
  FHashed.fetch_add(static_cast<uint64_t>(end - first), std::memory_order_relaxed);
  FPartDone[static_cast<size_t>(part)].store(generation, std::memory_order_release);
}

// Algorithm: the pass needs part `part`, which is not done; whether it is
// done when the call returns.
//  1. While `part` is not claimed, the pass claims the next part and hashes
//     it itself (parts before `part` that the threads have not reached are
//     the pass's share as well: it would only wait for them otherwise).
//  2. Then a thread has `part` at hand: the pass waits for its mark for
//     about the time a part takes, spinning. A part found not done after
//     such a wait is not waited for again (the record at hand is hashed by
//     the caller) until its mark comes.
bool TSpanHasher::Await(int32_t part) noexcept {
  TRecordHasher& own = FHashers.back();
  while (FNextPart.load(std::memory_order_relaxed) <= part) {
    const int32_t claimed = FNextPart.fetch_add(1, std::memory_order_relaxed);
    if (claimed >= FHeldParts) break;
    HashPart(own, FHeld, FHeldCount, claimed, FHeldGeneration);
    if (claimed == part) return true;
    if (claimed > part) break;  // a thread took `part` in between
  }
  std::atomic<uint32_t>& done = FPartDone[static_cast<size_t>(part)];
  if (part == FStalledPart) return done.load(std::memory_order_acquire) == FHeldGeneration;
  const auto until = std::chrono::steady_clock::now() + kAwaitLimit;
  for (int spins = 1;; ++spins) {
    if (done.load(std::memory_order_acquire) == FHeldGeneration) return true;
    if (spins % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
    Pause();
  }
  FStalledPart = part;
  return done.load(std::memory_order_acquire) == FHeldGeneration;
}

void TSpanHasher::Work(size_t worker) noexcept {
  TRecordHasher& hasher = FHashers[worker];
  std::unique_lock<std::mutex> lock(FMutex);
  uint32_t seen = 0;
  for (;;) {
    FWake.wait(lock, [&] { return FQuit || (FSpan != nullptr && FGeneration != seen); });
    if (FQuit) return;
    seen = FGeneration;
    const uint8_t* span = FSpan;
    const int32_t count = FCount;
    const int32_t parts = (count + kPartRecords - 1) / kPartRecords;
    ++FBusy;
    lock.unlock();
    for (;;) {
      const int32_t part = FNextPart.fetch_add(1, std::memory_order_relaxed);
      if (part >= parts) break;
      HashPart(hasher, span, count, part, seen);
    }
    lock.lock();
    if (--FBusy == 0) FIdle.notify_all();
  }
}

}  // namespace qdb
