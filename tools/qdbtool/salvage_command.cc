#include "tools/qdbtool/salvage_command.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/check_json.h"
#include "app/zip_extract.h"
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

// A folder of its own under $TMPDIR (else /tmp), removed with this object.
class TTemporaryFolder {
 public:
  TTemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/qdbtool-reference-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw qdb::Exception("No temporary folder can be made in <" + pattern + ">");
    FPath = pattern;
  }
  ~TTemporaryFolder() {
    std::error_code error;
    fs::remove_all(FPath, error);
  }
  const std::string& Path() const noexcept { return FPath; }

 private:
  std::string FPath;
};

// The reference table's path: REF itself, or the table's files taken out of
// the archive REF into `temporary`.
std::string ReferencePath(const std::string& reference, const std::string& tableName,
                          std::unique_ptr<TTemporaryFolder>& temporary) {
  if (!EndsWithNoCase(reference, ".zip")) {
    const TTablePath path = SplitTablePath(reference);
    return (fs::path(path.Directory) / path.Name).string();
  }
  temporary = std::make_unique<TTemporaryFolder>();
  quan::TZipExtractOptions options;
  options.Select = [&tableName](const std::string& entry) {
    const std::string name = fs::path(entry).filename().string();
    for (const char* ext : {".dat", ".idx", ".blb"})
      if (qdb::AnsiSameText(name, tableName + ext)) return true;
    return false;
  };
  options.TargetName = [&tableName](const std::string& entry) {
    const std::string ext = fs::path(entry).extension().string();
    std::string lower;
    for (const char c : ext) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tableName + lower;
  };
  quan::ExtractZipArchive(reference, temporary->Path(), options);
  const std::string path = (fs::path(temporary->Path()) / tableName).string();
  if (!fs::exists(path + ".dat")) throw qdb::Exception("The archive <" + reference + "> holds no table " + tableName);
  return path;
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
    std::unique_ptr<TTemporaryFolder> temporary;
    const std::string reference = ReferencePath(request.Reference, path.Name, temporary);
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
