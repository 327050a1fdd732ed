// Reading the header of a closed table without opening it: the data file is
// opened shared and read-only, its first 512 bytes are read while the file's
// in-process section is held across the seek and the read, and the file is
// closed again. No table object, lock-file entry or lock is involved.
//
// The version byte at offset 8 tells the format: 6 is the current header
// (data_header.h), whose `FileSignature` must be the digest of the engine
// signature or of "QDB_SIG"; 0 to 5 are the older formats, read from their
// 127-byte header and presented as a current header:
//
//   OFFSET SIZE MEANING (older data file header)
//        0    4 UpdateStamp
//        4    4 BlobBlockSize
//        8    1 VersionNum         0 "1.00" ... 5 "3.00"
//        9    4 NextFreeRecord
//       13    4 NextEndingRecord
//       17    4 LastRecordID       also the auto-increment counter
//       21    2 RecordLength
//       23    2 FieldCount
//       25    2 BlobFieldCount
//       27    8 LastUpdated
//       35   51 Description        Text[50]
//       86    1 Encrypted
//       87   16 Password           Text[15], scrambled
//      103    2 LocaleID low word
//      105    2 LocaleID high word
//      107    2 UserMajorVersion
//      109    2 UserMinorVersion
//      112    4 LastBlobSignature  formats "2.00" and later
//
// Any other version byte fails with 12036, as does a bad signature.
#pragma once

#include <cstdint>
#include <string>

#include "engine/record/data_header.h"

namespace qdb {

class TDataEngine;

constexpr size_t kOlderDataHeaderSize = 127;

// The format name of a version byte: 0 "1.00", 1 "1.02", 2 "1.04", 3 "1.08",
// 4 "2.00", 5 "3.00", 6 "4.00", any other "".
std::string TableVersionText(uint8_t versionNum);

// Reads the header of `dataFileName`; errors name `tableName`. The header's
// `Encrypted` and `Digest` are returned as stored (the caller checks them).
TDataHeader ReadClosedTableHeader(TDataEngine& engine, const std::string& dataFileName, const std::string& tableName,
                                  bool inMemory = false);

}  // namespace qdb
