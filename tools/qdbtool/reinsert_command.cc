#include "tools/qdbtool/reinsert_command.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "app/json_text.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_record_image.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_side_file.h"
#include "engine/access/qdb_table.h"
#include "engine/access/qdb_text.h"

namespace qdbtool {
namespace {

namespace fs = std::filesystem;

// The top-level string, number and object members of one JSON object of a
// side file (strings with their escapes undone as far as these keys need:
// \" \\ \/ and the control letters; \u escapes stay as written; an object
// as its text, to be read by this function in turn). Arrays are skipped.
std::map<std::string, std::string> TopLevelMembers(const std::string& line) {
  std::map<std::string, std::string> members;
  size_t at = 0;
  const auto readString = [&]() -> std::optional<std::string> {
    if (at >= line.size() || line[at] != '"') return std::nullopt;
    std::string text;
    for (++at; at < line.size(); ++at) {
      const char c = line[at];
      if (c == '"') {
        ++at;
        return text;
      }
      if (c == '\\' && at + 1 < line.size()) {
        const char e = line[++at];
        switch (e) {
          case 'n': text += '\n'; break;
          case 't': text += '\t'; break;
          case 'r': text += '\r'; break;
          case 'b': text += '\b'; break;
          case 'f': text += '\f'; break;
          case 'u': text += "\\u"; break;
          default: text += e;
        }
      } else {
        text += c;
      }
    }
    return std::nullopt;
  };
  const auto skipValue = [&] {
    int depth = 0;
    while (at < line.size()) {
      const char c = line[at];
      if (c == '"') {
        readString();
        if (depth == 0) return;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) return;
        if (--depth == 0) {
          ++at;
          return;
        }
      }
      if (c == ',' && depth == 0) return;
      ++at;
    }
  };
  if (line.empty() || line[0] != '{') return members;
  at = 1;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == ',')) ++at;
    const std::optional<std::string> key = readString();
    if (!key || at >= line.size() || line[at] != ':') break;
    ++at;
    if (at < line.size() && line[at] == '"') {
      if (const auto value = readString()) members[*key] = *value;
    } else {
      const size_t start = at;
      skipValue();
      const std::string raw = line.substr(start, at - start);
      if (!raw.empty() && (raw[0] == '-' || raw[0] == '{' || (raw[0] >= '0' && raw[0] <= '9'))) members[*key] = raw;
    }
  }
  return members;
}

std::optional<std::vector<uint8_t>> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

bool DeletedByTheRun(const std::string& reason) {
  return reason.find("physical record deleted") != std::string::npos ||
         reason.find("record dropped by the salvage") != std::string::npos;
}

struct TDeletedRecord {
  int32_t Slot = 0;
  std::string Table;
  std::string Image;  // hex, empty without one
  bool HasBlobs = false;  // the note carries its blob values ("blobs")
  std::string Blobs;      // the "blobs" object as written
};

// A blob field's entry in a note: its value, or why the repair could not
// keep it.
struct TNotedBlob {
  std::optional<std::vector<uint8_t>> Value;  // none: left empty for Why
  std::string Why;
};

// The entries of a note's "blobs" object by field name (UTF-8); false when
// an entry is neither hex nor an object that says why it is missing.
bool ReadNotedBlobs(const std::string& object, std::map<std::string, TNotedBlob>& blobs) {
  for (const auto& [name, text] : TopLevelMembers(object)) {
    TNotedBlob& blob = blobs[name];
    if (!text.empty() && text[0] == '{') {
      const auto why = TopLevelMembers(text);
      if (why.count("unreadable") != 0)
        blob.Why = why.at("unreadable");
      else if (why.count("too_large") != 0)
        blob.Why = why.at("too_large");
      else
        return false;
      continue;
    }
    blob.Value = FromHex(text);
    if (!blob.Value) return false;
  }
  return true;
}

int32_t ToInt32(const std::string& text) {
  try {
    return static_cast<int32_t>(std::stol(text));
  } catch (...) {
    return 0;
  }
}

}  // namespace

