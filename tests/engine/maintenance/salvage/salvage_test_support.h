// Helpers of the salvage tests: the application's sample and blank Jobs
// databases (built once per test program by the real quan_mkdb), one
// table's files in a folder of its own with a reference beside it, the
// damage kinds of the data header and definitions, and the records of a
// table as a normal open reads them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/blob/blob_buffer.h"
#include "engine/codec/data_password.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb::salvagetest {

namespace fs = std::filesystem;

inline constexpr const char* kJobsPassword = "Jobs7pw";

inline int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// "sample" or "blank": the Jobs folder of that database, built once.
inline std::string JobsDatabase(const std::string& kind) {
  static datatest::TTableDir dir;
  static std::map<std::string, std::string> built;
  if (built.count(kind) != 0) return built[kind];
  const std::string settings = dir / "Installation.ini";
  std::ofstream(settings) << "[Installation]\nKind=Solo Edition\n[Databases]\nJobsPassword=" << kJobsPassword
                          << "\nLibraryPassword=Lib7pwd\n";
  const std::string jobs = dir / (kind + "Jobs"), library = dir / (kind + "Library");
  std::vector<std::string> args = {QUAN_MKDB_PATH, "--settings", settings, kind};
  if (kind == "sample") args.insert(args.end(), {"--scale", "2"});
  args.insert(args.end(), {jobs, library});
  const int code = RunProgram(args);
  if (code != 0) throw std::runtime_error("quan_mkdb " + kind + " failed with exit code " + std::to_string(code));
  return built[kind] = jobs;
}

inline std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().filename().string()] = datatest::ReadFileBytes(e.path().string());
  return files;
}

// A damaged table in "Damaged/", its reference in "Reference/", and the
// components on the damaged one's folder.
class TSalvageCase {
 public:
  // Table `name` of the sample Jobs database, its reference the blank one's.
  explicit TSalvageCase(const std::string& name) : FName(name), FPasswords{kJobsPassword} {
    MakeFolders();
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      const fs::path from = fs::path(JobsDatabase("sample")) / (name + ext);
      if (fs::exists(from)) fs::copy_file(from, fs::path(Folder()) / (name + ext));
      const fs::path blank = fs::path(JobsDatabase("blank")) / (name + ext);
      if (fs::exists(blank)) fs::copy_file(blank, fs::path(ReferenceFolder()) / (name + ext));
    }
    Attach();
  }
  // The small Parts table (maint_test_support.h), plain or encrypted, its
  // reference an empty Parts.
  TSalvageCase(bool encrypted) : FName("Parts") {
    if (encrypted) FPasswords = {"Parts7pw"};
    MakeFolders();
    mainttest::TPartsTable full, blank;
    full.Password = blank.Password = encrypted ? "Parts7pw" : "";
    full.Create();
    blank.Create(false);
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      fs::copy_file(full.Path() + ext, fs::path(Folder()) / (FName + ext));
      fs::copy_file(blank.Path() + ext, fs::path(ReferenceFolder()) / (FName + ext));
    }
    Attach();
  }

  const std::string& Name() const { return FName; }
  std::string Folder() const { return FDir / "Damaged"; }
  std::string ReferenceFolder() const { return FDir / "Reference"; }
  std::string Path() const { return Folder() + "/" + FName; }
  std::string DataPath() const { return Path() + ".dat"; }
  std::string Reference() const { return ReferenceFolder() + "/" + FName; }
  bool Encrypted() const { return !FPasswords.empty(); }
  TDataEngine& DataEngine() { return Engine.DataEngine(); }

  std::unique_ptr<TDataPassword> Key() {
    if (!Encrypted()) return nullptr;
    auto key = std::make_unique<TDataPassword>(DataEngine().Codec());
    key->Initialize(FPasswords[0]);
    return key;
  }

  // Active slot -> the record's ID, its values other than blob references,
  // then each blob's bytes, as a normal open reads them.
  std::map<int32_t, std::vector<uint8_t>> Contents() {
    std::map<int32_t, std::vector<uint8_t>> result;
    TDataTable table(DataEngine(), Path());
    table.Open(FPasswords, false, true, true);
    const TFieldDefinitions& defs = table.FieldDefinitions();
    std::vector<uint8_t> record(table.RecordLength());
    for (int32_t slot = 1; slot < table.DataFile().NextEndingRecord(); ++slot) {
      if (table.ReadRecord(slot, record.data()) != kRecordStatusActive) continue;
      std::vector<uint8_t> bytes(record.begin() + kRecordIDOffset, record.begin() + kRecordIDOffset + 4);
      for (const TFieldDefinition& d : defs) {
        if (d.DataType != kFieldTypeBlob) {
          bytes.insert(bytes.end(), record.begin() + d.Offset, record.begin() + d.Offset + 1 + d.DataSize);
          continue;
        }
        TCursorBlobs blobs(table);
        const int32_t size = blobs.OpenBlob(d.FieldNum, record.data(), kBlobOpenRead);
        std::vector<uint8_t> value(static_cast<size_t>(size));
        if (size > 0) blobs.GetBlob(d.FieldNum, record.data(), 0, size, value.data());
        blobs.FreeAllBlobs(true);
        bytes.insert(bytes.end(), value.begin(), value.end());
      }
      result[slot] = bytes;
    }
    table.Close();
    return result;
  }

  // The data file's definition area (FieldCount definitions), deciphered, and back.
  std::vector<uint8_t> Definitions(const std::vector<uint8_t>& file) {
    const size_t count = GetUInt16LE(file.data() + kDataHdrFieldCountOffset);
    std::vector<uint8_t> area(file.begin() + 512, file.begin() + 512 + static_cast<long>(count * 768));
    if (auto key = Key()) key->Decrypt(area.data(), static_cast<int64_t>(area.size()));
    return area;
  }
  void PutDefinitions(std::vector<uint8_t>& file, std::vector<uint8_t> area) {
    if (auto key = Key()) key->Encrypt(area.data(), static_cast<int64_t>(area.size()));
    std::copy(area.begin(), area.end(), file.begin() + 512);
  }

  // A fresh log for the next run.
  std::vector<std::string> Log;
  TQdbEngine Engine;
  TQdbDatabase Database{nullptr, &Engine};
  TQdbTable Table{nullptr, &Engine};

 private:
  void MakeFolders() {
    fs::create_directories(Folder());
    fs::create_directories(ReferenceFolder());
  }
  void Attach() {
    for (const std::string& p : FPasswords) Engine.DefaultSession().AddPassword(p);
    Database.SetDatabaseName("SalvageDatabase");
    Database.SetDirectory(Folder());
    Table.SetDatabaseName("SalvageDatabase");
    Table.SetTableName(FName);
    Table.OnRepairLog = [this](TQdbComponent*, const std::string& line) { Log.push_back(line); };
    Table.OnVerifyLog = Table.OnRepairLog;
  }

  datatest::TTableDir FDir;
  std::string FName;
  std::vector<std::string> FPasswords;
};

