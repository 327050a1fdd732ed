#include "engine/access/qdb_side_file.h"

#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "engine/access/qdb_session.h"
#include "engine/access/qdb_text.h"
#include "engine/base/coding.h"
#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
#include "engine/codec/data_password.h"
#include "engine/env/os_env.h"

namespace qdb {
namespace {

constexpr size_t kHeaderSize = 24;
constexpr size_t kDigestOffset = 8;
constexpr size_t kRandomBytes = 8;

[[noreturn]] void Raise(int32_t code, const std::string& path) {
  TEngineErrorDetails d;
  d.ErrorCode = static_cast<uint16_t>(code);
  d.OSErrorCode = os::LastOsError();
  d.ErrorTableName = path;
  os::ClearLastOsError();
  throw EQdbEngineError(d);
}

size_t PaddedLength(size_t lineLength) { return (lineLength + kRandomBytes + 7) / 8 * 8; }

void AddHex(std::string& out, const std::vector<uint8_t>& bytes) {
  static const char* const kHex = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2 + 2);
  for (const uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

// A JSON string of UTF-8 text: the quote, the backslash and the control
// characters escaped.
void AddJsonString(std::string& out, const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

TQdbSideFile::TQdbSideFile(std::string folder, std::string table)
    : FFolder(std::move(folder)), FTable(std::move(table)) {}

TQdbSideFile::~TQdbSideFile() { Close(); }

void TQdbSideFile::Close() noexcept {
  if (FFd >= 0) os::CloseFile(FFd);
  FFd = -1;
}

// Algorithm: create the side file.
//  1. Plain or enciphered by the first note: its table's key makes the file
//     enciphered (the key is kept for the later lines).
//  2. The file is created new (an existing file or link refuses), made the
//     owner's alone before a byte is written; an enciphered one gets its
//     signature and the key's check, flushed.
void TQdbSideFile::Create(const TRepairNote& note) {
  if (note.TableKey != nullptr) FKey = std::make_unique<TDataPassword>(*note.TableKey);
  const std::string name = FTable + (FKey ? kEncipheredSideFileExtension : kPlainSideFileExtension);
  const std::string path = (std::filesystem::path(FFolder) / name).string();
  FPath = path;
  FSize = 0;
  int fd = -1;
  if (const int32_t code = os::CreateFile(path, &fd, true); code != 0) Raise(code, path);
  FFd = fd;
  if (const int32_t code = os::SetOwnerOnly(path); code != 0) Raise(code, path);
  if (FKey) {
    uint8_t header[kHeaderSize];
    std::memcpy(header, kSideFileSignature, sizeof kSideFileSignature);
    FKey->MakeDigest(header + kDigestOffset);
    Write(header, sizeof header);
  }
}

void TQdbSideFile::Write(const uint8_t* bytes, size_t count) {
  const int64_t written = os::WriteAt(FFd, bytes, static_cast<int64_t>(count), FSize);
  if (written < 0) Raise(static_cast<int32_t>(-written), FPath);
  if (written != static_cast<int64_t>(count)) Raise(QDB_WRITEERR, FPath);
  if (const int32_t code = os::Flush(FFd); code != 0) Raise(code, FPath);
  FSize += written;
}

void TQdbSideFile::Append(const TRepairNote& note, const std::string& line) {
  if (FFd < 0) {
    if (!FPath.empty()) Raise(QDB_OSEBADF, FPath);  // closed, or its creation failed
    Create(note);
  }
  // A note of a table whose key differs from the file's is never written in
  // the clear into an enciphered file, nor enciphered into a plain one.
  if ((note.TableKey != nullptr) != (FKey != nullptr) ||
      (FKey && std::memcmp(FKey->Digest().data(), note.TableKey->Digest().data(), FKey->Digest().size()) != 0))
    throw EDatabaseError("The side file <" + FPath + "> belongs to another key than table " + note.Table + "'s");
  if (note.Slot != 0 && (!note.Image.empty() || note.HasBlobValues) && !line.empty() && line.back() == '}') {
    std::string added = line.substr(0, line.size() - 1);
    if (!note.Image.empty()) {
      added += ",\"image\":\"";
      AddHex(added, note.Image);
      added += '"';
    }
    if (note.HasBlobValues) {
      added += ",\"blobs\":{";
      bool first = true;
      for (const TNoteBlob& blob : note.Blobs) {
        added += first ? "" : ",";
        first = false;
        AddJsonString(added, AnsiToUtf8(blob.Field));
        added += ':';
        if (blob.State == TNoteBlob::TState::Value) {
          added += '"';
          AddHex(added, blob.Value);
          added += '"';
        } else {
          added += blob.State == TNoteBlob::TState::TooLarge ? "{\"too_large\":" : "{\"unreadable\":";
          AddJsonString(added, MessageToUtf8(blob.Why));
          added += '}';
        }
      }
      added += '}';
    }
    WriteLine(added + "}");
    return;
  }
  WriteLine(line);
}

void TQdbSideFile::AppendLine(const std::string& line) {
  if (FFd < 0) Raise(QDB_OSEBADF, FPath);
  WriteLine(line);
}

void TQdbSideFile::OpenExisting(TQdbSession& session, const std::string& path) {
  Close();
  std::string problem;
  const std::vector<std::string> lines = ReadSideFileLines(session, path, problem);
  if (!problem.empty()) throw EDatabaseError("No line can be added to <" + path + ">: " + problem);
  int fd = -1;
  if (const int32_t code = os::OpenFile(path, true, true, &fd); code != 0) Raise(code, path);
  FFd = fd;
  FPath = path;
  FSize = os::FileSize(fd);
  if (FSize < 0) Raise(static_cast<int32_t>(-FSize), path);
  FLines = static_cast<int>(lines.size());
  FKey.reset();
  uint8_t header[kHeaderSize] = {};
  if (FSize >= static_cast<int64_t>(kHeaderSize) && os::ReadAt(fd, header, kHeaderSize, 0) == kHeaderSize &&
      std::memcmp(header, kSideFileSignature, sizeof kSideFileSignature) == 0) {
    const TDataPassword* key = session.Passwords().FindByDigest(header + kDigestOffset);
    if (key == nullptr) Raise(QDB_NOTSUFFTABLERIGHTS, path);
    FKey = std::make_unique<TDataPassword>(*key);
  }
}

void TQdbSideFile::WriteLine(const std::string& line) {
  std::vector<uint8_t> bytes;
  if (!FKey) {
    bytes.assign(line.begin(), line.end());
    bytes.push_back('\n');
  } else {
    const size_t padded = PaddedLength(line.size());
    bytes.assign(4 + padded, 0);
    PutInt32LE(bytes.data(), static_cast<int32_t>(line.size()));
    std::random_device random;
    for (size_t i = 0; i < kRandomBytes; i += 4) {
      const uint32_t r = random();
      std::memcpy(bytes.data() + 4 + i, &r, 4);
    }
    std::memcpy(bytes.data() + 4 + kRandomBytes, line.data(), line.size());
    FKey->Encrypt(bytes.data() + 4, static_cast<int64_t>(padded));
  }
  Write(bytes.data(), bytes.size());
  ++FLines;
}

std::vector<std::string> ReadSideFileLines(TQdbSession& session, const std::string& path, std::string& problem) {
  problem.clear();
  int fd = -1;
  if (const int32_t code = os::OpenFile(path, false, false, &fd); code != 0) Raise(code, path);
  std::vector<uint8_t> bytes;
  const int64_t size = os::FileSize(fd);
  bool ok = size >= 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = size == 0 || os::ReadAt(fd, bytes.data(), size, 0) == size;
  }
  os::CloseFile(fd);
  if (!ok) Raise(QDB_READERR, path);
  std::vector<std::string> lines;
  if (bytes.size() < sizeof kSideFileSignature ||
      std::memcmp(bytes.data(), kSideFileSignature, sizeof kSideFileSignature) != 0) {
    // A plain side file: its lines as they are.
    std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    if (start < text.size()) problem = "the last line of <" + path + "> is cut short";
    return lines;
  }
  if (bytes.size() < kHeaderSize) throw EDatabaseError("<" + path + "> is no complete side file");
  const TDataPassword* key = session.Passwords().FindByDigest(bytes.data() + kDigestOffset);
  if (key == nullptr) Raise(QDB_NOTSUFFTABLERIGHTS, path);
  size_t at = kHeaderSize;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) break;
    const uint32_t length = static_cast<uint32_t>(GetInt32LE(bytes.data() + at));
    const size_t padded = PaddedLength(length);
    if (length > bytes.size() || bytes.size() - at - 4 < padded) break;
    std::vector<uint8_t> record(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + padded));
    key->Decrypt(record.data(), static_cast<int64_t>(record.size()));
    lines.emplace_back(reinterpret_cast<const char*>(record.data()) + kRandomBytes, length);
    at += 4 + padded;
  }
  if (at < bytes.size()) problem = "the last record of <" + path + "> is cut short";
  return lines;
}

}  // namespace qdb
