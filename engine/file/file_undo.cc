#include "engine/file/file_undo.h"

#include <algorithm>
#include <iterator>

#include "engine/base/engine_error.h"
#include "engine/env/os_env.h"

namespace qdb {
namespace {

// Old bytes are read and kept in pieces of at most this size.
constexpr int64_t kPiece = int64_t{1} << 20;

}  // namespace

TFileUndo::~TFileUndo() {
  Detach();
}

void TFileUndo::Attach(TEngineFile& file) {
  if (Find(file) != nullptr) return;
  TWatched w;
  w.File = &file;
  if (file.IsOpen()) {
    w.Known = true;
    w.Size = file.GetSize();
  }
  FFiles.push_back(std::move(w));
  file.SetWriteObserver(this);
}

void TFileUndo::Detach() noexcept {
  for (TWatched& w : FFiles)
    if (w.File->WriteObserver() == this) w.File->SetWriteObserver(nullptr);
  FFiles.clear();
  if (FStore != nullptr) std::fclose(FStore);
  FStore = nullptr;
  FStoreSize = 0;
}

bool TFileUndo::Changed() const noexcept {
  return std::any_of(FFiles.begin(), FFiles.end(), [](const TWatched& w) { return w.Touched; });
}

TFileUndo::TWatched* TFileUndo::Find(const TEngineFile& file) {
  for (TWatched& w : FFiles)
    if (w.File == &file) return &w;
  return nullptr;
}

int64_t TFileUndo::Store(const uint8_t* bytes, int64_t length) {
  if (FStore == nullptr) FStore = os::OpenAnonymousTempFile();
  if (FStore == nullptr || fseeko(FStore, FStoreSize, SEEK_SET) != 0 ||
      std::fwrite(bytes, 1, static_cast<size_t>(length), FStore) != static_cast<size_t>(length) ||
      std::fflush(FStore) != 0)
    return -1;
  const int64_t at = FStoreSize;
  FStoreSize += length;
  return at;
}

bool TFileUndo::Load(int64_t stored, uint8_t* bytes, int64_t length) const {
  return FStore != nullptr && fseeko(FStore, stored, SEEK_SET) == 0 &&
         std::fread(bytes, 1, static_cast<size_t>(length), FStore) == static_cast<size_t>(length);
}

// The ranges of [begin, end) that are not kept yet are read (through `read`:
// offset, length, destination) and kept, in pieces.
template <class TReadAt>
void TFileUndo::Keep(TWatched& w, int64_t begin, int64_t end, TReadAt&& read) {
  std::vector<uint8_t> piece;
  int64_t at = begin;
  while (at < end) {
    // The kept range that holds `at`, or the first one after it.
    auto next = w.Kept.upper_bound(at);
    if (next != w.Kept.begin()) {
      auto before = std::prev(next);
      if (before->second > at) {
        at = before->second;
        continue;
      }
    }
    const int64_t gapEnd = std::min(end, next == w.Kept.end() ? end : next->first);
    for (int64_t from = at; from < gapEnd;) {
      const int64_t length = std::min(kPiece, gapEnd - from);
      piece.resize(static_cast<size_t>(length));
      read(from, length, piece.data());
      const int64_t stored = Store(piece.data(), length);
      if (stored < 0) w.File->RaiseFileError(QDB_WRITEERR);
      w.Images.push_back({from, length, stored});
      from += length;
    }
    // Record the kept range, merged with its neighbours.
    int64_t rangeBegin = at, rangeEnd = gapEnd;
    auto after = w.Kept.lower_bound(rangeBegin);
    if (after != w.Kept.begin()) {
      auto before = std::prev(after);
      if (before->second == rangeBegin) {
        rangeBegin = before->first;
        w.Kept.erase(before);
      }
    }
    after = w.Kept.find(rangeEnd);
    if (after != w.Kept.end()) {
      rangeEnd = after->second;
      w.Kept.erase(after);
    }
    w.Kept[rangeBegin] = rangeEnd;
    at = gapEnd;
  }
}

void TFileUndo::BeforeWrite(TEngineFile& file, int64_t offset, int64_t count) {
  TWatched* w = Find(file);
  if (w == nullptr) return;
  w->Touched = true;
  if (!w->Known || !w->Existed) return;
  const int64_t end = count == 0 ? w->Size : std::min(w->Size, offset + count);
  if (offset >= end) return;
  TFileSectionLock hold(file);
  Keep(*w, offset, end, [&file](int64_t from, int64_t length, uint8_t* into) {
    file.Seek(from, 0);
    file.Read(into, length);
  });
  file.Seek(offset, 0);
}

void TFileUndo::BeforeCreate(TEngineFile& file, const std::string& fileName) {
  TWatched* w = Find(file);
  if (w == nullptr) return;
  if (!w->Known) {
    // The file was not open when attached: what the name holds now is what
    // it held then.
    w->Known = true;
    w->Existed = file.Engine().FileExists(fileName, file.InMemory(), file.Hidden());
    w->Size = 0;
    if (w->Existed && !file.InMemory()) {
      int fd = -1;
      if (os::OpenFile(fileName, false, false, &fd) != 0) file.RaiseFileError(QDB_READERR);
      w->Size = os::FileSize(fd);
      os::CloseFile(fd);
      if (w->Size < 0) file.RaiseFileError(QDB_READERR);
    }
  }
  w->Touched = true;
  if (!w->Existed || file.InMemory() || w->Size == 0) return;
  // The create replaces the file: every old byte not kept yet is kept now.
  int fd = -1;
  if (os::OpenFile(fileName, false, false, &fd) != 0) file.RaiseFileError(QDB_READERR);
  struct TClose {
    int Fd;
    ~TClose() { os::CloseFile(Fd); }
  } close{fd};
  Keep(*w, 0, w->Size, [&file, fd](int64_t from, int64_t length, uint8_t* into) {
    if (os::ReadAt(fd, into, length, from) != length) file.RaiseFileError(QDB_READERR);
  });
}

bool TFileUndo::Restore(TWatched& w) noexcept {
  if (!w.Touched || !w.Known) return true;
  TEngineFile& file = *w.File;
  try {
    if (!w.Existed) {
      file.CloseFile();
      if (file.Exists()) file.DeleteFile();
      return true;
    }
    if (!file.IsOpen()) return RestoreClosed(w);
    TFileSectionLock hold(file);
    if (file.GetSize() != w.Size) {
      file.Seek(w.Size, 0);
      file.Write(nullptr, 0);
    }
    std::vector<uint8_t> bytes;
    for (const TImage& image : w.Images) {
      bytes.resize(static_cast<size_t>(image.Length));
      if (!Load(image.Stored, bytes.data(), image.Length)) return false;
      file.Seek(image.Offset, 0);
      file.Write(bytes.data(), image.Length);
    }
    file.Flush();
    return true;
  } catch (...) {
    return false;
  }
}

// A file that the run left closed (its open after a create failed) is put
// back through its name.
bool TFileUndo::RestoreClosed(TWatched& w) noexcept {
  TEngineFile& file = *w.File;
  if (file.InMemory() || file.FileName().empty()) return false;
  int fd = -1;
  if (os::OpenFile(file.FileName(), true, false, &fd) != 0) return false;
  bool whole = os::Truncate(fd, w.Size) == 0;
  std::vector<uint8_t> bytes;
  for (const TImage& image : w.Images) {
    if (!whole) break;
    bytes.resize(static_cast<size_t>(image.Length));
    whole = Load(image.Stored, bytes.data(), image.Length) &&
            os::WriteAt(fd, bytes.data(), image.Length, image.Offset) == image.Length;
  }
  whole = whole && os::Flush(fd) == 0;
  os::CloseFile(fd);
  return whole;
}

bool TFileUndo::Rollback() noexcept {
  for (TWatched& w : FFiles)
    if (w.File->WriteObserver() == this) w.File->SetWriteObserver(nullptr);
  bool all = true;
  for (TWatched& w : FFiles) all = Restore(w) && all;
  Detach();
  return all;
}

}  // namespace qdb
