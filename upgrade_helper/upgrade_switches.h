// The command line of the upgrade helper.
//
// A switch is an argument that begins with "-" or "/"; its letter is matched
// without regard to case. A switch's value may follow the letter directly
// ("-vso"), follow it after a ":" ("-v:so"), or be the next argument when that
// one is not itself a switch ("-v so"). Values are compared exactly.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quan {

class TUpgradeSwitches {
 public:
  explicit TUpgradeSwitches(std::vector<std::string> arguments) : FArguments(std::move(arguments)) {}

  // The value of switch `letter` (empty when it has none), or none when the
  // switch is absent. The first occurrence counts.
  std::optional<std::string> Value(char letter) const;
  // Whether an argument is exactly the switch ("-u" or "/u", either case).
  bool HasExact(char letter) const;

 private:
  std::vector<std::string> FArguments;
};

}  // namespace quan
