#include "app/blank_table.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/zip_extract.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"

namespace quan {
namespace {

namespace fs = std::filesystem;

std::string MakeTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/quan-blank-table-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw qdb::Exception("No temporary folder can be made in <" + fs::path(pattern).parent_path().string() +
                         ">: " + std::strerror(errno));
  return pattern;
}

void RemoveFolder(const std::string& folder) noexcept {
  std::error_code error;
  fs::remove_all(folder, error);
}

}  // namespace

TBlankTable::TBlankTable(const std::string& zipPath, const std::string& tableName, const qdb::TQdbEngine& engine)
    : FFolder(MakeTemporaryFolder()) {
  FPath = (fs::path(FFolder) / tableName).string();
  // Each entry of the table and the engine's name of its file.
  const std::pair<std::string, std::string> files[] = {
      {tableName + ".dat", tableName + engine.TableDataExtension()},
      {tableName + ".IDX", tableName + engine.TableIndexExtension()},
      {tableName + ".blb", tableName + engine.TableBlobExtension()},
  };
  const auto target = [&files](const std::string& entry) -> const std::string* {
    for (const auto& [name, file] : files)
      if (qdb::AnsiSameText(entry, name)) return &file;
    return nullptr;
  };
  TZipExtractOptions options;
  options.Select = [&target](const std::string& entry) { return target(entry) != nullptr; };
  options.TargetName = [&target](const std::string& entry) { return *target(entry); };
  try {
    ExtractZipArchive(zipPath, FFolder, options);
    if (!fs::exists(FPath + engine.TableDataExtension()))
      throw qdb::Exception("The archive <" + zipPath + "> holds no table " + tableName);
  } catch (...) {
    RemoveFolder(FFolder);
    throw;
  }
}

TBlankTable::~TBlankTable() { RemoveFolder(FFolder); }

}  // namespace quan