int RunReinsertCommand(const TReinsertRequest& request, std::ostream& out, std::ostream& err) {
  try {
    qdb::TQdbEngine engine;
    for (const std::string& p : request.Passwords) engine.DefaultSession().AddPassword(p);
    std::string problem;
    const std::vector<std::string> lines = qdb::ReadSideFileLines(engine.DefaultSession(), request.SideFile, problem);
    if (!problem.empty()) throw qdb::Exception(problem);

    // Step 1: the deleted records and those put back already.
    std::vector<TDeletedRecord> deleted;
    std::map<int32_t, std::string> putBack;  // from_slot -> record ID
    for (const std::string& line : lines) {
      const auto m = TopLevelMembers(line);
      const auto type = m.find("type");
      if (type != m.end() && type->second == "reinserted") {
        if (m.count("from_slot") != 0) putBack[ToInt32(m.at("from_slot"))] = m.count("record_id") ? m.at("record_id") : "";
        continue;
      }
      if (m.count("slot") == 0 || m.count("reason") == 0 || !DeletedByTheRun(m.at("reason"))) continue;
      TDeletedRecord r;
      r.Slot = ToInt32(m.at("slot"));
      r.Table = m.count("table") != 0 ? m.at("table") : std::string();
      r.Image = m.count("image") != 0 ? m.at("image") : std::string();
      r.HasBlobs = m.count("blobs") != 0;
      if (r.HasBlobs) r.Blobs = m.at("blobs");
      deleted.push_back(r);
    }
    const fs::path runFolder = fs::absolute(fs::path(request.SideFile)).parent_path();
    if (runFolder.parent_path().filename() != qdb::RepairBackupsFolderName())
      throw qdb::Exception("<" + request.SideFile + "> does not lie in a run folder of \"" +
                           qdb::RepairBackupsFolderName() + "\"");
    const std::string databaseFolder = runFolder.parent_path().parent_path().string();

    int refused = 0;
    std::vector<TDeletedRecord> chosen;
    std::set<int32_t> wanted(request.Slots.begin(), request.Slots.end());
    for (const TDeletedRecord& r : deleted)
      if (wanted.empty() || wanted.count(r.Slot) != 0) chosen.push_back(r);
    for (const int32_t slot : wanted) {
      if (std::none_of(chosen.begin(), chosen.end(), [slot](const TDeletedRecord& r) { return r.Slot == slot; })) {
        out << "Slot " << slot << " not put back: the side file holds no record deleted from it\n";
        ++refused;
      }
    }
    if (chosen.empty()) {
      out.flush();
      return refused > 0 ? 1 : 0;
    }

    // Step 2: one table per side file (its notes all name it).
    const std::string tableName = chosen.front().Table;
    qdb::TQdbDatabase database(nullptr, &engine);
    database.SetDatabaseName("qdbtool-reinsert");
    database.SetDirectory(databaseFolder);
    qdb::TQdbTable table(nullptr, &engine);
    table.SetDatabaseName(database.DatabaseName());
    table.SetTableName(tableName);
    table.SetExclusive(true);
    table.Open();
    qdb::TQdbSideFile side(runFolder.string(), tableName);
    bool sideOpen = false;
    const qdb::TFieldDefinitions& fields = table.FieldDefs();
    const std::string of = " of table " + qdb::MessageToUtf8(tableName);
    for (const TDeletedRecord& r : chosen) {
      const std::string what = "Slot " + std::to_string(r.Slot) + of;
      if (putBack.count(r.Slot) != 0) {
        out << what << " was put back already (record ID " << putBack[r.Slot] << ")\n";
        continue;
      }
      const auto image = FromHex(r.Image);
      if (r.Image.empty() || !image) {
        out << what << " not put back: its note holds no record image (a side file of an older repair)\n";
        ++refused;
        continue;
      }
      if (static_cast<int32_t>(image->size()) != table.RecordSize()) {
        out << what << " not put back: its record length " << image->size() << " is not the table's "
            << table.RecordSize() << '\n';
        ++refused;
        continue;
      }
      // The blob values the note carries, each matched with a blob field of
      // the table; an older note has none.
      std::map<std::string, TNotedBlob> blobs;
      if (r.HasBlobs && !ReadNotedBlobs(r.Blobs, blobs)) {
        out << what << " not put back: the blob values of its note are damaged\n";
        ++refused;
        continue;
      }
      std::string unknownBlob;
      for (const auto& entry : blobs) {
        const std::string& name = entry.first;
        if (std::none_of(fields.begin(), fields.end(), [&name](const qdb::TFieldDefinition& f) {
              return f.IsBlob() && qdb::AnsiToUtf8(f.FieldName) == name;
            }))
          unknownBlob = name;
      }
      if (!unknownBlob.empty()) {
        out << what << " not put back: its note holds a value of " << unknownBlob
            << ", which is no blob field of the table\n";
        ++refused;
        continue;
      }
      std::string leftEmpty;                  // the line's account of the blob fields left empty
      std::vector<std::string> emptyFields;   // their names (UTF-8)
      bool olderBlobs = false;                // an older note, and the record had blob values
      int32_t slot = 0, id = 0;
      try {
        table.Append();
        uint8_t* buffer = table.WritableBuffer();
        for (const qdb::TFieldDefinition& f : fields) {
          if (f.IsPseudoField() || f.IsBlob()) continue;
          std::memcpy(buffer + f.Offset, image->data() + f.Offset, f.DataSize + 1u);
        }
        // Step 2: each blob value through the table's own blob writes, so
        // that the record gets new chains as any insert does.
        for (const qdb::TFieldDefinition& f : fields) {
          if (!f.IsBlob()) continue;
          if (!r.HasBlobs) {
            olderBlobs = olderBlobs || (*image)[f.Offset] != 0;
            continue;
          }
          const auto entry = blobs.find(qdb::AnsiToUtf8(f.FieldName));
          if (entry == blobs.end()) continue;  // empty or NULL when deleted
          if (!entry->second.Value) {
            leftEmpty += "; " + entry->first + " left empty: " + entry->second.Why;
            emptyFields.push_back(entry->first);
            continue;
          }
          const std::vector<uint8_t>& value = *entry->second.Value;
          if (!value.empty()) table.FieldByName(f.FieldName).SetAsString(std::string(value.begin(), value.end()));
        }
        table.Post();
        slot = table.PhysicalRecordNumber();
        id = qdb::GetInt32LE(table.ActiveBuffer() + qdb::kRecordIDOffset);
      } catch (const qdb::Exception& e) {
        table.Cancel();
        out << what << " not put back: " << qdb::MessageToUtf8(e.Message()) << '\n';
        ++refused;
        continue;
      }
      // Step 3: the side file's own record of it.
      if (!sideOpen) {
        side.OpenExisting(engine.DefaultSession(), request.SideFile);
        sideOpen = true;
      }
      std::string emptied;
      for (const std::string& name : emptyFields) emptied += (emptied.empty() ? "" : ",") + quan::JsonString(name);
      side.AppendLine("{\"type\":\"reinserted\",\"table\":" + quan::JsonString(qdb::MessageToUtf8(tableName)) +
                      ",\"from_slot\":" + std::to_string(r.Slot) + ",\"slot\":" + std::to_string(slot) +
                      ",\"record_id\":" + std::to_string(id) +
                      (emptyFields.empty() ? std::string() : ",\"blobs_left_empty\":[" + emptied + "]") + "}");
      out << what << " put back as record ID " << id << " (slot " << slot << ")" << leftEmpty;
      if (olderBlobs) out << "; its blob fields left empty: the side file of an older repair holds no blob values";
      out << '\n';
    }
    side.Close();
    table.Close();
    out.flush();
    return refused > 0 ? 1 : 0;
  } catch (const qdb::Exception& e) {
    out.flush();
    err << "qdbtool: " << qdb::MessageToUtf8(e.Message()) << std::endl;
  } catch (const std::exception& e) {
    out.flush();
    err << "qdbtool: " << e.what() << std::endl;
  }
  return 2;
}

}  // namespace qdbtool
