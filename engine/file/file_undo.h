// TFileUndo: what a run of changes overwrites in a set of files, kept so that
// a run that fails part-way can put every file back byte for byte.
//
// Attach an engine file and, from then on, every write, cut and create that
// goes through it first copies the bytes it is about to change to a store
// (an anonymous temporary file, so that rewriting a whole index costs no
// memory): the bytes inside the file's size at the time it was attached, each
// only the first time. Bytes past that size need no copy, the rollback cuts
// them off. A copy that cannot be taken raises, and the change is then not
// made: no byte of an attached file changes without its old bytes in the
// store.
//
// Rollback() detaches every file, writes the kept bytes back, gives each
// file its old size (a file that did not exist before the run is closed and
// deleted) and flushes. A caller that drops its cached changes afterwards
// (nothing more written) leaves the files exactly as they were attached.
//
// What it does not cover: a process killed during the run leaves the
// changes made so far (the store goes with the process), and a file whose
// rollback writes fail stays partly changed (Rollback() returns false).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/engine_file.h"

namespace qdb {

class TFileUndo final : public TWriteObserver {
 public:
  TFileUndo() = default;
  // Detaches every file (no rollback).
  ~TFileUndo() override;
  TFileUndo(const TFileUndo&) = delete;
  TFileUndo& operator=(const TFileUndo&) = delete;

  // Watches `file` from now on; its size now is the size it gets back. A
  // file that is not open counts as not existing until it is created (its
  // old bytes, when a file of that name did exist, are kept at the create).
  void Attach(TEngineFile& file);
  // Stops watching every file; what was kept is dropped.
  void Detach() noexcept;
  // Whether any attached file has been written, cut or created.
  bool Changed() const noexcept;
  // Puts every attached file back as it was attached (see above) and
  // detaches. Returns false when a file could not be put back whole.
  bool Rollback() noexcept;

  void BeforeWrite(TEngineFile& file, int64_t offset, int64_t count) override;
  void BeforeCreate(TEngineFile& file, const std::string& fileName) override;

 private:
  // A run of old bytes in the store.
  struct TImage {
    int64_t Offset = 0;  // in the file
    int64_t Length = 0;
    int64_t Stored = 0;  // in the store
  };
  struct TWatched {
    TEngineFile* File = nullptr;
    bool Known = false;    // the old state below is known (the file was open, or created)
    bool Existed = true;   // a file of the name existed when it was attached
    int64_t Size = 0;      // its size then
    bool Touched = false;  // written, cut or created since
    std::map<int64_t, int64_t> Kept;  // ranges kept (start -> end), disjoint
    std::vector<TImage> Images;
  };

  TWatched* Find(const TEngineFile& file);
  // Keeps the bytes of [begin, end) not kept yet, read through `read`.
  template <class TReadAt>
  void Keep(TWatched& w, int64_t begin, int64_t end, TReadAt&& read);
  int64_t Store(const uint8_t* bytes, int64_t length);
  bool Load(int64_t stored, uint8_t* bytes, int64_t length) const;
  bool Restore(TWatched& w) noexcept;
  bool RestoreClosed(TWatched& w) noexcept;

  std::vector<TWatched> FFiles;
  std::FILE* FStore = nullptr;
  int64_t FStoreSize = 0;
};

}  // namespace qdb
