// Texts and small helpers of the logical checks: how a record's description is shortened for
// the log, how names are compared, and the date and time the checks write.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace quan {

// The first line of `text` without its leading blanks and control characters;
// when longer than `maxLen` (> 0) characters it is cut at the last space within
// the first maxLen characters (or at maxLen when there is none, or when the
// character after them is a space), trailing blanks removed, and "..." appended.
std::string AbbreviateText(std::string_view text, int maxLen);

// Two names alike ignoring the letter case of the table's 8-bit code page
// (ASCII and the accented Latin letters).
bool SameTextIgnoringCase(std::string_view a, std::string_view b);
// The text in upper case by the same rule: equal keys for names alike.
std::string UpperText(std::string_view text);

// The date and time as the checks write them into records: the locale's short
// date, a space and its long time; the time is left out at exactly midnight.
std::string DateTimeText(std::time_t when = std::time(nullptr));

// Today's date without a time part as a date-time value (days since 1899-12-30).
double TodayDate(std::time_t when = std::time(nullptr));

}  // namespace quan
