/*
 * Unpacks a zip archive into a folder in two passes. The first checks the name of each entry, and
 * the target of each selected one, and collects what is to be extracted, so a refused name raises
 * before anything is written. The second creates the folders and copies each file's data to a
 * temporary file, which is then renamed to its target. The archive and entry handles close when
 * they leave scope, also when an exception passes. An error in the second pass leaves the files
 * finished before it in place.
 */
#include "app/zip_extract.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace quan {
namespace {

namespace fs = std::filesystem;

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

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// No folder between `folder` and the target may be a symbolic link.
void CheckNoLinkOnTheWay(const fs::path& folder, const std::string& relative, const std::string& zipPath) {
  fs::path at = folder;
  const std::vector<std::string> parts = Components(relative);
  // The last part isn't tested. For a folder entry "docs/" that is the empty part after the
  // separator, so "docs" itself is still tested.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    at /= parts[i];
    std::error_code ec;
    // symlink_status looks at the link itself, where status would follow it. A folder that doesn't
    // exist yet is no link and passes.
    if (fs::is_symlink(fs::symlink_status(at, ec)))
      throw EZipError("The archive <" + zipPath + "> writes through the link <" + at.string() +
                      ">; nothing was extracted from it");
  }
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

std::vector<std::string> ExtractZipArchive(const std::string& zipPath, const std::string& folder,
                                           const TZipExtractOptions& options) {
  int code = 0;
  std::unique_ptr<zip_t, TZipCloser> zip(zip_open(zipPath.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    // A file that can't be opened or read raises EFOpenError; one that opens but isn't a usable
    // archive raises EZipError, so callers can tell the two apart.
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ)
      throw EFOpenError("Cannot open file \"" + zipPath + "\". " +
                        (code == ZIP_ER_NOENT ? std::string(std::strerror(ENOENT)) : ZipErrorText(code)));
    throw EZipError("The archive <" + zipPath + "> cannot be read: " + ZipErrorText(code));
  }
  struct TEntry {
    zip_uint64_t Index;
    std::string Target;
    bool Folder;
  };
  std::vector<TEntry> entries;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (raw == nullptr) throw EZipError("The archive <" + zipPath + "> cannot be read: " + zip_strerror(zip.get()));
    const std::string name = raw;
    const bool isFolder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // A folder entry ("docs/") is checked without its closing separator.
    if (!IsSafeEntryName(isFolder ? name.substr(0, name.size() - 1) : name))
      throw EZipError("The archive <" + zipPath + "> holds the entry \"" + name +
                      "\", which would be written outside its folder; nothing was extracted from it");
    // Selection comes after the name check, so one refused name stops the whole archive even when
    // that entry isn't wanted.
    if (options.Select && !options.Select(name)) continue;
    // Only files are renamed. The new name then has to pass the same check, since TargetName may
    // return anything.
    std::string target = isFolder || !options.TargetName ? name : options.TargetName(name);
    if (!IsSafeEntryName(isFolder ? target.substr(0, target.size() - 1) : target))
      throw EZipError("The archive <" + zipPath + "> holds the entry \"" + name +
                      "\", which would be written outside its folder; nothing was extracted from it");
    // Backslashes are ordinary characters in a path on this platform; without this, "a\b" would
    // become one file name.
    std::replace(target.begin(), target.end(), '\\', '/');
    CheckNoLinkOnTheWay(folder, target, zipPath);
    entries.push_back({static_cast<zip_uint64_t>(i), target, isFolder});
  }

  std::vector<std::string> written;
  const fs::path root(folder);
  for (const TEntry& e : entries) {
    const fs::path target = root / e.Target;
    std::error_code ec;
    if (e.Folder) {
      fs::create_directories(target, ec);
      if (ec) throw EZipError("Cannot create the folder <" + target.string() + ">: " + ec.message());
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw EZipError("Cannot create the folder <" + target.parent_path().string() + ">: " + ec.message());
    std::unique_ptr<zip_file_t, TZipFileCloser> in(zip_fopen_index(zip.get(), e.Index, 0));
    if (!in) throw EZipError("The archive <" + zipPath + "> cannot be read: " + zip_strerror(zip.get()));
    // The temporary file lies beside its target, hence on the same file system, so the rename can
    // replace the target in one step and no half-written file appears under the final name.
    const fs::path temp = target.string() + ".unzip-tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      if (!out) throw EZipError("Cannot write <" + temp.string() + ">: " + std::strerror(errno));
      char buffer[65536];
      for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
        // Negative means a read or checksum error, zero the end of the entry. The partial
        // temporary file is removed before raising.
        if (n < 0) {
          out.close();
          fs::remove(temp, ec);
          throw EZipError("The archive <" + zipPath + "> cannot be read: " + zip_file_strerror(in.get()));
        }
        if (n == 0) break;
        out.write(buffer, static_cast<std::streamsize>(n));
      }
      // Flushing first brings out write errors still held in the buffer, such as a full disk.
      // Leaving the block closes the stream before the rename.
      out.flush();
      if (!out) {
        out.close();
        fs::remove(temp, ec);
        throw EZipError("Cannot write <" + temp.string() + ">");
      }
    }
    fs::rename(temp, target, ec);
    if (ec) {
      // The message is taken first because the remove below overwrites `ec`.
      const std::string reason = ec.message();
      fs::remove(temp, ec);
      throw EZipError("Cannot write <" + target.string() + ">: " + reason);
    }
    // Lists files only, relative to `folder`. Two entries with the same target are both listed,
    // and the later one's data stays.
    written.push_back(e.Target);
  }
  return written;
}

}  // namespace quan
