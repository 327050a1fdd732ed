// TSpanHasher: the record hashes of the span a TSlotReader holds, computed
// by a small pool of threads while the record pass of verify or repair does
// the other checks of the slots (the MD5 of every record is about a third of
// that pass, and would otherwise decide its time).
//
// The reader hands each span it has read (decrypted) to the hasher (Start)
// and takes it back before it reads the next one (Stop). The span is cut
// into parts of kPartRecords consecutive records; a thread claims the next
// part nobody has claimed (one counter shared by all), hashes it and marks
// it done. For a slot the pass asks for the hash of the slot's bytes in the
// span (Take): a part that is done is handed over; a part nobody has claimed
// yet is claimed and hashed by the pass itself (its share: it never waits
// for threads that are not yet awake); a part a thread is hashing is waited
// for (a part is a few microseconds of work). Every part is hashed once, by
// one thread, and never again by the pass, unless the thread at a part does
// not come on for longer than a part takes (the system gave its processor
// to other work): the pass then hashes the records of that part it needs
// itself until the part is done, as waiting could cost a time slice. A hash handed over is
// TRecordHasher's for the same bytes, so the findings and the order of the
// log do not change. The threads only read the span, which nothing changes
// while it is held; without a second processor, or when no thread can be
// started, nothing runs and Take always declines (the pass hashes every
// record itself).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/md5_digest.h"
#include "engine/record/field_definition.h"
#include "engine/record/record_hash.h"

namespace qdb {

class TSpanHasher {
 public:
  // Records of one part: a claim per part keeps the shared counter off the
  // critical path, and the first part of a span is short enough that the
  // pass does not wait long for a thread that took it.
  static constexpr int32_t kPartRecords = 64;

  // The threads a hasher starts by default: one fewer than the processors
  // (the pass keeps one), at most four (beyond that the pass's other work
  // decides the time).
  static int DefaultThreads() noexcept;

  // The hash of TRecordHasher(definitions, hasBlobFields, recordLength) over
  // records of `recordLength` bytes, one after another in a span, on
  // `threads` threads (DefaultThreads() when negative; none with 0).
  TSpanHasher(const TFieldDefinitions& definitions, bool hasBlobFields, size_t recordLength, int threads = -1);
  ~TSpanHasher();
  TSpanHasher(const TSpanHasher&) = delete;
  TSpanHasher& operator=(const TSpanHasher&) = delete;

  // Whether threads run.
  bool Running() const noexcept { return !FThreads.empty(); }
  int Threads() const noexcept { return static_cast<int>(FThreads.size()); }
  // Hands over `count` records at `span`, which stay unchanged until Stop.
  // A span still held is taken back first.
  void Start(const uint8_t* span, int32_t count);
  // Takes the span back: returns once no thread reads it any more.
  void Stop() noexcept;
  // The hash of the record at `record` when it is one of the held span's
  // (hashed by a thread, waited for, or hashed here); false otherwise (the
  // caller hashes it).
  bool Take(const uint8_t* record, TMD5Digest& digest) noexcept;
  // Records hashed so far, by the threads and by Take together: with every
  // record of a span taken, exactly the span's count more.
  uint64_t HashedRecords() const noexcept { return FHashed.load(std::memory_order_relaxed); }
  // Records Take hashed again because the thread of their part stalled.
  uint64_t RecomputedRecords() const noexcept { return FRecomputed.load(std::memory_order_relaxed); }

 private:
  // A claim counter this high takes every part back (Stop).
  static constexpr int32_t kNoMoreParts = int32_t{1} << 30;
  // How long the pass waits for a part before it hashes the records of that
  // part itself: a few times what a part takes.
  static constexpr std::chrono::microseconds kAwaitLimit{100};

  void Work(size_t worker) noexcept;
  void HashPart(TRecordHasher& hasher, const uint8_t* span, int32_t count, int32_t part, uint32_t generation) noexcept;
  bool Await(int32_t part) noexcept;

  const size_t FRecordLength;
  std::vector<TRecordHasher> FHashers;  // one per thread, the last one the pass's
  std::vector<TMD5Digest> FDigests;     // of the held span, each written by the thread of its part
  // Per part: the generation of the span whose part is done (0: none).
  std::unique_ptr<std::atomic<uint32_t>[]> FPartDone;
  size_t FPartCapacity = 0;
  // The next part to claim, on a cache line of its own.
  alignas(64) std::atomic<int32_t> FNextPart{kNoMoreParts};
  alignas(64) std::atomic<uint64_t> FHashed{0};
  std::atomic<uint64_t> FRecomputed{0};  // the pass's only

  std::mutex FMutex;
  std::condition_variable FWake;  // a span to hash, or the end
  std::condition_variable FIdle;  // the last busy thread left its span
  // Guarded by FMutex.
  const uint8_t* FSpan = nullptr;  // null once taken back: no thread takes it up
  int32_t FCount = 0;
  uint32_t FGeneration = 0;  // spans handed over
  int FBusy = 0;             // threads reading FSpan
  bool FQuit = false;

  // The pass's view of the held span.
  const uint8_t* FHeld = nullptr;
  int32_t FHeldCount = 0;
  int32_t FHeldParts = 0;
  uint32_t FHeldGeneration = 0;
  int32_t FStalledPart = -1;  // a part whose thread did not come on in time
  std::vector<std::thread> FThreads;  // last: started when everything else is made
};

}  // namespace qdb
