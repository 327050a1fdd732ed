#include "engine/core/temporary_name.h"

#include <atomic>
#include <cstdio>

#include "engine/env/os_env.h"

namespace qdb {
namespace {

std::atomic<uint64_t> gNextNumber{0};
std::atomic<uint64_t (*)()> gThreadId{nullptr};

}  // namespace

std::string NextTemporaryName() {
  uint64_t (*hook)() = gThreadId.load(std::memory_order_acquire);
  const uint64_t id = (hook != nullptr ? hook() : os::CurrentThreadId()) % 10'000'000'000ull;
  const uint64_t number = gNextNumber.fetch_add(1, std::memory_order_relaxed);
  char text[kTemporaryNameIdDigits + 21];
  std::snprintf(text, sizeof text, "%010llu%llu", static_cast<unsigned long long>(id),
                static_cast<unsigned long long>(number));
  return text;
}

void SetTemporaryNameThreadIdForTesting(uint64_t (*threadId)()) noexcept {
  gThreadId.store(threadId, std::memory_order_release);
}

void SetNextTemporaryNumberForTesting(uint64_t number) noexcept {
  gNextNumber.store(number, std::memory_order_relaxed);
}

}  // namespace qdb
