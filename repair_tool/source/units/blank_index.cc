#include "repair_tool/source/units/blank_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/zip_extract.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_file_use.h"
#include "repair_tool/source/forms/repair_log_files.h"

namespace quan {
namespace {

namespace fs = std::filesystem;

std::string ZipMessage(zip_error_t* error) { return zip_error_strerror(error); }

struct TZipArchive {
  zip_t* Zip = nullptr;
  ~TZipArchive() {
    if (Zip != nullptr) zip_discard(Zip);
  }
};

struct TZipEntryFile {
  zip_file_t* File = nullptr;
  ~TZipEntryFile() {
    if (File != nullptr) zip_fclose(File);
  }
};

// A temporary file beside the target; removed unless it was renamed into place.
struct TTempFile {
  std::string Path;
  int Fd = -1;
  bool Kept = false;
  ~TTempFile() {
    if (Fd >= 0) ::close(Fd);
    if (!Kept && !Path.empty()) ::unlink(Path.c_str());
  }
};

}  // namespace

void ExtractZipEntry(const std::string& zipPath, const std::string& entryName, const std::string& folder,
                     const std::string& targetName) {
  for (const std::string* name : {&entryName, &targetName})
    if (!IsSafeEntryName(*name))
      throw qdb::Exception("Error unzipping index " + entryName + " - the name <" + *name +
                           "> leaves the database folder; nothing was written");
  const auto fail = [&](const std::string& why) -> void {
    throw qdb::Exception("Error unzipping index " + entryName + " - " + why);
  };
  int code = 0;
  TZipArchive archive{zip_open(zipPath.c_str(), ZIP_RDONLY, &code)};
  if (archive.Zip == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string message = ZipMessage(&error);
    zip_error_fini(&error);
    fail(message);
  }
  const zip_int64_t index = zip_name_locate(archive.Zip, entryName.c_str(), ZIP_FL_NOCASE);
  if (index < 0)
    throw qdb::Exception("Index file " + entryName + " is not present in blank DB ZIP <" + zipPath + ">");
  // The name stored in the archive must stay below the folder too.
  const char* stored = zip_get_name(archive.Zip, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
  if (stored == nullptr || !IsSafeEntryName(stored))
    fail(std::string("the name <") + (stored ? stored : "") + "> leaves the database folder; nothing was written");

  TZipEntryFile entry{zip_fopen_index(archive.Zip, static_cast<zip_uint64_t>(index), 0)};
  if (entry.File == nullptr) fail(zip_strerror(archive.Zip));
  const fs::path target = fs::path(folder) / targetName;
  TTempFile temp;
  std::string pattern = (fs::path(folder) / ("." + targetName + ".XXXXXX")).string();
  temp.Fd = ::mkstemp(pattern.data());
  if (temp.Fd < 0) fail(std::strerror(errno));
  temp.Path = pattern;
  std::array<char, 65536> buffer{};
  while (true) {
    // libzip checks the entry's CRC when the last byte has been read.
    const zip_int64_t n = zip_fread(entry.File, buffer.data(), buffer.size());
    if (n < 0) fail(zip_file_strerror(entry.File));
    if (n == 0) break;
    for (zip_int64_t done = 0; done < n;) {
      const ssize_t w = ::write(temp.Fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail(std::strerror(errno));
      }
      done += w;
    }
  }
  if (::fsync(temp.Fd) != 0) fail(std::strerror(errno));
  // Keep the old file's permissions (mkstemp makes the file 0600).
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) ::fchmod(temp.Fd, old.st_mode & 07777);
  else ::fchmod(temp.Fd, 0644);
  ::close(temp.Fd);
  temp.Fd = -1;
  if (::rename(temp.Path.c_str(), target.c_str()) != 0) fail(std::strerror(errno));
  temp.Kept = true;
}

void ExtractBlankIndex(const std::string& zipPath, const std::string& folder, const std::string& tableName,
                       const std::string& indexExtension) {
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
