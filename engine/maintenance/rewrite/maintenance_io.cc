#include "engine/maintenance/rewrite/maintenance_io.h"

#include <algorithm>
#include <cstring>

#include "engine/maintenance/rewrite/span_hasher.h"
#include "engine/table/data_table.h"

namespace qdb {
namespace {

constexpr int64_t kSpanBytes = int64_t{1} << 20;

// The capacity that holds `bytes` of `file`'s blocks, never below the
// engine's own.
int32_t WideCapacity(TBufferedFile& file, int64_t bytes) {
  const int64_t per = static_cast<int64_t>(file.ImageSize()) + file.Params().BufferOverhead;
  const int64_t wide = per > 0 ? bytes / per : 1;
  return static_cast<int32_t>(std::max<int64_t>(wide, file.Capacity()));
}

}  // namespace

TSlotReader::TSlotReader(TDataFile& file) : FFile(file) {}

TSlotReader::~TSlotReader() {
  if (FSpanHasher != nullptr) FSpanHasher->Stop();
}

const uint8_t* TSlotReader::Read(int32_t slot) {
  const int64_t length = FFile.RecordLength();
  if (TBuffer* cached = FFile.FindBuffer(slot)) return cached->Data();
  if (slot < FFirst || slot >= FFirst + FCount) {
    const int64_t count = std::max<int64_t>(1, kSpanBytes / std::max<int64_t>(length, 1));
    // Until the new span is read, no slot is held: a read that fails must not
    // leave the old window answering with zeros.
    FCount = 0;
    if (FSpanHasher != nullptr) FSpanHasher->Stop();
    FSpan.resize(static_cast<size_t>(count * length));
    int64_t got = 0;
    {
      TFileSectionLock hold(FFile);
      FFile.Seek(FFile.HeaderSize() + static_cast<int64_t>(slot - 1) * length, 0);
      try {
        got = FFile.Read(FSpan.data(), static_cast<int64_t>(FSpan.size()), true);
      } catch (...) {
        std::fill(FSpan.begin(), FSpan.end(), 0);
        throw;
      }
    }
    // What the file does not hold reads as zeros.
    std::fill(FSpan.begin() + std::clamp<int64_t>(got, 0, static_cast<int64_t>(FSpan.size())), FSpan.end(), 0);
    for (int64_t i = 0; (i + 1) * length <= got; ++i) FFile.DecryptData(FSpan.data() + i * length, length);
    FFirst = slot;
    FCount = static_cast<int32_t>(count);
    if (FSpanHasher != nullptr) FSpanHasher->Start(FSpan.data(), FCount);
  }
  return FSpan.data() + static_cast<int64_t>(slot - FFirst) * length;
}

TMaintenanceCache::TMaintenanceCache(TDataTable& table) : FTable(table) {
  TIndexFile& index = table.IndexFile();
  if (index.IsOpen()) index.AdjustBuffers(WideCapacity(index, kIndexBytes));
}

TMaintenanceCache::~TMaintenanceCache() {
  TIndexFile& index = FTable.IndexFile();
  if (!index.IsOpen()) return;
  // Clean pages go at once (shrinking page by page would move the buffer
  // list once per page). Pages a run changed wait for the table's flush:
  // the wide budget then stays until the table is closed.
  if (index.WriteBufferCount() != 0) return;
  index.FreeBuffers();
  index.AdjustBuffers();
}

void NarrowCache(TBufferedFile& file, int64_t bytes) {
  if (!file.IsOpen()) return;
  const int64_t per = static_cast<int64_t>(file.ImageSize()) + file.Params().BufferOverhead;
  const int64_t narrow = per > 0 ? bytes / per : 1;
  if (narrow < file.Capacity()) file.AdjustBuffers(static_cast<int32_t>(std::max<int64_t>(narrow, 1)));
}

TNarrowScanCaches::TNarrowScanCaches(TDataTable& table, bool blobs) : FTable(table), FBlobs(blobs) {
  NarrowCache(table.IndexFile(), kBytes);
  if (blobs && table.HasBlobFile()) NarrowCache(table.BlobFile(), kBytes);
}

TNarrowScanCaches::~TNarrowScanCaches() {
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(&FTable.IndexFile()),
                              FBlobs && FTable.HasBlobFile() ? static_cast<TBufferedFile*>(&FTable.BlobFile()) : nullptr})
    if (file != nullptr && file->IsOpen()) file->AdjustBuffers();  // only clean buffers can go
}

}  // namespace qdb
