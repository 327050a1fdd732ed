/*
 * Reads float options by their position in a table of section, key, type and default, taking the
 * values from an INI file.
 */
#include "repair_tool/source/units/options.h"

#include <memory>

#include "repair_tool/source/units/qvant_exception.h"
#include "repair_tool/source/units/startup.h"

namespace quan {
namespace {

// A row's index is its option ID (DefaultHoursPerDay is 1), so inserting a row shifts the IDs
// after it.
constexpr TOptionDef kOptions[] = {
    {"Jobs", "DefaultLabourRate", otFloat, 0.0},
    {"Jobs", "DefaultHoursPerDay", otFloat, 8.0},
};

}  // namespace

std::span<const TOptionDef> OptionDefinitions() { return kOptions; }

double ReadFloatOption(std::span<const TOptionDef> table, const TIniFile& ini, int optionID) {
  Assert(optionID >= 0 && static_cast<size_t>(optionID) < table.size(),
         "ReadFloat: Invalid OptionID " + std::to_string(optionID));
  const TOptionDef& def = table[static_cast<size_t>(optionID)];
  Assert(def.Type == otFloat, "ReadFloat: Invalid Option Type for ID " + std::to_string(optionID));
  return ini.ReadFloat(def.Section, def.Key, def.Default);
}

double ReadFloat(int optionID) {
  static std::unique_ptr<TIniFile> options;
  // Created once, on the first call, so the settings paths must be resolved before it.
  if (!options) options = std::make_unique<TIniFile>(OptionsIniPath());
  return ReadFloatOption(OptionDefinitions(), *options, optionID);
}

}  // namespace quan
