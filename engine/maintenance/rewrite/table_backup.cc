#include "engine/maintenance/rewrite/table_backup.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "engine/base/database_error.h"
#include "engine/base/md5_digest.h"
#include "engine/cache/buffered_file.h"
#include "engine/core/data_engine.h"
#include "engine/env/os_env.h"
#include "engine/file/engine_file.h"
#include "engine/record/data_header.h"
#include "engine/table/data_table.h"
#include "engine/table/table_swap.h"

namespace qdb {
namespace {

namespace fs = std::filesystem;

std::string HexOf(const TMD5Digest& digest) {
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Md5Hex(const std::vector<uint8_t>& bytes) { return HexOf(MD5Digest(bytes.data(), bytes.size())); }

// An engine code as an error naming `path`.
[[noreturn]] void Raise(TDataEngine& engine, int32_t code, const std::string& path) {
  engine.RaiseTableError(static_cast<uint16_t>(code), path);
}

// Creates `path` for its owner only and writes `bytes` to disk (flushed).
// Raises on failure.
void WriteWholeFile(TDataEngine& engine, const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = -1;
  if (const int32_t code = os::CreateFile(path, &fd, true); code != 0) Raise(engine, code, path);
  int32_t code = os::SetOwnerOnly(path);
  if (code == 0 && !bytes.empty()) {
    const int64_t written = os::WriteAt(fd, bytes.data(), static_cast<int64_t>(bytes.size()), 0);
    if (written < 0) code = static_cast<int32_t>(-written);
    else if (written != static_cast<int64_t>(bytes.size())) code = QDB_OSUNKNOWN;
  }
  if (code == 0) code = os::Flush(fd);
  os::CloseFile(fd);
  if (code != 0) Raise(engine, code, path);
}

// The whole of the file open as `fd`.
bool ReadOpenFile(int fd, std::vector<uint8_t>& bytes) {
  const int64_t size = os::FileSize(fd);
  if (size < 0) return false;
  bytes.resize(static_cast<size_t>(size));
  return size == 0 || os::ReadAt(fd, bytes.data(), size, 0) == size;
}

// The whole of `path`, read through the environment.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  int fd = -1;
  if (os::OpenFile(path, false, false, &fd) != 0) return false;
  const int64_t size = os::FileSize(fd);
  bool ok = size >= 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = size == 0 || os::ReadAt(fd, bytes.data(), size, 0) == size;
  }
  os::CloseFile(fd);
  return ok;
}

// Whether two copies of a table file hold the same bytes but for those a
// header write changes by itself: the update stamp (the first 4 bytes of
// every file) and, in the data file, the time of the last update. A repair
// that rebuilt nothing else (a forced index rebuild of a sound table writes
// its headers again) has then changed nothing a restore could give back.
// `headersMayDiffer`: only the bytes past the 512-byte headers are compared
// (a repair that found nothing, whose headers, enciphered in an encrypted
// table, differ in every byte when a stamp does).
bool SameButHeaderStamps(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool dataFile,
                         bool headersMayDiffer) {
  if (a.size() != b.size()) return false;
  if (headersMayDiffer)
    return a.size() <= TBufferedFile::kHeaderSize ||
           std::memcmp(a.data() + TBufferedFile::kHeaderSize, b.data() + TBufferedFile::kHeaderSize,
                       a.size() - TBufferedFile::kHeaderSize) == 0;
  constexpr size_t kStampSize = 4;
  constexpr size_t kLastUpdatedSize = 8;
  const auto same = [&](size_t from, size_t to) {
    from = std::min(from, a.size());
    to = std::min(to, a.size());
    return from >= to || std::memcmp(a.data() + from, b.data() + from, to - from) == 0;
  };
  if (!dataFile) return same(kStampSize, a.size());
  return same(kStampSize, kDataHdrLastUpdatedOffset) &&
         same(kDataHdrLastUpdatedOffset + kLastUpdatedSize, a.size());
}

}  // namespace

std::string BackupStampText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
  return std::string(text, n);
}

