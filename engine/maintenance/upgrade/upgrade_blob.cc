// The blob file of an upgrade: the header and every block of the older format
// in the current one (blob_file.h). Blocks keep their numbers, so the record
// references stay valid. The new block size is the old one rounded up to a
// multiple of 8; when that changes the size, each chain is repacked into its
// own blocks at the new payload size (every block but the last full, as the
// chains of the current format are) and the blocks a chain no longer needs
// join the free chain. A block that belongs to no chain is copied as it is.
#include <algorithm>
#include <cstring>
#include <set>

#include "engine/base/coding.h"
#include "engine/blob/blob_file.h"
#include "engine/maintenance/upgrade/upgrade_job.h"

namespace qdb {

namespace {

// The bytes of blocks the plain copy reads and writes at a time.
constexpr int64_t kBlocksRunBytes = int64_t{1} << 20;

class TBlobConversion {
 public:
  TBlobConversion(TUpgradeJob& job, TEngineFile& old, TEngineFile& fresh, int32_t blocks)
      : FJob(job), FOld(old), FFresh(fresh), FBlocks(blocks), FWritten(static_cast<size_t>(blocks) + 1, false) {}

  // The old block `n` in a buffer of the new block size: unscrambled, its
  // previous and next numbers as block numbers.
  std::vector<uint8_t> ReadOld(int32_t n) {
    const auto oldSize = static_cast<size_t>(FJob.OldBlockSize);
    std::vector<uint8_t> block(static_cast<size_t>(FJob.NewBlockSize), 0);
    FOld.Seek(static_cast<int64_t>(older::kBlobHeaderSize) + static_cast<int64_t>(n - 1) * FJob.OldBlockSize, 0);
    FOld.Read(block.data(), static_cast<int64_t>(oldSize), true);
    ConvertOld(block.data());
    return block;
  }

  // Copies blocks first ... first + count - 1 when the block size stays:
  // read, converted and written as one run each way (the bytes are those
  // that ReadOld and Write give block by block; past the old file's end a
  // block reads as zeros, as ReadOld reads it).
  void CopyRun(int32_t first, int32_t count, std::vector<uint8_t>& run) {
    const auto size = static_cast<size_t>(FJob.NewBlockSize);
    run.assign(size * static_cast<size_t>(count), 0);
    FOld.Seek(static_cast<int64_t>(older::kBlobHeaderSize) + static_cast<int64_t>(first - 1) * FJob.OldBlockSize, 0);
    FOld.Read(run.data(), static_cast<int64_t>(run.size()), true);
    for (int32_t k = 0; k < count; ++k) {
      uint8_t* block = run.data() + static_cast<size_t>(k) * size;
      ConvertOld(block);
      FJob.Encrypt(block, size);
      FWritten[static_cast<size_t>(first + k)] = true;
    }
    FFresh.Seek(static_cast<int64_t>(kBlobHeaderSize) + static_cast<int64_t>(first - 1) * FJob.NewBlockSize, 0);
    FFresh.Write(run.data(), static_cast<int64_t>(run.size()));
  }

  void Write(int32_t n, std::vector<uint8_t>& block) {
    FJob.Encrypt(block.data(), block.size());
    FFresh.Seek(static_cast<int64_t>(kBlobHeaderSize) + static_cast<int64_t>(n - 1) * FJob.NewBlockSize, 0);
    FFresh.Write(block.data(), static_cast<int64_t>(block.size()));
    FWritten[static_cast<size_t>(n)] = true;
  }

  bool Written(int32_t n) const { return FWritten[static_cast<size_t>(n)]; }

  // The free blocks of the old chain from `head`.
  std::set<int32_t> FreeBlocks(int32_t head) {
    std::set<int32_t> free;
    for (int32_t n = head; n >= 1 && n <= FBlocks && free.insert(n).second;)
      n = DecodeBlockHeader(ReadOld(n).data()).NextNumber;
    return free;
  }

  // Repacks the chain that starts at block `head`; returns the first block of
  // the blocks it freed, linked ahead of `freeHead`.
  int32_t RepackChain(int32_t head, std::vector<uint8_t> first, int32_t freeHead, const std::set<int32_t>& free) {
    const size_t oldPayload = static_cast<size_t>(FJob.OldBlockSize - kBlockHeaderSize);
    const size_t newPayload = static_cast<size_t>(FJob.NewBlockSize - kBlockHeaderSize);
    const TBlockHeader start = DecodeBlockHeader(first.data());
    std::vector<int32_t> chain{head};
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> block = std::move(first);
    std::set<int32_t> seen{head};
    for (;;) {
      const TBlockHeader h = DecodeBlockHeader(block.data());
      const size_t used = std::min<size_t>(h.Length, oldPayload);
      bytes.insert(bytes.end(), block.begin() + kBlockHeaderSize, block.begin() + kBlockHeaderSize + static_cast<long>(used));
      const int32_t next = h.NextNumber;
      if (next < 1 || next > FBlocks || free.count(next) != 0 || !seen.insert(next).second || Written(next)) break;
      std::vector<uint8_t> following = ReadOld(next);
      if (DecodeBlockHeader(following.data()).PrevNumber != chain.back()) break;
      chain.push_back(next);
      block = std::move(following);
    }
    const size_t needed = std::max<size_t>(1, (bytes.size() + newPayload - 1) / newPayload);
    for (size_t i = 0; i < chain.size(); ++i) {
      std::vector<uint8_t> out(static_cast<size_t>(FJob.NewBlockSize), 0);
      TBlockHeader h;
      if (i < needed) {
        const size_t from = i * newPayload;
        const size_t length = std::min(newPayload, bytes.size() - std::min(bytes.size(), from));
        h.PrevNumber = i == 0 ? 0 : chain[i - 1];
        h.NextNumber = i + 1 < needed ? chain[i + 1] : 0;
        h.Length = static_cast<uint16_t>(length);
        if (i == 0) h.Signature = start.Signature, h.TotalLength = start.TotalLength;
        if (length > 0) std::memcpy(out.data() + kBlockHeaderSize, bytes.data() + from, length);
      } else {
        h.NextNumber = freeHead;
        freeHead = chain[i];
      }
      EncodeBlockHeader(h, out.data());
      Write(chain[i], out);
    }
    return freeHead;
  }

