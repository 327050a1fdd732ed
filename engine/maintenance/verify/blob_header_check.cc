// Header check of the blob file: the block area and the header counters.
#include <algorithm>
#include <cstring>

#include "engine/maintenance/verify/header_checks.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/table/data_table.h"

namespace qdb {

int32_t BlobBlocksInFile(TDataTable& table) {
  if (!table.HasBlobFile()) return 0;
  TBlobFile& b = table.BlobFile();
  const int64_t size = b.GetSize();
  const int64_t header = b.HeaderSize();
  const int64_t block = b.BlockSize();
  if (size <= header || block <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>((size - header) / block, INT32_MAX - 1));
}

// Algorithm: check the blob file's header.
//  0. A blob file that the open found missing or shorter than its header is
//     reported; a repair makes it again, empty, and the record pass then
//     reports and clears every blob reference. A header whose version or
//     signature is damaged is reported; a repair writes both (the blocks
//     and the counters the checks below mend stay).
//  1. A partial trailing block is reported; a repair cuts it off.
//  2. NextEndingBlock must be the blocks in the file + 1.
//  3. NextFreeBlock must be 0 or lie in 1 ... blocks.
//  4. Repair: VersionNum 6, the header marked to be written.
// A table whose blob file is not open (no blob fields when it was opened)
// has nothing to check.
bool RepairBlobFileHeader(TDataTable& table, TRepairContext& context) {
  const bool repair = !context.VerifyOnly;
  bool valid = true;
  auto finding = [&](const std::string& text) {
    valid = false;
    context.Finding(text);
  };
  if (!table.HasBlobFile()) {
    if (!table.BlobFileMissing()) return true;
    finding("BLOB file missing or shorter than its header");
    if (repair) table.RecreateBlobFile();
    return valid;
  }
  TBlobFile& b = table.BlobFile();
  TMD5Digest signature;
  std::memcpy(signature.data(), b.Header() + kBlobHdrFileSignatureOffset, signature.size());
  if (b.Header()[kBlobHdrVersionNumOffset] != kBlobFileVersion || !IsTableFileSignature(table.Engine(), signature)) {
    finding("Invalid BLOB file header");
    if (repair) {
      signature = NearestTableFileSignature(table.Engine(), signature);
      std::memcpy(b.Header() + kBlobHdrFileSignatureOffset, signature.data(), signature.size());
      b.Header()[kBlobHdrVersionNumOffset] = kBlobFileVersion;
      b.SetHeaderDirty(true);
    }
  }
  const int64_t size = b.GetSize();
  const int64_t header = b.HeaderSize();
  const int64_t block = b.BlockSize();
  if (block > 0 && size > header && (size - header) % block != 0) {
    finding("BLOB blocks not aligned on even block size boundaries");
    if (repair) {
      b.FreeBuffers();
      CutFile(b, header + (size - header) / block * block, context);
    }
  }
  const int32_t blocks = BlobBlocksInFile(table);
  if (b.NextEndingBlock() != blocks + 1) {
    finding("Physical BLOB block count not correct");
    if (repair) {
      b.SetEndingCounter(blocks + 1);
      b.SetHeaderDirty(true);
    }
  }
  const int32_t next = b.NextFreeBlock();
  if (next != 0 && (next < 1 || next > blocks)) {
    finding("Invalid free BLOB block pointer in header");
    if (repair) b.SetNextFreeBlockNumber(0);
  }
  if (repair) {
    b.Header()[kBlobHdrVersionNumOffset] = kBlobFileVersion;
    b.SetHeaderDirty(true);
  }
  return valid;
}

void RepairHeaders(TDataTable& table, TRepairContext& context, bool& dataValid, bool& indexValid, bool& blobValid,
                   TFieldDefinitions* corrected, bool fixBlobSignatures) {
  dataValid = RepairDataFileHeader(table, context, corrected, fixBlobSignatures);
  indexValid = RepairIndexFileHeader(table, context);
  blobValid = table.DataFile().BlobFieldCount() > 0 ? RepairBlobFileHeader(table, context) : true;
}

}  // namespace qdb
