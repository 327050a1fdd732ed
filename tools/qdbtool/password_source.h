// Where qdbtool's passwords come from: a password file (one password per
// line) or, on a terminal, a prompt that does not echo what is typed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qdbtool {

// A password file holds a few lines of at most 128 characters each.
inline constexpr size_t kMaxPasswordFileSize = 65536;

// The passwords of the file, one per line; a trailing carriage return is
// dropped and empty lines are skipped. Raises qdb::Exception naming the file
// when it cannot be read, is not a regular file (a FIFO would block for ever)
// or is larger than kMaxPasswordFileSize.
std::vector<std::string> ReadPasswordFile(const std::string& path);

// Whether standard input is a terminal (a prompt can be answered).
bool StdinIsTerminal();
// Writes `prompt` to standard error and reads one line from standard input
// with echo turned off (restored on every way out). Empty on end of input.
std::optional<std::string> PromptPassword(const std::string& prompt);

}  // namespace qdbtool
