// The upgrade helper on scratch installations: the switch table run as the
// real program (its folders, its archives, its one failure line), hostile
// archives, and the version-3 discovery, copy and backup removal as steps.
#include <zip.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/zip_extract.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "tests/engine/maintenance/upgrade/upgrade_test_support.h"
#include "upgrade_helper/upgrade_helper.h"

namespace quan {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, because the failed stream is at its end
// at once. A check for empty content therefore does not prove that the file exists.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Missing parent folders are made first and an existing file is replaced. The stream is a
// temporary that closes at the end of its statement, so the text is on disk before a program
// started next reads it.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A real ZIP archive holding `entries` (name -> content).
void WriteZip(const fs::path& path, const std::map<std::string, std::string>& entries) {
  fs::create_directories(path.parent_path());
  int error = 0;
  // Truncating lets a test write over an archive from WriteArchives: the new one holds just
  // `entries`, not a mix of both.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
    // zip_close. The strings must outlive that call, which they do as they belong to `entries`; a
    // temporary built inside the loop would not.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(zip);
  }
  // Nothing is written before this close. A failed ASSERT here leaves only this helper, and the
  // calling test goes on.
  ASSERT_EQ(zip_close(zip), 0);
}

// One entry of a hand-made archive: stored without compression, so that its
// content can be found in the archive's bytes; `Link` stores it as a symbolic
// link to its content.
struct TRawEntry {
  std::string Name;
  std::string Content;
  bool Link = false;
};

void WriteStoredZip(const fs::path& path, const std::vector<TRawEntry>& entries) {
  fs::create_directories(path.parent_path());
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const TRawEntry& e : entries) {
    zip_source_t* source = zip_source_buffer(zip, e.Content.data(), e.Content.size(), 0);
    const zip_int64_t index = zip_file_add(zip, e.Name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(zip);
    ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
    if (e.Link) {
      ASSERT_EQ(zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16),
                0);
    }
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// Replaces every occurrence of `from` in the file by `to` (of the same length).
void PatchBytes(const fs::path& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = ReadText(path);
  size_t found = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()), ++found)
    bytes.replace(at, to.size(), to);
  ASSERT_GT(found, 0u);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets the uncompressed size that the local and the central header of the
// entry `name` declare.
void SetDeclaredSize(const fs::path& path, const std::string& name, uint32_t size) {
  std::string bytes = ReadText(path);
  const auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  const auto put32 = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(size >> (8 * i));
  };
  int patched = 0;
  for (size_t at = 0; at + 46 < bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, name.size(), name) == 0 &&
        u16(at + 26) == name.size()) {
      put32(at + 22);
      ++patched;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 && bytes.compare(at + 46, name.size(), name) == 0 &&
               u16(at + 28) == name.size()) {
      put32(at + 24);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The files below `folder` (relative paths) with their contents.
std::map<std::string, std::string> Files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // A missing folder gives the same empty map as an empty one, so a test that cares about the
  // difference has to check the folder itself, as SwitchTable does with is_directory.
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadText(e.path());
  return files;
}

