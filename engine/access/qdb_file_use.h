// Removing a file of a database folder only while no program has it open.
//
// Every engine opener of a file holds a sharing lock on its descriptor (a
// shared one for a shared open, an exclusive one for an exclusive open or a
// create; engine/env/os_env.h). A file that another program - or another
// opener in this one - has open therefore refuses an exclusive sharing lock.
#pragma once

#include <string>

namespace qdb {

// Deletes `path` unless some opener holds it. Steps:
//   1. open the file read-only with the exclusive sharing lock, as an
//      exclusive engine open does; a refusal (the file is in use, or it cannot
//      be opened at all) deletes nothing and returns false;
//   2. delete the name while that lock is held, so no engine opener can take
//      the file between the test and the delete (one that opens the name
//      meanwhile is refused by the lock, as for any exclusive holder);
//   3. close the descriptor; return whether the name was deleted.
bool DeleteFileUnlessInUse(const std::string& path);

}  // namespace qdb
