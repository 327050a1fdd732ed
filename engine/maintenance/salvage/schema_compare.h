// The comparison of a table's definitions with those of its reference, made
// before a physical repair: a repair reads the records where the table's own
// field definitions place them, so a table whose definitions differ from
// its reference's in where a record's bytes lie is salvaged
// (salvage_table.h), not repaired.
#pragma once

#include <string>
#include <vector>

namespace qdb {

class TDataEngine;

enum class TSchemaDifference {
  None,              // the same field and index definitions
  IndexDefinitions,  // only index definitions differ (or the index file is missing or cut)
  FieldProperties,   // field names, defaults or other properties, never where the bytes lie
  RecordLayout,      // field count, a type, a length, a size, the record length or the blob
                     // block size (or the table's header cannot be read): salvage
};

struct TSchemaComparison {
  TSchemaDifference Difference = TSchemaDifference::None;
  // For the log: "Definitions of table T match its reference", or what
  // differs first ("Definitions of table T differ from its reference in the
  // record layout (RecordLength 120, the reference 128): salvage instead of
  // repair").
  std::string Text;
  bool NeedsSalvage() const noexcept { return Difference == TSchemaDifference::RecordLayout; }
};

// Algorithm: compare table `tablePath` with `referencePath` (folder and
// name, no extension).
//  1. The reference is opened read-only with its header checks (its own
//     damage or a wrong password raises).
//  2. The table is opened read-only without header checks and without
//     re-creating a missing index file. A data file that does not open (a
//     damaged version byte or signature, a field count beyond the limit) is a
//     layout difference; a wrong password (10498) and a missing file raise.
//  3. Record layout: FieldCount, RecordLength, the blob block size when the
//     reference has blob fields, and per field DataType, SubType, Length,
//     DataSize and Offset.
//  4. Field properties: the other stored values of each definition.
//  5. Index definitions: a missing or cut index file, the index count, the
//     automatic primary index, each index definition and the text index's
//     fields.
// The first of 3, 4, 5 that differs is the result.
TSchemaComparison CompareTableSchema(TDataEngine& engine, const std::vector<std::string>& passwords,
                                     const std::string& tablePath, const std::string& referencePath,
                                     const std::string& tableName);

}  // namespace qdb
