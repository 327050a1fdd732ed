// Locate and Lookup of the data set: the field list, the values image and
// the engine cursor's locate.
#include <algorithm>
#include <cstring>

#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
#include "engine/access/qdb_dataset.h"
#include "engine/base/ansi_text.h"
#include "engine/cursor/data_cursor.h"
#include "engine/index/index_definition.h"

namespace qdb {

// Turns a semicolon list into the data set's own field objects, in the order given and with
// repeats kept. Empty parts are skipped, so "A; ;B" gives two fields. Blobs, an empty list and
// more than kMaxKeyFields names are refused just for a locate, not for Lookup's result names.
std::vector<TQdbField*> TQdbDataSet::FieldList(const std::string& names, bool forLocate) const {
  std::vector<TQdbField*> fields;
  size_t start = 0;
  // For "A;B" the parts start at 0 and 2; start then becomes 4, past the size of 3, and the loop
  // ends.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    const std::string name(AnsiTrim(std::string_view(names).substr(start, end - start)));
    start = end + 1;
    if (name.empty()) continue;
    TQdbField& field = FieldByName(name);
    if (forLocate && field.IsBlob())
      throw EDatabaseError("Blob field '" + field.FieldName() + "' not allowed in locate or lookup");
    fields.push_back(&field);
  }
  if (forLocate && fields.empty()) throw EDatabaseError("No fields specified for locate");
  if (forLocate && fields.size() > static_cast<size_t>(kMaxKeyFields))
    throw EDatabaseError("Too many fields for locate");
  return fields;
}

// Builds a record-sized image, zeroed at first, whose key fields hold the values in storage form.
// One field takes a plain value or a one-element array; several need an array of exactly as many
// elements.
std::vector<uint8_t> TQdbDataSet::ValuesImage(const std::vector<TQdbField*>& fields, const TQdbVariant& values) const {
  std::vector<uint8_t> image(FBuffer.size(), 0);
  const bool single = fields.size() == 1 && !values.IsArray();
  if (!single && (!values.IsArray() || values.Count() != fields.size()))
    throw EDatabaseError(std::string("Could not convert variant of type (") + TQdbVariant::TypeName(values.Type()) +
                         ") into type (Array)");
  for (size_t i = 0; i < fields.size(); ++i)
    fields[i]->PutValue(image.data(), single ? values : values[i], Collation());
  return image;
}

// The match goes to found rather than to FBuffer, so the caller decides whether the data set moves
// to it.
bool TQdbDataSet::SearchRecord(const std::string& keyFields, const TQdbVariant& keyValues,
                               const TLocateOptions& options, std::vector<TQdbField*>* located,
                               std::vector<uint8_t>& found) {
  CheckActive();
  CheckBrowseMode();
  const std::vector<TQdbField*> fields = FieldList(keyFields, true);
  const std::vector<uint8_t> image = ValuesImage(fields, keyValues);
  std::vector<uint16_t> numbers;
  for (TQdbField* field : fields) numbers.push_back(static_cast<uint16_t>(field->FieldNo()));
  int partialLength = 0;
  // Partial matching concerns the last field alone, and just when it is a string: "Sm" gives
  // length 2, while a Null or a non-string field leaves 0.
  if (options.count(TLocateOption::loPartialKey) != 0 && fields.back()->IsString()) {
    const TQdbVariant& last = keyValues.IsArray() ? keyValues[fields.size() - 1] : keyValues;
    if (!last.IsNull()) partialLength = static_cast<int>(last.AsString().size());
  }
  if (located != nullptr) *located = fields;
  found.assign(FBuffer.size(), 0);
  // The engine cursor moves; the data set follows only on a Locate that succeeds.
  FStale = true;
  return FCursor->Locate(numbers, image.data(), options.count(TLocateOption::loCaseInsensitive) != 0, partialLength,
                         found.data());
}

bool TQdbDataSet::Locate(const std::string& keyFields, const TQdbVariant& keyValues, const TLocateOptions& options) {
  std::vector<uint8_t> found;
  if (!SearchRecord(keyFields, keyValues, options, nullptr, found)) return false;
  std::vector<uint8_t> record(FBuffer.size());
  // Reads into a separate buffer, so a failed read returns false with FBuffer unchanged.
  if (FCursor->GetCurrentRecord(record.data()) != kCursorOk) return false;
  FBuffer.swap(record);
  TakeCursorRecord(false, false);
  return true;
}

// Searches with no options, so without partial or case-insensitive matching. No match gives Null,
// one result field gives a bare value, and otherwise the result is an array.
TQdbVariant TQdbDataSet::Lookup(const std::string& keyFields, const TQdbVariant& keyValues,
                                const std::string& resultFields) {
  std::vector<uint8_t> found;
  const std::vector<TQdbField*> results = FieldList(resultFields, false);
  if (!SearchRecord(keyFields, keyValues, {}, nullptr, found)) return {};
  std::vector<TQdbVariant> values;
  for (TQdbField* field : results) {
    if (!field->IsBlob()) {
      values.push_back(field->ValueOf(found.data()));
      continue;
    }
    // A blob result is read from the found image through the record buffer.
    std::vector<uint8_t> saved = FBuffer;
    // FBuffer and FHasRecord are lent to ReadBlob. Both must be restored on the normal path and on
    // a throw, or the data set would show the found record as its own.
    FBuffer = found;
    const bool hadRecord = FHasRecord;
    FHasRecord = true;
    try {
      const std::string text = ReadBlob(*field);
      values.push_back(text.empty() ? TQdbVariant() : TQdbVariant(text));
    } catch (...) {
      FBuffer.swap(saved);
      FHasRecord = hadRecord;
      throw;
    }
    FBuffer.swap(saved);
    FHasRecord = hadRecord;
  }
  if (values.size() == 1) return values.front();
  return TQdbVariant::Array(std::move(values));
}

}  // namespace qdb
