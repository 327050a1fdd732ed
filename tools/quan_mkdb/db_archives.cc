// The installation's database archives, written with libzip.
//
// Entries: for each table of the database's list, "<Table>.dat" (data file),
// "<Table>.IDX" (index file: the name the repair tool looks up when it replaces
// an index) and "<Table>.blb" (blob file, when the table has one). Extractors
// store "<Table>.IDX" under the engine's index file name.
#include <zip.h>

#include <filesystem>
#include <string>

#include "engine/base/database_error.h"
#include "engine/core/data_engine.h"
#include "app/app_schema.h"
#include "tools/quan_mkdb/db_builder.h"

namespace quan::mkdb {

namespace fs = std::filesystem;

namespace {

// Closes (or discards) the archive on every way out.
struct TZipGuard {
  zip_t* Zip = nullptr;
  ~TZipGuard() {
    if (Zip != nullptr) zip_discard(Zip);
  }
};

void AddFile(zip_t* zip, const fs::path& file, const std::string& entry, const std::string& zipPath) {
  zip_source_t* source = zip_source_file(zip, file.c_str(), 0, -1);  // to the end of the file
  if (source == nullptr || zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    if (source != nullptr) zip_source_free(source);
    throw qdb::Exception("Cannot add " + entry + " to <" + zipPath + ">: " + zip_strerror(zip));
  }
}

}  // namespace

void WriteDatabaseArchive(const qdb::TDataEngine& engine, const std::string& dbFolder, bool jobs,
                          const std::string& zipPath) {
  const qdb::TDataEngine& defaults = engine;
  const std::string temp = zipPath + ".tmp";
  fs::remove(temp);
  int error = 0;
  TZipGuard guard{zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error)};
  if (guard.Zip == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw qdb::Exception("Cannot create <" + temp + ">: " + message);
  }
  for (const TTableInfoRec& table : TableList(jobs ? TAppDatabase::Jobs : TAppDatabase::Library)) {
    const std::string name = table.TableName;
    const fs::path base = fs::path(dbFolder) / name;
    const fs::path data = base.string() + defaults.Extensions.Data;
    const fs::path index = base.string() + defaults.Extensions.Index;
    const fs::path blob = base.string() + defaults.Extensions.Blob;
    if (!fs::exists(data) || !fs::exists(index))
      throw qdb::Exception("Table " + name + " is missing in <" + dbFolder + ">");
    AddFile(guard.Zip, data, name + defaults.Extensions.Data, zipPath);
    AddFile(guard.Zip, index, IndexEntryName(name), zipPath);
    if (fs::exists(blob)) AddFile(guard.Zip, blob, name + defaults.Extensions.Blob, zipPath);
  }
  if (zip_close(guard.Zip) != 0) throw qdb::Exception("Cannot write <" + temp + ">: " + zip_strerror(guard.Zip));
  guard.Zip = nullptr;
  fs::rename(temp, zipPath);
}

void BuildArchives(qdb::TDataEngine& engine, const std::string& folder, const TPasswords& passwords) {
  fs::create_directories(folder);
  const fs::path work = fs::path(folder) / ".quan_mkdb_work";
  fs::remove_all(work);
  struct TRemoveWork {
    fs::path Path;
    ~TRemoveWork() {
      std::error_code ec;
      fs::remove_all(Path, ec);
    }
  } removeWork{work};

  BuildBlankJobs(engine, (work / "BlankJobs").string(), passwords.Jobs);
  BuildBlankLibrary(engine, (work / "BlankLibrary").string(), passwords.Library);
  BuildSampleJobs(engine, (work / "SampleJobs").string(), passwords.Jobs, 1);
  BuildSampleLibrary(engine, (work / "SampleLibrary").string(), passwords.Library, 1);
  for (const char* name : {"BlankJobs", "BlankLibrary", "SampleJobs", "SampleLibrary"}) {
    const bool jobs = std::string(name).ends_with("Jobs");
    WriteDatabaseArchive(engine, (work / name).string(), jobs, (fs::path(folder) / (std::string(name) + ".zip")).string());
  }
}

}  // namespace quan::mkdb
