// qdbtool salvage TABLE --reference REF: the salvage of a table from its
// reference (the table component's SalvageTable). REF is a table of the same
// definitions (a folder and name, with or without ".dat"), or a blank
// database archive ("BlankJobs.zip", "BlankLibrary.zip"), from which the
// table's files are taken into a temporary folder first.
//
// Output: the comparison of the table's definitions with the reference's,
// the salvage's lines, the backup folder, the side file and one result line
// "Table T salvaged: N records (H carry their record hash, K kept whose
// values all read, D dropped)". Exit codes as for repair: 1 salvaged (the
// table was changed), 2 an error (the table left as it was).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qdbtool {

struct TSalvageRequest {
  std::string Table;
  std::string Reference;
  std::vector<std::string> Passwords;
  bool NoBackup = false;  // no copy of the table's files before the salvage
};

int RunSalvageCommand(const TSalvageRequest& request, std::ostream& out, std::ostream& err);

}  // namespace qdbtool
