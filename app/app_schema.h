// The application schema of the two Quantiva databases, held as data.
//
// The repair tool never creates or alters a table of a working installation; it
// walks the two fixed table lists (physical phase, missing-sections check) and
// relies on the fields, keys and special values below. The full table
// definitions (every field and index) are what the database builder (quan_mkdb)
// creates and what the tests use; the checks rely only on the named parts.
//
// Identifiers are 32-bit signed integers; JobID, FolderID, SectionID and
// LibItemID are auto-increment fields; 0 means "none".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quan {

enum class TAppDatabase { Jobs, Library };

// One row of a database's fixed table list.
struct TTableInfoRec {
  const char* TableName;
  const char* OptimizeIX;  // index by which optimize reorders the records; "" = primary
};

// The Jobs list (12 rows) and the Library list (16 rows), in their fixed order.
std::span<const TTableInfoRec> JobsTableList();
std::span<const TTableInfoRec> LibraryTableList();
std::span<const TTableInfoRec> TableList(TAppDatabase db);

// One resource type: its one-letter code, its name and its tables. The four
// types come in the order "M", "L", "P", "S" everywhere.
struct TResourceType {
  const char* Code;               // "M"
  const char* TypeName;           // "Materials"
  const char* ResourceTable;      // "Material" (Jobs and Library)
  const char* ItemResourceTable;  // "Item_M" (Library)
  const char* CategoryTable;      // "MCats" (Library)
};
std::span<const TResourceType> ResourceTypes();
// The Jobs database's resource tables and the Library's item-resource tables.
std::vector<std::string> JobsResourceTables();
std::vector<std::string> LibraryItemResourceTables();
// Exact, case-sensitive, whole-string comparison with the four codes.
bool IsResourceTypeCode(std::string_view code) noexcept;

// Special values the checks test or write.
inline constexpr const char* kSuperUserName = "SuperUser";  // compared ignoring case
constexpr int32_t kSuperUserLevel = 5;
constexpr int32_t kMinJobLevel = 1;
constexpr int32_t kMaxJobLevel = 5;
constexpr int32_t kRepairedJobLevel = 5;
constexpr int32_t kRepairItemDisplayOrder = 100000;
inline constexpr const char* kRepairMarkupType = "J";
constexpr int32_t kJobsAutoIncWarningLimit = 20000000;
constexpr int32_t kFoldersAutoIncWarningLimit = 1000000;

// Table versions every application table carries.
inline constexpr const char* kTableVersionText = "4.00";
constexpr uint16_t kAppUserMajorVersion = 1;
constexpr uint16_t kAppUserMinorVersion = 0;

// ---- table definitions ------------------------------------------------------------

enum class TAppFieldType {
  Integer,    // 32-bit signed
  AutoInc,    // 32-bit signed, assigned on insert when not given
  Text,       // VARCHAR(Size)
  Memo,       // text that may span several lines
  Float,      // double
  Money,      // double (money sub-type)
  Boolean,
  DateTime,   // TIMESTAMP
  Date,
};

struct TAppField {
  const char* Name;
  TAppFieldType Type;
  uint16_t Size = 0;  // Text only
};

struct TAppIndex {
  const char* Name;    // secondary indexes only
  const char* Fields;  // "ParentID;Name"
  bool Unique = false;
  bool CaseInsensitive = false;
};

struct TAppTableDef {
  const char* TableName;
  const char* Description;
  std::vector<TAppField> Fields;
  const char* PrimaryKey;  // "JobID;ItemID"; always unique
  bool PrimaryCaseInsensitive = false;
  std::vector<TAppIndex> Indexes;
};

// Every table of the database's list, in list order.
const std::vector<TAppTableDef>& TableDefinitions(TAppDatabase db);
// The definition of `tableName` (exact name); raises std::out_of_range when unknown.
const TAppTableDef& TableDefinition(TAppDatabase db, std::string_view tableName);

// Splits "A;B;C" into its names.
std::vector<std::string> SplitFieldList(std::string_view fields);

const char* DatabaseName(TAppDatabase db);  // "Jobs" or "Library"

// Database archives ("BlankJobs.zip" ...) hold one entry per table file: the
// data and blob files under their own names, the index file under
// TableName + ".IDX" (the name looked up when an index is replaced). Whoever
// extracts an archive stores that entry under the engine's index file name.
std::string IndexEntryName(std::string_view tableName);

}  // namespace quan
