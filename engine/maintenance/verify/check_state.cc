#include "engine/maintenance/verify/check_state.h"

#include <cstring>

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

}  // namespace qdb
