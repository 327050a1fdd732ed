/*
 * Finds and reads the installation file and turns the installation kind into the names used for
 * folders and messages. ReadInstallationSettings parses the file through TIniFile and passes the
 * kind text to ParseInstallationKind; absent values arrive there as empty strings and end as a
 * Solo Edition.
 */
#include "app/installation_settings.h"

#include <algorithm>
#include <cctype>

#include "app/ini_file.h"
#include "app/platform_folders.h"

namespace quan {

const char* KindFolderName(TInstallationKind kind) {
  switch (kind) {
    case TInstallationKind::TeamClient: return "Quantiva TMC";
    case TInstallationKind::HubEdition: return "Quantiva TMS";
    // Solo leaves the switch to share the final return, which also covers a value outside the
    // enumeration.
    case TInstallationKind::SoloEdition: break;
  }
  return "Quantiva SO";
}

const char* EditionName(TInstallationKind kind) {
  switch (kind) {
    case TInstallationKind::TeamClient: return "Team Edition";
    case TInstallationKind::HubEdition: return "Hub Edition";
    case TInstallationKind::SoloEdition: break;
  }
  return "Solo Edition";
}

TInstallationKind ParseInstallationKind(const std::string& text) {
  std::string key;
  // Blanks are dropped along with case, so "Team Client" and "TEAMCLIENT" both become
  // "teamclient".
  for (unsigned char c : text)
    if (!std::isspace(c)) key += static_cast<char>(std::tolower(c));
  if (key == "teamclient" || key == "teamedition" || key == "tmc") return TInstallationKind::TeamClient;
  if (key == "hubedition" || key == "hub" || key == "tms") return TInstallationKind::HubEdition;
  return TInstallationKind::SoloEdition;
}

std::string InstallationSettingsPath(const std::string& commonAppData) {
  return platform::IncludeTrailingPathDelimiter(commonAppData) + "Quantiva/Installation.ini";
}

TInstallationSettings ReadInstallationSettings(const std::string& path) {
  const TIniFile ini(path);
  TInstallationSettings settings;
  settings.Kind = ParseInstallationKind(ini.ReadString("Installation", "Kind", ""));
  settings.JobsDBPassword = ini.ReadString("Databases", "JobsPassword", "");
  settings.LibraryDBPassword = ini.ReadString("Databases", "LibraryPassword", "");
  return settings;
}

}  // namespace quan
