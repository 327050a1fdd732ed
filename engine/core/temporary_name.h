// Temporary names: the stem of a file or a fresh table that a session makes
// under a name of its own before it takes its final one (optimize's copy, the
// upgrade's and the salvage's fresh tables, the engine's temporary files).
//
// A name is decimal digits only (a rewrite journal names its fresh table
// that way, table_swap.h): the calling thread's identifier written with ten
// digits (leading zeros; a Linux thread identifier is a positive 32-bit
// value), then a number no earlier name of this process was given. Two
// names of one process differ in the number, whichever threads ask and even
// when two threads report one identifier; names of two processes of one
// system differ in the identifier, which no two live threads share. The
// caller takes the first name for which no file exists, asking again
// otherwise (a leftover of a process that ended may hold a name).
#pragma once

#include <cstdint>
#include <string>

namespace qdb {

constexpr size_t kTemporaryNameIdDigits = 10;

// The next name (digits only, no directory, no extension).
std::string NextTemporaryName();

// For tests: the identifier names are built from (nullptr: the calling
// thread's own), and the number the next name takes.
void SetTemporaryNameThreadIdForTesting(uint64_t (*threadId)()) noexcept;
void SetNextTemporaryNumberForTesting(uint64_t number) noexcept;

}  // namespace qdb
