#include "tools/qdbtool/table_info.h"

#include "app/json_record.h"
#include "engine/access/qdb_record_image.h"
#include "engine/access/qdb_text.h"

namespace qdbtool {

using quan::TimeStampText;
namespace {

using namespace qdb;

std::string Utf8(const std::string& ansi) { return AnsiToUtf8(ansi); }

// The two special numbers are tested first because they stand for no entry of the field list.
// Ordinary numbers count from 1, so 2 names Fields[1]. A number beyond the list is shown raw: 9 in
// a table of three fields gives "#9".
std::string KeyFieldName(const TTableInfo& info, uint16_t fieldNum) {
  if (fieldNum == kKeyFieldRecordID) return std::string(kRecordIDFieldName);
  if (fieldNum == kKeyFieldRecordHash) return std::string(kRecordHashFieldName);
  if (fieldNum >= 1 && fieldNum <= info.Fields.size()) return Utf8(info.Fields[fieldNum - 1u].FieldName);
  return "#" + std::to_string(fieldNum);
}

// Stops at the stored count, at the array's capacity or at the first zero, whichever comes first,
// so a count that is too large cannot read past the array. Two keys may give "JobID, ItemID
// descending".
std::string KeyFieldList(const TTableInfo& info, const TIndexDefinition& index) {
  std::string list;
  for (int i = 0; i < index.KeyFieldCount && i < kMaxKeyFields; ++i) {
    if (index.KeyFields[i] == 0) break;
    if (!list.empty()) list += ", ";
    list += KeyFieldName(info, index.KeyFields[i]);
    if (index.KeyDescendingFields[i]) list += " descending";
  }
  return list;
}

void WriteIndex(const TTableInfo& info, const TIndexDefinition& index, const std::string& label, std::ostream& out) {
  out << "  " << label << ": " << KeyFieldList(info, index);
  std::string flags;
  // The first flag that is set opens the list with a semicolon and later ones follow a comma, as
  // in "; unique, descending"; with no flag set the line ends after the key fields.
  const auto flag = [&flags](bool on, const char* text) {
    if (!on) return;
    flags += flags.empty() ? "; " : ", ";
    flags += text;
  };
  flag(index.KeyUnique, "unique");
  flag(index.KeyCaseInsensitive, "case-insensitive");
  flag(index.KeyDescending, "descending");
  flag(index.IsAutomaticPrimary(), "automatic");
  out << flags << "\n";
}

void WriteField(const TFieldDefinition& field, std::ostream& out) {
  out << "  " << field.FieldNum << " " << Utf8(field.FieldName) << " " << FieldTypeName(field);
  // The cast makes a byte-sized value print as a number instead of a character.
  if (field.DataType == kFieldTypeDecimal) out << " decimals " << static_cast<int>(field.Decimals);
  if (field.Required) out << " required";
  if (field.CharCase == kCharCaseLower) out << " lower-case";
  if (field.CharCase == kCharCaseUpper) out << " upper-case";
  if (!field.Default.empty()) out << " default '" << Utf8(field.Default) << "'";
  if (!field.Minimum.empty()) out << " minimum '" << Utf8(field.Minimum) << "'";
  if (!field.Maximum.empty()) out << " maximum '" << Utf8(field.Maximum) << "'";
  if (field.Compression != 0) out << " compression " << static_cast<int>(field.Compression);
  if (field.Hidden) out << " hidden";
  if (!field.Description.empty()) out << " \"" << Utf8(field.Description) << "\"";
  out << "\n";
}

}  // namespace

// The number is an index into the list: 4 gives "2.00" and 6 gives "4.00". For 7 the result is
// empty, and WriteTableInfo prints "7 ()".
std::string VersionName(uint8_t versionNum) {
  static constexpr const char* kNames[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return versionNum < std::size(kNames) ? kNames[versionNum] : "";
}

void WriteTableInfo(const TTableInfo& info, std::ostream& out) {
  const TDataHeader& h = info.Header;
  out << "Table: " << info.Path << "\n";
  // Generic in the value, so that strings, literals and header numbers of different types share
  // one layout.
  const auto line = [&out](const char* name, const auto& value) { out << "  " << name << ": " << value << "\n"; };
  line("VersionNum", std::to_string(h.VersionNum) + " (" + VersionName(h.VersionNum) + ")");
  line("Description", Utf8(h.Description));
  line("Encrypted", h.Encrypted ? "yes" : "no");
  line("LocaleID", h.LocaleID);
  line("UserMajorVersion", h.UserMajorVersion);
  line("UserMinorVersion", h.UserMinorVersion);
  // Shifts the day count to the day base of TimeStampText and converts it to milliseconds; the
  // fraction carries the time, so half a day becomes 43,200,000 ms, or 12:00.
  const double lastUpdated = (h.LastUpdated + kDateTimeDayOffset) * kMillisecondsPerDay;
  line("LastUpdated", TimeStampText(lastUpdated));
  line("UpdateStamp", h.UpdateStamp);
  line("RecordCount", h.RecordCount);
  line("NextEndingRecord", h.NextEndingRecord);
  line("NextFreeRecord", h.NextFreeRecord);
  line("LastRecordID", h.LastRecordID);
  line("LastAutoIncID", h.LastAutoIncID);
  line("RecordLength", h.RecordLength);
  line("FieldCount", h.FieldCount);
  line("BlobFieldCount", h.BlobFieldCount);
  line("BlobBlockSize", h.BlobBlockSize);
  line("LastBlobSignature", h.LastBlobSignature);
  line("IndexPageSize", h.IndexPageSize);
  out << "Fields: " << info.Fields.size() << "\n";
  for (const TFieldDefinition& field : info.Fields) WriteField(field, out);
  out << "Indexes: " << info.Indexes.size() << "\n";
  // Slot 0 is the primary index and gets its fixed display name without a number; the others show
  // their slot, as in "1 ByDescription".
  for (size_t slot = 0; slot < info.Indexes.size(); ++slot)
    WriteIndex(info, info.Indexes[slot],
               slot == 0 ? std::string(kPrimaryIndexDisplayName)
                         : std::to_string(slot) + " " + Utf8(info.Indexes[slot].IndexName),
               out);
  // Not part of the count printed after "Indexes:", so a table with a text index shows one line
  // more than that number.
  if (info.TextIndex.KeyFieldCount > 0) out << "  " << kTextIndexName << ": " << KeyFieldList(info, info.TextIndex) << "\n";
}

}  // namespace qdbtool
