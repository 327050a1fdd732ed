#include "app/zip_extract.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace quan {
namespace {

namespace fs = std::filesystem;

// ASCII letters only: entry names are UTF-8 (or the archive's own code
// page), whose bytes above 127 the engine's Windows-1252 casing would change.
std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // char can hold for non-ASCII bytes.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Windows reserves these names with any extension and in any letter case, so only the part before
// the first dot counts: "con.txt" gives "CON" and matches, while "COM10" is too long and "COM0" is
// out of range.
bool IsDeviceName(const std::string& component) {
  std::string stem = Upper(component.substr(0, component.find('.')));
  while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}

// Both kinds of slash separate. Empty parts are kept, so "a//b" gives "a", "", "b", and
// IsSafeEntryName can refuse them.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

struct TZipCloser {
  // The archive is only read, so it is discarded rather than closed, which would try to write
  // changes.
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct TZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

const char* kNothing = "; nothing was extracted from it";

// No folder between `folder` and the target may be a symbolic link.
void CheckNoLinkOnTheWay(const fs::path& folder, const std::string& relative, const std::string& zipPath) {
  fs::path at = folder;
  const std::vector<std::string> parts = Components(relative);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    at /= parts[i];
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec)))
      throw EZipError("The archive <" + zipPath + "> writes through the link <" + at.string() + ">" + kNothing);
  }
}

// The file type an entry made on a Unix system was stored with (0 when the
// archive does not say).
unsigned EntryFileType(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return 0;
  if (system != ZIP_OPSYS_UNIX) return 0;
  return (attributes >> 16) & S_IFMT;
}

void FlushFolder(const fs::path& folder) {
  TFd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.Fd >= 0) ::fsync(fd.Fd);
}

// One selected entry on its way into the destination.
struct TPlanned {
  zip_uint64_t Index;
  std::string Name;
  std::string Target;  // relative to the destination, '/' separators
  bool Folder;
  uint64_t Size;       // declared
};

// The staging folder inside the destination; removed with what it holds
// when the extraction ends, whether it succeeded or not.
class TStagingFolder {
 public:
  explicit TStagingFolder(const fs::path& destination) {
    std::string pattern = (destination / ".unzip-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw EZipError("Cannot create a staging folder in <" + destination.string() + ">: " + std::strerror(errno));
    FPath = pattern;
  }
  ~TStagingFolder() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  TStagingFolder(const TStagingFolder&) = delete;
  TStagingFolder& operator=(const TStagingFolder&) = delete;
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

// Writes entry `e` into the new file `path` (created exclusively, never
// through a link) and flushes it; `mode` is the permission the file gets.
void StageEntry(zip_t* zip, const TPlanned& e, const fs::path& path, mode_t mode, const std::string& zipPath,
                const std::string& folder) {
  const auto writeError = [&](int error) {
    return EZipError("Cannot write the entry \"" + e.Name + "\" of the archive <" + zipPath + "> into <" + folder +
                     ">: " + std::strerror(error) + kNothing);
  };
  std::unique_ptr<zip_file_t, TZipFileCloser> in(zip_fopen_index(zip, e.Index, 0));
  if (!in)
    throw EZipError("The archive <" + zipPath + "> cannot be read at the entry \"" + e.Name + "\": " +
                    zip_strerror(zip) + kNothing);
  TFd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.Fd < 0) throw writeError(errno);
  std::array<char, 65536> buffer{};
  uint64_t total = 0;
  for (;;) {
    // libzip checks the entry's CRC when its last byte has been read.
    const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
    if (n < 0)
      throw EZipError("The archive <" + zipPath + "> cannot be read at the entry \"" + e.Name + "\": " +
                      zip_file_strerror(in.get()) + kNothing);
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > e.Size)
      throw EZipError("The archive <" + zipPath + "> holds more in the entry \"" + e.Name + "\" than it declares" +
                      kNothing);
    for (zip_int64_t done = 0; done < n;) {
      const ssize_t w = ::write(out.Fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw writeError(errno);
      }
      done += w;
    }
  }
  if (::fchmod(out.Fd, mode) != 0 || ::fsync(out.Fd) != 0) throw writeError(errno);
  const int fd = out.Fd;
  out.Fd = -1;
  if (::close(fd) != 0) throw writeError(errno);
}

}  // namespace

