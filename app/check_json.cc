#include "app/check_json.h"

#include "app/json_record.h"
#include "app/json_text.h"
#include "engine/access/qdb_text.h"
#include "engine/base/coding.h"

namespace quan {
namespace {

std::string Utf8(const std::string& ansi) { return qdb::MessageToUtf8(ansi); }
std::string Text(const std::string& ansi) { return JsonString(Utf8(ansi)); }

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The start and end lines of a run: "<Verification|Repair> of table T started|completed at D".
const char* LineType(const std::string& table, const std::string& line) {
  for (const char* run : {"Verification of table ", "Repair of table "}) {
    const std::string head = run + table + " ";
    if (StartsWith(line, head + "started at ")) return "start";
    if (StartsWith(line, head + "completed at ")) return "end";
  }
  return "finding";
}

}  // namespace

std::string LineJson(const std::string& table, const std::string& line, std::time_t when, const TLogPlace* place) {
  TJsonObject json;
  json.Add("type", LineType(table, line)).Add("time", IsoLocalTime(when));
  if (place != nullptr) json.Add("indent", place->Indent).Add("kind", place->Kind);
  return json.Add("table", Utf8(table))
      .Add("deep", StartsWith(line, "Deep: "))
      .Add("text", Utf8(line))
      .Str();
}

std::string CoverageLineJson(const std::string& table, const std::string& line, const TLogPlace& place) {
  return TJsonObject()
      .Add("type", "summary")
      .Add("time", IsoLocalTimeNow())
      .Add("indent", place.Indent)
      .Add("kind", place.Kind)
      .Add("table", Utf8(table))
      .Add("text", Utf8(line))
      .Str();
}

std::string ErrorJson(const std::string& table, const std::string& message) {
  TJsonObject json;
  json.Add("type", "error").Add("time", IsoLocalTimeNow());
  if (!table.empty()) json.Add("table", Utf8(table));
  return json.Add("message", Utf8(message)).Str();
}

std::string LogLineJson(const char* type, const TLogPlace& place, const std::string& text, const std::string& folder) {
  TJsonObject json;
  json.Add("type", type).Add("time", IsoLocalTimeNow()).Add("indent", place.Indent).Add("kind", place.Kind);
  if (!folder.empty()) json.Add("folder", folder);
  return json.Add("text", Utf8(text)).Str();
}

std::string CoverageJson(const qdb::TTableCoverage& c) {
  const auto n = [](int64_t v) { return std::to_string(v); };
  std::string json = "{\"type\":\"summary\",\"time\":" + JsonString(IsoLocalTimeNow()) + ",\"table\":" +
                     Text(c.Table) + ",\"slots\":" + n(c.Slots) +
                     ",\"active\":" + n(c.ActiveRecords) + ",\"deleted\":" + n(c.DeletedRecords) + ",\"keys\":{";
  for (size_t i = 0; i < c.Indexes.size(); ++i)
    json += (i == 0 ? "" : ",") + Text(c.Indexes[i].Name) + ":" + (c.Indexes[i].Keys < 0 ? "null" : n(c.Indexes[i].Keys));
  json += "},\"blob_chains\":" + n(c.BlobChains) + ",\"blob_blocks\":" + n(c.BlobBlocks) +
          ",\"index_pages\":" + n(c.IndexPages) + ",\"skipped\":[";
  for (size_t i = 0; i < c.Skipped.size(); ++i) json += (i == 0 ? "" : ",") + Text(c.Skipped[i]);
  json += "],\"deep\":";
  if (c.Deep)
    json += "{\"free_slots\":" + n(c.FreeSlots) + ",\"free_pages\":" + n(c.FreePages) + ",\"free_blocks\":" +
            n(c.FreeBlocks) + ",\"findings\":" + n(c.DeepFindings) + "}";
  else
    json += "null";
  return json + ",\"text\":" + Text(qdb::CoverageLine(c)) + "}";
}

std::string NoteJson(const qdb::TRepairNote& note) {
  std::string json = "{\"table\":" + Text(note.Table);
  if (note.Slot == 0)
    return json + ",\"file\":" + JsonString(qdb::MessageToUtf8(note.FileName)) + ",\"offset\":" +
           std::to_string(note.Offset) + ",\"reason\":" + Text(note.Reason) + ",\"bytes\":" +
           JsonString(HexText(std::string(note.Image.begin(), note.Image.end()))) + "}";
  json += ",\"slot\":" + std::to_string(note.Slot) + ",\"record_id\":" + std::to_string(note.RecordID) +
          ",\"reason\":" + Text(note.Reason) + ",\"fields\":{";
  const uint8_t* image = note.Image.data();
  bool first = true;
  for (const qdb::TFieldDefinition& f : note.Fields) {
    // A definition that reaches past the slot (a damaged layout) has no value.
    if (static_cast<size_t>(f.Offset) + f.DataSize + 1u > note.Image.size()) continue;
    json += (first ? "" : ",") + Text(f.FieldName) + ":";
    first = false;
    if (f.IsBlob()) {
      const uint8_t* ref = image + f.Offset;
      json += ref[0] == 0 ? std::string("null")
                          : "{\"blob_block\":" + std::to_string(qdb::GetInt32LE(ref + 1)) + ",\"blob_signature\":" +
                                std::to_string(qdb::GetInt32LE(ref + 5)) + "}";
    } else {
      json += FieldJson(f, image, [](const qdb::TFieldDefinition&) { return std::string(); });
    }
  }
  return json + "}}";
}

std::string EventJson(const std::string& type, const std::string& table, const std::string& key,
                      const std::string& value) {
  return TJsonObject()
      .Add("type", type)
      .Add("time", IsoLocalTimeNow())
      .Add("table", table)
      .Add(key, value)
      .Str();
}

}  // namespace quan
