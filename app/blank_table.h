// One table of the application's schema as the installation's blank database
// archive holds it ("BlankJobs.zip", "BlankLibrary.zip": a clean, empty copy
// of every table, definitions and indexes included), taken out into a
// temporary folder of its own to serve as the table's reference (the
// comparison of definitions and the salvage of engine/access/qdb_table.h).
//
// The archive stores table T as the entries "T.dat", "T.IDX" and, for a table
// with blob fields, "T.blb" (matched without regard to letter case); they are
// written under the engine's own names of the table's files: T plus the
// engine's data, index and blob extensions. The extraction goes through
// app/zip_extract.h, with its checks of the whole archive: a refused archive
// writes nothing.
//
// The folder lies under $TMPDIR (else /tmp), is made for its owner only
// (mkdtemp) and is removed with everything in it (the reference's lock file
// included) when the object goes.
#pragma once

#include <string>

namespace qdb {
class TQdbEngine;
}

namespace quan {

class TBlankTable {
 public:
  // Takes table `tableName` out of the archive `zipPath`, naming its files
  // as `engine` names a table's files. Raises EFOpenError when the archive
  // is missing or cannot be opened, EZipError when it is refused or cannot
  // be read, and qdb::Exception "The archive <%s> holds no table %s" when it
  // has no data entry of the table; the temporary folder is gone again then.
  TBlankTable(const std::string& zipPath, const std::string& tableName, const qdb::TQdbEngine& engine);
  ~TBlankTable();
  TBlankTable(const TBlankTable&) = delete;
  TBlankTable& operator=(const TBlankTable&) = delete;

  // The reference: the temporary folder and the table's name, no extension.
  const std::string& Path() const noexcept { return FPath; }
  const std::string& Folder() const noexcept { return FFolder; }

 private:
  std::string FFolder;
  std::string FPath;
};

}  // namespace quan
