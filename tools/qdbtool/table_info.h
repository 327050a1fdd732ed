// What `qdbtool info` shows of a table: the data file header, the field
// definitions and the index definitions, as lines of the form
//
//   Table: /data/Jobs/Items
//     VersionNum: 6 (4.00)
//     ...
//   Fields: 3
//     1 JobID INTEGER required
//     2 Description VARCHAR(60) default 'none'
//     3 Notes MEMO
//   Indexes: 2
//     Primary: JobID; unique
//     1 ByDescription: Description; case-insensitive
//     Sys Text: Description, Notes
//
// Texts are converted from Windows-1252 to UTF-8.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/access/qdb_record_image.h"

namespace qdbtool {

struct TTableInfo {
  std::string Path;          // folder and table name
  qdb::TDataHeader Header;   // LastUpdated: days since 1899-12-30 with the time as fraction
  qdb::TFieldDefinitions Fields;
  std::vector<qdb::TIndexDefinition> Indexes;  // the primary index, then the secondary ones
  qdb::TIndexDefinition TextIndex;             // "Sys Text"
};

// The engine's version name of a data file VersionNum ("4.00" for 6), empty
// for an unknown one.
std::string VersionName(uint8_t versionNum);

void WriteTableInfo(const TTableInfo& info, std::ostream& out);

}  // namespace qdbtool
