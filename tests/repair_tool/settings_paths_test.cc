// Where the program finds its folders, for the three installation kinds, on real
// settings files in a scratch folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>

#include "engine/base/database_error.h"
#include "app/ini_file.h"
#include "app/installation_settings.h"
#include "app/platform_folders.h"
#include "app/settings_paths.h"

namespace quan {
namespace {

namespace fs = std::filesystem;
using K = TInstallationKind;

// Placeholders in the cases: {P} the user product folder (with its separator),
// {S} the shared product folder, {N} a network root folder, {T} the scratch folder.
struct FolderCase {
  // Also serves as the test's name in GoogleTest, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  K kind;
  // Placeholders are filled in both the path and the content, so a settings file can point into
  // the scratch folder.
  std::map<std::string, std::string> files;  // path → content
  std::vector<std::string> dirs;             // folders made beforehand
  // Cases that expect an error leave both folders empty, because the test reads them only when no
  // error is set.
  std::string jobs;                          // expected JobsFolder
  std::string library;                       // expected LibraryFolder
  std::optional<std::string> error;          // expected message instead of success
};

// How a case reads in the test list and in failures: its name.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class SettingsPathsTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    // A failure here keeps the test body from running, so nothing is written relative to an empty
    // root.
    ASSERT_TRUE(FScratch.isValid());
    FRoot = FScratch.path().toStdString();
    // Must be set before Fill runs, since {P} and {S} come from these paths.
    FPaths = ComputeSettingsPaths(GetParam().kind, FRoot + "/user", FRoot + "/common");
  }

  std::string Fill(std::string text) const {
    const std::pair<const char*, std::string> vars[] = {
        {"{P}", FPaths.UserProductFolder}, {"{S}", FPaths.SharedProductFolder},
        {"{N}", FRoot + "/net"}, {"{T}", FRoot}};
    // Replaces until the placeholder no longer occurs; each one is exactly 3 characters long. A
    // value must not contain its own placeholder, or the inner loop would not end. With {T} as
    // /tmp/x, "{T}/data/Jobs" becomes /tmp/x/data/Jobs.
    for (const auto& [key, value] : vars)
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 3, value);
    return text;
  }

  void Make() const {
    for (const auto& [path, content] : GetParam().files) {
      const fs::path p = Fill(path);
      // An output stream does not create folders, so the parents come first. Writing a settings
      // file thus also creates the folder that holds it.
      fs::create_directories(p.parent_path());
      // Binary mode writes the line ends and odd bytes of the cases unchanged. The temporary
      // stream closes at the end of the statement, so the content is on disk before the folders
      // are computed.
      std::ofstream(p, std::ios::binary) << Fill(content);
    }
    for (const auto& dir : GetParam().dirs) fs::create_directories(Fill(dir));
  }

  QTemporaryDir FScratch;
  std::string FRoot;
  TSettingsPaths FPaths;
};

TEST_P(SettingsPathsTest, ResolvesFoldersOrReportsTheMissingOne) {
  const FolderCase& c = GetParam();
  // Files and folders must be in place before the computation, which reads the settings and
  // reports folders that do not exist.
  Make();
  if (c.error) {
    try {
      ComputeDatabaseFolders(c.kind, FPaths);
      // FAIL records the failure and returns from the test without throwing, so the handler below
      // does not see it.
      FAIL() << "no error raised";
    } catch (const qdb::Exception& e) {
      // The whole message is compared after filling, so the edition prefix, the folder in angle
      // brackets and the final full stop are all fixed by the cases.
      EXPECT_EQ(e.Message(), Fill(*c.error));
    }
  } else {
    const TDatabaseFolders f = ComputeDatabaseFolders(c.kind, FPaths);
    EXPECT_EQ(f.JobsFolder, Fill(c.jobs));
    EXPECT_EQ(f.LibraryFolder, Fill(c.library));
  }
}

const std::string kQvant = "{P}Settings/Qvant.INI";

