#include "repair_tool/source/units/blank_index.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "app/zip_extract.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_file_use.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/repair_log_files.h"

namespace quan {
namespace {

namespace fs = std::filesystem;

std::string Upper(const std::string& text) { return qdb::AnsiUpperCase(text); }

}  // namespace

void ExtractZipEntry(const std::string& zipPath, const std::string& entryName, const std::string& folder,
                     const std::string& targetName) {
  for (const std::string* name : {&entryName, &targetName})
    if (!IsSafeEntryName(*name))
      throw qdb::Exception("Error unzipping index " + entryName + " - the name <" + *name +
                           "> leaves the database folder; nothing was written");
  TZipExtractOptions options;
  const std::string wanted = Upper(entryName);
  options.Select = [&wanted](const std::string& name) { return Upper(name) == wanted; };
  options.TargetName = [&targetName](const std::string&) { return targetName; };
  std::vector<std::string> written;
  try {
    written = ExtractZipArchive(zipPath, folder, options);
  } catch (const qdb::Exception& e) {
    throw qdb::Exception("Error unzipping index " + entryName + " - " + e.Message());
  }
  if (written.empty())
    throw qdb::Exception("Index file " + entryName + " is not present in blank DB ZIP <" + zipPath + ">");
}

void ExtractBlankIndex(const std::string& zipPath, const std::string& folder, const std::string& tableName,
                       const std::string& indexExtension) {
  // For table "Jobs" and extension ".idx", the entry "Jobs.IDX" is written as "Jobs.idx".
  ExtractZipEntry(zipPath, tableName + ".IDX", folder, tableName + indexExtension);
}

void DeleteEngineBackups(const std::string& folder, const TStepCallbacks& steps, const std::string& lockFileName) {
  std::vector<std::string> files;
  ListFiles(folder, "*.??K", files);
  std::erase_if(files, [&](const std::string& name) { return MatchesMask(name, lockFileName); });
  struct TEnd {
    const TStepCallbacks& Steps;
    ~TEnd() {
      if (Steps.EndStep) Steps.EndStep();
    }
  };
  if (steps.StartStep) steps.StartStep(static_cast<int>(files.size()));
  TEnd end{steps};
  for (const std::string& name : files) {
    qdb::DeleteFileUnlessInUse((fs::path(folder) / name).string());
    if (steps.StepDone) steps.StepDone();
  }
}

}  // namespace quan
