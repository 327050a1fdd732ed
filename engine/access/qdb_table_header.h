// Reading the header of a closed table without opening it: the data file is
// opened shared and read-only, its first 512 bytes are read while the file's
// in-process section is held across the seek and the read, and the file is
// closed again. No table object, lock-file entry or lock is involved.
//
// The version byte at offset 8 tells the format (DecodeAnyDataHeader,
// data_header.h): 6 is the current header, whose `FileSignature` must be the
// digest of the engine signature or of "QDB_SIG"; 0 to 5 are the older
// formats. Any other version byte fails with 12036, as does a bad signature.
#pragma once

#include <cstdint>
#include <string>

#include "engine/record/data_header.h"

namespace qdb {

class TDataEngine;

// Reads the header of `dataFileName`; errors name `tableName`. The header's
// `Encrypted` and `Digest` are returned as stored (the caller checks them).
TDataHeader ReadClosedTableHeader(TDataEngine& engine, const std::string& dataFileName, const std::string& tableName,
                                  bool inMemory = false);

}  // namespace qdb
