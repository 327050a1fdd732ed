#include "engine/maintenance/rewrite/record_appender.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/blob/blob_buffer.h"
#include "engine/core/data_engine.h"
#include "engine/env/os_env.h"
#include "engine/record/field_values.h"
#include "engine/record/record.h"
#include "engine/record/record_fields.h"
#include "engine/table/data_table.h"

namespace qdb {
namespace {

// The records of a span: each is written once and not met again.
constexpr int64_t kSpanBytes = int64_t{1} << 20;

}  // namespace

TRecordAppender::TRecordAppender(TDataTable& target)
    : FTarget(target),
      FFile(target.DataFile()),
      FLength(FFile.RecordLength()),
      FFields(target.FieldDefinitions()),
      FChecks(HasValidityChecks(FFields)),
      FHasBlobs(FFile.BlobFieldCount() > 0),
      FPerSpan(static_cast<int32_t>(std::max<int64_t>(1, kSpanBytes / static_cast<int64_t>(std::max<size_t>(FLength, 1))))),
      FSpan(static_cast<size_t>(FPerSpan) * FLength) {
  if (target.IsReadOnly()) {
    os::SetLastOsError(EACCES);  // the cause the message names: no write permission
    target.Engine().RaiseTableError(QDB_OSEACCES, target.TableName());
  }
  if (FFile.NextFreeRecord() != 0) FFile.RaiseCorrupt();
}

int32_t TRecordAppender::Append(uint8_t* record, TCursorBlobs* blobs) {
  TDataTable::TOperationScope operation(FTarget, true);
  record[kRecordStatusOffset] = kRecordStatusActive;
  if (FChecks) CheckRecordValidity(FTarget.Engine(), FTarget.TableName(), FFields, record, CurrentLocalDateTime());
  const int32_t slot = FFile.NextEndingRecord() + FPending;
  if (FHasBlobs) TDataTable::TakeOverSlotBlobs(FFields, record, nullptr, slot, blobs);
  // Where the insert would take its slot and find the file full.
  FFile.CheckAppendRoom(FPending + 1);
  std::memcpy(FSpan.data() + static_cast<size_t>(FPending) * FLength, record, FLength);
  ++FPending;
  FFile.SetNextFreeRecordNumber(0);
  FFile.IncRecordCount();
  FFile.UpdateHeaderStamp();
  PutInt32LE(record + kRecordNumberOffset, slot);
  if (blobs != nullptr) blobs->FreeAllBlobs(true);
  if (FPending == FPerSpan) Flush();
  return slot;
}

void TRecordAppender::Flush() {
  const int32_t pending = FPending;
  FPending = 0;
  FFile.AppendBlocks(FSpan.data(), pending);
}

}  // namespace qdb
