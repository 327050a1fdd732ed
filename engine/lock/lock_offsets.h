// The offsets of the lock regions. The byte-range locks lie far beyond the end
// of the lock file (lock_file.h) and of each data file (record_locks.h), at
// offsets shared with every other program that uses the same files: they must
// not change. The engine's LargeFileSupport setting chooses one of two sets;
// with normal files every offset fits in 32 bits. All offsets are unsigned
// 64-bit; a region of length L at B covers B ... B+L-1.
//
//   NAME                 NORMAL       LARGE               VALUE
//   FileLockByte         0xFFFFFFFF   0x7FFFFFFFFFFFFFFF  the top of the lock file's regions
//   FileLockRange        0xFFFF       0xFFFF              lock-file access window
//   TransLockByte        0xFFFF0000   0x7FFFFFFFFFFF0000  FileLockByte - FileLockRange
//   TransLockRange       0x1000       0x1000              every table's transaction byte
//   ReadLockByte         0xFFFEF000   0x7FFFFFFFFFFEF000  TransLockByte - TransLockRange
//   WriteLockByte        0xFFFEF000   0x7FFFFFFFFFFEF000  = ReadLockByte
//   TransWriteLockByte   0xFFFEF000   0x7FFFFFFFFFFEF000  = ReadLockByte
//   ReadLockRange        0xFFFF       0xFFFF              one table's window
//   WriteLockRange       0xFFFF       0xFFFF              = ReadLockRange
//   TransWriteLockRange  0x0FFFF000   0x0FFFF000          4096 x 0xFFFF (every table's window)
//   RecordLockByte       0xFFFFFFFF   0x7FFFFFFFFFFFFFFF  the top of the data file's regions
//   RecordLockRange      200,000,000  1,000,000,000       the engine's record limit
//                                                         (TDataEngine::k...MaximumNumRecords)
//   SemaphoreLockByte    0xF4143DFF   0x7FFFFFFFC46535FF  RecordLockByte - RecordLockRange
//   SemaphoreLockRange   1024         1024                semaphores 1 ... 1024
//
// The record range follows the large-file setting only: the size limits a
// test or tool sets through TDataEngine::SetSizeLimits leave it as it is.
#pragma once

#include <cstdint>

#include "engine/core/data_engine.h"

namespace qdb {

struct TLockOffsets {
  uint64_t FileLockByte = 0, FileLockRange = 0, TransLockByte = 0, TransLockRange = 0;
  uint64_t ReadLockByte = 0, ReadLockRange = 0, WriteLockByte = 0, WriteLockRange = 0;
  uint64_t TransWriteLockByte = 0, TransWriteLockRange = 0;
  uint64_t RecordLockByte = 0, RecordLockRange = 0, SemaphoreLockByte = 0, SemaphoreLockRange = 0;

  // Where the regions that end below a top byte begin: lock-file access, the
  // directory transaction, the directory write (lock file) and the table
  // lock (data file).
  constexpr uint64_t FileAccessStart() const noexcept { return FileLockByte - FileLockRange; }
  constexpr uint64_t TransactionStart() const noexcept { return TransLockByte - TransLockRange; }
  constexpr uint64_t TransWriteStart() const noexcept { return TransWriteLockByte - TransWriteLockRange; }
  constexpr uint64_t TableLockStart() const noexcept { return RecordLockByte - RecordLockRange; }
};

// The set that follows from the top byte of both files' regions and the
// record range (the table above).
constexpr TLockOffsets MakeLockOffsets(uint64_t topByte, uint64_t recordLockRange) noexcept {
  TLockOffsets o;
  o.FileLockByte = topByte;
  o.FileLockRange = 0xFFFF;
  o.TransLockByte = o.FileLockByte - o.FileLockRange;
  o.TransLockRange = 0x1000;
  o.ReadLockByte = o.WriteLockByte = o.TransWriteLockByte = o.TransLockByte - o.TransLockRange;
  o.ReadLockRange = o.WriteLockRange = 0xFFFF;
  o.TransWriteLockRange = 4096ULL * 0xFFFF;
  o.RecordLockByte = topByte;
  o.RecordLockRange = recordLockRange;
  o.SemaphoreLockByte = o.RecordLockByte - o.RecordLockRange;
  o.SemaphoreLockRange = 1024;
  return o;
}

inline constexpr TLockOffsets kNormalLockOffsets =
    MakeLockOffsets(0xFFFFFFFFULL, static_cast<uint64_t>(TDataEngine::kMaximumNumRecords));
inline constexpr TLockOffsets kLargeLockOffsets =
    MakeLockOffsets(0x7FFFFFFFFFFFFFFFULL, static_cast<uint64_t>(TDataEngine::kLargeMaximumNumRecords));

// The set the engine's LargeFileSupport chooses.
inline const TLockOffsets& LockOffsets(const TDataEngine& engine) noexcept {
  return engine.LargeFileSupport() ? kLargeLockOffsets : kNormalLockOffsets;
}

}  // namespace qdb
