// The dates of the log titles and the engine's "started at" lines follow the
// user's locale in quan_dbcheck and qdbtool as they do in the window, whose
// run shares LogDateTime: the C locale writes "01/04/27 19:44:30", de_DE a
// four-digit year, "04.01.2027 19:44:30". A locale that is not installed
// fails the test (scripts/install-deps generates it).
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#ifdef QDB_TEST_WITH_QT
#include <QCoreApplication>
#endif

#include "repair_tool/source/units/run_texts.h"
#include "tests/cli/cli_test_support.h"
#include "tests/engine/maintenance/maint_test_support.h"

namespace quan::clitest {
namespace {

struct TLocaleCase {
  const char* Locale;
  const char* Date;  // the pattern of "%x %X"
};
const TLocaleCase kLocales[] = {
    {"C", "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"},
    {"de_DE.UTF-8", "[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"},
};

// The window's text of the date under `locale`, made by the same function.
std::string WindowDateText(const char* locale) {
  const std::string saved = std::setlocale(LC_TIME, nullptr);
  if (std::setlocale(LC_TIME, locale) == nullptr) return {};
  const std::string text = LogDateTime(1830000000);  // 2027-12-28
  std::setlocale(LC_TIME, saved.c_str());
  return text;
}

#ifdef QDB_TEST_WITH_QT
// The date text of a process that starts as the window does (its application
// object sets the locale from the environment) with LC_ALL=`locale`.
std::string QtProcessDateText(const char* locale) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    ::setenv("LC_ALL", locale, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "quan_dbrepair";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const std::string text = LogDateTime(1830000000);
    if (::write(out[1], text.data(), text.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(out[1]);
  const std::string text = runtest::ReadAll(out[0]);
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

TEST(LogDates, TheWindowsStartUpTakesTheSameDateTextFromTheLocale) {
  for (const TLocaleCase& c : kLocales) {
    SCOPED_TRACE(c.Locale);
    const std::string expected = WindowDateText(c.Locale);
    ASSERT_FALSE(expected.empty()) << "the locale " << c.Locale << " is not installed (scripts/install-deps)";
    EXPECT_EQ(QtProcessDateText(c.Locale), expected);
  }
}
#endif

TEST(LogDates, BothProgramsWriteTheLocalesDateAsTheWindowDoes) {
  runtest::TInstallation install;
  qdb::mainttest::TPartsTable parts;
  parts.Create();
  for (const TLocaleCase& c : kLocales) {
    SCOPED_TRACE(c.Locale);
    const std::string window = WindowDateText(c.Locale);
    ASSERT_FALSE(window.empty()) << "the locale " << c.Locale << " is not installed (scripts/install-deps)";
    const std::regex date(c.Date);
    EXPECT_TRUE(std::regex_match(window, date)) << window;
    std::vector<std::string> env = install.Environment();
    env.push_back(std::string("LC_ALL=") + c.Locale);

    const TChildResult check = RunProgram(kDbCheck, {"--library-only", "--format", "tsv"}, env);
    EXPECT_EQ(check.ExitCode, 0) << check.Errors;
    const std::vector<std::string> lines = Lines(check.Output);
    ASSERT_FALSE(lines.empty());
    const std::regex title(std::string("0\ttitle\tCheck of Library Database \\(.*/\\) Started ") + c.Date);
    EXPECT_TRUE(std::regex_match(lines.front(), title)) << lines.front();
    // The saved log holds the same title.
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(install.RepairLogs())) logs.push_back(e.path());
    ASSERT_FALSE(logs.empty());
    std::ifstream log(logs.back(), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_search(saved, std::regex(std::string("Started ") + c.Date))) << saved.substr(0, 200);
    for (const fs::path& p : logs) fs::remove(p);

    const TChildResult verify = RunProgram(kQdbTool, {"verify", parts.Path()}, env);
    EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
    EXPECT_TRUE(std::regex_search(verify.Output,
                                  std::regex(std::string("^Verification of table Parts started at ") + c.Date + "\n")))
        << verify.Output;
  }
}

}  // namespace
}  // namespace quan::clitest
