// Helpers of the schema and database-builder tests: a scratch folder per test,
// the test installation's passwords and settings file, engine error capture.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/base/engine_error.h"

namespace quan::schematest {

// The test installation's passwords (7 characters, upper-case letters and digits).
inline const std::string kJobsPassword = "TSTJOB1";
inline const std::string kLibraryPassword = "TSTLIB2";

class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quan_schema_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const noexcept { return FPath; }

 private:
  std::string FPath;
};

// Writes an installation settings file with the test passwords; returns its path.
inline std::string WriteInstallationSettings(const TScratchDir& dir) {
  const std::string path = dir / "Installation.ini";
  std::ofstream out(path);
  out << "[Installation]\nKind=Solo Edition\n[Databases]\nJobsPassword=" << kJobsPassword
      << "\nLibraryPassword=" << kLibraryPassword << "\n";
  return path;
}

template <typename F>
uint16_t ErrorCodeOf(F&& f) {
  try {
    f();
  } catch (const qdb::EQdbEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace quan::schematest
