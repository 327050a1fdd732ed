// Index files from a blank-database archive (real ZIP files written with
// libzip) and the clean-up of the engine's backups.
#include <gtest/gtest.h>
#include <zip.h>

#include "engine/access/qdb_errors.h"
#include "engine/env/os_env.h"
#include "app/zip_extract.h"
#include "repair_tool/source/units/blank_index.h"
#include "tests/repair_tool/schema_test_support.h"

namespace quan {
namespace {

namespace fs = std::filesystem;
using schematest::TScratchDir;

// Reads in binary mode so the bytes come back unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// An archive whose entries hold their own names as contents.
void WriteZip(const std::string& path, const std::vector<std::string>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const std::string& name : entries) {
    // The final 0 tells libzip not to free the buffer. It does not copy it either and reads it
    // only in zip_close, so the strings in entries must stay alive until then.
    zip_source_t* source = zip_source_buffer(zip, name.data(), name.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// Lists folders as well as files, with their paths. Directory iteration has no fixed order, so the
// result is sorted to make two snapshots comparable.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Subfolders and several dots in a name are allowed. Refused are empty names, absolute paths with
// either slash, empty, "." or ".." parts, a trailing slash, any colon (drive or stream), and
// Windows device names in any letter case, with or without an extension.
TEST(BlankIndex, EntryNamesThatLeaveTheFolderAreUnsafe) {
  for (const char* name : {"Users.IDX", "sub/Users.IDX", "a.b.c"}) EXPECT_TRUE(IsSafeEntryName(name)) << name;
  for (const char* name : {"", "/etc/passwd", "\\Windows\\x", "../Users.IDX", "a/../../b", "..\\x", "a//b", "./a",
                           "C:Users.IDX", "c:\\x", "Users.IDX:stream", "NUL", "con.IDX", "Com1.idx", "LPT9",
                           "dir/AUX.txt", "x/"})
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
}

// Each entry holds its own name, so finding "Users.IDX" inside Users.idx shows both which entry
// was read and that the file kept the engine's lower-case extension. A file written under the
// archive's spelling would appear as a second entry in the tree on a case-sensitive disk.
TEST(BlankIndex, ExtractingReplacesTheIndexFileUnderTheEnginesName) {
  TScratchDir dir;
  fs::create_directories(dir / "db");
  std::ofstream(dir / "db/Users.idx") << "old index";
  WriteZip(dir / "Blank.zip", {"Users.dat", "Users.IDX"});
  ExtractBlankIndex(dir / "Blank.zip", dir / "db", "Users", ".idx");
  EXPECT_EQ(ReadFile(dir / "db/Users.idx"), "Users.IDX");
  EXPECT_EQ(Tree(dir / "db"), std::vector<std::string>{dir / "db/Users.idx"});  // no temporary left
}

// Covers a readable archive without the entry and a file that is no archive at all. The old index
// must survive both, so nothing may be removed before the new contents are at hand.
TEST(BlankIndex, AMissingEntryOrArchiveRaisesAndWritesNothing) {
  TScratchDir dir;
  fs::create_directories(dir / "db");
  std::ofstream(dir / "db/Users.idx") << "old index";
  WriteZip(dir / "Blank.zip", {"Jobs.IDX"});
  try {
    ExtractBlankIndex(dir / "Blank.zip", dir / "db", "Users", ".idx");
    FAIL();
  } catch (const qdb::Exception& e) {
    EXPECT_EQ(e.Message(), "Index file Users.IDX is not present in blank DB ZIP <" + (dir / "Blank.zip") + ">");
  }
  std::ofstream(dir / "Broken.zip") << "not an archive";
  try {
    ExtractBlankIndex(dir / "Broken.zip", dir / "db", "Users", ".idx");
    FAIL();
  } catch (const qdb::Exception& e) {
    // Only the start is compared, since the rest is the reason for the failure.
    EXPECT_TRUE(e.Message().starts_with("Error unzipping index Users.IDX - ")) << e.Message();
  }
  EXPECT_EQ(ReadFile(dir / "db/Users.idx"), "old index");
  EXPECT_EQ(Tree(dir / "db").size(), 1u);
}

// An archive built to escape: its entries name places outside the folder.
TEST(BlankIndex, AnEntryThatEscapesTheFolderIsRefused) {
  TScratchDir dir;
  fs::create_directories(dir / "db");
  WriteZip(dir / "Evil.zip", {"../evil.IDX", "/tmp/abs.IDX", "C:x.IDX", "NUL.IDX"});
  // The snapshot covers the whole scratch folder and not just db, because "../evil.IDX" would land
  // one level above db.
  const std::vector<std::string> before = Tree(dir.Path());
  for (const std::string entry : {"../evil.IDX", "/tmp/abs.IDX", "C:x.IDX", "NUL.IDX"}) {
    try {
      // The target name x.idx is harmless, so the refusal can only come from the entry's name.
      ExtractZipEntry(dir / "Evil.zip", entry, dir / "db", "x.idx");
      FAIL() << entry;
    } catch (const qdb::Exception& e) {
      EXPECT_NE(e.Message().find("leaves the database folder; nothing was written"), std::string::npos)
          << e.Message();
    }
  }
  // A table name with a path is refused the same way, before the archive is read.
  EXPECT_THROW(ExtractBlankIndex(dir / "Evil.zip", dir / "db", "../evil", ".idx"), qdb::Exception);
  EXPECT_EQ(Tree(dir.Path()), before);
  EXPECT_FALSE(fs::exists("/tmp/abs.IDX"));
}

// The blank index goes through the installs' extractor: an archive it
// refuses (two Users.IDX in different letter cases) or one whose entry fails
// its CRC leaves the old index file byte for byte, with the refusal in the
// phase's message; nothing is left in the folder.
TEST(BlankIndex, ARefusedOrDamagedArchiveKeepsTheOldIndex) {
  TScratchDir dir;
  fs::create_directories(dir / "db");
  std::ofstream(dir / "db/Users.idx") << "old index";
  WriteZip(dir / "Twice.zip", {"Users.IDX", "users.idx"});
  // A stored entry whose bytes are changed after the archive was written.
  {
    int error = 0;
    zip_t* zip = zip_open((dir / "Crc.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    const std::string content = "CLEAN-INDEX-PAGES";
    const zip_int64_t index =
        zip_file_add(zip, "Users.IDX", zip_source_buffer(zip, content.data(), content.size(), 0), 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_close(zip), 0);
    std::string bytes = ReadFile(dir / "Crc.zip");
    bytes.replace(bytes.find(content), content.size(), "CLEAN-INDEX-PAGEX");
    std::ofstream(dir / "Crc.zip", std::ios::binary | std::ios::trunc) << bytes;
  }
  for (const auto& [archive, expected] :
       std::vector<std::pair<std::string, std::string>>{{"Twice.zip", "holds the entry \"users.idx\" twice"},
                                                        {"Crc.zip", "cannot be read at the entry \"Users.IDX\""}}) {
    SCOPED_TRACE(archive);
    try {
      ExtractBlankIndex(dir / archive, dir / "db", "Users", ".idx");
      FAIL();
    } catch (const qdb::Exception& e) {
      EXPECT_TRUE(e.Message().starts_with("Error unzipping index Users.IDX - The archive <")) << e.Message();
      EXPECT_NE(e.Message().find(expected), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadFile(dir / "db/Users.idx"), "old index");
    EXPECT_EQ(Tree(dir / "db"), std::vector<std::string>{dir / "db/Users.idx"});
  }
}

// A backup here is a file whose extension has three characters and ends in k, in either case. dbk,
// IBK, Bbk and xyk match, which makes four; k is too short and abcK too long.
TEST(BlankIndex, EngineBackupsAreDeletedInAnyLetterCase) {
  TScratchDir dir;
  for (const char* name : {"Jobs.dbk", "Jobs.IBK", "Jobs.Bbk", "Jobs.dat", "Jobs.idx", "a.k", "b.abcK", "c.xyk"})
    std::ofstream(dir / name) << name;
  fs::create_directories(dir / "d.dbk");  // a folder is no backup
  int started = -1, done = 0, ended = 0;
  // The three callbacks report progress: the number of files first, then one call for each, then
  // one at the end.
  DeleteEngineBackups(dir.Path(), {[&](int units) { started = units; }, [&] { ++done; }, [&] { ++ended; }});
  EXPECT_EQ(started, 4);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(ended, 1);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.Path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Jobs.dat", "Jobs.idx", "a.k", "b.abcK", "d.dbk"}));
}

// The mask matches the lock file, which stays; so does a backup that an opener
// holds (here a shared engine open, as another program's would be).
TEST(BlankIndex, TheLockFileAndFilesHeldOpenAreNotDeleted) {
  TScratchDir dir;
  for (const char* name : {"qdb.lck", "Held.dbk", "Free.ibk"}) std::ofstream(dir / name) << name;
  int fd = -1;
  ASSERT_EQ(qdb::os::OpenFile(dir / "Held.dbk", false, false, &fd), 0);
  int done = 0;
  DeleteEngineBackups(dir.Path(), {[](int) {}, [&] { ++done; }, [] {}}, "qdb.lck");
  EXPECT_EQ(done, 2);  // the lock file is not even a step
  EXPECT_TRUE(fs::exists(dir / "qdb.lck"));
  EXPECT_TRUE(fs::exists(dir / "Held.dbk"));
  EXPECT_FALSE(fs::exists(dir / "Free.ibk"));
  qdb::os::CloseFile(fd);
  DeleteEngineBackups(dir.Path(), {}, "qdb.lck");
  EXPECT_FALSE(fs::exists(dir / "Held.dbk"));  // released, it goes
  EXPECT_TRUE(fs::exists(dir / "qdb.lck"));
}

}  // namespace
}  // namespace quan
