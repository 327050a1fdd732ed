#include "engine/maintenance/verify/header_pass.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/index/index_file.h"
#include "engine/index/text_index.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/maintenance/verify/free_chain_head.h"
#include "engine/maintenance/verify/header_checks.h"
#include "engine/record/data_file.h"
#include "engine/record/data_header.h"
#include "engine/record/record.h"

namespace qdb {

// An index file that is missing or shorter than its header and definitions
// (the table opened without it, data_table.h) has lost what no record tells:
// which indexes the table has, their key fields, uniqueness and order.
// Rebuilding from the records could only invent an index file with the
// automatic primary index, which would drop the unique key and every
// secondary index for good. So both runs log the line (its repair form says
// that it cannot be fixed) and fail with 8961 before anything is read or
// written; the files stay as they are. A caller that knows the definitions
// (an index file of the same table from a blank database) puts that file in
// place first; the repair then rebuilds its indexes from the records.
void THeaderPass::StopWithoutIndexFile() {
  if (FState.Index.IsOpen()) return;
  FState.Context.Finding("Index file missing or shorter than its header and index definitions", kCannotBeFixed);
  FState.Table.Engine().RaiseTableError(QDB_HEADERCORRUPT, FState.Table.TableName());
}

// A field definition that cannot be fixed (an unknown type, a string of
// length 0) leaves no layout to repair the records by: recomputing offsets
// and the record length from it would cut the data file and lose every
// record; an index count that the definition slots contradict would drop
// indexes. So before a repair writes anything, the field and index
// definitions are checked as a verification would (which changes nothing);
// any such finding is logged in its repair form and the repair fails with
// 8961, the files as they were.
void THeaderPass::StopOnUnfixableDefinitions() {
  TRepairContext probe;
  probe.VerifyOnly = true;
  // The checks count the file's slots and pages into the in-memory ending
  // counters; the probe leaves them as stored, so that the repair's own
  // header checks still see (and report) a stored count that is wrong.
  const int32_t dataEnding = FState.Data.NextEndingRecord();
  const int32_t indexEnding = FState.Index.NextEndingPage();
  RepairDataFileHeader(FState.Table, probe, nullptr, FState.Options.FixBlobSignatures);
  RepairIndexFileHeader(FState.Table, probe);
  FState.Data.SetEndingCounter(dataEnding);
  FState.Index.SetEndingCounter(indexEnding);
  if (probe.UnfixableLines().empty()) return;
  for (const std::string& line : probe.UnfixableLines()) FState.Context.Finding(line, "");
  FState.Table.Engine().RaiseTableError(QDB_HEADERCORRUPT, FState.Table.TableName());
}

void THeaderPass::Run() {
  const std::string step = FState.Pick("Verifying headers", "Repairing headers");
  FState.Context.ReportProgress(step, 0);
  FState.StartLastRecordID = FState.Data.LastRecordID();
  const int32_t freeHead = FState.Data.NextFreeRecord();
  RepairHeaders(FState.Table, FState.Context, FState.DataValid, FState.IndexValid, FState.BlobValid, &FState.Fields,
                FState.Options.FixBlobSignatures);
  uint32_t running = kRecordFieldsOffset;
  for (const TFieldDefinition& f : FState.Fields) running += f.DataSize + 1u;
  FState.RecordLength = std::min<size_t>(RoundRecordLength(running), kImageCapacity);
  FState.ImageExtent = std::max<size_t>(FState.RecordLength, FState.Data.RecordLength());
  for (const TFieldDefinition& f : FState.Fields)
    FState.ImageExtent = std::max<size_t>(FState.ImageExtent, static_cast<size_t>(f.Offset) + f.DataSize + 1u);
  FState.ImageExtent = std::min(FState.ImageExtent, kImageCapacity);
  FState.Result = FState.DataValid && FState.IndexValid && FState.BlobValid;
  // The passes below address every slot and block the files hold.
  FState.Slots = DataSlotsInFile(FState.Table);
  FState.Blocks = BlobBlocksInFile(FState.Table);
  FState.Data.SetEndingCounter(FState.Slots + 1);
  if (FState.Table.HasBlobFile()) FState.Table.BlobFile().SetEndingCounter(FState.Blocks + 1);
  if (!CheckFreeChainHead(FState.Table, FState.Context, freeHead, FState.Slots))
    FState.DataValid = FState.Result = false;
  CheckTextIndexParameters();
  FState.Context.ReportProgress(step, 100);
  const TIndexDefinition& text = FState.Index.GetIndexDefinition(kTextIndexSlot);
  for (int i = 0; i < text.KeyFieldCount && i < kMaxKeyFields && text.KeyFields[i] != 0; ++i) {
    const auto& fields = FState.Fields;
    for (size_t p = 0; p < fields.size(); ++p)
      if (fields[p].FieldNum == text.KeyFields[i] &&
          (fields[p].DataType == kFieldTypeVarChar ||
           (fields[p].DataType == kFieldTypeBlob && fields[p].SubType == kSubTypeMemo)))
        FState.TextFields.push_back(static_cast<int>(p));
  }
}

void THeaderPass::CheckTextIndexParameters() {
  try {
    // A chain that starts outside the file cannot be read. The header check
    // leaves this pointer to this step, so that verification and repair
    // report the same finding and the repair stores the defaults.
    const int32_t first = FState.Index.GetDataRootPageNumber(kTextIndexSlot);
    if (first < 0 || first > IndexPagesInFile(FState.Table))
      FState.Table.Engine().RaiseTableError(QDB_INDEXCORRUPT, FState.Table.TableName());
    FState.Index.TextIndexParameters();
  } catch (const std::exception&) {
    FState.IndexValid = false;
    FState.Finding("Invalid or corrupt text indexing parameters in index");
    if (!FState.Verify) {
      FState.Index.SetDataRootPageNumber(kTextIndexSlot, 0);
      FState.Index.SetTextIndexParameters(TTextIndexParameters::Defaults());
    }
  }
}

}  // namespace qdb
