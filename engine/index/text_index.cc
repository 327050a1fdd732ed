/*
 * Turns the text of a record's fields into the words to be indexed. FieldText reads a text field
 * out of the record image, and ExtractTextWords runs the text through filter, scan, upper-casing,
 * sort and stop-word removal in that order. The two character sets and the stop words come in as
 * parameters, and no state is kept here between calls.
 */
#include "engine/index/text_index.h"

#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/locale_collation.h"

namespace qdb {
namespace {

constexpr const char* kDefaultStopWords[] = {"A",  "AN",   "AND",  "BE",   "FOR",  "HOW",   "IN",  "IS",
                                             "IT", "OF",   "ON",   "OR",   "THAT", "THE",   "THIS", "TO",
                                             "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

}  // namespace

TTextIndexParameters TTextIndexParameters::Defaults() {
  TTextIndexParameters p;
  for (const char* w : kDefaultStopWords) p.StopWords.emplace_back(w);
  for (int c = 1; c <= 32; ++c) p.SpaceChars.Add(static_cast<uint8_t>(c));
  for (int c = '*'; c <= '/'; ++c) p.SpaceChars.Add(static_cast<uint8_t>(c));
  for (int c = ':'; c <= '>'; ++c) p.SpaceChars.Add(static_cast<uint8_t>(c));
  p.SpaceChars.Add('\\');
  p.SpaceChars.Add('`');
  // Bytes in neither set, such as the apostrophe, '@' or 255, are skipped without ending a word:
  // "don't" gives DONT and "a@b" gives AB.
  for (int c = 33; c <= 255; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit || c == '_' || (c >= 128 && c <= 254)) p.IncludeChars.Add(static_cast<uint8_t>(c));
  }
  return p;
}

std::vector<std::string> ExtractTextWords(std::string_view text, uint16_t fieldNum,
                                          const TTextIndexParameters& parameters,
                                          const TLocaleCollation& collation, TTextIndexFilter* filter) {
  const std::string filtered = filter ? filter->FilterText(fieldNum, std::string(text)) : std::string(text);
  std::vector<std::string> words;
  std::string word;
  // The empty test makes a run of space bytes yield no words. The filter sees the word already cut
  // to the length limit but not yet upper-cased.
  auto finish = [&]() {
    if (word.empty()) return;
    if (filter == nullptr || filter->AcceptWord(fieldNum, word)) words.push_back(collation.UpperCase(word));
    word.clear();
  };
  for (char ch : filtered) {
    const auto c = static_cast<uint8_t>(ch);
    // The space set is tested first, so a byte that is in both sets ends the word.
    if (parameters.SpaceChars.Contains(c))
      finish();
    else if (parameters.IncludeChars.Contains(c) && word.size() < kMaxTextWordLength)
      word.push_back(ch);
  }
  // Text that does not end in a space byte still has its last word pending here.
  finish();
  auto less = [&](const std::string& a, const std::string& b) { return collation.CompareText(a, b) < 0; };
  auto same = [&](const std::string& a, const std::string& b) { return collation.CompareText(a, b) == 0; };
  // std::unique drops only neighbours, so the sort must use the same locale comparison as the
  // equality test.
  std::sort(words.begin(), words.end(), less);
  words.erase(std::unique(words.begin(), words.end(), same), words.end());
  if (!parameters.StopWords.empty() && !words.empty()) {
    std::vector<std::string> stops;
    stops.reserve(parameters.StopWords.size());
    // Stop words may come in any case and order; they need the words' upper-casing and ordering
    // for the binary search to find them.
    for (const auto& s : parameters.StopWords) stops.push_back(collation.UpperCase(s));
    std::sort(stops.begin(), stops.end(), less);
    std::erase_if(words, [&](const std::string& w) { return std::binary_search(stops.begin(), stops.end(), w, less); });
  }
  return words;
}

// The byte at Offset is the null flag (0 = NULL) and the value starts one byte later. A value that
// fills the field has no zero byte, so DataSize also bounds the scan.
std::string FieldText(const TFieldDefinition& field, const uint8_t* record) {
  if (record[field.Offset] == 0) return {};
  const uint8_t* value = record + field.Offset + 1;
  size_t n = 0;
  while (n < field.DataSize && value[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(value), n);
}

bool IsTextIndexField(const TFieldDefinition* f) {
  return f != nullptr && (f->DataType == kFieldTypeVarChar ||
                          (f->DataType == kFieldTypeBlob && f->SubType == kSubTypeMemo));
}

}  // namespace qdb
