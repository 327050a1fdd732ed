#include "engine/maintenance/salvage/schema_compare.h"

#include <cstring>
#include <optional>

#include "engine/base/engine_error.h"
#include "engine/index/index_definition.h"
#include "engine/index/index_file.h"
#include "engine/record/field_definition.h"
#include "engine/table/data_table.h"

namespace qdb {
namespace {

struct TSchema {
  TFieldDefinitions Fields;
  uint16_t RecordLength = 0;
  bool HasBlobFields = false;
  int32_t BlobBlockSize = 0;
  bool IndexMissing = false;
  std::vector<std::vector<uint8_t>> Indexes;  // encoded definitions: primary, secondary, text
};

TSchema ReadSchema(TDataTable& table) {
  TSchema s;
  s.Fields = table.FieldDefinitions();
  s.RecordLength = table.DataFile().RecordLength();
  s.HasBlobFields = table.DataFile().BlobFieldCount() > 0;
  s.BlobBlockSize = table.DataFile().BlobBlockSize();
  s.IndexMissing = table.IndexFileMissing() || !table.IndexFile().IsOpen();
  if (s.IndexMissing) return s;
  TIndexFile& index = table.IndexFile();
  const auto add = [&s](const TIndexDefinition& d) {
    std::vector<uint8_t> bytes(kIndexDefinitionSize, 0);
    d.Encode(bytes.data());
    s.Indexes.push_back(std::move(bytes));
  };
  add(index.GetIndexDefinition(kPrimaryIndexSlot));
  for (int k = 1; k <= index.GetIndexCount(); ++k) add(index.GetIndexDefinition(k));
  add(index.GetIndexDefinition(kTextIndexSlot));
  return s;
}

std::string Pair(const std::string& what, int64_t value, int64_t reference) {
  return what + " " + std::to_string(value) + ", the reference " + std::to_string(reference);
}

// The first layout difference, empty when none.
std::string LayoutDifference(const TSchema& t, const TSchema& r) {
  if (t.Fields.size() != r.Fields.size())
    return Pair("FieldCount", static_cast<int64_t>(t.Fields.size()), static_cast<int64_t>(r.Fields.size()));
  if (t.RecordLength != r.RecordLength) return Pair("RecordLength", t.RecordLength, r.RecordLength);
  if (r.HasBlobFields && t.BlobBlockSize != r.BlobBlockSize)
    return Pair("BlobBlockSize", t.BlobBlockSize, r.BlobBlockSize);
  for (size_t i = 0; i < r.Fields.size(); ++i) {
    const TFieldDefinition& a = t.Fields[i];
    const TFieldDefinition& b = r.Fields[i];
    const std::string field = "field " + std::to_string(i + 1) + " " + b.FieldName + ": ";
    if (a.DataType != b.DataType) return field + Pair("type", a.DataType, b.DataType);
    if (a.SubType != b.SubType) return field + Pair("sub-type", a.SubType, b.SubType);
    if (a.Length != b.Length) return field + Pair("length", a.Length, b.Length);
    if (a.DataSize != b.DataSize) return field + Pair("size", a.DataSize, b.DataSize);
    if (a.Offset != b.Offset) return field + Pair("offset", a.Offset, b.Offset);
  }
  return {};
}

std::string PropertyDifference(const TSchema& t, const TSchema& r) {
  for (size_t i = 0; i < r.Fields.size(); ++i) {
    const TFieldDefinition& a = t.Fields[i];
    const TFieldDefinition& b = r.Fields[i];
    if (a.FieldName != b.FieldName || a.Description != b.Description || a.Decimals != b.Decimals ||
        a.Required != b.Required || a.CharCase != b.CharCase || a.Minimum != b.Minimum || a.Maximum != b.Maximum ||
        a.Default != b.Default || a.Compression != b.Compression || a.Hidden != b.Hidden)
      return "field " + std::to_string(i + 1) + " " + b.FieldName;
  }
  return {};
}

std::string IndexDifference(const TSchema& t, const TSchema& r) {
  if (t.IndexMissing) return "the index file is missing or shorter than its header and index definitions";
  if (t.Indexes.size() != r.Indexes.size())
    return Pair("index count", static_cast<int64_t>(t.Indexes.size()) - 2, static_cast<int64_t>(r.Indexes.size()) - 2);
  for (size_t k = 0; k < r.Indexes.size(); ++k) {
    if (t.Indexes[k] == r.Indexes[k]) continue;
    const TIndexDefinition d = TIndexDefinition::Decode(r.Indexes[k].data());
    if (k + 1 == r.Indexes.size()) return "the text index";
    return k == 0 ? std::string("the primary index") : "index " + d.IndexName;
  }
  return {};
}

}  // namespace

TSchemaComparison CompareTableSchema(TDataEngine& engine, const std::vector<std::string>& passwords,
                                     const std::string& tablePath, const std::string& referencePath,
                                     const std::string& tableName) {
  TSchema reference;
  {
    TDataTable table(engine, referencePath, false);
    table.Open(passwords, false, true, true);
    try {
      reference = ReadSchema(table);
    } catch (...) {
      table.Close();
      throw;
    }
    table.Close();
  }
  const std::string prefix = "Definitions of table " + tableName;
  std::optional<TSchema> own;
  std::string unreadable;
  {
    TDataTable table(engine, tablePath, false);
    try {
      table.Open(passwords, false, true, false, false);
    } catch (const EQdbEngineError& e) {
      // A wrong password or a missing file is not a difference of definitions.
      if (e.ErrorCode() == QDB_NOTSUFFTABLERIGHTS || e.ErrorCode() == QDB_OSENOENT) throw;
      unreadable = e.what();
    }
    if (unreadable.empty()) {
      try {
        own = ReadSchema(table);
      } catch (...) {
        table.Close();
        throw;
      }
      table.Close();
    }
  }
  TSchemaComparison result;
  const std::string salvage = ": salvage instead of repair";
  if (!own) {
    result.Difference = TSchemaDifference::RecordLayout;
    result.Text = prefix + " cannot be read (" + unreadable + ")" + salvage;
    return result;
  }
  if (const std::string d = LayoutDifference(*own, reference); !d.empty()) {
    result.Difference = TSchemaDifference::RecordLayout;
    result.Text = prefix + " differ from its reference in the record layout (" + d + ")" + salvage;
  } else if (const std::string p = PropertyDifference(*own, reference); !p.empty()) {
    result.Difference = TSchemaDifference::FieldProperties;
    result.Text = prefix + " differ from its reference in the properties of " + p;
  } else if (const std::string x = IndexDifference(*own, reference); !x.empty()) {
    result.Difference = TSchemaDifference::IndexDefinitions;
    result.Text = prefix + " differ from its reference in the index definitions (" + x + ")";
  } else {
    result.Text = prefix + " match its reference";
  }
  return result;
}

}  // namespace qdb
