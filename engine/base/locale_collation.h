// Text comparison and case mapping of a table locale, for keys and text-index
// words.
//
// Texts are 8-bit Windows-1252. Locale 0 (the built-in "ANSI Standard"
// collation) compares unsigned bytes and upper-cases with the plain casing of
// ansi_text.h. Any other `LocaleID` is a Windows locale identifier; the ones
// this engine knows (Western locales whose texts are Windows-1252) map to an
// ICU collator that orders like the string-sort rules of that locale while
// ignoring non-spacing marks (primary strength plus the case level: accents do
// not count, case does), and to ICU's simple case mapping restricted to
// results that exist in Windows-1252. An identifier outside that table is
// unsupported: callers raise 15878 for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qdb {


class TLocaleCollation {
 public:
  virtual ~TLocaleCollation() = default;

  int32_t LocaleID() const noexcept { return FLocaleID; }
  // True for locale 0: texts compare as unsigned bytes.
  bool IsByteOrder() const noexcept { return FLocaleID == 0; }

  // Compares two zero-terminated texts, each read up to its first zero byte or
  // `maxLength` bytes, whichever comes first: < 0, 0 or > 0.
  virtual int CompareText(const uint8_t* a, size_t aMaxLength, const uint8_t* b, size_t bMaxLength) const = 0;
  int CompareText(std::string_view a, std::string_view b) const;

  // Appends the sort key of a text read as CompareText reads it: bytes with
  // a zero byte only at their end, so that two sort keys compared as
  // unsigned bytes (one that begins the other first) order as CompareText
  // orders their texts, equal exactly where it finds them equal.
  virtual void AppendSortKey(const uint8_t* text, size_t maxLength, std::vector<uint8_t>& out) const = 0;

  // The upper-case form of one byte in this locale.
  uint8_t UpperChar(uint8_t c) const noexcept { return FUpper[c]; }
  void UpperCase(uint8_t* text, size_t length) const noexcept;
  std::string UpperCase(std::string_view text) const;

  // The lowest and highest of the bytes 1 ... 255 in this locale's order (the
  // ends of a cursor's character map, used to fill partial keys).
  uint8_t LowestChar() const noexcept { return FLowest; }
  uint8_t HighestChar() const noexcept { return FHighest; }

 protected:
  explicit TLocaleCollation(int32_t localeID) : FLocaleID(localeID) {}
  // Fills FLowest and FHighest from CompareText; called once FUpper is set.
  void FindCharacterBounds();

  int32_t FLocaleID;
  uint8_t FUpper[256] = {};
  uint8_t FLowest = 1;
  uint8_t FHighest = 255;
};

// Whether `localeID` is 0 or one of the known Windows locale identifiers.
bool IsLocaleSupported(int32_t localeID) noexcept;

// The ICU locale name for a known identifier ("" for 0 or an unknown one).
std::string IcuLocaleName(int32_t localeID);

// A new collation for the locale, or null when the locale is not supported
// (or its collator cannot be opened).
std::unique_ptr<TLocaleCollation> CreateLocaleCollation(int32_t localeID);

}  // namespace qdb
