// The logical checks of the Library database: records of sections that do not
// exist, suppliers without a valid resource type, and item resources of
// library items that do not exist. Each may only set its errors flag.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "repair_tool/source/checks/check_frame.h"

namespace quan {

class TLibraryChecks : private TCheckFrame {
 public:
  explicit TLibraryChecks(TCheckContext& context) : TCheckFrame(context) {}

  // The checks in their fixed order, the busy indicator advancing between
  // them; returns whether the data holds errors.
  bool RunSequence();

  void CheckMissingSections(bool& errors);
  void CheckSuppliers(bool& errors);
  void CheckOrphanItemResources(bool& errors);

 private:
  // The library items' IDs as CheckMissingSections read them from "Items";
  // present when that pass was complete. No check between the two changes an
  // item.
  std::optional<std::unordered_set<int32_t>> FKnownItems;
};

}  // namespace quan
