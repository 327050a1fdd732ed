// Text as a JSON string literal, for the JSON lines the programs write
// (qdbtool's --json, dump and side files; quan_dbcheck's json format).
#pragma once

#include <string>
#include <string_view>

namespace quan {

// `text` (UTF-8) as a JSON string literal, quotes included: the quote, the
// backslash and control characters escaped, every other byte as it is.
std::string JsonString(std::string_view text);

}  // namespace quan
