// Upgrade and restore peer: runs an upgrade of an older-format table, or the
// restore of a repair backup, through the table component and kills itself
// (SIGKILL, no clean-up of any kind) just before its N-th file operation
// that changes or flushes a file (write, truncate, rename, flush, create,
// delete). The kill tests start it for N = 1, 2, ... until a run gets
// through. One command per line, fields separated by tabs, one answer line
// per command: "ok OPERATIONS" (the operations the run made), "err CODE" or,
// for ping, "pong" (the peer runs).
//
//   ping
//   upgrade KILLAT FOLDER TABLE PASSWORD       PASSWORD "-" for none
//   restore KILLAT FOLDER TABLE BACKUPFOLDER
//   quit
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/base/engine_error.h"
#include "engine/env/os_env.h"
#include "tests/helpers/kill_env.h"

using namespace qdb;
using qdb::peer::TKillEnv;

namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::cout << "ready" << std::endl;  // the handshake: the peer runs
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f.empty() || f[0] == "quit") break;
    if (f[0] == "ping") {
      std::cout << "pong" << std::endl;
      continue;
    }
    std::string answer;
    if (f.size() != 5) {
      std::cout << "err 0" << std::endl;
      continue;
    }
    TKillEnv env(std::stoll(f[1]));
    os::TEnv* previous = os::SetCurrentEnv(&env);
    try {
      TQdbEngine engine;
      TQdbDatabase database(nullptr, &engine);
      database.SetDatabaseName("PeerDatabase");
      database.SetDirectory(f[2]);
      TQdbTable table(nullptr, &engine);
      table.SetDatabaseName("PeerDatabase");
      table.SetTableName(f[3]);
      table.SetExclusive(true);
      if (f[0] == "upgrade") {
        if (f[4] != "-") engine.DefaultSession().AddPassword(f[4]);
        table.UpgradeTable();
      } else if (f[0] == "restore") {
        table.RestoreRepairBackup(f[4]);
      } else {
        throw std::runtime_error("unknown command");
      }
      database.Close();
      answer = "ok " + std::to_string(env.Operations());
    } catch (const EQdbEngineError& e) {
      answer = "err " + std::to_string(e.ErrorCode());
    } catch (const std::exception&) {
      answer = "err 0";
    }
    os::SetCurrentEnv(previous);
    std::cout << answer << std::endl;
  }
  return 0;
}