std::string MakeRepairBackupFolder(TDataEngine& engine, const std::string& databaseFolder, std::time_t when) {
  const fs::path parent = fs::path(databaseFolder) / kRepairBackupsFolder;
  if (const int32_t code = os::CreateOwnerOnlyFolder(parent.string()); code != 0) Raise(engine, code, parent.string());
  const std::string stamp = BackupStampText(when);
  std::error_code error;
  for (int n = 1; n < 1000; ++n) {
    const fs::path folder = parent / (n == 1 ? stamp : stamp + " (" + std::to_string(n) + ")");
    if (fs::create_directory(folder, error)) {
      if (const int32_t code = os::SetOwnerOnly(folder.string()); code != 0) Raise(engine, code, folder.string());
      return folder.string();
    }
    if (error) break;
  }
  Raise(engine, QDB_OSEACCES, (parent / stamp).string());
}

std::vector<uint8_t> ReadTail(TEngineFile& file, int64_t offset) {
  TFileSectionLock hold(file);
  const int64_t size = file.GetSize();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size - offset, 0)));
  if (!bytes.empty()) {
    file.Seek(offset, 0);
    file.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  return bytes;
}

// Algorithm: back up a table.
//  1. Each open file of the table (data, index, blob when there is one) is
//     read whole through the table's own open file (the table holds them
//     exclusively, a second open would be refused) and written, flushed, into
//     the folder under its own name.
//  2. The manifest is written last, then the folder itself is flushed.
//  3. On any failure every file written so far is deleted and the error
//     raised.
void BackupTableFiles(TDataTable& table, const std::string& folder) {
  TDataEngine& engine = table.Engine();
  std::vector<TEngineFile*> files = {&table.DataFile(), &table.IndexFile()};
  if (table.HasBlobFile()) files.push_back(&table.BlobFile());
  std::vector<std::string> written;
  try {
    std::string manifest;
    for (TEngineFile* file : files) {
      const std::vector<uint8_t> bytes = ReadTail(*file, 0);
      const std::string name = fs::path(file->FileName()).filename().string();
      const std::string target = (fs::path(folder) / name).string();
      written.push_back(target);
      WriteWholeFile(engine, target, bytes);
      manifest += name + "\t" + std::to_string(bytes.size()) + "\t" + Md5Hex(bytes) + "\n";
    }
    const std::string manifestPath = (fs::path(folder) / (table.TableName() + kBackupManifestExtension)).string();
    written.push_back(manifestPath);
    WriteWholeFile(engine, manifestPath, std::vector<uint8_t>(manifest.begin(), manifest.end()));
    if (const int32_t code = os::FlushDirectory(folder); code != 0) Raise(engine, code, folder);
  } catch (...) {
    for (const std::string& path : written) os::DeleteFile(path);
    throw;
  }
}

// Algorithm: back up a closed table by its file names.
//  1. Each existing file is opened exclusively (a table in use anywhere
//     refuses) and read whole; all stay open until the copies are made.
//  2. Each is written, flushed, into the folder under its own name; the
//     manifest last, then the folder is flushed.
//  3. On any failure every file written so far is deleted and the error
//     raised.
void BackupTableFiles(TDataEngine& engine, const std::string& tableName, const std::vector<std::string>& paths,
                      const std::string& folder) {
  std::vector<int> handles;
  struct TClose {
    std::vector<int>& Handles;
    ~TClose() {
      for (int fd : Handles) os::CloseFile(fd);
    }
  } closeAll{handles};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const std::string& path : paths) {
    if (!os::FileExists(path)) continue;
    int fd = -1;
    if (const int32_t code = os::OpenFile(path, false, true, &fd); code != 0) Raise(engine, code, path);
    handles.push_back(fd);
    std::vector<uint8_t> bytes;
    if (!ReadOpenFile(fd, bytes)) Raise(engine, QDB_READERR, path);
    files.emplace_back(fs::path(path).filename().string(), std::move(bytes));
  }
  std::vector<std::string> written;
  try {
    std::string manifest;
    for (const auto& [name, bytes] : files) {
      const std::string target = (fs::path(folder) / name).string();
      written.push_back(target);
      WriteWholeFile(engine, target, bytes);
      manifest += name + "\t" + std::to_string(bytes.size()) + "\t" + Md5Hex(bytes) + "\n";
    }
    const std::string manifestPath = (fs::path(folder) / (tableName + kBackupManifestExtension)).string();
    written.push_back(manifestPath);
    WriteWholeFile(engine, manifestPath, std::vector<uint8_t>(manifest.begin(), manifest.end()));
    if (const int32_t code = os::FlushDirectory(folder); code != 0) Raise(engine, code, folder);
  } catch (...) {
    for (const std::string& path : written) os::DeleteFile(path);
    throw;
  }
}

