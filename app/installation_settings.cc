#include "app/installation_settings.h"

#include <algorithm>
#include <cctype>
#include <optional>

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

namespace {

std::string KindKey(const std::string& text) {
  std::string key;
  for (unsigned char c : text)
    if (!std::isspace(c)) key += static_cast<char>(std::tolower(c));
  return key;
}

}  // namespace

TInstallationKind ParseInstallationKind(const std::string& text) {
  const std::string key = KindKey(text);
  if (key == "teamclient" || key == "teamedition" || key == "tmc") return TInstallationKind::TeamClient;
  if (key == "hubedition" || key == "hub" || key == "tms") return TInstallationKind::HubEdition;
  return TInstallationKind::SoloEdition;
}

bool IsKnownInstallationKind(const std::string& text) {
  const std::string key = KindKey(text);
  return key == "soloedition" || key == "solo" || key == "so" || ParseInstallationKind(text) != TInstallationKind::SoloEdition;
}

std::string InstallationSettingsPath(const std::string& commonAppData) {
  return platform::IncludeTrailingPathDelimiter(commonAppData) + "Quantiva/Installation.ini";
}

TInstallationSettings ReadInstallationSettings(const std::string& path) {
  const TIniFile ini(path);
  TInstallationSettings settings;
  const std::string File = "The installation settings file <" + path + ">";
  const std::string file = "the installation settings file <" + path + ">";
  if (ini.Exists() && !ini.ReadError().empty())
    settings.Warnings.push_back(File + " cannot be read (" + ini.ReadError() + "); it is taken as empty");
  if (const std::optional<std::string> kind = ini.Find("Installation", "Kind")) {
    settings.Kind = ParseInstallationKind(*kind);
    if (!IsKnownInstallationKind(*kind))
      settings.Warnings.push_back(File + " gives Kind=" + *kind +
                                  " in [Installation], which is no installation kind (Solo Edition, Team Client, "
                                  "Hub Edition); taken as a Solo Edition");
  }
  // Why a key gave no password, in one line.
  const auto problem = [&](const char* key) -> std::string {
    if (!ini.Exists()) return file + " does not exist, so there is no " + key + " in [Databases]";
    if (!ini.ReadError().empty())
      return file + " cannot be read (" + ini.ReadError() + "), so there is no " + key + " in [Databases]";
    std::string text = file + " has no key " + key + " in [Databases]";
    if (!ini.MalformedLines().empty())
      text += " (line " + std::to_string(ini.MalformedLines().front()) +
              " is neither a [section] nor a key=value line within a section)";
    return text;
  };
  const auto password = [&](const char* key, std::string& value, std::string& why) {
    const std::optional<std::string> found = ini.Find("Databases", key);
    if (!found) why = problem(key);
    else if (found->empty()) why = file + " gives an empty " + key + " in [Databases]";
    else value = *found;
  };
  password("JobsPassword", settings.JobsDBPassword, settings.JobsPasswordProblem);
  password("LibraryPassword", settings.LibraryDBPassword, settings.LibraryPasswordProblem);
  return settings;
}

}  // namespace quan
