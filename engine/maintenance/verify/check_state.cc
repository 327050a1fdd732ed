#include "engine/maintenance/verify/check_state.h"

#include <cstring>
#include <vector>

#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/record/data_file.h"

namespace qdb {

TCheckState::TCheckState(TDataTable& table, TRepairContext& context, const TRepairOptions& options)
    : Table(table),
      Data(table.DataFile()),
      Index(table.IndexFile()),
      Context(context),
      Options(options),
      Verify(options.VerifyOnly) {}

void TCheckState::LoadSlot(TRecordState& r, TSlotReader& reader) {
  r.Length = Data.RecordLength();
  std::memset(r.Image, 0, ImageExtent);
  r.Source = reader.Read(r.Number);
  std::memcpy(r.Image, r.Source, r.Length);
}

void TCheckState::ForEachActiveSlot(const std::function<void(TRecordState&)>& visit) {
  std::vector<uint8_t> image(kImageCapacity);
  TSlotReader reader(Data);
  for (int32_t n = 1; n <= Slots; ++n) {
    if (!ActiveSlots[static_cast<size_t>(n)]) continue;
    TRecordState r;
    r.Number = n;
    r.Image = image.data();
    LoadSlot(r, reader);
    visit(r);
  }
}

}  // namespace qdb
