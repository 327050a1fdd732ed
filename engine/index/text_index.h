// The text index "Sys Text": word extraction, its parameters and the
// parameter chain of type-4 pages.
//
// Words: each indexed field's text (a text field's value or a memo's data)
// first passes the text filter hook (default: unchanged), then is scanned byte
// by byte: a byte of the space set ends the current word; a byte of the
// include set is appended while the word has fewer than 61 bytes; any other
// byte is skipped. Each finished word passes the word filter hook (default:
// accept). The words are upper-cased in the table locale and collected as a
// sorted list without duplicates (locale comparison); words equal to a stop
// word are dropped.
//
// Defaults: space set = bytes 1-32, '*' through '/', ':' through '>', '\' and
// '`'; include set = 'A'-'Z', 'a'-'z', '_', '0'-'9' and bytes 128-254; the 22
// stop words below.
//
// Parameter chain: type-4 pages linked by RightNumber, the first page in entry
// 31 of DataRootPages (0 = no parameters: no stop words, empty sets, so the
// text index receives no words). The byte stream across their payloads:
//
//   VALUE                      SIZE
//   stop-word count            Int32 (at offset 0 of the first page)
//   per word: length, bytes    Int32 + length
//   space set: length, map     Int32 (32) + 32 bytes
//   include set: length, map   Int32 (32) + 32 bytes
//
// Each set is a 256-bit map: bit b of byte b / 8 = character b. A value (one
// length, one word's bytes, one set) that does not fit in the rest of the
// current payload is written whole at offset 0 of the next page of the chain;
// values are never split, and a word longer than a payload is cut to the
// payload size (its length field holds the cut length). Unused bytes are zero.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/record/field_definition.h"

namespace qdb {

class TLocaleCollation;

constexpr size_t kMaxTextWordLength = 61;
constexpr size_t kCharacterSetBytes = 32;

// A 256-bit character set.
class TCharacterSet {
 public:
  bool Contains(uint8_t c) const noexcept { return (FBits[c / 8] >> (c % 8)) & 1; }
  void Add(uint8_t c) noexcept { FBits[c / 8] = static_cast<uint8_t>(FBits[c / 8] | (1u << (c % 8))); }
  const std::array<uint8_t, kCharacterSetBytes>& Bytes() const noexcept { return FBits; }
  std::array<uint8_t, kCharacterSetBytes>& Bytes() noexcept { return FBits; }
  bool operator==(const TCharacterSet&) const = default;

 private:
  std::array<uint8_t, kCharacterSetBytes> FBits{};
};

struct TTextIndexParameters {
  std::vector<std::string> StopWords;
  TCharacterSet SpaceChars;
  TCharacterSet IncludeChars;

  static TTextIndexParameters Defaults();
  bool operator==(const TTextIndexParameters&) const = default;
};

// The hooks of word extraction. The defaults change nothing.
class TTextIndexFilter {
 public:
  virtual ~TTextIndexFilter() = default;
  // The text index filter: may replace the text of a field before scanning.
  virtual std::string FilterText(uint16_t /*fieldNum*/, std::string text) { return text; }
  // The token filter: false drops the word.
  virtual bool AcceptWord(uint16_t /*fieldNum*/, const std::string& /*word*/) { return true; }
};

// Extracts the words of `text` by the rules above: upper-cased, sorted by the
// locale comparison, without duplicates and stop words.
std::vector<std::string> ExtractTextWords(std::string_view text, uint16_t fieldNum,
                                          const TTextIndexParameters& parameters,
                                          const TLocaleCollation& collation, TTextIndexFilter* filter = nullptr);

// Fields the text index can take: a text field (type 1) or a memo.
bool IsTextIndexField(const TFieldDefinition* f);
// The text of a text field in a record image ("" when NULL).
std::string FieldText(const TFieldDefinition& field, const uint8_t* record);

}  // namespace qdb
