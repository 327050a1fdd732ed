// Floating-point options of "QvantOptions.INI" in the settings folder.
//
// Each option has an OptionID, the index of its definition in the option table;
// the definition gives its section, key, type and default. Only options of type
// otFloat can be read with ReadFloat.
#pragma once

#include <span>
#include <string>

#include "app/ini_file.h"

namespace quan {

enum TOptionType { otString = 1, otFloat = 2, otInteger = 3, otBoolean = 4 };

struct TOptionDef {
  const char* Section;
  const char* Key;
  TOptionType Type;
  double Default;
};

enum TOptionID {
  oidDefaultLabourRate = 0,  // [Jobs] DefaultLabourRate, default 0
  oidDefaultHoursPerDay = 1, // [Jobs] DefaultHoursPerDay, default 8
};

// The option-definition table, indexed by OptionID.
std::span<const TOptionDef> OptionDefinitions();

// The value of option `optionID` of `table` read from `ini`, its default standing
// in for a missing key. An OptionID outside the table raises EAssertionFailed
// "ReadFloat: Invalid OptionID <n>"; a definition not of type otFloat raises
// "ReadFloat: Invalid Option Type for ID <n>".
double ReadFloatOption(std::span<const TOptionDef> table, const TIniFile& ini, int optionID);

}  // namespace quan