int64_t TableFilesSize(const std::vector<std::string>& paths) {
  int64_t total = 0;
  for (const std::string& path : paths) {
    os::TFileAttributes attributes;
    if (os::GetAttributes(path, attributes) == 0 && !attributes.Directory) total += attributes.Size;
  }
  return total;
}

bool DropUnchangedBackup(TDataEngine& engine, const std::string& folder, const std::string& table,
                         const std::string& databaseFolder, const std::vector<std::string>& extensions,
                         bool repairFoundNothing) {
  std::string problem;
  const auto files = ReadCompleteBackup(engine, folder, table, problem);
  if (files.empty()) return false;
  for (const std::string& extension : extensions) {
    const std::string name = table + extension;
    const bool held = std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.first.Name == name; });
    if (!held && os::FileExists((fs::path(databaseFolder) / name).string())) return false;
  }
  for (const auto& [file, bytes] : files) {
    std::vector<uint8_t> now;
    if (!ReadWholeFile((fs::path(databaseFolder) / file.Name).string(), now) ||
        !SameButHeaderStamps(now, bytes, file.Name == table + extensions.front(), repairFoundNothing))
      return false;
  }
  // The manifest first: from then on the backup is no longer complete.
  os::DeleteFile((fs::path(folder) / (table + kBackupManifestExtension)).string());
  for (const auto& [file, bytes] : files) os::DeleteFile((fs::path(folder) / file.Name).string());
  return true;
}

std::vector<std::string> PruneRepairBackups(const std::string& databaseFolder, int keep,
                                            const std::string& keepAlways) {
  const fs::path parent = fs::path(databaseFolder) / kRepairBackupsFolder;
  struct TRun {
    fs::file_time_type Written;
    fs::path Path;
  };
  std::vector<TRun> runs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    std::error_code e;
    if (!entry.is_directory(e) || entry.is_symlink(e)) continue;
    if (!keepAlways.empty() && fs::equivalent(entry.path(), keepAlways, e)) continue;
    runs.push_back({fs::last_write_time(entry.path(), e), entry.path()});
  }
  std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) {
    return a.Written != b.Written ? a.Written < b.Written : a.Path < b.Path;
  });
  // The folder of the run that asks counts as one of those kept.
  const size_t others = static_cast<size_t>(std::max(keep - (keepAlways.empty() ? 0 : 1), 0));
  std::vector<std::string> removed;
  for (size_t i = 0; i + others < runs.size(); ++i) {
    std::error_code e;
    fs::remove_all(runs[i].Path, e);
    if (!e) removed.push_back(runs[i].Path.filename().string());
  }
  return removed;
}

std::vector<std::string> BackupTables(const std::string& folder) {
  std::vector<std::string> tables;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == kBackupManifestExtension) tables.push_back(entry.path().stem().string());
  std::sort(tables.begin(), tables.end());
  return tables;
}

std::vector<std::pair<TBackupFile, std::vector<uint8_t>>> ReadCompleteBackup(TDataEngine&, const std::string& folder,
                                                                             const std::string& table,
                                                                             std::string& problem) {
  std::vector<std::pair<TBackupFile, std::vector<uint8_t>>> result;
  std::vector<uint8_t> manifest;
  const std::string manifestName = table + kBackupManifestExtension;
  if (!ReadWholeFile((fs::path(folder) / manifestName).string(), manifest)) {
    problem = "the backup holds no complete copy of table " + table + " (no " + manifestName + ")";
    return {};
  }
  std::istringstream lines(std::string(manifest.begin(), manifest.end()));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    TBackupFile file;
    std::istringstream fields(line);
    std::string size;
    if (!std::getline(fields, file.Name, '\t') || !std::getline(fields, size, '\t') ||
        !std::getline(fields, file.MD5) || file.Name.find('/') != std::string::npos ||
        file.Name.find('\\') != std::string::npos || file.Name == "." || file.Name == ".." ||
        size.find_first_not_of("0123456789") != std::string::npos || size.empty()) {
      problem = "the manifest " + manifestName + " is damaged";
      return {};
    }
    file.Size = std::stoll(size);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile((fs::path(folder) / file.Name).string(), bytes) ||
        static_cast<int64_t>(bytes.size()) != file.Size || Md5Hex(bytes) != file.MD5) {
      problem = "the backup's " + file.Name + " is missing or differs from its manifest";
      return {};
    }
    result.emplace_back(file, std::move(bytes));
  }
  if (result.empty()) problem = "the manifest " + manifestName + " lists no file";
  return result;
}

