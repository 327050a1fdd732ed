#include "engine/access/qdb_field.h"

#include <cmath>
#include <cstring>

#include "engine/base/database_error.h"
#include "engine/access/qdb_dataset.h"
#include "engine/base/coding.h"
#include "engine/record/field_values.h"
#include "engine/record/record_fields.h"

namespace qdb {
namespace {

// Date-time (days since 1899-12-30) <-> storage day number and milliseconds
// (SplitDateTime in qdb_variant.h). Before 1899-12-30 the day part is
// negative and the fraction still counts from midnight.
void SplitToStorage(double days, int32_t& dayNumber, int32_t& milliseconds) {
  const TDayAndTime split = SplitDateTime(days);
  dayNumber = static_cast<int32_t>(split.WholeDays) + kDateTimeDayOffset;
  milliseconds = static_cast<int32_t>(split.Milliseconds);
}

double JoinDateTime(int64_t dayNumber, double milliseconds) {
  const double whole = static_cast<double>(dayNumber - kDateTimeDayOffset);
  const double fraction = milliseconds / kMillisecondsPerDay;
  // Day -1 at 06:00 must become -1 - 0.25 = -1.25; adding the fraction would give -0.75.
  return whole < 0 ? whole - fraction : whole + fraction;
}

}  // namespace

// Keeps a plain pointer to the data set, which must therefore outlive the field.
TQdbField::TQdbField(TQdbDataSet& dataSet, TFieldDefinition definition)
    : FDataSet(&dataSet), FDefinition(std::move(definition)) {}

TQdbVariant TQdbField::ValueOf(const uint8_t* record) const {
  uint8_t value[kMaxStringLength * 2 + 8] = {};
  if (GetFieldValue(FDefinition, record, value)) return {};
  switch (FDefinition.DataType) {
    case kFieldTypeVarChar: return TQdbVariant(GetFieldText(FDefinition, record));
    // The step over int16_t restores the sign: stored 0xFFFF reads as -1 here but as 65535 for a
    // WORD.
    case kFieldTypeSmallInt: return TQdbVariant(static_cast<int32_t>(static_cast<int16_t>(GetUInt16LE(value))));
    case kFieldTypeInteger: return TQdbVariant(GetInt32LE(value));
    case kFieldTypeWord: return TQdbVariant(static_cast<int32_t>(GetUInt16LE(value)));
    case kFieldTypeLargeInt: return TQdbVariant(GetInt64LE(value));
    case kFieldTypeBoolean: return TQdbVariant(GetUInt16LE(value) != 0);
    case kFieldTypeFloat: return TQdbVariant(GetDoubleLE(value));
    case kFieldTypeDecimal:
      return TQdbVariant(static_cast<double>(PackedDecimalToFixed(value)) / 10000.0);
    case kFieldTypeDate: return TQdbVariant::DateTime(JoinDateTime(GetInt32LE(value), 0));
    case kFieldTypeTime: return TQdbVariant::DateTime(GetInt32LE(value) / static_cast<double>(kMillisecondsPerDay));
    case kFieldTypeTimeStamp: {
      const double stamp = GetDoubleLE(value);
      // Unlike truncation, floor keeps the remainder from going negative when the stamp is
      // negative.
      const double day = std::floor(stamp / kMillisecondsPerDay);
      return TQdbVariant::DateTime(JoinDateTime(static_cast<int64_t>(day), stamp - day * kMillisecondsPerDay));
    }
    case kFieldTypeBytes:
    case kFieldTypeVarBytes: return TQdbVariant(std::string(reinterpret_cast<const char*>(value), FDefinition.DataSize));
    default: break;
  }
  return {};
}

void TQdbField::PutValue(uint8_t* record, const TQdbVariant& value, const TLocaleCollation* collation) const {
  if (value.IsNull()) {
    PutFieldNull(FDefinition, record);
    return;
  }
  uint8_t bytes[kPackedDecimalSize + 8] = {};
  auto ranged = [&](int64_t low, int64_t high) {
    const int64_t v = value.AsInt64();
    if (v < low || v > high)
      throw EDatabaseError(std::to_string(v) + " is not a valid value for field '" + FieldName() +
                           "'. The allowed range is " + std::to_string(low) + " to " + std::to_string(high));
    return v;
  };
  switch (FDefinition.DataType) {
    case kFieldTypeVarChar: PutFieldText(FDefinition, record, value.AsString(), collation); return;
    case kFieldTypeSmallInt: PutUInt16LE(bytes, static_cast<uint16_t>(ranged(INT16_MIN, INT16_MAX))); break;
    case kFieldTypeWord: PutUInt16LE(bytes, static_cast<uint16_t>(ranged(0, UINT16_MAX))); break;
    case kFieldTypeInteger: PutInt32LE(bytes, static_cast<int32_t>(ranged(INT32_MIN, INT32_MAX))); break;
    case kFieldTypeLargeInt: PutInt64LE(bytes, value.AsInt64()); break;
    case kFieldTypeBoolean: PutUInt16LE(bytes, value.AsBoolean() ? 1 : 0); break;
    case kFieldTypeFloat: PutDoubleLE(bytes, value.AsFloat()); break;
    case kFieldTypeDecimal: {
      const double scaled = std::nearbyint(value.AsFloat() * 10000.0);
      if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18 ||
          !EncodePackedDecimal(static_cast<int64_t>(scaled), FDefinition.Decimals, bytes))
        throw EDatabaseError(value.AsString() + " is not a valid value for field '" + FieldName() + "'");
      break;
    }
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeTimeStamp: {
      int32_t day = 0, ms = 0;
      SplitToStorage(value.AsDateTime(), day, ms);
      if (FDefinition.DataType == kFieldTypeDate) PutInt32LE(bytes, day);
      else if (FDefinition.DataType == kFieldTypeTime) PutInt32LE(bytes, ms);
      else PutDoubleLE(bytes, static_cast<double>(day) * kMillisecondsPerDay + ms);
      break;
    }
    case kFieldTypeBytes:
    case kFieldTypeVarBytes: {
      std::string raw = value.AsString();
      raw.resize(FDefinition.DataSize, '\0');
      PutFieldValue(FDefinition, record, raw.data(), raw.size());
      return;
    }
    default: throw EDatabaseError("Field '" + FieldName() + "' cannot be set from a value of this type");
  }
  PutFieldValue(FDefinition, record, bytes, FDefinition.DataSize);
}

