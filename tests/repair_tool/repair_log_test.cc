// The repair log's file format, the automatic save with its pruning, the export
// copy and the activation step, on real files in a scratch folder.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/base/database_error.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/repair_log_files.h"

namespace quan {
namespace {

namespace fs = std::filesystem;

struct RecordedBox {
  TMessageKind kind;
  std::string text;
};

// Takes the place of real boxes so that no test waits for a user: it keeps kind and text in call
// order, drops the third argument of Show and answers yes to every question.
class RecordingBoxes : public IMessageBoxes {
 public:
  void Show(TMessageKind kind, const std::string& text, const std::string&) override {
    boxes.push_back({kind, text});
  }
  bool Confirm(const std::string& text) override {
    boxes.push_back({TMessageKind::Confirmation, text});
    return true;
  }
  std::vector<RecordedBox> boxes;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  ListFiles(folder.string(), kAutoLogMask, names);
  // The stamp in the name runs from year to second with fixed widths, so sorting by name also
  // sorts by time: front is the oldest log and back the newest.
  std::sort(names.begin(), names.end());
  return names;
}

class RepairLogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FScratch.isValid());
    FRoot = FScratch.path().toStdString();
    FSettings = FRoot / "Settings/";
  }

  // A time stamp `minutes` after a fixed local time.
  static std::time_t At(int minutes) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // Months count from 0, so 11 is December. At(11) is 16 December 2026, 09:11:00, which gives
    // the name "Repair Log 20261216 091100.log".
    t.tm_mon = 11;
    t.tm_mday = 16;
    t.tm_hour = 9;
    t.tm_min = minutes;
    t.tm_isdst = -1;
    return std::mktime(&t);
  }

  QTemporaryDir FScratch;
  fs::path FRoot;
  fs::path FSettings;
  RecordingBoxes FBoxes;
  // Declared after FBoxes, so it is built later and destroyed earlier, and the boxes it refers to
  // outlive it.
  TMessageBoxesScope FScope{FBoxes};
};

TEST(RepairLogTest, KindAndIndentArePackedIntoOneValue) {
  TRepairLog log;
  log.Add(3, 5, "w");
  // The kind sits in the upper 16 bits and the indent in the lower: 5 * 65536 + 3 = 0x00050003.
  EXPECT_EQ(log.Line(0).KindAndIndent, 0x00050003u);
  EXPECT_EQ(log.Line(0).Kind(), 5);
  EXPECT_EQ(log.Line(0).Indent(), 3);
}

TEST(RepairLogTest, LineFormat) {
  EXPECT_EQ(FormatLogLine(1, 0, "Started"), "0001 Started");
  // The number is padded to four digits and followed by one blank, then two more per indent level:
  // indent 2 gives 1 + 4 = 5 blanks before x. From 10000 on the number simply grows wider.
  EXPECT_EQ(FormatLogLine(7, 2, "x"), "0007     x");
  EXPECT_EQ(FormatLogLine(42, 0, ""), "0042 ");
  EXPECT_EQ(FormatLogLine(10000, 1, "end"), "10000   end");
}

TEST_F(RepairLogFilesTest, FileIsWindows1252WithCrLf) {
  TRepairLog log;
  log.Add(0, 1, "Check of Jobs Database Started");
  log.Add(1, 0, "");
  // The text goes in as UTF-8 and comes out with one byte per character: é as E9, € as 80, œ as
  // 9C. The check mark has no code in Windows-1252 and becomes a question mark.
  log.Add(2, 4, "Caf\xC3\xA9 \xE2\x82\xAC 5 \xE2\x9C\x93 & \xC5\x93");  // é € ✓ œ
  const fs::path path = FRoot / "log.log";
  WriteLogFile(log, path.string());
  EXPECT_EQ(ReadFile(path),
            "0001 Check of Jobs Database Started\r\n"
            "0002   \r\n"
            "0003     Caf\xE9 \x80 5 ? & \x9C\r\n");
}

TEST_F(RepairLogFilesTest, TenThousandLinesNumberedFromFourToFiveDigits) {
  TRepairLog log;
  for (int i = 0; i < 10000; ++i) log.Add(0, 0, "line");
  const fs::path path = FRoot / "big.log";
  WriteLogFile(log, path.string());
  const std::string text = ReadFile(path);
  EXPECT_TRUE(text.starts_with("0001 line\r\n0002 line\r\n"));
  EXPECT_TRUE(text.ends_with("9999 line\r\n10000 line\r\n"));
}

