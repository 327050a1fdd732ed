#include "tools/qdbtool/salvage_command.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/blank_table.h"
#include "app/check_json.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_side_file.h"
#include "engine/access/qdb_table.h"
#include "engine/access/qdb_text.h"
#include "tools/qdbtool/table_access.h"

namespace qdbtool {
namespace {

namespace fs = std::filesystem;

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && qdb::AnsiSameText(std::string_view(text).substr(text.size() - tail.size()), tail);
}

// The reference table's path: REF itself, or the table's files taken out of
// the archive REF into a temporary folder that `blank` owns.
std::string ReferencePath(const std::string& reference, const std::string& tableName, const qdb::TQdbEngine& engine,
                          std::unique_ptr<quan::TBlankTable>& blank) {
  if (!EndsWithNoCase(reference, ".zip")) {
    const TTablePath path = SplitTablePath(reference);
    return (fs::path(path.Directory) / path.Name).string();
  }
  blank = std::make_unique<quan::TBlankTable>(reference, tableName, engine);
  return blank->Path();
}

}  // namespace

int RunSalvageCommand(const TSalvageRequest& request, std::ostream& out, std::ostream& err) {
  const TTablePath path = SplitTablePath(request.Table);
  try {
    qdb::TQdbEngine engine;
    for (const std::string& p : request.Passwords) engine.DefaultSession().AddPassword(p);
    qdb::TQdbDatabase database(nullptr, &engine);
    database.SetDatabaseName("qdbtool-salvage");
    database.SetDirectory(path.Directory);
    qdb::TQdbTable table(nullptr, &engine);
    table.SetDatabaseName(database.DatabaseName());
    table.SetTableName(path.Name);
    std::unique_ptr<quan::TBlankTable> blank;
    const std::string reference = ReferencePath(request.Reference, path.Name, engine, blank);
    out << qdb::MessageToUtf8(table.CompareWithReference(reference).Text) << '\n';

    std::string folder;
    if (!request.NoBackup) {
      folder = table.MakeRepairBackupFolder();
      table.RepairBackupFolder = folder;
    }
    // Without a backup the side file still goes to a run folder of its own.
    const std::string sideFolder = folder.empty() ? table.MakeRepairBackupFolder() : folder;
    qdb::TQdbSideFile side(sideFolder, path.Name);
    table.OnRepairNote = [&side](qdb::TQdbComponent*, const qdb::TRepairNote& note) {
      side.Append(note, quan::NoteJson(note));
    };
    table.OnRepairLog = [&out](qdb::TQdbComponent*, const std::string& line) {
      out << qdb::MessageToUtf8(line) << '\n';
    };
    qdb::TSalvageResult result;
    try {
      result = table.SalvageTable(reference);
    } catch (...) {
      side.Close();
      std::error_code error;
      if (folder.empty() && side.Lines() == 0) fs::remove(sideFolder, error);
      throw;
    }
    side.Close();
    if (!folder.empty()) out << "Backup of table " << path.Name << " in <" << folder << ">\n";
    if (side.Lines() > 0)
      out << "Records changed or dropped by the salvage of table " << path.Name << ", as read: <" << side.Path()
          << "> (" << side.Lines() << (side.Enciphered() ? ", enciphered with the table's key" : "") << ")\n";
    else if (folder.empty()) {
      std::error_code error;
      fs::remove(sideFolder, error);
    }
    out << "Table " << path.Name << " salvaged: " << result.Records << " records (" << result.HashedRecords
        << " carry their record hash, " << result.UnhashedKept << " kept whose values all read, " << result.Dropped
        << " dropped)" << std::endl;
    return 1;
  } catch (const qdb::Exception& e) {
    out.flush();
    err << "qdbtool: " << qdb::MessageToUtf8(e.Message()) << std::endl;
  } catch (const std::exception& e) {
    out.flush();
    err << "qdbtool: " << e.what() << std::endl;
  }
  return 2;
}

}  // namespace qdbtool
