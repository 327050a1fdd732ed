#include "engine/base/engine_error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace qdb {
namespace {

// One row of the message table. `args` names, in order, what fills each
// placeholder of `text`: T table, D database, F field, I index, M message,
// O OS error number, L line, C column.
struct ErrorRow {
  // The search key of FindRow.
  uint16_t code;
  // Handed out by ErrorConstantName as it stands, so it must match the spelling of the constant.
  const char* constant;
  // %s and %u mark the places for details. They are replaced by FormatErrorText and not by printf,
  // so no width or other format letter is understood.
  const char* text;
  // Needs as many letters as `text` has placeholders, and is empty for a text without any. In
  // "FIT" the first placeholder takes the field, the second the index and the third the table.
  const char* args;
};

// Rows must stay in ascending order of code with no code twice, because FindRow searches by
// halving; a row out of place could make its own code or others impossible to find. When a text
// changes, its letters must change with it, in the order in which the placeholders appear.
constexpr ErrorRow kErrors[] = {
    {8705, "QDB_BOF", "Beginning of table '%s' unexpectedly encountered", "T"},
    {8706, "QDB_EOF", "End of table '%s' unexpectedly encountered", "T"},
    {8708, "QDB_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", "T"},
    {8709, "QDB_NOCURRREC", "No current record in the table '%s'", "T"},
    {8710, "QDB_RECNOTFOUND", "Record not found in the table '%s'", "T"},
    {8711, "QDB_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", "T"},
    {8961, "QDB_HEADERCORRUPT", "Header information corrupt in the table '%s'", "T"},
    {8962, "QDB_FILECORRUPT", "Data record buffers corrupt in the table '%s'", "T"},
    {8963, "QDB_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", "T"},
    {8965, "QDB_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", "T"},
    {9217, "QDB_READERR", "Error reading from the table or backup file '%s'", "T"},
    {9218, "QDB_WRITEERR", "Error writing to the table or backup file '%s'", "T"},
    {9477, "QDB_RECTOOBIG", "Maximum record size exceeded in the table '%s'", "T"},
    {9479, "QDB_TABLEFULL", "The table '%s' is full and cannot contain any more data", "T"},
    {9480, "QDB_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", "D"},
    {9482, "QDB_INTERNALLIMIT", "Too many filters defined for the table '%s'", "T"},
    {9487, "QDB_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an "
     "index exceeded in the table '%s'",
     "T"},
    {9492, "QDB_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", "T"},
    {9494, "QDB_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", "T"},
    {9498, "QDB_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", "T"},
    {9729, "QDB_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", "IT"},
    {9730, "QDB_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value", "FT"},
    {9731, "QDB_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value", "FT"},
    {9732, "QDB_REQDERR", "A value must be provided for the field '%s' in the table '%s'", "FT"},
    {9985, "QDB_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", "FT"},
    {9993, "QDB_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again", "T"},
    {9998, "QDB_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", "T"},
    {10000, "QDB_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", "FT"},
    {10006, "QDB_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", "FT"},
    {10010, "QDB_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'",
     "T"},
    {10015, "QDB_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", "T"},
    {10022, "QDB_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", "IT"},
    {10023, "QDB_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     "FIT"},
    {10026, "QDB_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", "IT"},
    {10027, "QDB_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", "IT"},
    {10029, "QDB_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", "T"},
    {10030, "QDB_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", "T"},
    {10031, "QDB_TABLEOPEN", "The table '%s' is already in use", "T"},
    {10038, "QDB_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", "FT"},
    {10050, "QDB_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", "T"},
    {10051, "QDB_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", "TMLC"},
    {10221, "QDB_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", "D"},
    {10222, "QDB_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", "D"},
    {10223, "QDB_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", "D"},
    {10224, "QDB_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", "D"},
    {10225, "QDB_READLOCK", "Cannot read lock the table '%s'", "T"},
    {10226, "QDB_READUNLOCK", "Cannot read unlock the table '%s'", "T"},
    {10227, "QDB_WRITELOCK", "Cannot write lock the table '%s'", "T"},
    {10228, "QDB_WRITEUNLOCK", "Cannot write unlock the table '%s'", "T"},
    {10229, "QDB_TRANSLOCK", "Transaction cannot lock the database '%s'", "D"},
    {10230, "QDB_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", "D"},
    {10241, "QDB_LOCKED", "Cannot lock the table '%s'", "T"},
    {10242, "QDB_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", "T"},
    {10253, "QDB_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", "T"},
    {10258, "QDB_RECLOCKFAILED", "Cannot lock record in the table '%s'", "T"},
    {10498, "QDB_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", "T"},
    {10753, "QDB_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", "FT"},
    {11010, "QDB_OSENOENT", "Table or backup file '%s' does not exist", "T"},
    {11012, "QDB_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", "T"},
    {11013, "QDB_OSEACCES", "Access denied to table or backup file '%s'", "T"},
    {11014, "QDB_OSEBADF", "Invalid operating system file handle for the table '%s'", "T"},
    {11016, "QDB_OSENOMEM", "There is insufficient operating system memory available for the current operation",
     ""},
    {11023, "QDB_OSENODEV", "Access denied to logical operating system device for the table '%s'", "T"},
    {11025, "QDB_OSENOTSAM", "The table or backup file '%s' has been moved", "T"},
    {11047, "QDB_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'",
     "OT"},
    {11309, "QDB_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", "TM"},
    {11310, "QDB_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", "TM"},
    {11312, "QDB_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s",
     "TM"},
    {11313, "QDB_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", "TM"},
    {11314, "QDB_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", "TM"},
    {11949, "QDB_SQLPARSE", "SQL parsing error - %s at line %u, column %u", "MLC"},
    {11950, "QDB_SQLEXEC", "SQL execution error - %s", "M"},
    {12035, "QDB_OLDVERSION", "The table '%s' is not the correct version", "T"},
    {12036, "QDB_BADSIGNATURE", "The table or backup file '%s' is not valid", "T"},
    {12292, "QDB_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", "FIT"},
    {13060, "QDB_TABLEEXISTS", "The table '%s' already exists", "T"},
    {15001, "QDB_COMPRESS", "Error compressing data", ""},
    {15002, "QDB_UNCOMPRESS", "Error uncompressing data", ""},
    {15878, "QDB_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", "T"},
};

// Used for a code without a row, both as the plain text and as the formatted one. It has no
// placeholders, so it can be returned without formatting.
constexpr const char* kUnknownErrorText = "An unknown error occurred";

// Returns null for a code that has no row, which each caller turns into its own fallback.
const ErrorRow* FindRow(uint16_t code) {
  const auto* end = std::end(kErrors);
  // lower_bound gives the first row whose code is not below the one sought, which need not be
  // equal to it.
  const auto* it = std::lower_bound(std::begin(kErrors), end, code,
                                    [](const ErrorRow& row, uint16_t c) { return row.code < c; });
  // For 8707 the search stops at the row of 8708, so the codes must be compared. For a code above
  // the last row it stops at the end, which must be tested first because there is no row to read
  // there.
  return (it != end && it->code == code) ? it : nullptr;
}

// The database name is the directory without its trailing delimiter.
std::string DatabaseNameForMessage(const std::string& name) {
  // Works on a copy, so the name in the error details keeps its delimiter.
  std::string result = name;
  while (!result.empty() && (result.back() == '/' || result.back() == '\\')) result.pop_back();
  // "/data/shop/" becomes "/data/shop". Several trailing delimiters all go, and a name made of
  // nothing else ends up empty.
  return result;
}

}  // namespace

// Gives the text with its placeholders still in it; FormatErrorText is the one that fills them.
// The pointer refers to a constant string, so the caller must not free it.
const char* ErrorCodeText(uint16_t code) {
  const ErrorRow* row = FindRow(code);
  return row ? row->text : kUnknownErrorText;
}

const char* ErrorConstantName(uint16_t code) {
  // Answered before the search because the table has no row for this constant; it would otherwise
  // come back as the empty name.
  if (code == QDB_NONE) return "QDB_NONE";
  const ErrorRow* row = FindRow(code);
  // An unknown code gives an empty string and not a null pointer, so the result can be printed or
  // compared directly.
  return row ? row->constant : "";
}

// Walks the row's text and its letters side by side. For code 9729 with index ByName and table
// Orders, the letters "IT" give "Duplicate key found in the index 'ByName' of the table 'Orders'".
// Inserted details go straight to the output and are not scanned again, so a "%s" inside a table
// name stays as it is.
std::string FormatErrorText(const TEngineErrorDetails& d) {
  const ErrorRow* row = FindRow(d.ErrorCode);
  if (!row) return kUnknownErrorText;
  std::string out;
  const char* args = row->args;
  for (const char* p = row->text; *p; ++p) {
    // Reading p[1] is in bounds even when '%' is the last character, since the terminator follows
    // it. A '%' before any other letter is copied like ordinary text.
    if (*p == '%' && (p[1] == 's' || p[1] == 'u')) {
      // Each placeholder uses up one letter. If the letters run out, '?' matches no case and the
      // placeholder disappears from the message, without reading past the end of `args`.
      const char kind = *args ? *args++ : '?';
      // The letter chooses both the detail and how it is written; whether the text says %s or %u
      // makes no difference.
      switch (kind) {
        case 'T': out += d.ErrorTableName; break;
        case 'D': out += DatabaseNameForMessage(d.ErrorDatabaseName); break;
        case 'F': out += d.ErrorFieldName; break;
        case 'I': out += d.ErrorIndexName; break;
        case 'M': out += d.ErrorMessage; break;
        // Numbers are written as unsigned, as %u would do, so -1 would appear as 4294967295. The
        // line and the column below are treated the same way.
        case 'O': out += std::to_string(static_cast<uint32_t>(d.OSErrorCode)); break;
        case 'L': out += std::to_string(static_cast<uint32_t>(d.ErrorLine)); break;
        case 'C': out += std::to_string(static_cast<uint32_t>(d.ErrorColumn)); break;
        default: break;
      }
      // Skips the format letter; the loop's own step then moves past it to the next character.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string FormatEngineErrorMessage(const TEngineErrorDetails& details) {
  std::string message = "QDB Engine Error # " + std::to_string(details.ErrorCode) + " " + FormatErrorText(details);
  // A read, write or unknown operating-system error says nothing of what went
  // wrong ("No space left on device", "Input/output error"): the system's
  // own text of the error behind it follows in parentheses.
  const bool osCondition =
      details.ErrorCode == QDB_READERR || details.ErrorCode == QDB_WRITEERR || details.ErrorCode == QDB_OSUNKNOWN;
  if (osCondition && details.OSErrorCode > 0)
    message += " (" + std::error_code(details.OSErrorCode, std::generic_category()).message() + ")";
  // Access denied has causes an administrator acts on differently: the cause
  // follows the text.
  if (details.ErrorCode == QDB_OSEACCES) {
    const char* cause = AccessDeniedCause(details.OSErrorCode);
    if (*cause != 0) message += std::string(" (") + cause + ")";
  }
  return message;
}

const char* AccessDeniedCause(int32_t osErrorCode) {
  switch (osErrorCode) {
    case EACCES:
    case EPERM:
    case EROFS: return "no write permission";
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETXTBSY: return "held by another program";
    case EBUSY: return "in use by another user of the table in this program";
    case EEXIST: return "a file of that name exists already";
    default: return "";
  }
}

// The base class is constructed before FDetails, so the message has to be built from the parameter
// and not from the member. The text is fixed at this point, and the details are kept beside it for
// callers that need the single values.
EQdbEngineError::EQdbEngineError(const TEngineErrorDetails& details)
    : EDatabaseError(FormatEngineErrorMessage(details)), FDetails(details) {}

// The cast is made on a pointer, so a different class gives null instead of throwing, which suits
// a noexcept function. Classes derived from EQdbEngineError also give their own code, while a
// plain EDatabaseError, like any other exception, becomes QDB_OSUNKNOWN.
uint16_t ConvertExceptionToCode(const std::exception& e) noexcept {
  if (const auto* engine = dynamic_cast<const EQdbEngineError*>(&e)) return engine->ErrorCode();
  return QDB_OSUNKNOWN;
}

}  // namespace qdb
