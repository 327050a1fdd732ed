// What a verify or repair run reports beside its logged lines: the coverage
// of the run (one summary line per table) and the notes of the records a
// repair changes or deletes (the side file). Both are plain values, so that
// the programs receive them through the table component.
//
// Coverage: the counts the passes reached and, for every check a pass left
// out, the reason; nothing is left out silently. The summary line:
//
//   Summary of table Parts: 6 slots (5 active, 1 deleted); keys: Primary 5,
//   ByCode 5, ByQty 5, Sys Text 31; 5 blob chains in 14 blocks; 9 index
//   pages checked; skipped: none
//
// (one line). A deep verification adds "; deep: ..." with the free chains
// it walked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/record/field_definition.h"

namespace qdb {

class TDataPassword;

struct TIndexCoverage {
  std::string Name;       // "Primary", a secondary index's name, "Sys Text"
  int64_t Keys = -1;      // leaf keys counted; -1: not counted (see Skipped)
};

struct TTableCoverage {
  std::string Table;
  int64_t Slots = 0;           // physical records read
  int64_t ActiveRecords = 0;   // live records when the run ended
  int64_t DeletedRecords = 0;  // Slots - the live records read
  std::vector<TIndexCoverage> Indexes;
  bool HasBlobFields = false;
  int64_t BlobChains = 0;  // chains walked from a record
  int64_t BlobBlocks = 0;  // blocks in those chains
  int64_t IndexPages = 0;  // index pages whose structure was checked
  std::vector<std::string> Skipped;  // "what: why"
  // A deep verification's walks (Deep false: none ran).
  bool Deep = false;
  int64_t FreeSlots = 0, FreePages = 0, FreeBlocks = 0;
  int64_t DeepFindings = 0;

  // The index named `name`, added when missing.
  TIndexCoverage& Index(const std::string& name);
  void Skip(const std::string& what, const std::string& why);
};

// The summary line of `coverage` (Windows-1252 like the engine's lines).
std::string CoverageLine(const TTableCoverage& coverage);

// The largest blob value a note carries (the whole value, uncompressed): a
// note is made and delivered one record at a time, so at most this much of
// one record's blob field is held at once. A larger value is noted as too
// large instead.
inline constexpr int64_t kNoteBlobValueLimit = int64_t{16} << 20;

// One blob field of a record a repair deletes, read before the repair lets go
// of its chain.
struct TNoteBlob {
  enum class TState : uint8_t {
    Value,       // Value holds the field's whole value (uncompressed)
    Unreadable,  // the chain does not read whole; Why says how
    TooLarge,    // the value exceeds kNoteBlobValueLimit
  };
  std::string Field;  // the field's name (Windows-1252)
  TState State = TState::Value;
  std::vector<uint8_t> Value;
  std::string Why;
};

// A record as a repair read it, before the repair changed or deleted it (or
// the bytes of a partial record or block the repair cut off the file).
struct TRepairNote {
  std::string Table;
  std::string Reason;  // the repair's lines for the record, joined by "; "
  int32_t Slot = 0;    // physical record number; 0 for cut bytes
  int32_t RecordID = 0;
  std::vector<uint8_t> Image;  // the slot's bytes as read (Slot != 0)
  TFieldDefinitions Fields;    // the layout the image is read by
  // A deleted record's blob fields that hold a value (an empty or NULL field
  // has no entry); HasBlobValues tells that they were read (a note of a
  // changed record, or of a table without blob fields, has none).
  bool HasBlobValues = false;
  std::vector<TNoteBlob> Blobs;
  // Cut bytes (Slot 0): the file, where the cut began, and the bytes in Image.
  std::string FileName;
  int64_t Offset = 0;
  // The table's cipher key when the table is encrypted (null otherwise),
  // valid while the note is delivered: a side file keeps the notes of an
  // encrypted table enciphered with it (qdb_side_file.h).
  const TDataPassword* TableKey = nullptr;
};

}  // namespace qdb