// The table a backup's files belong to: every name is the table's name and
// one of its data, index and blob extensions. Raises 8962 naming the first
// file that is not.
std::string BackupTableName(TDataEngine& engine, const std::vector<std::pair<TBackupFile, std::vector<uint8_t>>>& files) {
  std::string table;
  for (const auto& [file, bytes] : files) {
    const fs::path name(file.Name);
    const std::string extension = name.extension().string();
    const bool tableFile = extension == engine.Extensions.Data || extension == engine.Extensions.Index ||
                           extension == engine.Extensions.Blob;
    if (!tableFile || name.stem().empty() || (!table.empty() && name.stem().string() != table))
      Raise(engine, QDB_FILECORRUPT, file.Name);
    table = name.stem().string();
  }
  return table;
}

// Algorithm: put a proven backup back, as one swap.
//  1. The backup's files must be one table's (its name with the data, index
//     or blob extension).
//  2. A rewrite of the table that a kill interrupted (an earlier restore's
//     among them) is finished or undone (table_swap.h); a live one refuses
//     with 11013.
//  3. Every table file the backup holds that exists is opened exclusively
//     and held until the swap: a table in use by any program refuses with
//     11013 before a byte is written.
//  4. The folder must have room for the backup's files beside the table's,
//     else the restore fails (EDatabaseError naming both figures) before a
//     byte is written.
//  5. The rewrite journal is begun; each of the backup's files is written
//     beside the table under the fresh table's name and flushed.
//  6. The held files are closed and the swap of table_swap.h puts the fresh
//     files in the table files' place; the files they replace are deleted,
//     and a table file the backup does not hold (a blob file made later) is
//     left alone. A failure before the swap's commit deletes the fresh files
//     and leaves the table as it was; after it the swap is finished, at
//     once when it can be, else by the next open of the table.
void RestoreBackupFiles(TDataEngine& engine, const std::string& databaseFolder,
                        const std::vector<std::pair<TBackupFile, std::vector<uint8_t>>>& files) {
  const std::string table = BackupTableName(engine, files);
  const std::string directory = (fs::path(databaseFolder) / "").string();
  const std::string tablePath = directory + table;
  RecoverTableRewrite(engine, tablePath, table);
  std::vector<int> handles;
  struct TClose {
    std::vector<int>& Handles;
    void All() noexcept {
      for (int fd : Handles) os::CloseFile(fd);
      Handles.clear();
    }
    ~TClose() { All(); }
  } held{handles};
  int64_t needed = 0;
  for (const auto& [file, bytes] : files) {
    const std::string path = directory + file.Name;
    // Whole blocks of the file system, and one for the journal.
    needed += (static_cast<int64_t>(bytes.size()) + 4095) / 4096 * 4096;
    int fd = -1;
    const int32_t code = os::OpenFile(path, false, true, &fd);
    if (code == QDB_OSENOENT) {
      os::ClearLastOsError();
      continue;
    }
    if (code != 0) Raise(engine, code, path);
    handles.push_back(fd);
  }
  needed += 4096;
  const int64_t available = os::AvailableSpace(directory);
  if (available < 0) Raise(engine, static_cast<int32_t>(-available), directory);
  if (available < needed)
    throw EDatabaseError("Cannot restore table " + table + ": the folder " + databaseFolder + " has " +
                         std::to_string(available) + " bytes free, and the restore needs " + std::to_string(needed) +
                         " bytes to write the backup's files beside the table's");
  const std::string freshPath = directory + FreshTableName(engine, directory, false);
  TTableRewrite rewrite(engine, tablePath, freshPath, table, false, false);
  rewrite.Begin();
  try {
    for (const auto& [file, bytes] : files)
      WriteWholeFile(engine, freshPath + fs::path(file.Name).extension().string(), bytes);
  } catch (...) {
    held.All();
    rewrite.Abandon();
    throw;
  }
  held.All();
  rewrite.SwapOrFinish();
}

}  // namespace qdb