// For a Team Client each database is settled separately: its own key in the local file wins, then
// the key in the network root's file, then the subfolder of the network root, and without a root
// the product folder. In TeamOnlyJobsLocalLibraryFromRoot, Jobs is {T}/j from the local file
// although the root's file names {T}/other, while Library is {T}/rootlib from the root's file. A
// key that is present but empty does not fall back: SoloEmptyJobsKey reports the folder <>. The
// Hub case lists no folders beforehand, yet expects success.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SettingsPathsTest,
    ::testing::Values(
        FolderCase{"SoloWithoutQvantIni", K::SoloEdition, {}, {"{P}Jobs", "{P}Library"},
                   "{P}Jobs", "{P}Library", {}},
        FolderCase{"SoloFoldersMissing", K::SoloEdition, {}, {}, "", "",
                   "Solo Edition: Jobs database folder <{P}Jobs> does not exist."},
        FolderCase{"SoloLibraryMissing", K::SoloEdition, {}, {"{P}Jobs"}, "", "",
                   "Solo Edition: Library database folder <{P}Library> does not exist."},
        FolderCase{"SoloEmptyJobsKey", K::SoloEdition, {{kQvant, "[Settings]\nJobsDB=\n"}},
                   {"{P}Jobs", "{P}Library"}, "", "",
                   "Solo Edition: Jobs database folder <> does not exist."},
        FolderCase{"SoloTrailingSeparatorsAndAnyCase", K::SoloEdition,
                   {{kQvant, "[SETTINGS]\r\njobsdb = {T}/data/Jobs/\r\nLIBDB={T}/data/Lib/\r\n"}},
                   {"{T}/data/Jobs", "{T}/data/Lib"}, "{T}/data/Jobs", "{T}/data/Lib", {}},
        FolderCase{"SoloOnlyLibDB", K::SoloEdition, {{kQvant, "[Settings]\nLibDB={T}/lib\n"}},
                   {"{P}Jobs", "{T}/lib"}, "{P}Jobs", "{T}/lib", {}},
        FolderCase{"SoloMalformedFile", K::SoloEdition, {{kQvant, "\x01\xff garbage [ = \n=x\n"}},
                   {"{P}Jobs", "{P}Library"}, "{P}Jobs", "{P}Library", {}},
        FolderCase{"TeamWithoutQvantIni", K::TeamClient, {}, {"{P}Jobs", "{P}Library"},
                   "{P}Jobs", "{P}Library", {}},
        FolderCase{"TeamNetworkRootWithoutItsFile", K::TeamClient,
                   {{kQvant, "[Settings]\nNetworkRoot={N}/\n"}}, {"{N}/Jobs", "{N}/Library"},
                   "{N}/Jobs", "{N}/Library", {}},
        FolderCase{"TeamNetworkRootWithItsFile", K::TeamClient,
                   {{kQvant, "[Settings]\nNetworkRoot={N}/\n"},
                    {"{N}/Qvant.INI", "[Settings]\nJobsDB={T}/shared/J\nLibDB={T}/shared/L\n"}},
                   {"{T}/shared/J", "{T}/shared/L"}, "{T}/shared/J", "{T}/shared/L", {}},
        FolderCase{"TeamBothLocalKeysWinOverNetworkRoot", K::TeamClient,
                   {{kQvant, "[Settings]\nNetworkRoot={N}\nJobsDB={T}/j\nLibDB={T}/l\n"},
                    {"{N}/Qvant.INI", "[Settings]\nJobsDB={T}/other\nLibDB={T}/other\n"}},
                   {"{T}/j", "{T}/l", "{T}/other"}, "{T}/j", "{T}/l", {}},
        FolderCase{"TeamOnlyJobsLocalLibraryFromRoot", K::TeamClient,
                   {{kQvant, "[Settings]\nNetworkRoot={N}\nJobsDB={T}/j\n"},
                    {"{N}/Qvant.INI", "[Settings]\nJobsDB={T}/other\nLibDB={T}/rootlib\n"}},
                   {"{T}/j", "{T}/rootlib", "{T}/other"}, "{T}/j", "{T}/rootlib", {}},
        FolderCase{"TeamOnlyJobsLocalRootFileWithoutLibDB", K::TeamClient,
                   {{kQvant, "[Settings]\nNetworkRoot={N}\nJobsDB={T}/j\n"},
                    {"{N}/Qvant.INI", "[Settings]\nJobsDB={T}/other\n"}},
                   {"{T}/j", "{N}/Library"}, "{T}/j", "{N}/Library", {}},
        FolderCase{"TeamWithoutNetworkRootReadsNoRootFile", K::TeamClient,
                   {{kQvant, "[Settings]\nLibDB={T}/l\n"},
                    {"{P}Qvant.INI", "[Settings]\nJobsDB={T}/other\n"}},
                   {"{P}Jobs", "{T}/l", "{T}/other"}, "{P}Jobs", "{T}/l", {}},
        FolderCase{"HubCreatesItsFolders", K::HubEdition,
                   {{"{S}lib/qvant_install.ini", "[installsettings]\nDatabaseDirectory={T}/hub/data/\n"}},
                   {}, "{T}/hub/data/Jobs", "{T}/hub/data/Library", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without its install file a Hub Edition's folders name the root of the file
// system; they are reported, never created there.
TEST(HubEditionTest, MissingInstallFileNamesRootFoldersWithoutCreatingThem) {
  QTemporaryDir scratch;
  const std::string root = scratch.path().toStdString();
  const TSettingsPaths paths = ComputeSettingsPaths(K::HubEdition, root + "/user", root + "/common");
  // The machine may really have such a folder, so its state is noted first and the check below
  // asks only that it did not change.
  const bool existed = fs::exists("/Jobs");
  // Locating only works out the names; the step that may raise an error is ComputeDatabaseFolders,
  // called further down.
  const TDatabaseFolders f = LocateDatabaseFolders(K::HubEdition, paths);
  EXPECT_EQ(f.JobsFolder, "/Jobs");
  EXPECT_EQ(f.LibraryFolder, "/Library");
  EXPECT_EQ(fs::exists("/Jobs"), existed);
  // With an existing /Jobs the computation would not stop at the Jobs folder, so the message is
  // checked only where that folder is absent.
  if (!existed) {
    try {
      ComputeDatabaseFolders(K::HubEdition, paths);
      FAIL() << "no error raised";
    } catch (const qdb::Exception& e) {
      EXPECT_STREQ(e.what(), "Hub Edition: Jobs database folder </Jobs> does not exist.");
    }
  }
}

TEST(SettingsPathsTest2, ProductFoldersFollowTheKind) {
  const struct {
    K kind;
    const char* folder;
  } kinds[] = {{K::SoloEdition, "Quantiva SO"}, {K::TeamClient, "Quantiva TMC"}, {K::HubEdition, "Quantiva TMS"}};
  for (const auto& k : kinds) {
    // One root ends in a separator and the other does not; both must lead to exactly one separator
    // before the next folder name.
    const TSettingsPaths p = ComputeSettingsPaths(k.kind, "/home/u/.local/share/", "/var/lib");
    const std::string user = std::string("/home/u/.local/share/Quantiva/") + k.folder + "/";
    EXPECT_EQ(p.UserProductFolder, user);
    EXPECT_EQ(p.SharedProductFolder, std::string("/var/lib/Quantiva/") + k.folder + "/");
    EXPECT_EQ(p.SettingsFolder, user + "Settings/");
    EXPECT_EQ(p.OptionsIniPath, user + "Settings/QvantOptions.INI");
    // Unlike the product and settings folders, this path carries no separator at its end.
    EXPECT_EQ(RepairLogsFolderOf(p.SettingsFolder), user + "Settings/Repair Logs");
  }
}

TEST(BlankZipTest, LocationByFolderAndKind) {
  const std::string shared = "/var/lib/Quantiva/Quantiva SO/";
  // For a network path the last folder is replaced: //srv/data/Library gives //srv/data/DBZips,
  // whatever the kind. For other paths a Solo Edition looks in dbzips under the shared product
  // folder, and the other kinds append /../DBZips to the database folder. A star is accepted in a
  // network path, but a vertical bar or a third leading slash makes it an ordinary one.
  const struct {
    K kind;
    const char* folder;
    TDatabaseId db;
    const char* zip;
  } cases[] = {
      {K::TeamClient, "//srv/data/Library", TDatabaseId::Library, "//srv/data/DBZips/BlankLibrary.zip"},
      {K::SoloEdition, "//srv/data/Jobs", TDatabaseId::Jobs, "//srv/data/DBZips/BlankJobs.zip"},
      {K::HubEdition, "//srv/*/Jobs", TDatabaseId::Jobs, "//srv/*/DBZips/BlankJobs.zip"},
      {K::TeamClient, "/mnt/j/Quant/Jobs", TDatabaseId::Jobs, "/mnt/j/Quant/Jobs/../DBZips/BlankJobs.zip"},
      {K::HubEdition, "//srv/da|ta/Jobs", TDatabaseId::Jobs, "//srv/da|ta/Jobs/../DBZips/BlankJobs.zip"},
      {K::HubEdition, "///srv/Jobs", TDatabaseId::Jobs, "///srv/Jobs/../DBZips/BlankJobs.zip"},
      {K::SoloEdition, "/home/u/Jobs", TDatabaseId::Jobs, "/var/lib/Quantiva/Quantiva SO/dbzips/BlankJobs.zip"},
      {K::SoloEdition, "/home/u/Library", TDatabaseId::Library,
       "/var/lib/Quantiva/Quantiva SO/dbzips/BlankLibrary.zip"},
  };
  // The paths are compared as text, so the ".." stays in the result and none of these folders has
  // to exist.
  for (const auto& c : cases)
    EXPECT_EQ(BlankZipPath(c.kind, shared, c.folder, c.db), c.zip) << c.folder;
}

TEST(PlatformTest, NetworkPathsAndFolderMapping) {
  EXPECT_TRUE(platform::IsNetworkPath("//server/share"));
  // Exactly two slashes followed by a name make a network path; a third slash, nothing after the
  // two, or a vertical bar does not.
  EXPECT_FALSE(platform::IsNetworkPath("///server"));
  EXPECT_FALSE(platform::IsNetworkPath("//"));
  EXPECT_FALSE(platform::IsNetworkPath("/server/share"));
  EXPECT_FALSE(platform::IsNetworkPath("//|x"));

  // The value ends in a slash on purpose: the folder is expected back without it.
  qputenv("XDG_DATA_HOME", "/tmp/xdg/");
  qputenv("QUANTIVA_COMMON_APPDATA", "/srv/common");
  EXPECT_EQ(platform::UserAppDataFolder(), "/tmp/xdg");
  EXPECT_EQ(platform::CommonAppDataFolder(), "/srv/common");
  // With both variables gone, the next checks exercise the fallbacks: a folder below HOME for the
  // user and a fixed one for shared data.
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("QUANTIVA_COMMON_APPDATA");
  // Set explicitly so that the expected path does not depend on the account that runs the test.
  qputenv("HOME", "/home/someone");
  EXPECT_EQ(platform::UserAppDataFolder(), "/home/someone/.local/share");
  EXPECT_EQ(platform::CommonAppDataFolder(), "/var/lib");
}

TEST(InstallationSettingsTest, KindAndPasswordsComeFromTheInstallationFile) {
  QTemporaryDir scratch;
  const std::string common = scratch.path().toStdString();
  const std::string path = InstallationSettingsPath(common);
  EXPECT_EQ(path, common + "/Quantiva/Installation.ini");
  // Nothing says otherwise: a Solo Edition without passwords.
  TInstallationSettings s = ReadInstallationSettings(path);
  EXPECT_EQ(s.Kind, K::SoloEdition);
  EXPECT_EQ(s.JobsDBPassword, "");

  fs::create_directories(common + "/Quantiva");
  std::ofstream(path) << "[installation]\nkind = Team Client\n[Databases]\nJobsPassword=ABC1234\n"
                         "LibraryPassword=XYZ9876\n";
  s = ReadInstallationSettings(path);
  EXPECT_EQ(s.Kind, K::TeamClient);
  EXPECT_EQ(s.JobsDBPassword, "ABC1234");
  EXPECT_EQ(s.LibraryDBPassword, "XYZ9876");

  EXPECT_EQ(ParseInstallationKind("HUB EDITION"), K::HubEdition);
  EXPECT_EQ(ParseInstallationKind("tms"), K::HubEdition);
  EXPECT_EQ(ParseInstallationKind("something else"), K::SoloEdition);
  EXPECT_STREQ(EditionName(K::TeamClient), "Team Edition");
  EXPECT_TRUE(s.Warnings.empty());
  EXPECT_TRUE(s.JobsPasswordProblem.empty());
}

// An INI file is read only when it is a regular file of at most 1 MiB: a
// FIFO (which would block the reader), a device or a larger file reads as a
// file without keys, with the reason kept; malformed lines are counted.
TEST(IniFileTest, OnlyARegularFileOfABoundedSizeIsRead) {
  QTemporaryDir scratch;
  const std::string dir = scratch.path().toStdString();
  const std::string fifo = dir + "/fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir + "/big.ini";
  std::ofstream(big) << "[Settings]\nJobsDB=/x\n" << std::string(size_t{1} << 20, ';');
  const std::string good = dir + "/good.ini";
  std::ofstream(good) << "stray=1\n[Settings]\nJobsDB=/x\nnot a pair\n[broken\n";
  const struct {
    std::string Path;
    bool Exists;
    std::string Error;
  } cases[] = {
      {fifo, true, "is not a regular file"},
      {"/dev/zero", true, "is not a regular file"},
      {big, true, "is larger than 1048576 bytes"},
      {dir + "/missing.ini", false, ""},
      {good, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const TIniFile ini(c.Path);
    EXPECT_EQ(ini.Exists(), c.Exists);
    EXPECT_EQ(ini.ReadError(), c.Error);
    EXPECT_EQ(ini.Find("Settings", "JobsDB").has_value(), c.Path == good);
  }
  EXPECT_EQ(TIniFile(good).MalformedLines(), (std::vector<int>{1, 4, 5}));
}

}  // namespace
}  // namespace quan