// Fetches the whole value, for a blob too; an empty blob counts as null.
bool TQdbField::IsNull() const { return AsVariant().IsNull(); }

// Without an active record the answer is Null, so the typed getters give their zero value instead
// of failing.
TQdbVariant TQdbField::AsVariant() const {
  const uint8_t* record = FDataSet->ActiveBuffer();
  if (record == nullptr) return {};
  if (IsBlob()) {
    std::string text = FDataSet->ReadBlob(*this);
    return text.empty() ? TQdbVariant() : TQdbVariant(std::move(text));
  }
  return ValueOf(record);
}

int32_t TQdbField::AsInteger() const {
  const TQdbVariant v = AsVariant();
  return v.IsNull() ? 0 : v.AsInteger();
}

int64_t TQdbField::AsLargeInt() const {
  const TQdbVariant v = AsVariant();
  return v.IsNull() ? 0 : v.AsInt64();
}

double TQdbField::AsFloat() const {
  const TQdbVariant v = AsVariant();
  return v.IsNull() ? 0.0 : v.AsFloat();
}

bool TQdbField::AsBoolean() const {
  const TQdbVariant v = AsVariant();
  return v.IsNull() ? false : v.AsBoolean();
}

std::string TQdbField::AsString() const {
  const TQdbVariant v = AsVariant();
  return v.IsNull() ? std::string() : v.AsString();
}

double TQdbField::AsDateTime() const {
  const TQdbVariant v = AsVariant();
  return v.IsNull() ? 0.0 : v.AsDateTime();
}

// A Null for a blob is written as an empty text, and AsVariant reports an empty blob as Null.
void TQdbField::SetAsVariant(const TQdbVariant& value) {
  if (IsBlob()) {
    FDataSet->WriteBlob(*this, value.IsNull() ? std::string() : value.AsString());
    return;
  }
  uint8_t* record = FDataSet->WritableBuffer();
  PutValue(record, value, FDataSet->Collation());
}

}  // namespace qdb
