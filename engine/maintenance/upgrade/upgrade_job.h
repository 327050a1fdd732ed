// The working state of one table upgrade (upgrade_table.h) shared by its
// steps: the old header, the key of an encrypted table, the temporary files
// made so far, and the three conversions, each of which reads one old file in
// one sequential pass and writes its new form under a temporary name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/data_password.h"
#include "engine/core/data_engine.h"
#include "engine/file/engine_file.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/upgrade/older_format.h"
#include "engine/record/data_header.h"
#include "engine/record/field_definition.h"
#include "engine/table/session_settings.h"

namespace qdb {

struct TUpgradeJob {
  TUpgradeJob(TDataEngine& engine, TRepairContext& context) : Engine(engine), Context(context) {}

  TDataEngine& Engine;
  TRepairContext& Context;
  std::string TableName;
  std::string Path;           // directory with its separator + table name
  std::string TempDirectory;  // where the new files are made
  std::string FreshPath;      // TempDirectory + the fresh table's name (no extension)
  bool InMemory = false;

  std::vector<uint8_t> OldHeader;  // the 127 bytes of the old data header
  TDataHeader Old;                 // decoded (description unscrambled)
  uint8_t Version = 0;
  std::unique_ptr<TDataPassword> Password;  // encrypted tables: the session's password

  std::vector<older::TFieldDefinition> OldFields;
  TFieldDefinitions NewFields;
  uint32_t NewRecordLength = 0;
  int32_t OldBlockSize = 0;
  int32_t NewBlockSize = 0;
  // The old slots whose status is not deleted: the records the new table
  // must hold after its closing repair.
  int64_t OldLiveRecords = 0;

  // The temporary files written (full names), "" until made.
  std::string DataTemp, IndexTemp, BlobTemp;

  std::string FileName(const std::string& extension) const { return Path + extension; }
  TFileOptions Options(bool exclusive = true) const {
    TFileOptions o;
    o.InMemory = InMemory;
    o.Exclusive = exclusive;
    return o;
  }
  bool Encrypted() const noexcept { return Password != nullptr; }
  // Undo the older scrambler (content key) on a run when the table is encrypted.
  void Unscramble(uint8_t* buffer, size_t length) const noexcept {
    if (Encrypted()) older::Scramble(buffer, length, older::kContentKey);
  }
  // The current cipher on a buffer when the table is encrypted.
  void Encrypt(uint8_t* buffer, size_t length) const {
    if (Encrypted()) Password->Encrypt(buffer, static_cast<int64_t>(length));
  }
  // Creates `file` as the fresh table's file of that table extension
  // (FreshPath + extension); its name is stored in `name`.
  void CreateTemporary(TEngineFile& file, const std::string& extension, std::string& name);
  // "... upgraded to latest table version 4.00"
  std::string Upgraded(const std::string& what) const;
  // Stops the upgrade before its swap for damage it did not expect: the
  // line "Upgrade of table T to version 4.00 stopped: <reason>; the table is
  // left as it was", then 8961.
  [[noreturn]] void Stop(const std::string& reason);
};

// The step texts and the version text of the log lines.
inline constexpr const char* kCurrentVersionText = "4.00";

// Converts the old data file `old` (open exclusively) and closes it.
void ConvertDataFile(TUpgradeJob& job, TEngineFile& old);  // sets DataTemp
// `announce`: its progress step and log line (not when it is written again,
// upgrade_indexes.cc).
void ConvertIndexFile(TUpgradeJob& job, bool announce = true);  // sets IndexTemp
void ConvertBlobFile(TUpgradeJob& job);                         // sets BlobTemp
// Builds the fresh table's indexes from its converted records; returns
// whether they were built (else the index file is as ConvertIndexFile left it).
bool BuildFreshIndexes(TUpgradeJob& job, const TSessionSettings& session);

}  // namespace qdb
