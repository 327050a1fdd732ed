/*
 * Decides from the switches whether to fill the database folders from archives or to bring a
 * version 3 installation over, and works out where the files for either lie. Every path derives
 * from the set given at construction, and the destination folders are made before anything is
 * written to them. Errors travel up as exceptions and become text only in FailureLine.
 */
#include "upgrade_helper/upgrade_helper.h"

#include <cctype>
#include <filesystem>

#include "app/ini_file.h"
#include "app/installation_settings.h"
#include "app/platform_folders.h"
#include "app/registry_settings.h"
#include "app/zip_extract.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"

namespace quan {

TUpgHelperPaths TUpgHelperPaths::FromEnvironment() {
  const std::string common = platform::CommonAppDataFolder();
  TUpgHelperPaths paths;
  // The closing separator matters, because the folder getters append names such as "Jobs/"
  // directly.
  paths.Shared = platform::IncludeTrailingPathDelimiter(common) + "Quantiva/" +
                 KindFolderName(TInstallationKind::SoloEdition) + "/";
  paths.RegistryFile = RegistryFilePath(common);
  paths.InstallationSettings = InstallationSettingsPath(common);
  return paths;
}

std::string FailureLine(const std::exception& error) {
  // The pointer form of the cast yields null for a foreign exception, which then gets the generic
  // "Exception" label.
  if (const auto* e = dynamic_cast<const qdb::Exception*>(&error))
    return std::string(e->ClassName()) + ": " + qdb::MessageToUtf8(e->Message());
  return std::string("Exception: ") + error.what();
}

void TQuanUpgHelper::CreateDestinationFolders() const {
  for (const std::string& folder : {DestJobsFolder(), DestLibraryFolder()})
    if (!platform::ForceDirectories(folder)) throw qdb::Exception("Unable to create directory " + folder);
}

void TQuanUpgHelper::RunUpgradeHelper() {
  CreateDestinationFolders();
  const std::optional<std::string> edition = FSwitches.Value('v');
  if (!edition || edition->empty()) return;
  // Stored before the comparison, so Edition() also reports an edition that was turned down.
  FEdition = *edition;
  if (FEdition != "so") return;
  // The mere presence of the switch decides: an unknown kind extracts nothing, yet -u is still
  // skipped.
  if (const std::optional<std::string> kind = FSwitches.Value('i')) {
    InstallDatabases(*kind);
    return;
  }
  if (FSwitches.HasExact('u')) {
    CopyV3DBFiles();
    UpgradeAllDatabases();
  }
}

void TQuanUpgHelper::ExtractArchive(const std::string& archive, const std::string& folder) const {
  const std::string indexExtension = qdb::TQdbEngine::Default().TableIndexExtension();
  TZipExtractOptions options;
  // The lambda holds a reference to indexExtension, so that local has to outlive the extraction.
  options.TargetName = [&indexExtension](const std::string& entry) { return EngineFileName(entry, indexExtension); };
  ExtractZipArchive(ArchiveFolder() + archive, folder, options);
}

void TQuanUpgHelper::InstallDatabases(const std::string& kind) {
  // Repeated here because this method is public and can be called without RunUpgradeHelper.
  CreateDestinationFolders();
  const char* prefix = kind == "b" ? "Blank" : kind == "s" ? "Sample" : nullptr;
  if (prefix == nullptr) return;
  ExtractArchive(std::string(prefix) + "Jobs.zip", DestJobsFolder());
  ExtractArchive(std::string(prefix) + "Library.zip", DestLibraryFolder());
}

std::string TQuanUpgHelper::FindV3InstallFolder() const {
  const std::optional<std::string> icon = ReadRegistryString(FPaths.RegistryFile, kV3UninstallKey, "DisplayIcon");
  if (!icon) return {};
  // "C:\Qv\Qvant.exe,0" becomes "C:\Qv\Qvant.exe", and the cut after the last slash then gives
  // "C:\Qv\". Without a comma, find returns npos and substr keeps the whole text.
  const std::string path = icon->substr(0, icon->find(','));
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

std::pair<std::string, std::string> TQuanUpgHelper::GetV3DatabaseFolders() const {
  const std::string program = FindV3InstallFolder();
  const TIniFile settings(program + "Qvant.INI");
  const std::optional<std::string> jobs = settings.Find("Settings", "JobsDB");
  const std::optional<std::string> library = settings.Find("Settings", "LibDB");
  // A single entry is not enough: if either is missing, both folders fall back to the program
  // folder, so configured and default places are never mixed.
  if (jobs && library) {
    auto withSeparator = [](const std::string& folder) {
      return folder.empty() ? folder : platform::IncludeTrailingPathDelimiter(folder);
    };
    return {withSeparator(*jobs), withSeparator(*library)};
  }
  return {program + "Jobs/", program + "Library/"};
}

}  // namespace quan
