/*
 * Grows the session's password list without duplicates.
 */
#include "engine/table/session_settings.h"

#include <algorithm>

namespace qdb {

void TSessionSettings::AddPassword(const std::string& password) {
  // A repeated password keeps its earlier place in the order.
  if (std::find(FPasswords.begin(), FPasswords.end(), password) == FPasswords.end()) FPasswords.push_back(password);
}

}  // namespace qdb