 private:
  // An old block as read (its old size) into its current form in place.
  void ConvertOld(uint8_t* block) const {
    const auto oldSize = static_cast<size_t>(FJob.OldBlockSize);
    FJob.Unscramble(block, kBlockHeaderSize);
    FJob.Unscramble(block + kBlockHeaderSize, oldSize - kBlockHeaderSize);
    if (FJob.Version < older::kVersion300) {
      for (size_t at : {kBlockPrevNumberOffset, kBlockNextNumberOffset})
        PutInt32LE(block + at, older::BlockOfOffset(GetInt32LE(block + at), FJob.OldBlockSize));
    }
  }

  TUpgradeJob& FJob;
  TEngineFile& FOld;
  TEngineFile& FFresh;
  int32_t FBlocks;
  std::vector<bool> FWritten;
};

}  // namespace

void ConvertBlobFile(TUpgradeJob& job) {
  if (job.Old.BlobFieldCount == 0) return;
  TEngineFile old(job.Engine);
  old.OpenFile(job.FileName(job.Engine.Extensions.Blob), job.Options());
  uint8_t oldHeader[older::kBlobHeaderSize] = {};
  old.Seek(0, 0);
  old.Read(oldHeader, older::kBlobHeaderSize);
  job.Unscramble(oldHeader, older::kBlobHeaderSize);
  int32_t nextFree = GetInt32LE(oldHeader + older::kBlobNextFreeOffset);
  int32_t nextEnding = GetInt32LE(oldHeader + older::kBlobNextEndingOffset);
  if (job.Version < older::kVersion300) {
    nextFree = older::BlockOfOffset(nextFree, job.OldBlockSize);
    nextEnding = older::BlockOfOffset(nextEnding, job.OldBlockSize);
  }
  const int32_t blocks = std::max(0, nextEnding - 1);

  uint8_t header[kBlobHeaderSize] = {};
  PutInt32LE(header, GetInt32LE(oldHeader));
  header[kBlobHdrVersionNumOffset] = kBlobFileVersion;
  std::memcpy(header + kBlobHdrFileSignatureOffset, job.Engine.SignatureDigest().data(), 16);
  PutInt32LE(header + kBlobHdrNextEndingBlockOffset, nextEnding);
  job.Context.Log("BLOB header of " + job.Upgraded(""));

  TEngineFile fresh(job.Engine);
  job.CreateTemporary(fresh, job.Engine.Extensions.Blob, job.BlobTemp);
  auto writeHeader = [&] {
    PutInt32LE(header + kBlobHdrNextFreeBlockOffset, nextFree);
    uint8_t bytes[kBlobHeaderSize];
    std::memcpy(bytes, header, kBlobHeaderSize);
    job.Encrypt(bytes, kBlobHeaderSize);
    fresh.Seek(0, 0);
    fresh.Write(bytes, kBlobHeaderSize);
  };
  writeHeader();

  TBlobConversion conversion(job, old, fresh, blocks);
  const bool repack = job.NewBlockSize != job.OldBlockSize;
  const std::set<int32_t> free = repack ? conversion.FreeBlocks(nextFree) : std::set<int32_t>{};
  job.Context.BeginStep("Upgrading BLOB blocks for " + job.TableName);
  if (!repack) {
    // Every block keeps its place and size: the file is copied in runs.
    std::vector<uint8_t> run;
    const int32_t perRun = std::max<int32_t>(1, static_cast<int32_t>(kBlocksRunBytes / job.NewBlockSize));
    for (int32_t n = 1; n <= blocks; n += perRun) {
      const int32_t count = std::min(perRun, blocks - n + 1);
      conversion.CopyRun(n, count, run);
      job.Context.StepProgress(static_cast<int>(static_cast<int64_t>(n + count - 1) * 100 / blocks));
    }
  }
  // Repacking first walks every chain from its first block (a chain may run
  // through lower block numbers than its start), then copies the rest.
  const int32_t passes = repack ? 2 : 0;
  for (int32_t pass = passes; pass >= 1; --pass) {
    for (int32_t n = 1; n <= blocks; ++n) {
      if (!conversion.Written(n)) {
        std::vector<uint8_t> block = conversion.ReadOld(n);
        if (pass == 2) {
          if (free.count(n) == 0 && DecodeBlockHeader(block.data()).PrevNumber == 0)
            nextFree = conversion.RepackChain(n, std::move(block), nextFree, free);
        } else {
          conversion.Write(n, block);
        }
      }
      const int64_t done = static_cast<int64_t>(passes - pass) * blocks + n;
      job.Context.StepProgress(static_cast<int>(done * 100 / (static_cast<int64_t>(passes) * blocks)));
    }
  }
  job.Context.EndStep();
  if (repack) writeHeader();
  job.Context.Log(std::to_string(blocks) + " BLOB blocks of " + job.Upgraded(""));
  fresh.Flush();
  fresh.CloseFile();
  old.CloseFile();
}

}  // namespace qdb