// Refuses absolute names, control characters, colons (drive letters) and device names, and every
// empty, "." or ".." part: "a/../b" fails on its second part. A closing separator leaves an empty
// last part, so callers strip it first.
bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32 || c == ':') return false;
  const std::vector<std::string> parts = Components(name);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part == "." || part == ".." || IsDeviceName(part)) return false;
  }
  return true;
}

// Swaps only an exact upper-case ".IDX" ending, and `indexExtension` must bring its own dot:
// "Jobs.IDX" with ".abc" gives "Jobs.abc", while "Jobs.idx" stays. A dot before the last slash, as
// in "v1.IDX/readme", belongs to a folder and is ignored.
std::string EngineFileName(const std::string& entryName, const std::string& indexExtension) {
  const size_t dot = entryName.rfind('.');
  const size_t slash = entryName.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return entryName;
  if (entryName.substr(dot) != ".IDX") return entryName;
  return entryName.substr(0, dot) + indexExtension;
}

// 1. Open the archive: missing or unopenable is EFOpenError, unreadable
//    EZipError.
// 2. Check every entry, selected or not: a safe name, not stored as a link or
//    special file, no other entry of the same name in any letter case, a
//    declared size within kMaxZipEntrySize. Map each selected entry to its
//    target, checked like a name, unique in any letter case, with no link on
//    the way.
// 3. The selected entries' declared sizes together must fit in the free
//    space of the destination's disk.
// 4. Make the staging folder inside the destination (a fresh name made with
//    mkdtemp) and write each selected file into it as a new file (O_EXCL,
//    O_NOFOLLOW), flushed; then flush the staging folder.
// 5. Swap in: make the target folders; keep a hard link of each existing
//    target in the staging folder; rename each staged file over its target.
//    A failed rename puts back every target already replaced (from its kept
//    link, or removes it when there was none) and removes the folders made.
// 6. Flush the destination folders; the staging folder goes with the kept
//    links.
std::vector<std::string> ExtractZipArchive(const std::string& zipPath, const std::string& folder,
                                           const TZipExtractOptions& options) {
  // The archive library converts the entries' times through the C library's
  // time zone state, which is not for several threads at once: the check run's
  // workers take their tables' blank copies one after another.
  static std::mutex oneAtATime;
  const std::lock_guard<std::mutex> guard(oneAtATime);
  // 1.
  int code = 0;
  std::unique_ptr<zip_t, TZipCloser> zip(zip_open(zipPath.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ)
      throw EFOpenError("Cannot open file \"" + zipPath + "\". " +
                        (code == ZIP_ER_NOENT ? std::string(std::strerror(ENOENT)) : ZipErrorText(code)));
    throw EZipError("The archive <" + zipPath + "> cannot be read: " + ZipErrorText(code));
  }
  // 2.
  std::vector<TPlanned> planned;
  std::set<std::string> names, targets;  // upper case, '/' separators
  const auto key = [](std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.back() == '/') name.pop_back();
    return Upper(name);
  };
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) throw EZipError("The archive <" + zipPath + "> cannot be read: " + zip_strerror(zip.get()));
    const std::string name = raw;
    const bool isFolder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // A folder entry ("docs/") is checked without its closing separator.
    if (!IsSafeEntryName(isFolder ? name.substr(0, name.size() - 1) : name))
      throw EZipError("The archive <" + zipPath + "> holds the entry \"" + name +
                      "\", which would be written outside its folder" + kNothing);
    const unsigned type = EntryFileType(zip.get(), index);
    if (type == S_IFLNK)
      throw EZipError("The archive <" + zipPath + "> holds the symbolic link \"" + name + "\"" + kNothing);
    if (type != 0 && type != S_IFREG && type != S_IFDIR)
      throw EZipError("The archive <" + zipPath + "> holds the special file \"" + name + "\"" + kNothing);
    if (!names.insert(key(name)).second)
      throw EZipError("The archive <" + zipPath + "> holds the entry \"" + name +
                      "\" twice (letter case aside)" + kNothing);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
      throw EZipError("The archive <" + zipPath + "> cannot be read: " + zip_strerror(zip.get()));
    if (stat.size > kMaxZipEntrySize)
      throw EZipError("The archive <" + zipPath + "> holds the entry \"" + name + "\" of " +
                      std::to_string(stat.size) + " bytes, more than the " + std::to_string(kMaxZipEntrySize) +
                      " bytes an entry may have" + kNothing);
    if (options.Select && !options.Select(name)) continue;
    std::string target = isFolder || !options.TargetName ? name : options.TargetName(name);
    if (!IsSafeEntryName(isFolder ? target.substr(0, target.size() - 1) : target))
      throw EZipError("The archive <" + zipPath + "> holds the entry \"" + name +
                      "\", which would be written outside its folder" + kNothing);
    std::replace(target.begin(), target.end(), '\\', '/');
    if (!isFolder && !targets.insert(key(target)).second)
      throw EZipError("The archive <" + zipPath + "> holds two entries for the file \"" + target + "\"" + kNothing);
    CheckNoLinkOnTheWay(folder, target, zipPath);
    planned.push_back({index, name, target, isFolder, isFolder ? 0 : stat.size});
  }
  const fs::path root(folder);
  for (const TPlanned& e : planned) {
    if (e.Folder) continue;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(root / e.Target, ec)))
      throw EZipError("The archive <" + zipPath + "> holds the file \"" + e.Name + "\" where <" +
                      (root / e.Target).string() + "> is a folder" + kNothing);
  }
  // 3.
  uint64_t needed = 0;
  for (const TPlanned& e : planned) needed += e.Size;
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0)
    throw EZipError("Cannot write into <" + folder + ">: " + std::strerror(errno) + kNothing);
  const uint64_t available = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (needed > available)
    throw EZipError("The archive <" + zipPath + "> needs " + std::to_string(needed) + " bytes, and <" + folder +
                    "> has " + std::to_string(available) + " bytes free" + kNothing);
  // 4.
  TStagingFolder staging(root);
  std::vector<fs::path> staged(planned.size());
  for (size_t i = 0; i < planned.size(); ++i) {
    const TPlanned& e = planned[i];
    if (e.Folder) continue;
    // An existing file keeps its permissions; a new one gets the usual ones.
    struct stat old {};
    const mode_t mode = ::lstat((root / e.Target).c_str(), &old) == 0 && S_ISREG(old.st_mode)
                            ? (old.st_mode & 07777)
                            : 0644;
    staged[i] = staging.Path() / std::to_string(i);
    StageEntry(zip.get(), e, staged[i], mode, zipPath, folder);
  }
  FlushFolder(staging.Path());
  // 5.
  std::vector<fs::path> madeFolders;
  struct TSwapped {
    fs::path Target;
    fs::path Kept;  // empty: there was no file
  };
  std::vector<TSwapped> swapped;
  const auto undo = [&] {
    for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) {
      if (it->Kept.empty()) ::unlink(it->Target.c_str());
      else ::rename(it->Kept.c_str(), it->Target.c_str());
    }
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) ::rmdir(it->c_str());
  };
  const auto makeFolders = [&](const fs::path& path) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path at = path; at != root && !fs::exists(fs::symlink_status(at, ec)); at = at.parent_path())
      missing.push_back(at);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
        const std::string reason = std::strerror(errno);
        undo();
        throw EZipError("Cannot create the folder <" + it->string() + ">: " + reason + kNothing);
      }
      madeFolders.push_back(*it);
    }
  };
  std::vector<fs::path> kept(planned.size());
  for (size_t i = 0; i < planned.size(); ++i) {
    const TPlanned& e = planned[i];
    const fs::path target = root / e.Target;
    if (e.Folder) {
      makeFolders(target);
      continue;
    }
    makeFolders(target.parent_path());
    struct stat old {};
    if (::lstat(target.c_str(), &old) == 0) {
      kept[i] = staging.Path() / (std::to_string(i) + ".old");
      if (::link(target.c_str(), kept[i].c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        undo();
        throw EZipError("Cannot replace <" + target.string() + ">: " + reason + kNothing);
      }
    }
  }
  std::vector<std::string> written;
  for (size_t i = 0; i < planned.size(); ++i) {
    const TPlanned& e = planned[i];
    if (e.Folder) continue;
    const fs::path target = root / e.Target;
    if (::rename(staged[i].c_str(), target.c_str()) != 0) {
      const std::string reason = std::strerror(errno);
      undo();
      throw EZipError("Cannot replace <" + target.string() + ">: " + reason + kNothing);
    }
    swapped.push_back({target, kept[i]});
    written.push_back(e.Target);
  }
  // 6.
  std::set<fs::path> folders{root};
  for (const TPlanned& e : planned) folders.insert((root / e.Target).parent_path());
  for (const fs::path& f : folders) FlushFolder(f);
  return written;
}

}  // namespace quan