// A scratch all-users folder with a Solo Edition's archive folder.
class UpgradeHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel out of each other's
    // folders. Process ids come round again, so SetUp also clears what an interrupted run may have
    // left under the same name.
    FRoot = fs::temp_directory_path() / ("quan_upg_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FRoot);
    fs::create_directories(FRoot);
  }
  void TearDown() override { fs::remove_all(FRoot); }

  fs::path Common() const { return FRoot / "common"; }
  fs::path Shared() const { return Common() / "Quantiva" / "Quantiva SO"; }
  fs::path Jobs() const { return Shared() / "Jobs"; }
  fs::path Library() const { return Shared() / "Library"; }
  fs::path Zips() const { return Shared() / "dbzips"; }

  void WriteArchives() {
    for (const char* kind : {"Blank", "Sample"}) {
      // The index entry is stored as Jobs.IDX on purpose: the tests expect Jobs.idx on disk, so
      // they also cover the change of the extension's case during the install.
      WriteZip(Zips() / (std::string(kind) + "Jobs.zip"),
               {{"Jobs.dat", std::string(kind) + " jobs data"}, {"Jobs.IDX", std::string(kind) + " jobs index"}});
      WriteZip(Zips() / (std::string(kind) + "Library.zip"), {{"Sections.dat", std::string(kind) + " sections"}});
    }
  }

  // Runs the real program with the scratch all-users folder; its standard output.
  std::string Run(const std::vector<std::string>& args) const {
    // The command goes through the shell. The single quotes hold paths with spaces together, such
    // as "Quantiva SO", but an argument that itself contains a single quote would break the
    // command. Changing to the scratch folder first makes any relative path the program uses end
    // up there.
    std::string command = "cd '" + FRoot.string() + "' && QUANTIVA_COMMON_APPDATA='" + Common().string() + "' '" +
                          QUAN_TMC_UPG_PATH + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The pipe is read to its end before this call, which waits for the program and returns its
    // status. Closing earlier could cut off a program that is still writing.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the exit code is 0 in every case";
    return out;
  }

  // Gives the steps, called in this process, the same folders that Run gives the program through
  // the environment. Each call builds a new helper, so nothing an earlier one may have kept
  // affects a check made after the settings files change.
  TQuanUpgHelper Helper(const std::vector<std::string>& args = {}) const {
    TUpgHelperPaths paths;
    paths.Shared = Shared().string() + "/";
    paths.RegistryFile = (Common() / "Quantiva" / "Registry.ini").string();
    paths.InstallationSettings = (Common() / "Quantiva" / "Installation.ini").string();
    return TQuanUpgHelper(TUpgradeSwitches(args), paths);
  }

  fs::path FRoot;
};

TEST_F(UpgradeHelperTest, SwitchTable) {
  const std::map<std::string, std::string> none;
  const std::map<std::string, std::string> blankJobs = {{"Jobs.dat", "Blank jobs data"},
                                                        {"Jobs.idx", "Blank jobs index"}};
  const std::map<std::string, std::string> sampleJobs = {{"Jobs.dat", "Sample jobs data"},
                                                         {"Jobs.idx", "Sample jobs index"}};
  // The rows pin how switches are read: the value may follow a colon, follow the letter directly
  // or be the next argument, and the letter may have either case. The value of -i is compared
  // exactly, so "b" installs and "B" does not. A missing or unknown value installs nothing and
  // still prints nothing.
  const struct {
    std::vector<std::string> Args;
    std::map<std::string, std::string> Jobs;
  } cases[] = {
      {{}, none},
      {{"-v", "tmc", "-u"}, none},
      {{"-v", "SO", "-u"}, none},
      {{"-v:so", "-i", "b"}, blankJobs},
      {{"-vso", "-i", "b"}, blankJobs},
      {{"/v", "so", "/i", "b"}, blankJobs},
      {{"-V", "so", "-I", "b"}, blankJobs},
      {{"-v", "so", "-i", "B"}, none},
      {{"-v", "so", "-i", "x"}, none},
      {{"-v", "so", "-i"}, none},
      {{"-v", "so", "-i", "s", "-u"}, sampleJobs},
      {{"-v", "so", "-u"}, none},  // no version-3 installation: nothing to copy, nothing to upgrade
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    // Each row starts without the files of the row before, which could otherwise satisfy it.
    // WriteArchives makes only the archive folder, so the Jobs and Library folders found below
    // were created by the program, even in the row without arguments.
    fs::remove_all(Shared());
    WriteArchives();
    EXPECT_EQ(Run(c.Args), "");
    EXPECT_TRUE(fs::is_directory(Jobs()));
    EXPECT_TRUE(fs::is_directory(Library()));
    EXPECT_EQ(Files(Jobs()), c.Jobs);
    // The Library archive has a single entry, so one file is expected exactly when the row
    // installs a Jobs archive and none otherwise.
    EXPECT_EQ(Files(Library()).size(), c.Jobs.empty() ? 0u : 1u);
  }
}

TEST_F(UpgradeHelperTest, MissingArchiveIsOneLineAndStopsTheInstall) {
  WriteArchives();
  // BlankLibrary.zip stays in place, so an empty Library folder can only mean that the run stopped
  // at the first archive.
  fs::remove(Zips() / "BlankJobs.zip");
  const std::string out = Run({"-v", "so", "-i", "b"});
  EXPECT_EQ(out, "EFOpenError: Cannot open file \"" + (Zips() / "BlankJobs.zip").string() +
                     "\". No such file or directory\n");
  EXPECT_TRUE(Files(Jobs()).empty());
  EXPECT_TRUE(Files(Library()).empty()) << "nothing is extracted into the Library folder either";
}