TEST_F(RepairLogFilesTest, SaveToAPlaceThatCannotHoldAFileReportsPathAndReason) {
  // An ordinary file stands where the path needs a folder, so opening fails whatever rights the
  // test runs with.
  std::ofstream(FRoot / "plain-file") << "x";
  const std::string path = (FRoot / "plain-file/log.log").string();
  TRepairLog log;
  log.Add(0, 0, "kept");
  TRepairLogFiles files;
  EXPECT_FALSE(files.SaveLogToFile(log, path, false));
  // The last argument marks an automatic save, which turns the Error box into a Warning with its
  // own wording.
  EXPECT_FALSE(files.SaveLogToFile(log, path, true));
  ASSERT_EQ(FBoxes.boxes.size(), 2u);
  EXPECT_EQ(FBoxes.boxes[0].kind, TMessageKind::Error);
  EXPECT_EQ(FBoxes.boxes[0].text,
            "An error occurred while saving log file <" + path + ">.\r\nThe error message was: Not a directory");
  EXPECT_EQ(FBoxes.boxes[1].kind, TMessageKind::Warning);
  EXPECT_EQ(FBoxes.boxes[1].text, "An error occurred while auto-saving log file <" + path +
                                      ">.\r\nThe error message was: Not a directory");
  EXPECT_EQ(log.Count(), 1);
}

TEST_F(RepairLogFilesTest, EleventhAutomaticSaveDeletesTheOldestOnly) {
  TRepairLogFiles files;
  EXPECT_FALSE(files.ActivationStep(FSettings.string()));  // folder made, no logs yet
  const fs::path folder = files.RepairLogsPath();
  EXPECT_EQ(folder, FSettings / "Repair Logs");
  // Two decoys for the pruning: notes.txt does not match the mask, and the folder matches by name
  // but is no file. Both must survive.
  std::ofstream(folder / "notes.txt") << "not a log";
  fs::create_directories(folder / "Repair Log folder.log");
  TRepairLog log;
  log.Add(0, 1, "run");
  // Ten logs are kept, so the save of minute 11 removes that of minute 1, and At(2) to At(11)
  // remain.
  for (int i = 1; i <= 11; ++i) ASSERT_TRUE(files.AutoSaveLog(log, At(i)));
  const std::vector<std::string> names = Names(folder);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), AutoLogFileName(At(2)));
  EXPECT_EQ(names.back(), AutoLogFileName(At(11)));
  EXPECT_EQ(AutoLogFileName(At(11)), "Repair Log 20261216 091100.log");
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(folder / "Repair Log folder.log"));
  EXPECT_EQ(ReadFile(folder / names.back()), "0001 run\r\n");
  EXPECT_TRUE(FBoxes.boxes.empty());
}

// The save's writes fail (a file size limit of 0 bytes, which also holds for
// root): the warning names the file, the half-made new file goes, nothing is
// pruned.
TEST_F(RepairLogFilesTest, FailedAutomaticSaveWarnsAndDoesNotPrune) {
  TRepairLogFiles files;
  files.ActivationStep(FSettings.string());
  const fs::path folder = files.RepairLogsPath();
  for (int i = 1; i <= 11; ++i) std::ofstream(folder / AutoLogFileName(At(i))) << "old";
  TRepairLog log;
  log.Add(0, 1, "a run");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit none{0, limit.rlim_max};
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  const bool saved = files.AutoSaveLog(log, At(30));
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(Names(folder).size(), 11u);
  ASSERT_EQ(FBoxes.boxes.size(), 1u);
  EXPECT_EQ(FBoxes.boxes[0].kind, TMessageKind::Warning);
  EXPECT_EQ(FBoxes.boxes[0].text, "An error occurred while auto-saving log file <" +
                                      (folder / AutoLogFileName(At(30))).string() +
                                      ">.\r\nThe error message was: File too large");
}

// Three runs in one second: three logs, none replaced; the first keeps the
// plain name, a name taken by anything (here a folder) is passed over.
TEST_F(RepairLogFilesTest, RunsInOneSecondEachKeepTheirOwnLog) {
  TRepairLogFiles files;
  files.ActivationStep(FSettings.string());
  const fs::path folder = files.RepairLogsPath();
  fs::create_directories(folder / AutoLogFileName(At(5), 2));
  for (const char* text : {"first", "second", "third"}) {
    TRepairLog log;
    log.Add(0, 1, text);
    ASSERT_TRUE(files.AutoSaveLog(log, At(5)));
  }
  EXPECT_EQ(ReadFile(folder / "Repair Log 20261216 090500.log"), "0001 first\r\n");
  EXPECT_EQ(ReadFile(folder / "Repair Log 20261216 090500 (3).log"), "0001 second\r\n");
  EXPECT_EQ(ReadFile(folder / "Repair Log 20261216 090500 (4).log"), "0001 third\r\n");
  EXPECT_TRUE(fs::is_directory(folder / "Repair Log 20261216 090500 (2).log"));
  EXPECT_TRUE(FBoxes.boxes.empty());
}

