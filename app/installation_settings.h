// The installation's own settings: which kind of installation this is and the two
// database passwords. They are read from one file that the product's installer
// writes, never built into the program:
//
//   <all-users application data>/Quantiva/Installation.ini
//
//   [Installation]
//   ; Solo Edition, Team Client or Hub Edition
//   Kind=Solo Edition
//   [Databases]
//   ; 7 characters each, upper-case letters and digits
//   JobsPassword=XXXXXXX
//   LibraryPassword=XXXXXXX
//
// Comments stand on lines of their own: the reader keeps everything after the
// "=" as the value.
//
// A missing file, a missing key or an unknown kind gives a Solo Edition (an
// unknown kind with a warning); missing passwords are empty, and the settings
// say why in one line naming the file and the key, for the message of a
// database that then asks for its password. The passwords are handed to the
// engine session only; they are never logged or shown.
#pragma once

#include <string>
#include <vector>

namespace quan {

enum class TInstallationKind { SoloEdition, TeamClient, HubEdition };

// "Quantiva SO", "Quantiva TMC" or "Quantiva TMS".
const char* KindFolderName(TInstallationKind kind);
// "Solo Edition", "Team Edition" or "Hub Edition", as messages name the kind.
const char* EditionName(TInstallationKind kind);
// Parses a Kind value ("Solo Edition", "Team Client", "Hub Edition", their short
// names SO, TMC, TMS, or the edition names), ignoring case; unknown → Solo Edition.
TInstallationKind ParseInstallationKind(const std::string& text);

// Whether `text` names a kind that ParseInstallationKind knows.
bool IsKnownInstallationKind(const std::string& text);

struct TInstallationSettings {
  TInstallationKind Kind = TInstallationKind::SoloEdition;
  std::string JobsDBPassword;
  std::string LibraryDBPassword;
  // Why a password is empty, naming the file and the key in one line (the
  // file is missing, cannot be read, or has no such key); empty when the key
  // was read.
  std::string JobsPasswordProblem;
  std::string LibraryPasswordProblem;
  // Lines for standard error: an unknown kind taken as a Solo Edition, a
  // file that exists but cannot be read.
  std::vector<std::string> Warnings;
};

// The path of the installation settings file below `commonAppData`.
std::string InstallationSettingsPath(const std::string& commonAppData);
TInstallationSettings ReadInstallationSettings(const std::string& path);

}  // namespace quan
