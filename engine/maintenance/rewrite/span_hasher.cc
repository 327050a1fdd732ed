#include "engine/maintenance/rewrite/span_hasher.h"

#include <system_error>

namespace qdb {

TSpanHasher::TSpanHasher(const TFieldDefinitions& definitions, bool hasBlobFields, size_t recordLength)
    : FHasher(definitions, hasBlobFields, recordLength), FRecordLength(recordLength) {
  if (recordLength == 0 || std::thread::hardware_concurrency() < 2) return;
  try {
    FThread = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No second thread: the pass hashes every record itself.
  }
}

TSpanHasher::~TSpanHasher() {
  Stop();
  if (!FThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQuit = true;
  }
  FWake.notify_one();
  FThread.join();
}

void TSpanHasher::Start(const uint8_t* span, int32_t count) {
  Stop();
  if (!Running() || span == nullptr || count <= 0) return;
  // The second thread is idle (Stop): the digests may move.
  if (FDigests.size() < static_cast<size_t>(count)) FDigests.resize(static_cast<size_t>(count));
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSpan = span;
    FCount = count;
    FDone.store(0, std::memory_order_relaxed);
    FCancel.store(false, std::memory_order_relaxed);
    ++FGiven;
  }
  FWake.notify_one();
  FHeld = span;
  FHeldCount = count;
  FSeen = 0;
}

void TSpanHasher::Stop() noexcept {
  if (FHeld == nullptr) return;
  FHeld = nullptr;
  FHeldCount = 0;
  FCancel.store(true, std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(FMutex);
  // Taken up and left: a span handed over but not yet taken up is taken up
  // with the cancel set and left at once.
  FIdle.wait(lock, [this] { return FTaken == FGiven && !FBusy; });
  FSpan = nullptr;
  FCount = 0;
}

bool TSpanHasher::Take(const uint8_t* record, TMD5Digest& digest) noexcept {
  if (FHeld == nullptr || record < FHeld) return false;
  const size_t offset = static_cast<size_t>(record - FHeld);
  if (offset % FRecordLength != 0) return false;
  const size_t i = offset / FRecordLength;
  if (i >= static_cast<size_t>(FHeldCount)) return false;
  if (static_cast<size_t>(FSeen) <= i) {
    FSeen = FDone.load(std::memory_order_acquire);
    if (static_cast<size_t>(FSeen) <= i) return false;
  }
  digest = FDigests[i];
  return true;
}

void TSpanHasher::Work() noexcept {
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    FWake.wait(lock, [this] { return FQuit || FTaken != FGiven; });
    if (FQuit) return;
    FTaken = FGiven;
    const uint8_t* span = FSpan;
    const int32_t count = FCount;
    FBusy = true;
    lock.unlock();
    for (int32_t i = 0; i < count; ++i) {
      FDigests[static_cast<size_t>(i)] = FHasher.Compute(span + static_cast<size_t>(i) * FRecordLength);
      if ((i + 1) % kPublishEvery == 0 || i + 1 == count) {
        FDone.store(i + 1, std::memory_order_release);
        if (FCancel.load(std::memory_order_relaxed)) break;
      }
    }
    lock.lock();
    FBusy = false;
    FIdle.notify_all();
  }
}

}  // namespace qdb
