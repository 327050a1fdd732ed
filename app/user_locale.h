// The user's locale for the command-line programs, as the window has it: the
// date and time in the log titles and the engine's "started at" lines follow
// LC_TIME (LogDateTime's "%x %X"), so quan_dbcheck, qdbtool and the window
// write the same text into "Repair Logs" under the same locale (de_DE:
// "04.01.2027 19:44:30"; the C locale: "01/04/27 19:44:30").
//
// Numbers keep the C locale's form (LC_NUMERIC stays "C"): the INI files,
// JSON lines and the engine's texts are read and written with a decimal
// point, whatever the user's locale.
#pragma once

namespace quan {

// Takes the locale from the environment (LC_ALL, LC_*, LANG); a locale that
// is not installed leaves the C locale, as the C library does.
void UseUserLocale();

}  // namespace quan
