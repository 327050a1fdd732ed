#include "engine/cache/cache_share.h"

#include <algorithm>

#include "engine/cache/buffered_file.h"

namespace qdb {

void TCacheShare::Add(TBufferedFile& file) noexcept {
  for (TBufferedFile*& m : FMembers)
    if (m == &file) return;
  for (TBufferedFile*& m : FMembers)
    if (m == nullptr) {
      m = &file;
      return;
    }
}

void TCacheShare::Remove(TBufferedFile& file) noexcept {
  for (TBufferedFile*& m : FMembers)
    if (m == &file) m = nullptr;
}

bool TCacheShare::TakesPart(const TBufferedFile& file) noexcept {
  return file.IsOpen() && !file.BufferAll() && !file.CapacityGiven() && file.IsExclusiveMode();
}

bool TCacheShare::Lends(const TBufferedFile& file) noexcept { return TakesPart(file) && file.Reads() == 0; }

bool TCacheShare::Borrows(const TBufferedFile& file) noexcept {
  return TakesPart(file) && file.Reads() > 0 && file.WriteBacks() > 0;
}

int64_t TCacheShare::BytesOf(const TBufferedFile& file, int64_t buffers) noexcept {
  const int64_t per = std::max<int64_t>(1, static_cast<int64_t>(file.ImageSize()) + file.Params().BufferOverhead);
  return buffers * per;
}

namespace {
// A sixty-fourth of the capacity, at least half a write run
// (TBufferedFile::kMaxWriteRunBytes) so that its write-backs stay long
// writes, at most the capacity: a small cache lends nothing.
int64_t LenderKeeps(const TBufferedFile& file) noexcept {
  const int64_t halfRun = std::max<int64_t>(1, TBufferedFile::kMaxWriteRunBytes / 2 / std::max(1, file.BlockSize()));
  return std::min<int64_t>(file.Capacity(), std::max<int64_t>(file.Capacity() / TCacheShare::kLenderKeepsDivisor, halfRun));
}
}  // namespace

// 1. Outside an exclusive table: the file's capacity.
// 2. A lender: LenderKeeps.
// 3. A borrower: its capacity plus its part of what the lenders do not keep,
//    the part being its capacity's bytes over those of every borrower.
// 4. Any other file: its capacity.
int64_t TCacheShare::Limit(const TBufferedFile& file) const noexcept {
  if (!TakesPart(file)) return file.Capacity();
  if (Lends(file)) return LenderKeeps(file);
  if (!Borrows(file)) return file.Capacity();
  int64_t lent = 0, borrowers = 0;
  for (const TBufferedFile* m : FMembers) {
    if (m == nullptr) continue;
    if (Lends(*m))
      lent += BytesOf(*m, m->Capacity() - LenderKeeps(*m));
    else if (Borrows(*m))
      borrowers += BytesOf(*m, m->Capacity());
  }
  const int64_t own = BytesOf(file, file.Capacity());
  if (lent <= 0 || borrowers <= 0) return file.Capacity();
  // own <= borrowers: the part is at most what is lent.
  const int64_t part = static_cast<int64_t>(static_cast<double>(lent) * static_cast<double>(own) /
                                            static_cast<double>(borrowers));
  return file.Capacity() + part / BytesOf(file, 1);
}

}  // namespace qdb
