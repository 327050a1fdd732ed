// The waiting side of the lock protocol (lock_file.h): random read-lock slots
// and the try / sleep / retry loop every lock request runs.
#pragma once

#include <cstdint>
#include <random>

namespace qdb {

// A random slot s = max(1, r), r uniform in 0 ... 65534 (so 1 ... 65534).
class TLockSlotGenerator {
 public:
  TLockSlotGenerator();
  uint64_t Next();

 private:
  std::mt19937 FGenerator;
  std::uniform_int_distribution<int32_t> FDistribution{0, 65534};
};

void SleepLockWait(int32_t waitMs);

// Try `tryOnce` once and then up to `retries` more times, sleeping `waitMs`
// between tries (never after the last). Returns whether a try succeeded.
template <typename TryOnce>
bool TryLockWithRetries(int32_t retries, int32_t waitMs, TryOnce&& tryOnce) {
  for (int32_t attempt = 0;; ++attempt) {
    if (tryOnce()) return true;
    if (attempt >= retries) return false;
    SleepLockWait(waitMs);
  }
}

}  // namespace qdb
