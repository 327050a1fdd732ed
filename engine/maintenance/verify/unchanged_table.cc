#include "engine/maintenance/verify/unchanged_table.h"

#include <cstring>

#include "engine/blob/blob_file.h"
#include "engine/record/data_file.h"
#include "engine/record/data_header.h"
#include "engine/index/index_definition.h"
#include "engine/index/index_file.h"
#include "engine/table/data_table.h"

namespace qdb {
namespace {

constexpr size_t kStampSize = 4;
constexpr size_t kLastUpdatedSize = 8;

// The header of `file` with the bytes a header write changes by itself
// blanked (compared form), or whole.
void AppendHeader(const TBufferedFile& file, bool whole, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.insert(out.end(), file.Header(), file.Header() + TBufferedFile::kHeaderSize);
  if (whole) return;
  std::memset(out.data() + at, 0, kStampSize);
  out[at + static_cast<size_t>(file.Params().HeaderDirtyOffset)] = 0;
}

bool NothingToWrite(TBufferedFile& file) {
  return !file.IsOpen() || (file.WriteBufferCount() == 0 && !file.HeaderIsDirty());
}

}  // namespace

TUnchangedTable::TUnchangedTable(TDataTable& table) : FTable(table) {
  FHolds = NothingToWrite(table.DataFile()) && NothingToWrite(table.IndexFile()) &&
           NothingToWrite(table.BlobFile()) && !table.DataFile().DefinitionsChanged() &&
           !table.IndexFile().DefinitionsChanged();
  if (!FHolds) return;
  FHeaders = Capture(true);
  FCompared = Capture(false);
}

std::vector<uint8_t> TUnchangedTable::Capture(bool headersWhole) const {
  std::vector<uint8_t> out;
  TDataFile& data = FTable.DataFile();
  AppendHeader(data, headersWhole, out);
  if (!headersWhole) std::memset(out.data() + kDataHdrLastUpdatedOffset, 0, kLastUpdatedSize);
  TIndexFile& index = FTable.IndexFile();
  if (index.IsOpen()) AppendHeader(index, headersWhole, out);
  if (FTable.HasBlobFile()) AppendHeader(FTable.BlobFile(), headersWhole, out);
  if (headersWhole) return out;
  for (const TFieldDefinition& d : data.FieldDefinitions()) {
    const size_t at = out.size();
    out.resize(at + kFieldDefinitionSize);
    EncodeFieldDefinition(d, out.data() + at);
  }
  if (index.IsOpen())
    for (int k = 0; k < kIndexSlotCount; ++k) {
      const size_t at = out.size();
      out.resize(at + kIndexDefinitionSize);
      index.GetIndexDefinition(k).Encode(out.data() + at);
    }
  return out;
}

bool TUnchangedTable::StillMatches() const {
  if (!FHolds) return false;
  TDataFile& data = FTable.DataFile();
  TIndexFile& index = FTable.IndexFile();
  if (data.WriteBufferCount() != 0 || (index.IsOpen() && index.WriteBufferCount() != 0) ||
      (FTable.HasBlobFile() && FTable.BlobFile().WriteBufferCount() != 0))
    return false;
  return Capture(false) == FCompared;
}

void TUnchangedTable::Restore() {
  size_t at = 0;
  auto put = [&](TBufferedFile& file) {
    std::memcpy(file.Header(), FHeaders.data() + at, TBufferedFile::kHeaderSize);
    at += TBufferedFile::kHeaderSize;
    file.SetHeaderDirty(false);
  };
  put(FTable.DataFile());
  if (FTable.IndexFile().IsOpen()) put(FTable.IndexFile());
  if (FTable.HasBlobFile()) put(FTable.BlobFile());
  // The definitions equal the stored ones (StillMatches compared their
  // stored forms): nothing is to be written for them.
  FTable.DataFile().ForgetDefinitionChanges();
  if (FTable.IndexFile().IsOpen()) FTable.IndexFile().ForgetDefinitionChanges();
}

}  // namespace qdb
