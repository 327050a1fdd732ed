// TCacheShare: one budget for the block caches of a table's files (data,
// index, blob) while the table is open exclusively.
//
// Each file's own budget gives it a capacity (TBufferedFile::Capacity). In a
// shared table every file keeps to its own. In an exclusive table nobody else
// sees the blocks between two flushes, so a cache that only appends (a load
// writes the data and blob files from their ends and never reads a block of
// them back) needs few buffers: enough to gather its write runs. Such a file
// keeps a sixty-fourth of its capacity, at least half a write run (a cache
// smaller than that lends nothing), and lends the rest to the files of the same
// table that read blocks and have had to write dirty ones early for want of
// buffers (the index file of a load, whose pages are met at random and
// changed), split between them by their own capacities. A cache that reads
// but writes nothing early (a scan, a verification) gains nothing from more
// buffers and keeps its own capacity. A lender stops lending at its first
// block read; a file holding more than its part then recycles its buffers
// and drops one more at each new block until it fits.
//
// Nothing of it reaches the disk: which buffers a cache holds decides when a
// block is written, never what a flush leaves in the files.
//
// Not thread-safe, as the caches are not: one table object is used by one
// session at a time.
#pragma once

#include <array>
#include <cstdint>

namespace qdb {

class TBufferedFile;

class TCacheShare {
 public:
  static constexpr int kMaxMembers = 3;
  // A lender keeps capacity / kLenderKeepsDivisor buffers, at least half a
  // write run and at most its capacity.
  static constexpr int32_t kLenderKeepsDivisor = 64;

  // The files must outlive the share or leave it first.
  void Add(TBufferedFile& file) noexcept;
  void Remove(TBufferedFile& file) noexcept;

  // The buffers `file` may hold now: its capacity outside an exclusive
  // table, else its part of the table's budget as described above.
  int64_t Limit(const TBufferedFile& file) const noexcept;

  // Whether `file` takes part (open, exclusive, neither keeping every block
  // nor held to a capacity its caller gave, TBufferedFile::AdjustBuffers) and
  // whether it lends (it takes part and has read no block since its cache
  // was sized).
  static bool TakesPart(const TBufferedFile& file) noexcept;
  static bool Lends(const TBufferedFile& file) noexcept;
  // Whether `file` borrows: it takes part, has read blocks and has written
  // dirty ones early (TBufferedFile::WriteBacks).
  static bool Borrows(const TBufferedFile& file) noexcept;
  // Bytes of `buffers` buffers of `file` (image and per-buffer overhead).
  static int64_t BytesOf(const TBufferedFile& file, int64_t buffers) noexcept;

 private:
  std::array<TBufferedFile*, kMaxMembers> FMembers{};
};

}  // namespace qdb
