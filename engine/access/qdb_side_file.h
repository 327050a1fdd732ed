// The side file of a repair: one line per record the repair changed or
// deleted (and per run of bytes it cut off a file), written and flushed
// before the repair writes the change, so that what the repair took away can
// be read back. The lines themselves are the program's (qdbtool's
// check_json.h: one JSON object each); this class keeps them on disk.
//
// Every write goes through the engine's environment (engine/env), so a
// fault-injecting environment reaches the side file like any table file. The
// file is created new (never over an existing file or through a link) for
// its owner only (0600). A line that cannot be written whole raises
// EQdbEngineError: the note callback that called Append raises it on, and
// the repair ends before it writes the record (repair_context.h).
//
// A table that is not encrypted gets a plain side file, "<table>.changes.jsonl":
// UTF-8 text, one line per note, each ended by LF.
//
// An encrypted table's notes hold its plaintext, so its side file,
// "<table>.changes.qsf", is enciphered with the table's key (the engine's
// Blowfish-CBC cipher of the table's password, engine/codec/data_password.h)
// and never holds a byte of a note in the clear:
//
//   offset  size  content
//   0       8     signature "QDBSIDE1"
//   8       16    the key's check: the MD5 digest of the table's password,
//                 enciphered with the key (as a data header's Digest), which
//                 tells the reader which password opens the file
//   24      ...   the records, one per line, each:
//                   +0  4  L, the line's length in bytes (uint32, little-endian)
//                   +4  P  P = L + 8 rounded up to a multiple of 8: eight
//                          random bytes, the L bytes of the line, zero bytes
//                          to the end; enciphered as one CBC chain from a zero
//                          initialisation vector (the random first block makes
//                          two equal lines differ on disk)
//
// A record cut short at the end of the file (a write that failed part-way)
// is not a line; the reader stops there and says so.
//
// Additions to the program's lines (older side files lack them and read as
// before):
//   * Append adds to the line of a record note (Slot != 0) the key
//     "image": the slot's RecordLength bytes as the repair read them
//     (deciphered), lower-case hex, before the closing brace. It is what
//     `qdbtool reinsert` puts back: the record exactly as it was (its blob
//     references aside: the repair let go of their chains).
//   * Then, for a record the run deleted from a table with blob fields, the
//     key "blobs": an object with one member per blob field that held a
//     value (an empty or NULL field has none), named by the field's name:
//       "Notes":"<hex>"                  the whole value, uncompressed,
//                                        lower-case hex
//       "Notes":{"unreadable":"<why>"}   its chain did not read whole
//       "Notes":{"too_large":"<why>"}    the value is larger than a note
//                                        keeps (kNoteBlobValueLimit, 16 MiB)
//     e.g. ...,"image":"...","blobs":{"Address":"4d61696e20...","Photo":
//     {"unreadable":"its chain ends before its length"}}}. The values are read
//     before the repair frees the chains (engine/maintenance/rewrite/
//     note_blobs.h). A line without "blobs" is an older repair's (or a
//     changed record's): its blob values were not kept. In an enciphered side
//     file these bytes are enciphered with the rest of the line.
//   * `qdbtool reinsert` appends (AppendLine), for each record it put back,
//       {"type":"reinserted","table":T,"from_slot":N,"slot":M,"record_id":ID}
//     (N the slot of the note, M and ID the new record's; with
//     "blobs_left_empty":["Notes",...] when blob fields the note could not
//     carry were put back empty), and a later
//     reinsert skips a note whose slot such a line names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/qdb_table.h"

namespace qdb {

class TQdbSession;

inline constexpr const char* kPlainSideFileExtension = ".changes.jsonl";
inline constexpr const char* kEncipheredSideFileExtension = ".changes.qsf";
inline constexpr char kSideFileSignature[8] = {'Q', 'D', 'B', 'S', 'I', 'D', 'E', '1'};

class TQdbSideFile {
 public:
  // The side file of table `table` in `folder`; nothing is created until the
  // first line.
  TQdbSideFile(std::string folder, std::string table);
  ~TQdbSideFile();
  TQdbSideFile(const TQdbSideFile&) = delete;
  TQdbSideFile& operator=(const TQdbSideFile&) = delete;

  // Appends the line of `note` (without its LF) and flushes it to disk. The
  // first line creates the file, enciphered when the note carries its
  // table's key. Raises EQdbEngineError when the line cannot be written
  // whole (the file then ends before it, or in a record the reader skips).
  void Append(const TRepairNote& note, const std::string& line);
  // Opens the existing side file `path` to add lines to it (an enciphered
  // one with the first of the session's passwords that opens it, 10498 when
  // none). A file whose last line is cut short is refused (EDatabaseError):
  // a line after it would not be read.
  void OpenExisting(TQdbSession& session, const std::string& path);
  // Appends `line` as Append does, with the file's own key.
  void AppendLine(const std::string& line);
  // The file's path ("" before the first line) and the lines written.
  const std::string& Path() const noexcept { return FPath; }
  int Lines() const noexcept { return FLines; }
  bool Enciphered() const noexcept { return FKey != nullptr; }
  void Close() noexcept;

 private:
  void Create(const TRepairNote& note);
  void Write(const uint8_t* bytes, size_t count);
  void WriteLine(const std::string& line);

  std::string FFolder;
  std::string FTable;
  std::string FPath;
  int FFd = -1;
  int64_t FSize = 0;
  int FLines = 0;
  std::unique_ptr<TDataPassword> FKey;
};

// The lines of a side file, plain or enciphered. An enciphered one is opened
// with the first password of `session` whose key matches its check (10498,
// as for a table, when none does). `problem` tells of a last record cut
// short (the lines before it are returned). Raises EQdbEngineError or
// EDatabaseError for a file that cannot be read or is no side file.
std::vector<std::string> ReadSideFileLines(TQdbSession& session, const std::string& path, std::string& problem);

}  // namespace qdb
