// Options of "QvantOptions.INI" read through the option-definition table.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/options.h"
#include "app/qvant_exception.h"
#include "repair_tool/source/units/startup.h"

namespace quan {
namespace {

// Section and key are matched without regard to case, and blanks around the equals sign are
// dropped. A value that is not a number, abc here, counts as absent and yields the option's
// default of 8.0.
TEST(OptionsTest, ValuesDefaultsAndMalformedNumbers) {
  const TIniFile ini = TIniFile::FromText("[JOBS]\ndefaultlabourrate = 42.5\nDefaultHoursPerDay=abc\n");
  EXPECT_DOUBLE_EQ(ReadFloatOption(OptionDefinitions(), ini, oidDefaultLabourRate), 42.5);
  EXPECT_DOUBLE_EQ(ReadFloatOption(OptionDefinitions(), ini, oidDefaultHoursPerDay), 8.0);
  const TIniFile empty;
  EXPECT_DOUBLE_EQ(ReadFloatOption(OptionDefinitions(), empty, oidDefaultLabourRate), 0.0);
  EXPECT_DOUBLE_EQ(ReadFloatOption(OptionDefinitions(), TIniFile::FromText("[Jobs]\nDefaultHoursPerDay=7.5\n"),
                                   oidDefaultHoursPerDay),
                   7.5);
}

TEST(OptionsTest, InvalidIdsAndTypesStopWithTheirAssertionTexts) {
  // An option's ID is its index in the table and the last field is its default. ID 2 is thus one
  // past the end, while ID 0 is in range and fails by its string type.
  const TOptionDef table[] = {{"General", "Name", otString, 0}, {"Jobs", "Rate", otFloat, 1}};
  const TIniFile ini;
  const struct {
    int id;
    const char* text;
  } cases[] = {{2, "ReadFloat: Invalid OptionID 2"},
               {-1, "ReadFloat: Invalid OptionID -1"},
               {0, "ReadFloat: Invalid Option Type for ID 0"}};
  for (const auto& c : cases) {
    try {
      ReadFloatOption(table, ini, c.id);
      // Reached when no exception came; a read that returned a value would otherwise pass
      // unnoticed.
      ADD_FAILURE() << "no assertion for " << c.id;
    } catch (const EAssertionFailed& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_DOUBLE_EQ(ReadFloatOption(table, ini, 1), 1.0);
}

// ReadFloat reads the settings folder's options file once and keeps that copy
// until the settings paths are resolved again.
TEST(OptionsTest, ReadFloatKeepsTheFirstCopyOfTheOptionsFile) {
  QTemporaryDir scratch;
  const std::string root = scratch.path().toStdString();
  // Both variables must be set before the paths are resolved, so that the options file lies in the
  // scratch folder.
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root + "/user"));
  qputenv("QUANTIVA_COMMON_APPDATA", QByteArray::fromStdString(root + "/common"));
  ResolveSettingsPaths();
  std::filesystem::create_directories(SettingsFolder());
  std::ofstream(OptionsIniPath()) << "[Jobs]\nDefaultLabourRate=31.25\n";
  EXPECT_DOUBLE_EQ(ReadFloat(oidDefaultLabourRate), 31.25);
  // The temporary stream truncates the file and closes it at the end of the statement, so 99 is on
  // disk before the next read still returns 31.25.
  std::ofstream(OptionsIniPath()) << "[Jobs]\nDefaultLabourRate=99\n";
  EXPECT_DOUBLE_EQ(ReadFloat(oidDefaultLabourRate), 31.25);
  // Resolving the settings paths again (a new installation in the tests) drops the copy.
  ResolveSettingsPaths();
  EXPECT_DOUBLE_EQ(ReadFloat(oidDefaultLabourRate), 99.0);
}

}  // namespace
}  // namespace quan
