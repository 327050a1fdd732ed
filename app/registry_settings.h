// The registry values the programs read. This platform has no registry: the
// values stand in one settings file of the installation, read, never written:
//
//   <all-users application-data folder>/Quantiva/Registry.ini
//
// with the key's path (hive first) as the section name and the value names as
// keys, for example
//
//   [HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quantiva Estimating System Version 3 (Solo Edition)]
//   DisplayIcon=/opt/quantiva3/qvant.exe,0
//
// A missing file, section or value is a missing key or value.
#pragma once

#include <optional>
#include <string>

namespace quan {

std::string RegistryFilePath(const std::string& commonAppData);

// The string value `valueName` of the key `keyPath` ("HIVE\\path"), or none.
std::optional<std::string> ReadRegistryString(const std::string& registryFile, const std::string& keyPath,
                                              const std::string& valueName);

}  // namespace quan
