#include "engine/base/locale_collation.h"

#include <unicode/ucol.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/ansi_text.h"

namespace qdb {
namespace {

// Windows locale identifiers of the Western locales (code page 1252) and
// their ICU names.
struct TLocaleName {
  int32_t Id;
  const char* Name;
};
// 0x040A asks ICU for the traditional Spanish order by keyword, while 0x0C0A takes the default
// order of es_ES.
constexpr TLocaleName kLocaleNames[] = {
    {0x0403, "ca_ES"}, {0x0406, "da_DK"}, {0x0407, "de_DE"}, {0x0409, "en_US"}, {0x040A, "es_ES@collation=traditional"},
    {0x040B, "fi_FI"}, {0x040C, "fr_FR"}, {0x040F, "is_IS"}, {0x0410, "it_IT"}, {0x0413, "nl_NL"},
    {0x0414, "nb_NO"}, {0x0416, "pt_BR"}, {0x0417, "rm_CH"}, {0x041D, "sv_SE"}, {0x0421, "id_ID"},
    {0x042D, "eu_ES"}, {0x0436, "af_ZA"}, {0x0438, "fo_FO"}, {0x043E, "ms_MY"}, {0x0441, "sw_KE"},
    {0x0452, "cy_GB"}, {0x0456, "gl_ES"}, {0x0462, "fy_NL"}, {0x0807, "de_CH"}, {0x0809, "en_GB"},
    {0x080A, "es_MX"}, {0x080C, "fr_BE"}, {0x0810, "it_CH"}, {0x0813, "nl_BE"}, {0x0814, "nn_NO"},
    {0x0816, "pt_PT"}, {0x081D, "sv_FI"}, {0x0C07, "de_AT"}, {0x0C09, "en_AU"}, {0x0C0A, "es_ES"},
    {0x0C0C, "fr_CA"}, {0x1007, "de_LU"}, {0x1009, "en_CA"}, {0x100A, "es_GT"}, {0x100C, "fr_CH"},
    {0x1407, "de_LI"}, {0x1409, "en_NZ"}, {0x140A, "es_CR"}, {0x140C, "fr_LU"}, {0x1809, "en_IE"},
    {0x180A, "es_PA"}, {0x180C, "fr_MC"}, {0x1C09, "en_ZA"}, {0x1C0A, "es_DO"}, {0x2009, "en_JM"},
    {0x200A, "es_VE"}, {0x2409, "en_029"}, {0x240A, "es_CO"}, {0x2809, "en_BZ"}, {0x280A, "es_PE"},
    {0x2C09, "en_TT"}, {0x2C0A, "es_AR"}, {0x3009, "en_ZW"}, {0x300A, "es_EC"}, {0x3409, "en_PH"},
    {0x340A, "es_CL"}, {0x380A, "es_UY"}, {0x3C0A, "es_PY"}, {0x400A, "es_BO"}, {0x4009, "en_IN"},
    {0x440A, "es_SV"}, {0x4409, "en_MY"}, {0x480A, "es_HN"}, {0x4809, "en_SG"}, {0x4C0A, "es_NI"},
    {0x500A, "es_PR"}, {0x540A, "es_US"},
};

const TLocaleName* FindLocale(int32_t localeID) noexcept {
  for (const auto& entry : kLocaleNames)
    if (entry.Id == localeID) return &entry;
  return nullptr;
}

// Windows-1252 bytes 0x80-0x9F as Unicode; the five unassigned bytes map to
// the C1 control of the same value, as the system's conversion does.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80-0x9F a Windows-1252 byte equals its code point: 0xE9 stays 0x00E9, but 0x80 becomes
// 0x20AC.
UChar AnsiToUnicode(uint8_t c) noexcept {
  if (c >= 0x80 && c <= 0x9F) return kHighControls[c - 0x80];
  return c;
}

// The Windows-1252 byte of a code point, or -1 when it has none.
int UnicodeToAnsi(UChar32 u) noexcept {
  // Code points 0x80-0x9F must not pass straight through: 0x81 is found in the table and returns
  // 0x81, while 0x80 is not and returns -1.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<int>(u);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == u) return 0x80 + i;
  return -1;
}

class TByteCollation final : public TLocaleCollation {
 public:
  TByteCollation() : TLocaleCollation(0) {
    for (int c = 0; c < 256; ++c) FUpper[c] = static_cast<uint8_t>(AnsiUpperChar(static_cast<char>(c)));
    FLowest = 1;
    FHighest = 255;
  }
  int CompareText(const uint8_t* a, size_t aMax, const uint8_t* b, size_t bMax) const override {
    size_t i = 0;
    for (;; ++i) {
      const int x = i < aMax ? a[i] : 0;
      const int y = i < bMax ? b[i] : 0;
      if (x != y) return x < y ? -1 : 1;
      if (x == 0) return 0;
    }
  }
  void AppendSortKey(const uint8_t* text, size_t maxLength, std::vector<uint8_t>& out) const override {
    size_t n = 0;
    while (n < maxLength && text[n] != 0) ++n;
    out.insert(out.end(), text, text + n);
    out.push_back(0);
  }
};

class TIcuCollation final : public TLocaleCollation {
 public:
  TIcuCollation(int32_t localeID, UCollator* collator) : TLocaleCollation(localeID), FCollator(collator) {
    for (int c = 0; c < 256; ++c) {
      const int upper = UnicodeToAnsi(u_toupper(AnsiToUnicode(static_cast<uint8_t>(c))));
      // An upper-case form without a Windows-1252 byte leaves the byte as it is: 0xFF maps to
      // 0x0178 and so to 0x9F, but 0xB5 maps to 0x039C, which has none, and stays 0xB5.
      FUpper[c] = static_cast<uint8_t>(upper < 0 ? c : upper);
    }
    // This has to run here, after FCollator is set, because it calls the virtual CompareText;
    // during the base constructor that override would not be in effect yet.
    FindCharacterBounds();
  }
  ~TIcuCollation() override { ucol_close(FCollator); }

