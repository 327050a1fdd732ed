/*
 * Draws random lock slots from a generator seeded once per object, and pauses between lock tries;
 * a wait of zero or less returns at once.
 */
#include "engine/lock/lock_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qdb {

TLockSlotGenerator::TLockSlotGenerator() : FGenerator(std::random_device{}()) {}

uint64_t TLockSlotGenerator::Next() { return static_cast<uint64_t>(std::max(1, FDistribution(FGenerator))); }

void SleepLockWait(int32_t waitMs) {
  if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
}

}  // namespace qdb
