#include "engine/access/qdb_file_use.h"

#include "engine/env/os_env.h"

namespace qdb {

bool DeleteFileUnlessInUse(const std::string& path) {
  int fd = -1;
  if (os::OpenFile(path, false, true, &fd) != 0) {
    os::ClearLastOsError();
    return false;
  }
  const bool deleted = os::DeleteFile(path) == 0;
  os::CloseFile(fd);
  os::ClearLastOsError();
  return deleted;
}

}  // namespace qdb
