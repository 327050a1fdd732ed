// Salvage peer: salvages a table from its reference through the table
// component and kills itself (SIGKILL, no clean-up) just before its N-th file
// operation that changes or flushes a file. The kill test starts it for
// N = 1, 2, ... until a run gets through. One command per line, fields
// separated by tabs, one answer line per command: "ok OPERATIONS" or
// "err CODE". The first line it writes is the handshake "ready".
//
//   salvage KILLAT FOLDER TABLE REFERENCE PASSWORD   (PASSWORD "-": none)
//   ping                                             answers "pong"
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

int main() {
  std::ios::sync_with_stdio(false);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    if (f.empty() || f[0] == "quit") break;
    if (f[0] == "ping") {
      std::cout << "pong" << std::endl;
      continue;
    }
    if (f.size() != 6 || f[0] != "salvage") {
      std::cout << "err 0" << std::endl;
      continue;
    }
    std::string answer;
    TKillEnv env(std::stoll(f[1]));
    os::TEnv* previous = os::SetCurrentEnv(&env);
    try {
      TQdbEngine engine;
      if (f[5] != "-") engine.DefaultSession().AddPassword(f[5]);
      TQdbDatabase database(nullptr, &engine);
      database.SetDatabaseName("PeerDatabase");
      database.SetDirectory(f[2]);
      TQdbTable table(nullptr, &engine);
      table.SetDatabaseName("PeerDatabase");
      table.SetTableName(f[3]);
      table.SalvageTable(f[4]);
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
