/*
 * Each query scans the stored arguments from the start; nothing is parsed ahead.
 */
#include "upgrade_helper/upgrade_switches.h"

#include <cctype>

namespace quan {
namespace {

// A lone "-" can be a value, while "/tmp" reads as switch t.
bool IsSwitch(const std::string& argument) {
  return argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/');
}

bool SameLetter(char a, char b) {
  // tolower is undefined for negative char values, hence the casts.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

std::optional<std::string> TUpgradeSwitches::Value(char letter) const {
  for (size_t i = 0; i < FArguments.size(); ++i) {
    const std::string& argument = FArguments[i];
    if (!IsSwitch(argument) || !SameLetter(argument[1], letter)) continue;
    std::string rest = argument.substr(2);
    // "-v:" gives an empty value here without trying the next argument.
    if (!rest.empty() && rest[0] == ':') return rest.substr(1);
    if (!rest.empty()) return rest;
    if (i + 1 < FArguments.size() && !IsSwitch(FArguments[i + 1])) return FArguments[i + 1];
    return std::string();
  }
  return std::nullopt;
}

// "-u:1" does not match here, though Value finds it.
bool TUpgradeSwitches::HasExact(char letter) const {
  for (const std::string& argument : FArguments)
    if (argument.size() == 2 && IsSwitch(argument) && SameLetter(argument[1], letter)) return true;
  return false;
}

}  // namespace quan
