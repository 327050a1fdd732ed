/*
 * Builds the path of the settings file and looks values up in it; each lookup constructs its own
 * TIniFile, so nothing is kept between calls.
 */
#include "app/registry_settings.h"

#include "app/ini_file.h"
#include "app/platform_folders.h"

namespace quan {

std::string RegistryFilePath(const std::string& commonAppData) {
  return platform::IncludeTrailingPathDelimiter(commonAppData) + "Quantiva/Registry.ini";
}

std::optional<std::string> ReadRegistryString(const std::string& registryFile, const std::string& keyPath,
                                              const std::string& valueName) {
  return TIniFile(registryFile).Find(keyPath, valueName);
}

}  // namespace quan