TEST_F(UpgradeHelperTest, HostileArchiveIsRefusedAndWritesNothing) {
  // Each name leaves the target folder or is unusable in its own way: parent folder, absolute
  // path, a detour through a subfolder ("sub/../../escaped.dat" comes down to "../escaped.dat"),
  // drive letter, Windows device name and backslashes.
  for (const std::string& bad : {std::string("../escaped.dat"), std::string("/tmp/quan_upg_abs.dat"),
                                 std::string("sub/../../escaped.dat"), std::string("C:evil.dat"),
                                 std::string("NUL.dat"), std::string("..\\escaped.dat")}) {
    SCOPED_TRACE(bad);
    fs::remove_all(Shared());
    WriteArchives();
    // The good entry comes first. The empty Jobs folder checked below thus shows that even entries
    // ahead of the refused one leave no file behind.
    WriteZip(Zips() / "BlankJobs.zip", {{"Jobs.dat", "data"}, {bad, "evil"}});
    const std::string out = Run({"-v", "so", "-i", "b"});
    EXPECT_TRUE(out.starts_with("EZipError: ")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_TRUE(Files(Shared() / "Jobs").empty());
    // The target is Shared/Jobs, so "../escaped.dat" would land here, one level up.
    EXPECT_FALSE(fs::exists(Shared() / "escaped.dat"));
    EXPECT_FALSE(fs::exists("/tmp/quan_upg_abs.dat"));
  }
}

// Archives that must not be installed, each run through the real program over
// a destination that already holds files: one failure line, and the
// destination, the Library folder and a file outside are byte for byte as
// they were; no staging folder is left.
TEST_F(UpgradeHelperTest, ARefusedOrFailedArchiveLeavesTheDestinationAsItWas) {
  const fs::path outside = FRoot / "outside.txt";
  const struct {
    const char* What;
    std::function<void(const fs::path&)> Make;
    const char* Expected;  // part of the failure line
  } cases[] = {
      {"a duplicate entry name",
       [](const fs::path& zip) {
         WriteStoredZip(zip, {{"Jobs.dat", "first copy"}, {"Jobs.daX", "second copy"}});
         PatchBytes(zip, "Jobs.daX", "Jobs.dat");
       },
       "holds the entry \"Jobs.dat\" twice"},
      {"names differing in letter case only",
       [](const fs::path& zip) { WriteStoredZip(zip, {{"Jobs.dat", "first copy"}, {"JOBS.DAT", "second copy"}}); },
       "holds the entry \"JOBS.DAT\" twice"},
      {"a CRC error in the third of four entries",
       [](const fs::path& zip) {
         WriteStoredZip(zip, {{"A.dat", "new a"},
                              {"Jobs.dat", "new jobs data"},
                              {"Jobs.IDX", "THIRD-ENTRY-CONTENT"},
                              {"Z.dat", "new z"}});
         PatchBytes(zip, "THIRD-ENTRY-CONTENT", "THIRD-ENTRY-CONTENX");
       },
       "cannot be read at the entry \"Jobs.IDX\""},
      {"a symbolic-link entry",
       [&](const fs::path& zip) {
         WriteStoredZip(zip, {{"Jobs.dat", "new jobs data"}, {"Jobs.blb", outside.string(), true}});
       },
       "holds the symbolic link \"Jobs.blb\""},
      {"an entry declaring 3 GiB",
       [](const fs::path& zip) {
         WriteStoredZip(zip, {{"Jobs.dat", "new jobs data"}, {"Items.dat", "items"}});
         SetDeclaredSize(zip, "Items.dat", 3u << 30);
       },
       "holds the entry \"Items.dat\" of 3221225472 bytes, more than the 2147483648 bytes an entry may have"},
      {"entries declaring more than the disk has free",
       [&](const fs::path& zip) {
         // Each within the bound, together beyond the free space of the destination's disk.
         struct statvfs disk {};
         ASSERT_EQ(::statvfs(Jobs().c_str(), &disk), 0);
         const uint64_t entries = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize / (uint64_t{2} << 30) + 2;
         std::vector<TRawEntry> raw;
         for (uint64_t i = 0; i < entries; ++i) raw.push_back({"Big" + std::to_string(100000 + i) + ".dat", "b"});
         WriteStoredZip(zip, raw);
         for (const TRawEntry& e : raw) SetDeclaredSize(zip, e.Name, 2u << 30);
       },
       " bytes free; nothing was extracted from it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Shared());
    WriteArchives();
    WriteText(outside, "outside");
    WriteText(Jobs() / "Jobs.dat", "old jobs data");
    WriteText(Jobs() / "Jobs.idx", "old jobs index");
    WriteText(Jobs() / "A.dat", "old a");
    WriteText(Jobs() / "readme.txt", "kept");
    const auto before = Files(Jobs());
    c.Make(Zips() / "BlankJobs.zip");
    const std::string out = Run({"-v", "so", "-i", "b"});
    EXPECT_TRUE(out.starts_with("EZipError: ")) << out;
    EXPECT_NE(out.find(c.Expected), std::string::npos) << out;
    EXPECT_NE(out.find("; nothing was extracted from it"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(Files(Jobs()), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Jobs())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), before.size()) << "a staging folder or a link was left behind";
    EXPECT_TRUE(Files(Library()).empty());
    EXPECT_EQ(ReadText(outside), "outside");
  }
}

// A link planted under a name a temporary file might take (the last
// extractor wrote "<file>.unzip-tmp" beside each file) does not redirect a
// write: the install succeeds and the file the link names is untouched.
TEST_F(UpgradeHelperTest, APlantedLinkDoesNotRedirectTheInstall) {
  const fs::path outside = FRoot / "outside.txt";
  WriteText(outside, "outside");
  WriteArchives();
  fs::create_directories(Jobs());
  for (const char* name : {"Jobs.dat.unzip-tmp", "Jobs.idx.unzip-tmp", ".unzip-tmp"})
    fs::create_symlink(outside, Jobs() / name);
  EXPECT_EQ(Run({"-v", "so", "-i", "b"}), "");
  EXPECT_EQ(ReadText(outside), "outside");
  EXPECT_EQ(ReadText(Jobs() / "Jobs.dat"), "Blank jobs data");
  EXPECT_EQ(ReadText(Jobs() / "Jobs.idx"), "Blank jobs index");
  EXPECT_FALSE(fs::is_symlink(Jobs() / "Jobs.dat"));
  // A table file that is itself a link is replaced as a name, not written through.
  fs::remove(Jobs() / "Jobs.dat");
  fs::create_symlink(outside, Jobs() / "Jobs.dat");
  EXPECT_EQ(Run({"-v", "so", "-i", "b"}), "");
  EXPECT_EQ(ReadText(outside), "outside");
  EXPECT_FALSE(fs::is_symlink(Jobs() / "Jobs.dat"));
  EXPECT_EQ(ReadText(Jobs() / "Jobs.dat"), "Blank jobs data");
}

TEST_F(UpgradeHelperTest, ExtractionKeepsRelativePathsAndReplacesFiles) {
  fs::create_directories(FRoot / "out");
  WriteText(FRoot / "out" / "Jobs.dat", "old");
  WriteZip(FRoot / "a.zip", {{"Jobs.dat", "new"}, {"docs/readme.txt", "hello"}, {"Jobs.IDX", "index"}});
  TZipExtractOptions options;
  // The callback chooses the name on disk for each entry: "Jobs.IDX" becomes "Jobs.idx", while
  // "Jobs.dat" and "docs/readme.txt" stay as they are.
  options.TargetName = [](const std::string& entry) { return EngineFileName(entry, ".idx"); };
  const auto written = ExtractZipArchive((FRoot / "a.zip").string(), (FRoot / "out").string(), options);
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(Files(FRoot / "out"), (std::map<std::string, std::string>{
                                      {"Jobs.dat", "new"}, {"Jobs.idx", "index"}, {"docs/readme.txt", "hello"}}));
}

TEST_F(UpgradeHelperTest, VersionThreeFoldersFromTheRegistryAndItsSettings) {
  const fs::path program = FRoot / "v3 program";
  const fs::path registry = Common() / "Quantiva" / "Registry.ini";
  // No registry file: an empty program folder, folders relative to the current one.
  EXPECT_EQ(Helper().FindV3InstallFolder(), "");
  EXPECT_EQ(Helper().GetV3DatabaseFolders(), std::make_pair(std::string("Jobs/"), std::string("Library/")));

  WriteText(registry, "[" + std::string(kV3UninstallKey) + "]\nDisplayIcon=" + (program / "qvant.exe").string() + "\n");
  EXPECT_EQ(Helper().FindV3InstallFolder(), program.string() + "/") << "no comma: the whole value";
  // The usual form of the value, with an icon index after a comma. ".../v3 program/qvant.exe,0"
  // must lose both the index and the file name and give ".../v3 program/", the same folder as
  // without a comma.
  WriteText(registry,
            "[" + std::string(kV3UninstallKey) + "]\nDisplayIcon=" + (program / "qvant.exe").string() + ",0\n");
  EXPECT_EQ(Helper().FindV3InstallFolder(), program.string() + "/");
  EXPECT_EQ(Helper().GetV3DatabaseFolders().first, program.string() + "/Jobs/");

  // The two settings count only as a pair. With LibDB absent, JobsDB is ignored as well, so the
  // two databases are never taken from different sources.
  WriteText(program / "Qvant.INI", "[Settings]\nJobsDB=/data/v3/Jobs\n");
  EXPECT_EQ(Helper().GetV3DatabaseFolders(),
            std::make_pair(program.string() + "/Jobs/", program.string() + "/Library/"))
      << "only JobsDB: both are the defaults";
  // One path ends in a slash and the other does not; both must come back with exactly one, since
  // callers append file names to them.
  WriteText(program / "Qvant.INI", "[Settings]\nJobsDB=/data/v3/Jobs\nLibDB=/data/v3/Lib/\n");
  EXPECT_EQ(Helper().GetV3DatabaseFolders(), std::make_pair(std::string("/data/v3/Jobs/"), std::string("/data/v3/Lib/")));
}

TEST_F(UpgradeHelperTest, CopyTakesTableFilesOnlyAndBackupsGoAfterwards) {
  const fs::path program = FRoot / "v3";
  WriteText(Common() / "Quantiva" / "Registry.ini",
            "[" + std::string(kV3UninstallKey) + "]\nDisplayIcon=" + (program / "qvant.exe").string() + ",0\n");
  // Extensions are in mixed case because the copy lowers them: Jobs.DAT arrives as Jobs.dat, with
  // the base name unchanged. The lock file, the .dbk file and the subfolder below must stay
  // behind.
  WriteText(program / "Jobs" / "Jobs.DAT", "jobs data");
  WriteText(program / "Jobs" / "Jobs.Idx", "jobs index");
  WriteText(program / "Jobs" / "Items.blb", "items blobs");
  WriteText(program / "Jobs" / "qdb.lck", "lock");
  WriteText(program / "Jobs" / "Jobs.dbk", "maintenance backup");
  WriteText(program / "Jobs" / "sub" / "Other.dat", "not directly in the folder");
  WriteText(program / "Library" / "Sections.dat", "sections");

  TQuanUpgHelper helper = Helper();
  EXPECT_TRUE(helper.CopyV3DBFiles());
  EXPECT_EQ(Files(Jobs()), (std::map<std::string, std::string>{
                               {"Jobs.dat", "jobs data"}, {"Jobs.idx", "jobs index"}, {"Items.blb", "items blobs"}}));
  EXPECT_EQ(Files(Library()), (std::map<std::string, std::string>{{"Sections.dat", "sections"}}));

  WriteText(Jobs() / "Jobs.dup", "backup");
  // The upper-case extension checks that backups are matched without regard to case.
  WriteText(Jobs() / "Jobs.IUP", "backup");
  WriteText(Library() / "Sections.bup", "backup");
  WriteText(Library() / "notes.txt", "kept");
  helper.DeleteUpgradeBackups(TWhichDatabase::Jobs);
  helper.DeleteUpgradeBackups(TWhichDatabase::Library);
  // The three table files copied above remain; both backups in this folder are gone.
  EXPECT_EQ(Files(Jobs()).size(), 3u);
  EXPECT_EQ(Files(Library()), (std::map<std::string, std::string>{{"Sections.dat", "sections"}, {"notes.txt", "kept"}}));

  // One table under two letter cases is refused before anything is copied.
  WriteText(program / "Jobs" / "jobs.dat", "other jobs data");
  // Jobs.DAT and jobs.dat would both become a file with the extension .dat under names differing
  // only in case. The destination is emptied first, so that files of the earlier copy cannot hide
  // a partial one. The case needs a file system that tells the two names apart.
  fs::remove_all(Jobs());
  EXPECT_THROW(helper.CopyV3DBFiles(), qdb::Exception);
  EXPECT_TRUE(Files(Jobs()).empty());

  // A missing version-3 folder copies nothing and is no error.
  fs::remove_all(program / "Library");
  // The clashing Jobs files are still there, yet the call returns false instead of throwing: the
  // missing folder has to be noticed before the names are compared.
  EXPECT_FALSE(helper.CopyV3DBFiles());
}

// The records of a table as the current engine reads it (-1 for a table of an
// older format) and its format text, through the components as the programs
// see them.
std::pair<int64_t, std::string> TableState(const fs::path& folder, const std::string& table,
                                           const std::string& password) {
  qdb::TQdbSession session;
  // The components find each other by name, so each call needs a session name of its own, which is
  // then passed to the database and the table.
  session.SetAutoSessionName(true);
  session.Open();
  session.AddPassword(password);
  qdb::TQdbDatabase database;
  database.SetSessionName(session.SessionName());
  database.SetDatabaseName("check");
  database.SetDirectory(folder.string());
  qdb::TQdbTable component;
  component.SetSessionName(session.SessionName());
  component.SetDatabaseName("check");
  component.SetTableName(table);
  // The version is asked for before the table is opened, which makes this usable on tables that
  // only an upgrade could open.
  const std::string version = component.VersionNum();
  int64_t count = -1;  // a table of an older format does not open
  if (version == "4.00") {
    component.Open();
    count = 0;
    // Counting by walking the table reads every record, so the result does not rest on a stored
    // record count.
    for (component.First(); !component.Eof(); component.Next()) ++count;
    component.Close();
  }
  database.Close();
  session.Close();
  return {count, version};
}

// A whole "-v so -u" run over a version-3 installation: tables of two older
// formats, encrypted with the databases' passwords, one with upper-case
// extensions, other files beside them, a destination file of its own.
TEST_F(UpgradeHelperTest, UpgradeRunBringsAVersionThreeInstallationOver) {
  using qdb::upgradetest::TOldTable;
  using qdb::upgradetest::TOlderTableWriter;
  const fs::path program = FRoot / "v3";
  WriteText(Common() / "Quantiva" / "Registry.ini",
            "[" + std::string(kV3UninstallKey) + "]\nDisplayIcon=" + (program / "qvant.exe").string() + ",0\n");
  // Both databases lie outside the program folder, so the run succeeds only if it follows these
  // settings and not the default folders.
  WriteText(program / "Qvant.INI", "[Settings]\nJobsDB=" + (FRoot / "v3data" / "jobs").string() +
                                       "\nLibDB=" + (FRoot / "v3data" / "lib").string() + "\n");
  WriteText(Common() / "Quantiva" / "Installation.ini",
            "[Databases]\nJobsPassword=Jobs777\nLibraryPassword=Lib7777\n");
  const fs::path v3Jobs = FRoot / "v3data" / "jobs", v3Lib = FRoot / "v3data" / "lib";
  fs::create_directories(v3Jobs);
  fs::create_directories(v3Lib);
  TOldTable goods;
  goods.Version = 5;
  goods.Encrypted = true;
  goods.Password = "Jobs777";
  goods.Rows = qdb::upgradetest::GoodsRows(goods.Version);
  TOlderTableWriter(goods).Write((v3Jobs / "Goods").string());
  TOldTable parts;
  parts.Version = 3;
  parts.Encrypted = true;
  parts.Password = "Lib7777";
  parts.Rows = qdb::upgradetest::GoodsRows(parts.Version);
  TOlderTableWriter(parts).Write((v3Lib / "Parts").string());
  // Only the source names change to upper case. TableState later looks for the table in the
  // Library folder, and the loop over the results accepts lower-case extensions alone.
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::rename(v3Lib / ("Parts" + std::string(ext)), v3Lib / ("Parts" + upper));
  }
  WriteText(v3Jobs / "qdb.lck", "lock");
  WriteText(v3Jobs / "Goods.dbk", "an optimize backup");
  WriteText(Jobs() / "readme.txt", "kept");

  EXPECT_EQ(Run({"-v", "so", "-u"}), "");
  // Four is the number of rows the older table was written with, so the pair shows both that the
  // format is current and that no record was lost.
  EXPECT_EQ(TableState(Jobs(), "Goods", "Jobs777"), std::make_pair(int64_t{4}, std::string("4.00")));
  EXPECT_EQ(TableState(Library(), "Parts", "Lib7777"), std::make_pair(int64_t{4}, std::string("4.00")));
  for (const fs::path& folder : {Jobs(), Library()})
    for (const auto& [name, content] : Files(folder)) {
      const std::string ext = fs::path(name).extension().string();
      EXPECT_TRUE(ext == ".dat" || ext == ".idx" || ext == ".blb" || name == "readme.txt" || name == "qdb.lck")
          << name;
    }
  EXPECT_EQ(ReadText(Jobs() / "readme.txt"), "kept");
  // A lock file may exist here from the engine's own work, so the check is on its content: it must
  // not be the copied version-3 one.
  EXPECT_FALSE(fs::exists(Jobs() / "qdb.lck") && ReadText(Jobs() / "qdb.lck") == "lock");
  EXPECT_FALSE(fs::exists(Jobs() / "Goods.dbk"));

  // A second run finds the tables current: nothing to report.
  EXPECT_EQ(Run({"-v", "so", "-u"}), "");
  EXPECT_EQ(TableState(Jobs(), "Goods", "Jobs777").second, "4.00");
}

// A wrong password stops the run at the Jobs database: the Library is not
// upgraded and no backup is removed.
TEST_F(UpgradeHelperTest, FailedJobsUpgradeStopsTheRunWithItsLine) {
  using qdb::upgradetest::TOldTable;
  using qdb::upgradetest::TOlderTableWriter;
  // Only the Jobs password is wrong. The Library could be upgraded with its own, so its old format
  // at the end shows that the run stopped and not that the upgrade was impossible.
  WriteText(Common() / "Quantiva" / "Installation.ini", "[Databases]\nJobsPassword=Wrong77\nLibraryPassword=Lib7777\n");
  // No registry file is written in this test, so there is nothing to copy and the older tables are
  // placed straight into the destination folders.
  fs::create_directories(Jobs());
  fs::create_directories(Library());
  TOldTable goods;
  goods.Encrypted = true;
  goods.Password = "Jobs777";
  TOlderTableWriter(goods).Write((Jobs() / "Goods").string());
  TOldTable parts;
  parts.Encrypted = true;
  parts.Password = "Lib7777";
  TOlderTableWriter(parts).Write((Library() / "Parts").string());
  // DeleteUpgradeBackups would remove a file with this extension, so its survival shows that the
  // cleanup was not reached.
  WriteText(Library() / "Old.dup", "an earlier backup");
  const std::string out = Run({"-v", "so", "-u"});
  EXPECT_TRUE(out.starts_with("EQdbEngineError: ")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(TableState(Library(), "Parts", "Lib7777").second, "3.00");
  EXPECT_TRUE(fs::exists(Library() / "Old.dup"));
}

// A damaged "1.04" table (its record length, header offset 21, one lower)
// after a sound one: the run stops with the upgrade's failure line, the
// damaged table keeps its old files byte for byte, and no upgrade copy is
// removed (the sound table's ".dup" stays for the administrator).
TEST_F(UpgradeHelperTest, ADamagedOlderTableStopsTheRunAndKeepsItsOldFiles) {
  using qdb::upgradetest::TOldTable;
  using qdb::upgradetest::TOlderTableWriter;
  WriteText(Common() / "Quantiva" / "Installation.ini", "[Databases]\nJobsPassword=Jobs777\nLibraryPassword=Lib7777\n");
  fs::create_directories(Jobs());
  fs::create_directories(Library());
  TOldTable sound;
  sound.Version = 2;
  TOlderTableWriter(sound).Write((Jobs() / "Alpha").string());
  TOldTable damaged;
  damaged.Version = 2;
  TOlderTableWriter(damaged).Write((Jobs() / "Goods").string());
  std::string data = ReadText(Jobs() / "Goods.dat");
  data[21] = static_cast<char>(data[21] - 1);
  WriteText(Jobs() / "Goods.dat", data);
  TOldTable parts;
  TOlderTableWriter(parts).Write((Library() / "Parts").string());
  std::map<std::string, std::string> goodsBefore;
  for (const char* ext : {".dat", ".idx", ".blb"}) goodsBefore[ext] = ReadText(Jobs() / ("Goods" + std::string(ext)));

  const std::string out = Run({"-v", "so", "-u"});
  EXPECT_EQ(out, "EQdbEngineError: QDB Engine Error # 8961 Header information corrupt in the table 'Goods'\n");
  for (const char* ext : {".dat", ".idx", ".blb"})
    EXPECT_EQ(ReadText(Jobs() / ("Goods" + std::string(ext))), goodsBefore[ext]) << ext;
  for (const auto& [name, content] : Files(Jobs()))
    EXPECT_TRUE(name.starts_with("Alpha.") || name.starts_with("Goods.") || name == "qdb.lck") << name;
  EXPECT_FALSE(fs::exists(Jobs() / "Goods.dup"));
  EXPECT_FALSE(fs::exists(Jobs() / "Goods.swap"));
  EXPECT_TRUE(fs::exists(Jobs() / "Alpha.dup")) << "the upgrade copies are kept after a failed run";
  EXPECT_EQ(TableState(Jobs(), "Alpha", "").second, "4.00");
  EXPECT_EQ(TableState(Library(), "Parts", "").second, "3.00") << "the Library is not upgraded";
}

// A run killed while it converted Goods leaves the upgrade's journal and a
// fresh table cut short beside it (as table_swap.h draws them). The next run
// does not take the fresh table for a table: the upgrade of Goods removes it
// and goes through, and nothing of the killed run is left.
TEST_F(UpgradeHelperTest, ARunAfterAKilledUpgradeRemovesItsFreshTableAndUpgrades) {
  using qdb::upgradetest::TOldTable;
  using qdb::upgradetest::TOlderTableWriter;
  WriteText(Common() / "Quantiva" / "Installation.ini", "[Databases]\nJobsPassword=Jobs777\nLibraryPassword=Lib7777\n");
  fs::create_directories(Jobs());
  fs::create_directories(Library());
  TOldTable goods;
  TOlderTableWriter(goods).Write((Jobs() / "Goods").string());
  WriteText(Jobs() / "Goods.swap", std::string("QSWJ\x01\x03\x03" "990", 10));
  WriteText(Jobs() / "990.dat", "");
  WriteText(Jobs() / "990.idx", "half an index");

  EXPECT_EQ(Run({"-v", "so", "-u"}), "");
  EXPECT_EQ(TableState(Jobs(), "Goods", "").second, "4.00");
  std::set<std::string> names;
  for (const auto& [name, content] : Files(Jobs())) names.insert(name);
  names.erase("qdb.lck");
  EXPECT_EQ(names, (std::set<std::string>{"Goods.dat", "Goods.idx", "Goods.blb"}));
}

TEST_F(UpgradeHelperTest, StatementsQuoteTheFullPath) {
  EXPECT_EQ(UpgradeStatement("/data/Jobs/Items"), "UPGRADE TABLE IF EXISTS \"/data/Jobs/Items\";");
  // A quote inside the path is doubled, so a"b becomes a""b and does not end the quoted name
  // early.
  EXPECT_EQ(UpgradeStatement("/data/a\"b/Items"), "UPGRADE TABLE IF EXISTS \"/data/a\"\"b/Items\";");
}

}  // namespace
}  // namespace quan
