/*
 * Looks up an option's definition by its ID, checks it, and reads the value from the INI file with
 * the definition's default.
 */
#include "app/options.h"

#include "app/qvant_exception.h"

namespace quan {
namespace {

// Rows are found by position, so their order must match TOptionID.
constexpr TOptionDef kOptions[] = {
    {"Jobs", "DefaultLabourRate", otFloat, 0.0},
    {"Jobs", "DefaultHoursPerDay", otFloat, 8.0},
};

}  // namespace

std::span<const TOptionDef> OptionDefinitions() { return kOptions; }

double ReadFloatOption(std::span<const TOptionDef> table, const TIniFile& ini, int optionID) {
  // The negative test comes before the cast, which would wrap.
  Assert(optionID >= 0 && static_cast<size_t>(optionID) < table.size(),
         "ReadFloat: Invalid OptionID " + std::to_string(optionID));
  const TOptionDef& def = table[static_cast<size_t>(optionID)];
  Assert(def.Type == otFloat, "ReadFloat: Invalid Option Type for ID " + std::to_string(optionID));
  return ini.ReadFloat(def.Section, def.Key, def.Default);
}

}  // namespace quan
