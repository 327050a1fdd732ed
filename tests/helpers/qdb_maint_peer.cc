// Maintenance peer: runs one maintenance operation on a table and kills
// itself (SIGKILL, no clean-up of any kind) just before its N-th file
// operation that changes or flushes a file (write, truncate, rename, flush,
// create, delete). The kill tests start it for N = 1, 2, ... until a run
// gets through. One command per line, one answer line per command:
// "ok OPERATIONS" (the operations the run made) or "err CODE". The first
// line it writes, before any command, is the handshake "ready".
//
//   optimize PATH KILLAT BACKUPS   optimize (BACKUPS 1: keep backups)
//   repair PATH KILLAT FORCE       repair (FORCE 1: forced index rebuild)
//   quit
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/env/os_env.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/table/data_table.h"
#include "tests/helpers/kill_env.h"

using namespace qdb;
using qdb::peer::TKillEnv;

int main() {
  std::ios::sync_with_stdio(false);
  std::cout << "ready" << std::endl;  // the handshake: the peer runs
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, path;
    int64_t killAt = 0;
    int flag = 0;
    in >> command;
    if (command == "quit") break;
    in >> path >> killAt >> flag;
    std::string answer;
    TDataEngine engine;
    TKillEnv env(killAt);
    os::TEnv* previous = os::SetCurrentEnv(&env);
    try {
      TDataTable table(engine, path);
      if (command == "optimize") {
        table.Open({}, true);
        TOptimizeOptions o;
        o.SuppressBackups = flag == 0;
        OptimizeTable(table, o);
      } else if (command == "repair") {
        table.Open({}, true, false, false);
        TRepairContext context;
        TRepairOptions o;
        o.ForceIndexRebuild = flag != 0;
        try {
          RepairTable(table, context, o);
        } catch (...) {
          table.Close();
          throw;
        }
        table.Close();
      } else {
        throw std::runtime_error("unknown command");
      }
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
