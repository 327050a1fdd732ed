// The index file of an upgrade: the header and index definitions of the older
// format in the current one (index_definition.h) and the text index's
// parameter pages copied in chain order. Old index pages are not read: the
// closing repair builds every index from the records.
#include <algorithm>
#include <cstring>
#include <set>

#include "engine/base/coding.h"
#include "engine/index/index_definition.h"
#include "engine/index/index_page.h"
#include "engine/maintenance/upgrade/upgrade_job.h"

namespace qdb {

namespace {

TIndexDefinition ConvertIndexDefinition(const older::TIndexDefinition& o) {
  TIndexDefinition d;
  d.IndexName = o.IndexName.substr(0, kMaxIndexNameLength);
  d.KeySize = o.KeySize;
  d.KeyDescending = o.Descending;
  d.KeyCaseInsensitive = o.CaseInsensitive;
  d.KeyUnique = o.Unique;
  d.KeyCompressionType = o.CompressionType;
  d.KeyFieldCount = o.KeyFieldCount;
  for (int i = 0; i < older::kMaxKeyFields; ++i) d.KeyFields[i] = o.KeyFields[i];
  d.KeyDescendingFields.fill(o.Descending);
  return d;
}

// The text index slot: "Sys Text" with the old key fields ("3.00") or none
// ("1.08", "2.00"); empty before "1.08".
TIndexDefinition ConvertTextIndex(const TUpgradeJob& job, const older::TIndexHeader& old) {
  if (job.Version < older::kVersion108) return {};
  TIndexDefinition d = TIndexDefinition::TextIndex();
  if (job.Version >= older::kVersion300) {
    d.KeyFieldCount = old.TextIndex.KeyFieldCount;
    for (int i = 0; i < older::kMaxKeyFields; ++i) d.KeyFields[i] = old.TextIndex.KeyFields[i];
  }
  return d;
}

// The parameter pages of the old chain in chain order (each 4096 bytes,
// unscrambled). A page number outside the file or met twice ends the chain.
std::vector<std::vector<uint8_t>> ReadParameterChain(const TUpgradeJob& job, TEngineFile& old, int32_t first) {
  std::vector<std::vector<uint8_t>> pages;
  const int64_t size = old.GetSize();
  std::set<int32_t> seen;
  for (int32_t page = first; page > 0 && seen.insert(page).second;) {
    const int64_t at = static_cast<int64_t>(page) * older::kParameterPageSize;
    if (at + older::kParameterPageSize > size) break;
    std::vector<uint8_t> bytes(older::kParameterPageSize);
    old.Seek(at, 0);
    old.Read(bytes.data(), older::kParameterPageSize);
    job.Unscramble(bytes.data(), bytes.size());
    page = GetInt32LE(bytes.data() + older::kParameterNextPageOffset);
    pages.push_back(std::move(bytes));
  }
  return pages;
}

}  // namespace

void ConvertIndexFile(TUpgradeJob& job, bool announce) {
  const std::string oldName = job.FileName(job.Engine.Extensions.Index);
  if (!job.Engine.FileExists(oldName, job.InMemory)) return;
  TEngineFile old(job.Engine);
  old.OpenFile(oldName, job.Options());
  std::vector<uint8_t> oldHeader(older::IndexHeaderSize(job.Version), 0);
  old.Seek(0, 0);
  old.Read(oldHeader.data(), static_cast<int64_t>(oldHeader.size()), true);
  job.Unscramble(oldHeader.data(), oldHeader.size());
  const older::TIndexHeader o = older::DecodeIndexHeader(oldHeader.data(), job.Version);

  TIndexHeader header;
  header.UpdateStamp = o.UpdateStamp;
  header.VersionNum = kIndexVersionNum;
  header.FileSignature = job.Engine.SignatureDigest();
  header.NextFreePage = 0;
  header.NextEndingPage = 1;
  // Slots 1 ... 30 hold the secondary indexes; slot 31 is the text index's.
  header.IndexCount = std::min<uint8_t>(o.IndexCount, kMaxSecondaryIndexes);

  std::vector<uint8_t> area(kIndexDefinitionAreaSize, 0);
  if (announce) job.Context.BeginStep("Upgrading index definitions for " + job.TableName);
  for (int slot = 0; slot <= header.IndexCount; ++slot) {
    TIndexDefinition d = ConvertIndexDefinition(o.Definitions[static_cast<size_t>(slot)]);
    if (slot == kPrimaryIndexSlot && o.NoPrimaryIndex) d = TIndexDefinition::AutomaticPrimary();
    d.Encode(area.data() + static_cast<size_t>(slot) * kIndexDefinitionSize);
    if (announce) job.Context.StepProgress((slot + 1) * 100 / (header.IndexCount + 1));
  }
  if (announce) job.Context.EndStep();
  ConvertTextIndex(job, o).Encode(area.data() + static_cast<size_t>(kTextIndexSlot) * kIndexDefinitionSize);
  const std::vector<std::vector<uint8_t>> pages =
      job.Version >= older::kVersion300 ? ReadParameterChain(job, old, o.TextParameterPage)
                                        : std::vector<std::vector<uint8_t>>{};
  if (!pages.empty()) header.DataRootPages[kTextIndexSlot] = 1;

  TEngineFile fresh(job.Engine);
  job.CreateTemporary(fresh, job.Engine.Extensions.Index, job.IndexTemp);
  auto writeHeader = [&] {
    uint8_t bytes[kIndexHeaderSize];
    header.Encode(bytes);
    job.Encrypt(bytes, kIndexHeaderSize);
    fresh.Seek(0, 0);
    fresh.Write(bytes, kIndexHeaderSize);
  };
  writeHeader();
  job.Encrypt(area.data(), area.size());
  fresh.Write(area.data(), static_cast<int64_t>(area.size()));
  if (announce) job.Context.Log("Index definitions of " + job.Upgraded(""));

  if (!pages.empty()) {
    const auto count = static_cast<int32_t>(pages.size());
    for (int32_t n = 1; n <= count; ++n) {
      std::vector<uint8_t> page = pages[static_cast<size_t>(n - 1)];
      PutInt32LE(page.data() + kPageRightNumberOffset, n < count ? n + 1 : 0);
      job.Encrypt(page.data(), page.size());
      fresh.Seek(static_cast<int64_t>(kIndexFileHeaderSize) + static_cast<int64_t>(n - 1) * older::kParameterPageSize, 0);
      fresh.Write(page.data(), static_cast<int64_t>(page.size()));
    }
    header.NextEndingPage = count + 1;
    writeHeader();
  }
  fresh.Flush();
  fresh.CloseFile();
  old.CloseFile();
}

}  // namespace qdb
