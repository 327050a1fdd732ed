#include "engine/maintenance/rewrite/repair_report.h"

#include <algorithm>

namespace qdb {

TIndexCoverage& TTableCoverage::Index(const std::string& name) {
  for (TIndexCoverage& index : Indexes)
    if (index.Name == name) return index;
  Indexes.push_back(TIndexCoverage{name, -1});
  return Indexes.back();
}

void TTableCoverage::Skip(const std::string& what, const std::string& why) {
  const std::string text = what + ": " + why;
  if (std::find(Skipped.begin(), Skipped.end(), text) == Skipped.end()) Skipped.push_back(text);
}

std::string CoverageLine(const TTableCoverage& c) {
  const auto n = [](int64_t v) { return std::to_string(v); };
  std::string line = "Summary of table " + c.Table + ": " + n(c.Slots) + " slots (" + n(c.ActiveRecords) +
                     " active, " + n(c.DeletedRecords) + " deleted); keys:";
  if (c.Indexes.empty()) line += " none";
  for (size_t i = 0; i < c.Indexes.size(); ++i)
    line += (i == 0 ? " " : ", ") + c.Indexes[i].Name + " " +
            (c.Indexes[i].Keys < 0 ? std::string("not counted") : n(c.Indexes[i].Keys));
  if (c.HasBlobFields)
    line += "; " + n(c.BlobChains) + " blob chains in " + n(c.BlobBlocks) + " blocks";
  else
    line += "; no blob fields";
  line += "; " + n(c.IndexPages) + " index pages checked";
  if (c.Deep)
    line += "; deep: " + n(c.FreeSlots) + " free slots, " + n(c.FreePages) + " free pages, " + n(c.FreeBlocks) +
            " free blocks, " + n(c.DeepFindings) + " findings";
  line += "; skipped: ";
  if (c.Skipped.empty()) line += "none";
  for (size_t i = 0; i < c.Skipped.size(); ++i) line += (i == 0 ? "" : ", ") + c.Skipped[i];
  return line;
}

}  // namespace qdb
