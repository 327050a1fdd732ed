// Engine errors: the one exception class of every table-engine failure, the
// table of error codes with their constant names and texts, and the message
// format "QDB Engine Error # %u %s".
//
// Callers tell failures apart by `ErrorCode` (for example 11013 on open: another
// program holds the table exclusively). The storage layer's file services return
// negated codes instead of raising; their callers raise them with the file name
// through `TDataEngine::RaiseError`.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/base/database_error.h"

namespace qdb {

// Error codes. The constant names are also available as text (`ErrorConstantName`).
enum : uint16_t {
  QDB_NONE = 0,
  QDB_BOF = 8705,
  QDB_EOF = 8706,
  QDB_KEYORRECDELETED = 8708,
  QDB_NOCURRREC = 8709,
  QDB_RECNOTFOUND = 8710,
  QDB_ENDOFBLOB = 8711,
  QDB_HEADERCORRUPT = 8961,
  QDB_FILECORRUPT = 8962,
  QDB_MEMOCORRUPT = 8963,
  QDB_INDEXCORRUPT = 8965,
  QDB_READERR = 9217,
  QDB_WRITEERR = 9218,
  QDB_RECTOOBIG = 9477,
  QDB_TABLEFULL = 9479,
  QDB_DATABASEFULL = 9480,
  QDB_INTERNALLIMIT = 9482,
  QDB_INDEXLIMIT = 9487,
  QDB_FLDLIMIT = 9492,
  QDB_OPENBLOBLIMIT = 9494,
  QDB_BLOBLIMIT = 9498,
  QDB_KEYVIOL = 9729,
  QDB_MINVALERR = 9730,
  QDB_MAXVALERR = 9731,
  QDB_REQDERR = 9732,
  QDB_OUTOFRANGE = 9985,
  QDB_PRIMARYKEYREDEFINE = 9993,
  QDB_INVALIDBLOBOFFSET = 9998,
  QDB_INVALIDFLDTYPE = 10000,
  QDB_INVALIDVCHKSTRUCT = 10006,
  QDB_INDEXNAMEREQUIRED = 10010,
  QDB_INVALIDPASSWORD = 10015,
  QDB_INVALIDINDEXNAME = 10022,
  QDB_INVALIDIDXDESC = 10023,
  QDB_INVALIDKEY = 10026,
  QDB_INDEXEXISTS = 10027,
  QDB_INVALIDBLOBLEN = 10029,
  QDB_INVALIDBLOBHANDLE = 10030,
  QDB_TABLEOPEN = 10031,
  QDB_INVALIDFIELDNAME = 10038,
  QDB_NOSUCHFILTER = 10050,
  QDB_INVALIDFILTER = 10051,
  QDB_LOCKREADLOCK = 10221,
  QDB_LOCKREADUNLOCK = 10222,
  QDB_LOCKWRITELOCK = 10223,
  QDB_LOCKWRITEUNLOCK = 10224,
  QDB_READLOCK = 10225,
  QDB_READUNLOCK = 10226,
  QDB_WRITELOCK = 10227,
  QDB_WRITEUNLOCK = 10228,
  QDB_TRANSLOCK = 10229,
  QDB_TRANSUNLOCK = 10230,
  QDB_LOCKED = 10241,
  QDB_UNLOCKFAILED = 10242,
  QDB_NEEDEXCLACCESS = 10253,
  QDB_RECLOCKFAILED = 10258,
  QDB_NOTSUFFTABLERIGHTS = 10498,
  QDB_NOTABLOB = 10753,
  QDB_OSENOENT = 11010,
  QDB_OSEMFILE = 11012,
  QDB_OSEACCES = 11013,
  QDB_OSEBADF = 11014,
  QDB_OSENOMEM = 11016,
  QDB_OSENODEV = 11023,
  QDB_OSENOTSAM = 11025,
  QDB_OSUNKNOWN = 11047,
  QDB_IMPORTERROR = 11309,
  QDB_EXPORTERROR = 11310,
  QDB_LOADSTREAMERROR = 11312,
  QDB_SAVESTREAMERROR = 11313,
  QDB_TRIGGERERROR = 11314,
  QDB_SQLPARSE = 11949,
  QDB_SQLEXEC = 11950,
  QDB_OLDVERSION = 12035,
  QDB_BADSIGNATURE = 12036,
  QDB_SEARCHCOLREQD = 12292,
  QDB_TABLEEXISTS = 13060,
  QDB_COMPRESS = 15001,
  QDB_UNCOMPRESS = 15002,
  QDB_CANNOTLOADLDDRV = 15878,
};

// Everything an engine error carries besides its code. Empty names are fine:
// a text that needs a name it was not given shows it empty.
struct TEngineErrorDetails {
  uint16_t ErrorCode = 0;
  int32_t OSErrorCode = 0;
  int32_t SocketErrorCode = 0;
  std::string ErrorRemoteName;
  std::string ErrorUserName;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;
  std::string ErrorFieldName;
  std::string ErrorIndexName;
  std::string ErrorMessage;
  std::string ErrorProcedureName;
  std::string ErrorEventName;
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
};

class EQdbEngineError : public EDatabaseError {
 public:
  explicit EQdbEngineError(const TEngineErrorDetails& details);
  const char* ClassName() const noexcept override { return "EQdbEngineError"; }

