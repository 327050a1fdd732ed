// Validation of field definitions: the rules a table's definitions must obey
// when a table is created, and the same rules as a non-raising check for the
// header check of an opened table.
#pragma once

#include <string>
#include <string_view>

#include "engine/record/field_definition.h"

namespace qdb {

class TDataEngine;

// Non-empty, at most 60 characters, first character A-Z, a-z, "_" or a byte
// 128 to 254.
bool IsValidFieldName(std::string_view name) noexcept;

// Algorithm: validate the definitions of a new table (raises through `engine`
// naming the field and `tableName`).
//  1. 0 or more than 1024 fields: 9492.
//  2. Per field: trim the name; an invalid name, "RecordID", "RecordHash" or a
//     name used by an earlier field (case-insensitive): 10038. FieldNum 0 takes
//     the field's position; a FieldNum that is not the position (a duplicate
//     among them): 10000.
//  3. DataType must be a valid code; a computed field (ExpressionField) is
//     refused: 10000.
//  4. Types 1, 9 and 15 need Length 1 to 512 (1 to 256 for sub-type 32), all
//     other types get Length 0: 10000. Decimals is cleared unless the type is 8
//     (where it may be at most 32: 10000).
//  5. Default, Minimum and Maximum must be valid literals of the type (a blob
//     field has none): 10006.
//  6. Compression other than 0 only for type 3 and at most 9: 10000.
//  7. More than 128 blob fields: 9498. DataSize, DataDecimals and Offset are
//     computed; a record length above 65,534: 9477.
void ValidateFieldDefinitions(TDataEngine& engine, const std::string& tableName, TFieldDefinitions& definitions);

}  // namespace qdb
