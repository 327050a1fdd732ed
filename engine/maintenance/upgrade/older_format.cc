#include "engine/maintenance/upgrade/older_format.h"

#include "engine/base/coding.h"

namespace qdb::older {

void Scramble(uint8_t* buffer, size_t length, TScrambleKey key) noexcept {
  uint8_t k = key.Start;
  for (size_t i = 0; i < length; ++i) {
    buffer[i] = static_cast<uint8_t>(buffer[i] ^ k ^ static_cast<uint8_t>(key.Offset + i));
    --k;
  }
}

size_t DefinitionRunLength(uint8_t version, size_t areaLength) noexcept {
  return version <= kVersion108 ? areaLength % 65536 : areaLength;
}

TFieldDefinition DecodeFieldDefinition(const uint8_t* in, uint8_t version) {
  const bool wide = version >= kVersion108;
  TFieldDefinition d;
  d.FieldNum = GetInt16LE(in);
  d.FieldName = GetCountedText(in + 2, 30);
  d.Description = GetCountedText(in + 33, 50);
  d.DataType = in[84];
  d.SubType = in[85];
  d.Length = in[86];
  d.Decimals = in[87];
  d.Offset = GetUInt16LE(in + (wide ? 90 : 88));
  d.Required = in[wide ? 92 : 90] != 0;
  d.CharCase = version >= kVersion200 ? in[93] : 0;
  const size_t texts = wide ? 94 : 92;
  d.Minimum = GetCountedText(in + texts, 50);
  d.Maximum = GetCountedText(in + texts + 51, 50);
  d.Default = GetCountedText(in + texts + 102, 50);
  return d;
}

namespace {

TIndexDefinition DecodeWideDefinition(const uint8_t* in) {
  TIndexDefinition d;
  d.IndexName = GetCountedText(in, 30);
  d.KeySize = GetUInt16LE(in + 31);
  d.Descending = in[33] != 0;
  d.CaseInsensitive = in[34] != 0;
  d.Unique = in[35] != 0;
  d.CompressionType = in[36];
  d.KeyFieldCount = in[37];
  for (int i = 0; i < kMaxKeyFields; ++i) d.KeyFields[i] = GetUInt16LE(in + 54 + 2 * i);
  return d;
}

TIndexDefinition DecodeNarrowDefinition(const uint8_t* in) {
  TIndexDefinition d;
  d.IndexName = GetCountedText(in, 30);
  d.KeySize = in[31];
  d.Descending = in[32] != 0;
  d.CaseInsensitive = in[33] != 0;
  d.Unique = in[34] != 0;
  d.KeyFieldCount = in[35];
  for (int i = 0; i < kMaxKeyFields; ++i) d.KeyFields[i] = GetUInt16LE(in + 36 + 2 * i);
  return d;
}

}  // namespace

TIndexHeader DecodeIndexHeader(const uint8_t* in, uint8_t version) {
  TIndexHeader h;
  h.UpdateStamp = GetInt32LE(in);
  h.IndexCount = in[13];
  if (version >= kVersion108) {
    for (int slot = 0; slot < 32; ++slot) h.Definitions.push_back(DecodeWideDefinition(in + 14 + 120 * slot));
    h.HasTextIndex = true;
    h.TextIndex = DecodeWideDefinition(in + 3854);
    h.TextParameterPage = GetInt32LE(in + 3950);
    h.NoPrimaryIndex = in[3978] != 0;
  } else {
    for (int slot = 0; slot < 33; ++slot) h.Definitions.push_back(DecodeNarrowDefinition(in + 14 + 76 * slot));
  }
  return h;
}

namespace {

std::string UnscrambledText(const uint8_t* at, size_t maximum) {
  uint8_t copy[256] = {};
  const size_t length = at[0] < maximum ? at[0] : maximum;
  for (size_t i = 0; i < length; ++i) copy[i] = at[1 + i];
  Scramble(copy, length, kPasswordKey);
  return std::string(reinterpret_cast<const char*>(copy), length);
}

}  // namespace

std::string StoredPassword(const uint8_t* header127) { return UnscrambledText(header127 + 87, 15); }

std::string StoredDescription(const uint8_t* header127) {
  return header127[86] != 0 ? UnscrambledText(header127 + 35, 50) : GetCountedText(header127 + 35, 50);
}

}  // namespace qdb::older
