// quan_tmc_upg: the upgrade helper the product's installer starts
// (upgrade_helper.h). Nothing is printed on success; a failure is one line on
// standard output. The exit code is 0 in every case: the installer relies on
// it, and the line is the report.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/core_dumps.h"
#include "upgrade_helper/upgrade_helper.h"

int main(int argc, char** argv) {
  quan::platform::SwitchCoreDumpsOff();
  try {
    quan::TQuanUpgHelper helper(quan::TUpgradeSwitches(std::vector<std::string>(argv + 1, argv + argc)),
                                quan::TUpgHelperPaths::FromEnvironment());
    helper.RunUpgradeHelper();
  } catch (const std::exception& e) {
    std::cout << quan::FailureLine(e) << std::endl;
  }
  return 0;
}