  int CompareText(const uint8_t* a, size_t aMax, const uint8_t* b, size_t bMax) const override {
    UChar bufA[512];
    UChar bufB[512];
    std::vector<UChar> heapA, heapB;
    const int32_t lenA = Widen(a, aMax, bufA, sizeof bufA / sizeof bufA[0], heapA);
    const int32_t lenB = Widen(b, bMax, bufB, sizeof bufB / sizeof bufB[0], heapB);
    const UChar* pa = heapA.empty() ? bufA : heapA.data();
    const UChar* pb = heapB.empty() ? bufB : heapB.data();
    const UCollationResult r = ucol_strcoll(FCollator, pa, lenA, pb, lenB);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  }

  // ICU's sort key of the same UTF-16 text that CompareText compares; ICU
  // makes it agree with its own comparison and ends it with its only zero
  // byte.
  void AppendSortKey(const uint8_t* text, size_t maxLength, std::vector<uint8_t>& out) const override {
    UChar buf[512];
    std::vector<UChar> heap;
    const int32_t length = Widen(text, maxLength, buf, sizeof buf / sizeof buf[0], heap);
    const UChar* p = heap.empty() ? buf : heap.data();
    const size_t at = out.size();
    // Most texts need about two bytes a character; a longer key is made
    // again in the length ICU asks for.
    int32_t room = 3 * length + 16;
    out.resize(at + static_cast<size_t>(room));
    int32_t needed = ucol_getSortKey(FCollator, p, length, out.data() + at, room);
    if (needed > room) {
      room = needed;
      out.resize(at + static_cast<size_t>(room));
      needed = ucol_getSortKey(FCollator, p, length, out.data() + at, room);
    }
    // ICU fails only for a collator or arguments that cannot occur here;
    // were it to, the key of an empty text keeps the bytes well formed.
    if (needed <= 0) {
      out.resize(at + 1);
      out[at] = 0;
      return;
    }
    out.resize(at + static_cast<size_t>(needed));
  }

 private:
  // Each byte becomes exactly one UTF-16 unit, so the byte count up to the first zero is also the
  // length of the result. The vector is filled only above bufSize; an empty one tells the caller
  // to use the stack buffer.
  static int32_t Widen(const uint8_t* s, size_t max, UChar* buf, size_t bufSize, std::vector<UChar>& heap) {
    size_t n = 0;
    while (n < max && s[n] != 0) ++n;
    UChar* out = buf;
    if (n > bufSize) {
      heap.resize(n);
      out = heap.data();
    }
    for (size_t i = 0; i < n; ++i) out[i] = AnsiToUnicode(s[i]);
    return static_cast<int32_t>(n);
  }

  UCollator* FCollator;
};

}  // namespace

int TLocaleCollation::CompareText(std::string_view a, std::string_view b) const {
  return CompareText(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                     reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

void TLocaleCollation::UpperCase(uint8_t* text, size_t length) const noexcept {
  for (size_t i = 0; i < length; ++i) text[i] = FUpper[text[i]];
}

std::string TLocaleCollation::UpperCase(std::string_view text) const {
  std::string result(text);
  UpperCase(reinterpret_cast<uint8_t*>(result.data()), result.size());
  return result;
}

// Byte 0 is left out because it ends a text. The strict comparisons keep the smaller byte when
// several rank equal.
void TLocaleCollation::FindCharacterBounds() {
  uint8_t lowest = 1, highest = 1;
  for (int c = 2; c < 256; ++c) {
    const uint8_t ch = static_cast<uint8_t>(c);
    if (CompareText(&ch, 1, &lowest, 1) < 0) lowest = ch;
    if (CompareText(&ch, 1, &highest, 1) > 0) highest = ch;
  }
  FLowest = lowest;
  FHighest = highest;
}

bool IsLocaleSupported(int32_t localeID) noexcept { return localeID == 0 || FindLocale(localeID) != nullptr; }

std::string IcuLocaleName(int32_t localeID) {
  const TLocaleName* entry = FindLocale(localeID);
  return entry ? entry->Name : "";
}

std::unique_ptr<TLocaleCollation> CreateLocaleCollation(int32_t localeID) {
  if (localeID == 0) return std::make_unique<TByteCollation>();
  const TLocaleName* entry = FindLocale(localeID);
  if (entry == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(entry->Name, &status);
  // ICU warnings, such as a fallback to a parent locale's rules, do not count as failures here.
  if (U_FAILURE(status) || collator == nullptr) return nullptr;
  ucol_setStrength(collator, UCOL_PRIMARY);
  ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  if (U_FAILURE(status)) {
    // No object owns the collator yet, so it must be closed by hand; below, TIcuCollation takes it
    // over and closes it in its destructor.
    ucol_close(collator);
    return nullptr;
  }
  return std::make_unique<TIcuCollation>(localeID, collator);
}

}  // namespace qdb
