// The lock settings a session gives the tables it opens.
#pragma once

#include <cstdint>

namespace qdb {

enum class TLockProtocol : int32_t { Pessimistic = 0, Optimistic = 1 };

// Lock settings of a session (owned by the session; tables refer to them).
struct TSessionLockSettings {
  int32_t LockRetryCount = 15;
  int32_t LockWaitTime = 100;  // ms
  TLockProtocol LockProtocol = TLockProtocol::Pessimistic;
  bool StrictChangeDetection = false;
};

}  // namespace qdb
