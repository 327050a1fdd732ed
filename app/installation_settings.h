// The installation's own settings: which kind of installation this is and the two
// database passwords. They are read from one file that the product's installer
// writes, never built into the program:
//
//   <all-users application data>/Quantiva/Installation.ini
//
//   [Installation]
//   Kind=Solo Edition            ; or Team Client, Hub Edition
//   [Databases]
//   JobsPassword=XXXXXXX         ; 7 characters, upper-case letters and digits
//   LibraryPassword=XXXXXXX
//
// A missing file, a missing key or an unknown kind gives a Solo Edition; missing
// passwords are empty. The passwords are handed to the engine session only; they
// are never logged or shown.
#pragma once

#include <string>

namespace quan {

enum class TInstallationKind { SoloEdition, TeamClient, HubEdition };

// "Quantiva SO", "Quantiva TMC" or "Quantiva TMS".
const char* KindFolderName(TInstallationKind kind);
// "Solo Edition", "Team Edition" or "Hub Edition", as messages name the kind.
const char* EditionName(TInstallationKind kind);
// Parses a Kind value ("Solo Edition", "Team Client", "Hub Edition", their short
// names SO, TMC, TMS, or the edition names), ignoring case; unknown → Solo Edition.
TInstallationKind ParseInstallationKind(const std::string& text);

struct TInstallationSettings {
  TInstallationKind Kind = TInstallationKind::SoloEdition;
  std::string JobsDBPassword;
  std::string LibraryDBPassword;
};

// The path of the installation settings file below `commonAppData`.
std::string InstallationSettingsPath(const std::string& commonAppData);
TInstallationSettings ReadInstallationSettings(const std::string& path);

}  // namespace quan
