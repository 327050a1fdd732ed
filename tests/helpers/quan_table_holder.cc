// Table holder: another program holding one table of a database open
// exclusively, as a second copy of the check-and-repair program does during a
// run. Reads the table's password as the first line of standard input, opens
// DIR/TABLE exclusively through the table component, answers "ok" (or
// "err CODE") and holds the table until standard input ends.
//
//   quan_table_holder DIR TABLE
#include <iostream>
#include <string>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quan_table_holder DIR TABLE\n";
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  qdb::TQdbEngine& engine = qdb::TQdbEngine::Default();
  if (!password.empty()) engine.DefaultSession().AddPassword(password);
  qdb::TQdbDatabase database(nullptr, &engine);
  database.SetDatabaseName("Held");
  database.SetDirectory(std::string(argv[1]) + "/");
  qdb::TQdbTable table(nullptr, &engine);
  table.SetDatabaseName("Held");
  table.SetTableName(argv[2]);
  table.SetExclusive(true);
  try {
    table.Open();
  } catch (const qdb::EQdbEngineError& e) {
    std::cout << "err " << e.ErrorCode() << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  table.Close();
  return 0;
}