// The damage kinds of the data header and definition area, each by the
// layout it breaks.
struct TLayoutDamage {
  const char* Name;
  void (*Apply)(TSalvageCase& c, std::vector<uint8_t>& file);
};

inline const std::vector<TLayoutDamage>& LayoutDamages() {
  static const std::vector<TLayoutDamage> kinds = {
      {"FieldCount",
       [](TSalvageCase&, std::vector<uint8_t>& f) {
         PutUInt16LE(f.data() + kDataHdrFieldCountOffset, GetUInt16LE(f.data() + kDataHdrFieldCountOffset) + 3);
       }},
      {"RecordLength",
       [](TSalvageCase&, std::vector<uint8_t>& f) {
         PutUInt16LE(f.data() + kDataHdrRecordLengthOffset, GetUInt16LE(f.data() + kDataHdrRecordLengthOffset) + 8);
       }},
      {"BlobBlockSize",
       [](TSalvageCase&, std::vector<uint8_t>& f) {
         PutInt32LE(f.data() + kDataHdrBlobBlockSizeOffset, GetInt32LE(f.data() + kDataHdrBlobBlockSizeOffset) * 2);
       }},
      {"a field's type",
       [](TSalvageCase& c, std::vector<uint8_t>& f) {
         // The first INTEGER or VARCHAR field becomes the other: every field
         // after it moves.
         std::vector<uint8_t> area = c.Definitions(f);
         for (size_t i = 0; i * 768 < area.size(); ++i) {
           uint8_t& type = area[i * 768 + kFieldDefDataTypeOffset];
           if (type == kFieldTypeInteger && area[i * 768 + kFieldDefSubTypeOffset] == 0) {
             type = kFieldTypeFloat;
             break;
           }
         }
         c.PutDefinitions(f, area);
       }},
      {"a field's size",
       [](TSalvageCase& c, std::vector<uint8_t>& f) {
         std::vector<uint8_t> area = c.Definitions(f);
         for (size_t i = 0; i * 768 < area.size(); ++i) {
           if (area[i * 768 + kFieldDefDataTypeOffset] != kFieldTypeVarChar) continue;
           const uint16_t length = GetUInt16LE(area.data() + i * 768 + kFieldDefLengthOffset);
           PutUInt16LE(area.data() + i * 768 + kFieldDefLengthOffset, static_cast<uint16_t>(length + 7));
           PutUInt16LE(area.data() + i * 768 + kFieldDefDataSizeOffset, static_cast<uint16_t>(length + 8));
           break;
         }
         c.PutDefinitions(f, area);
       }},
      {"the definitions' area zeroed",
       [](TSalvageCase& c, std::vector<uint8_t>& f) {
         const std::vector<uint8_t> area = c.Definitions(f);
         std::fill(f.begin() + 512, f.begin() + 512 + static_cast<long>(area.size()), 0);
       }},
  };
  return kinds;
}

}  // namespace qdb::salvagetest
