#include "engine/maintenance/maintenance_io.h"

#include <algorithm>
#include <cstring>

#include "engine/record/data_file.h"

namespace qdb {
namespace {

constexpr int64_t kSpanBytes = int64_t{1} << 20;

}  // namespace

TSlotReader::TSlotReader(TDataFile& file) : FFile(file) {}

const uint8_t* TSlotReader::Read(int32_t slot) {
  const int64_t length = FFile.RecordLength();
  if (TBuffer* cached = FFile.FindBuffer(slot)) return cached->Data();
  if (slot < FFirst || slot >= FFirst + FCount) {
    const int64_t count = std::max<int64_t>(1, kSpanBytes / std::max<int64_t>(length, 1));
    FSpan.assign(static_cast<size_t>(count * length), 0);
    int64_t got = 0;
    {
      TFileSectionLock hold(FFile);
      FFile.Seek(FFile.HeaderSize() + static_cast<int64_t>(slot - 1) * length, 0);
      got = FFile.Read(FSpan.data(), static_cast<int64_t>(FSpan.size()), true);
    }
    for (int64_t i = 0; (i + 1) * length <= got; ++i) FFile.DecryptData(FSpan.data() + i * length, length);
    FFirst = slot;
    FCount = static_cast<int32_t>(count);
  }
  return FSpan.data() + static_cast<int64_t>(slot - FFirst) * length;
}

}  // namespace qdb
