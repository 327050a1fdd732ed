// TQdbField: one field of an open data set. It reads and writes the field's
// value in the data set's active record image through the engine's storage
// rules (record_fields.h) and converts between storage and TQdbVariant:
//
//   VARCHAR                 String
//   SMALLINT INTEGER WORD   Integer          LARGEINT   Int64
//   FLOAT                   Float            DECIMAL    Float (4 places kept)
//   BOOLEAN                 Boolean
//   DATE TIME TIMESTAMP     DateTime (days since 1899-12-30, time as fraction)
//   BYTES VARBYTES          String (the raw bytes)
//   BLOB (memo, graphic)    String (the whole value, through the cursor's blobs)
//
// Reading a NULL field gives Null as a variant and 0, False, "" or 0.0 through
// the typed accessors; Clear (or an empty text, or a Null variant) sets NULL.
// Writing needs the data set in edit, insert or set-key state ("Dataset not in
// edit or insert mode").
#pragma once

#include <cstdint>
#include <string>

#include "engine/access/qdb_variant.h"
#include "engine/record/field_definition.h"

namespace qdb {

class TLocaleCollation;
class TQdbDataSet;

class TQdbField {
 public:
  TQdbField(TQdbDataSet& dataSet, TFieldDefinition definition);
  TQdbField(const TQdbField&) = delete;
  TQdbField& operator=(const TQdbField&) = delete;

  const std::string& FieldName() const noexcept { return FDefinition.FieldName; }
  int32_t FieldNo() const noexcept { return FDefinition.FieldNum; }
  const TFieldDefinition& Definition() const noexcept { return FDefinition; }
  bool IsBlob() const noexcept { return FDefinition.IsBlob(); }
  bool IsString() const noexcept { return FDefinition.DataType == kFieldTypeVarChar; }
  TQdbDataSet& DataSet() const noexcept { return *FDataSet; }

  bool IsNull() const;
  TQdbVariant AsVariant() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  std::string AsString() const;
  double AsDateTime() const;

  void SetAsVariant(const TQdbVariant& value);
  void SetAsInteger(int32_t value) { SetAsVariant(TQdbVariant(value)); }
  void SetAsLargeInt(int64_t value) { SetAsVariant(TQdbVariant(value)); }
  void SetAsFloat(double value) { SetAsVariant(TQdbVariant(value)); }
  void SetAsBoolean(bool value) { SetAsVariant(TQdbVariant(value)); }
  void SetAsString(const std::string& value) { SetAsVariant(TQdbVariant(value)); }
  void SetAsDateTime(double value) { SetAsVariant(TQdbVariant::DateTime(value)); }
  void Clear() { SetAsVariant(TQdbVariant()); }

  // The storage conversions on any record image (not for blob fields).
  TQdbVariant ValueOf(const uint8_t* record) const;
  void PutValue(uint8_t* record, const TQdbVariant& value, const TLocaleCollation* collation) const;

 private:
  TQdbDataSet* FDataSet;
  TFieldDefinition FDefinition;
};

}  // namespace qdb
