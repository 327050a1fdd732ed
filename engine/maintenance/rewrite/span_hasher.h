// TSpanHasher: the record hashes of the span a TSlotReader holds, computed
// on a second thread while the record pass of verify or repair does the
// other checks of the slots before them (the MD5 of every record is about a
// third of that pass).
//
// The reader hands each span it has read (decrypted) to the hasher (Start)
// and takes it back before it reads the next one (Stop). For a slot the pass
// asks for the hash of the slot's bytes in the span (Take): when the second
// thread has come that far the hash is handed over, otherwise the pass
// hashes the slot itself, as it did before; it never waits. A hash handed
// over is TRecordHasher's for the same bytes, so the findings and the order
// of the log do not change. The second thread only reads the span, which
// nothing changes while it is held; without a second processor, or when no
// thread can be started, nothing runs and Take always declines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/md5_digest.h"
#include "engine/record/field_definition.h"
#include "engine/record/record_hash.h"

namespace qdb {

class TSpanHasher {
 public:
  // The hash of TRecordHasher(definitions, hasBlobFields, recordLength) over
  // records of `recordLength` bytes, one after another in a span.
  TSpanHasher(const TFieldDefinitions& definitions, bool hasBlobFields, size_t recordLength);
  ~TSpanHasher();
  TSpanHasher(const TSpanHasher&) = delete;
  TSpanHasher& operator=(const TSpanHasher&) = delete;

  // Whether a second thread runs.
  bool Running() const noexcept { return FThread.joinable(); }
  // Hands over `count` records at `span`, which stay unchanged until Stop.
  // A span still held is taken back first.
  void Start(const uint8_t* span, int32_t count);
  // Takes the span back: returns once the second thread no longer reads it.
  void Stop() noexcept;
  // The hash of the record at `record` when it is one of the held span's and
  // already hashed; false otherwise (the caller hashes it).
  bool Take(const uint8_t* record, TMD5Digest& digest) noexcept;

 private:
  void Work() noexcept;

  TRecordHasher FHasher;  // the second thread's
  const size_t FRecordLength;
  std::vector<TMD5Digest> FDigests;  // of the held span, written by the second thread
  // Records of the held span hashed so far, published a batch at a time on a
  // cache line of its own (the two processors would otherwise pass the line
  // back and forth for every record).
  static constexpr int32_t kPublishEvery = 64;
  alignas(64) std::atomic<int32_t> FDone{0};
  alignas(64) std::atomic<bool> FCancel{false};  // Stop asks the second thread to leave the span

  std::mutex FMutex;
  std::condition_variable FWake;  // a span to hash, or the end
  std::condition_variable FIdle;  // the second thread left its span
  // Guarded by FMutex.
  const uint8_t* FSpan = nullptr;
  int32_t FCount = 0;
  uint64_t FGiven = 0;  // spans handed over
  uint64_t FTaken = 0;  // spans the second thread took up
  bool FBusy = false;   // the second thread is reading FSpan
  bool FQuit = false;

  // The first thread's view of the held span.
  const uint8_t* FHeld = nullptr;
  int32_t FHeldCount = 0;
  int32_t FSeen = 0;  // FDone as last read
  std::thread FThread;  // last: started when everything else is made
};

}  // namespace qdb