// Pruning goes by when each log was written: ten logs whose names (local time
// of a zone far ahead) sort after the new one's are older than it, so the new
// log stays and the oldest written goes, whatever the names say.
TEST_F(RepairLogFilesTest, PruningRemovesTheLogsWrittenLongestAgoWhateverTheirNames) {
  TRepairLogFiles files;
  files.ActivationStep(FSettings.string());
  const fs::path folder = files.RepairLogsPath();
  const auto now = fs::file_time_type::clock::now();
  for (int i = 1; i <= 10; ++i) {
    const fs::path path = folder / AutoLogFileName(At(30 + i));
    std::ofstream(path) << "old";
    fs::last_write_time(path, now - std::chrono::hours(i));  // At(31) was written last
  }
  TRepairLog log;
  log.Add(0, 1, "new");
  ASSERT_TRUE(files.AutoSaveLog(log, At(1)));
  const std::vector<std::string> names = Names(folder);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), AutoLogFileName(At(1)));
  EXPECT_FALSE(fs::exists(folder / AutoLogFileName(At(40))));  // written ten hours ago
  EXPECT_TRUE(fs::exists(folder / AutoLogFileName(At(39))));
}

TEST_F(RepairLogFilesTest, WithoutTheFolderAutomaticSaveDoesNothing) {
  TRepairLogFiles files;
  TRepairLog log;
  EXPECT_FALSE(files.AutoSaveLog(log, At(1)));  // activation has not run
  std::ofstream(FRoot / "Settings") << "a file where the settings folder belongs";
  EXPECT_FALSE(files.ActivationStep(FSettings.string()));
  ASSERT_EQ(FBoxes.boxes.size(), 1u);
  EXPECT_EQ(FBoxes.boxes[0].kind, TMessageKind::Warning);
  EXPECT_EQ(FBoxes.boxes[0].text,
            "Unable to create folder <" + (FSettings / "Repair Logs").string() +
                "> for auto-saving repair log files. Log files will not be automatically saved. "
                "If you need them you must use the Save Log button to save them to a specified location.");
  // Without a folder the save returns false and shows no box, so the user is warned at activation
  // and not again after a run.
  EXPECT_FALSE(files.AutoSaveLog(log, At(1)));
  EXPECT_EQ(FBoxes.boxes.size(), 1u);
}

TEST_F(RepairLogFilesTest, ActivationEnablesExportOnlyWithLogsPresent) {
  fs::create_directories(FSettings / "Repair Logs");
  std::ofstream(FSettings / "Repair Logs" / "Repair Log 20260101 000000.log") << "x";
  TRepairLogFiles files;
  EXPECT_TRUE(files.ActivationStep(FSettings.string()));
}

TEST_F(RepairLogFilesTest, ExportReplacesExistingFilesAndStopsAtTheFirstFailure) {
  const fs::path from = FRoot / "logs";
  const fs::path to = FRoot / "export";
  fs::create_directories(from);
  fs::create_directories(to);
  std::ofstream(from / "Repair Log a.log") << "new a";
  std::ofstream(from / "Repair Log c.log") << "new c";
  std::ofstream(to / "Repair Log a.log") << "old a";
  CopyLogFiles(from.string(), {"Repair Log a.log"}, to.string());
  EXPECT_EQ(ReadFile(to / "Repair Log a.log"), "new a");

  // The copy made by the first call must go, or its presence below would not prove that the second
  // call copied it.
  fs::remove(to / "Repair Log a.log");
  // Files are copied in list order. Log b does not exist in the source, so the call throws when a
  // is in place and c is not yet reached; the copy of a is not undone.
  EXPECT_THROW(CopyLogFiles(from.string(), {"Repair Log a.log", "Repair Log b.log", "Repair Log c.log"},
                            to.string()),
               qdb::Exception);
  EXPECT_TRUE(fs::exists(to / "Repair Log a.log"));
  EXPECT_FALSE(fs::exists(to / "Repair Log c.log"));
}

TEST(MaskTest, AutomaticLogMask) {
  EXPECT_TRUE(MatchesMask("Repair Log 20261216 091100.log", kAutoLogMask));
  // Case does not matter, but the mask must cover the whole name, so text before "Repair Log"
  // rules a name out.
  EXPECT_TRUE(MatchesMask("repair log x.LOG", kAutoLogMask));
  EXPECT_FALSE(MatchesMask("Repair Log 20261216.txt", kAutoLogMask));
  EXPECT_FALSE(MatchesMask("My Repair Log 1.log", kAutoLogMask));
}

}  // namespace
}  // namespace quan