  uint16_t ErrorCode() const noexcept { return FDetails.ErrorCode; }
  int32_t OSErrorCode() const noexcept { return FDetails.OSErrorCode; }
  int32_t SocketErrorCode() const noexcept { return FDetails.SocketErrorCode; }
  const std::string& ErrorRemoteName() const noexcept { return FDetails.ErrorRemoteName; }
  const std::string& ErrorUserName() const noexcept { return FDetails.ErrorUserName; }
  const std::string& ErrorDatabaseName() const noexcept { return FDetails.ErrorDatabaseName; }
  const std::string& ErrorTableName() const noexcept { return FDetails.ErrorTableName; }
  const std::string& ErrorFieldName() const noexcept { return FDetails.ErrorFieldName; }
  const std::string& ErrorIndexName() const noexcept { return FDetails.ErrorIndexName; }
  const std::string& ErrorMessage() const noexcept { return FDetails.ErrorMessage; }
  const std::string& ErrorProcedureName() const noexcept { return FDetails.ErrorProcedureName; }
  const std::string& ErrorEventName() const noexcept { return FDetails.ErrorEventName; }
  int32_t ErrorLine() const noexcept { return FDetails.ErrorLine; }
  int32_t ErrorColumn() const noexcept { return FDetails.ErrorColumn; }
  const TEngineErrorDetails& Details() const noexcept { return FDetails; }

 private:
  TEngineErrorDetails FDetails;
};

// The code's text with its '%s' and '%u' placeholders unfilled;
// "An unknown error occurred" for a code outside the table.
const char* ErrorCodeText(uint16_t code);
// The code's constant name ("QDB_OSEACCES"); "QDB_NONE" for 0, "" when unknown.
const char* ErrorConstantName(uint16_t code);
// The code's text with its placeholders filled from the details.
std::string FormatErrorText(const TEngineErrorDetails& details);
// "QDB Engine Error # <code> <text>"; for 9217, 9218 and 11047 with an
// operating-system error behind them, followed by " (<the system's text of
// that error>)", as in "... file '/data/Jobs/Jobs.dat' (No space left on
// device)"; for 11013 followed by its cause (AccessDeniedCause) when the
// operating-system error names one, as in "Access denied to table or backup
// file 'Items' (held by another program)".
std::string FormatEngineErrorMessage(const TEngineErrorDetails& details);
// The cause of an 11013 by the operating-system error behind it: "no write
// permission" (EACCES, EPERM, EROFS: the file or folder may not be written,
// or the table was opened read-only), "held by another program" (EAGAIN /
// EWOULDBLOCK, ETXTBSY: another process holds the file's lock), "in use by
// another user of the table in this program" (EBUSY: a session or cursor of
// this process holds it exclusively), "a file of that name exists already"
// (EEXIST); "" for none.
const char* AccessDeniedCause(int32_t osErrorCode);

// The `ErrorCode` of an engine error, 11047 (QDB_OSUNKNOWN) for any other exception.
uint16_t ConvertExceptionToCode(const std::exception& e) noexcept;

}  // namespace qdb
