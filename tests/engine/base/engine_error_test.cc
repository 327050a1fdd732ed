#include "engine/base/engine_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qdb {
namespace {

TEST(EngineError, MessageFillsTableNameIntoCodeText) {
  TEngineErrorDetails d;
  d.ErrorCode = QDB_OSEACCES;
  d.ErrorTableName = "Users";
  EQdbEngineError e(d);
  EXPECT_EQ(e.Message(), "QDB Engine Error # 11013 Access denied to table or backup file 'Users'");
  EXPECT_EQ(e.ErrorCode(), 11013);
  EXPECT_STREQ(e.ClassName(), "EQdbEngineError");
}

TEST(EngineError, UnknownCodeGetsGenericText) {
  TEngineErrorDetails d;
  d.ErrorCode = 1;
  EXPECT_EQ(EQdbEngineError(d).Message(), "QDB Engine Error # 1 An unknown error occurred");
  // An unknown code gives an empty text and not a null pointer, while 0 does have a name.
  EXPECT_STREQ(ErrorConstantName(1), "");
  EXPECT_STREQ(ErrorConstantName(0), "QDB_NONE");
}

struct FormatCase {
  TEngineErrorDetails details;
  const char* expected;
};

TEST(EngineError, PlaceholdersTakeTheNamesEachTextNeeds) {
  // Builds the details for one case: it sets the code and lets `fill` add the names, so the other
  // members keep their defaults.
  auto with = [](uint16_t code, auto&& fill) {
    TEngineErrorDetails d;
    d.ErrorCode = code;
    fill(d);
    return d;
  };
  // The closing slash of "/data/jobs/" does not appear in the text, and the compression case shows
  // a text that takes no names.
  const FormatCase cases[] = {
      {with(QDB_KEYVIOL, [](auto& d) { d.ErrorIndexName = "ByName"; d.ErrorTableName = "Jobs"; }),
       "Duplicate key found in the index 'ByName' of the table 'Jobs'"},
      {with(QDB_DATABASEFULL, [](auto& d) { d.ErrorDatabaseName = "/data/jobs/"; }),
       "The database '/data/jobs' is full and cannot contain any more tables"},
      {with(QDB_OSUNKNOWN, [](auto& d) { d.OSErrorCode = 5; d.ErrorTableName = "Items"; }),
       "An unknown operating system error 5 occurred with the table or backup file 'Items'"},
      {with(QDB_SQLPARSE, [](auto& d) { d.ErrorMessage = "Expected ;"; d.ErrorLine = 3; d.ErrorColumn = 7; }),
       "SQL parsing error - Expected ; at line 3, column 7"},
      {with(QDB_SEARCHCOLREQD,
            [](auto& d) { d.ErrorFieldName = "Name"; d.ErrorIndexName = "IX"; d.ErrorTableName = "T"; }),
       "Invalid field 'Name' specified for the index 'IX' in the table 'T'"},
      {with(QDB_COMPRESS, [](auto&) {}), "Error compressing data"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatErrorText(c.details), c.expected) << c.details.ErrorCode;
}

// The operating-system condition behind a read, write or unknown OS error
// follows the text; other codes and a missing condition leave it as it is.
TEST(EngineError, TheMessageNamesTheOperatingSystemCondition) {
  const auto message = [](uint16_t code, int32_t os) {
    TEngineErrorDetails d;
    d.ErrorCode = code;
    d.OSErrorCode = os;
    d.ErrorTableName = "/data/Jobs/Jobs.dat";
    return EQdbEngineError(d).Message();
  };
  EXPECT_EQ(message(QDB_WRITEERR, ENOSPC),
            "QDB Engine Error # 9218 Error writing to the table or backup file '/data/Jobs/Jobs.dat' (No space left "
            "on device)");
  EXPECT_EQ(message(QDB_READERR, EIO),
            "QDB Engine Error # 9217 Error reading from the table or backup file '/data/Jobs/Jobs.dat' "
            "(Input/output error)");
  EXPECT_EQ(message(QDB_OSUNKNOWN, ENOSPC),
            "QDB Engine Error # 11047 An unknown operating system error 28 occurred with the table or backup file "
            "'/data/Jobs/Jobs.dat' (No space left on device)");
  EXPECT_EQ(message(QDB_WRITEERR, 0),
            "QDB Engine Error # 9218 Error writing to the table or backup file '/data/Jobs/Jobs.dat'");
  // Access denied names its cause after the code's text, which stays as it
  // is at the start (callers match it); without an OS error nothing follows.
  const std::string denied = "QDB Engine Error # 11013 Access denied to table or backup file '/data/Jobs/Jobs.dat'";
  const std::vector<std::pair<int32_t, std::string>> causes = {
      {EACCES, denied + " (no write permission)"},
      {EPERM, denied + " (no write permission)"},
      {EROFS, denied + " (no write permission)"},
      {EWOULDBLOCK, denied + " (held by another program)"},
      {ETXTBSY, denied + " (held by another program)"},
      {EBUSY, denied + " (in use by another user of the table in this program)"},
      {EEXIST, denied + " (a file of that name exists already)"},
      {0, denied},
      {EIO, denied},
  };
  for (const auto& [os, text] : causes) EXPECT_EQ(message(QDB_OSEACCES, os), text) << os;
}

TEST(EngineError, ConvertExceptionToCode) {
  TEngineErrorDetails d;
  d.ErrorCode = QDB_TABLEFULL;
  // The engine error hands back the code it carries. The other two have none and both end as
  // 11047.
  EXPECT_EQ(ConvertExceptionToCode(EQdbEngineError(d)), 9479);
  EXPECT_EQ(ConvertExceptionToCode(std::runtime_error("x")), 11047);
  EXPECT_EQ(ConvertExceptionToCode(EDatabaseError("misuse")), 11047);
}

TEST(EngineError, ConstantNamesAreAvailableAsText) {
  EXPECT_STREQ(ErrorConstantName(QDB_OSEACCES), "QDB_OSEACCES");
  EXPECT_STREQ(ErrorConstantName(15878), "QDB_CANNOTLOADLDDRV");
}

}  // namespace
}  // namespace qdb
