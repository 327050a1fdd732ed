// The JSON lines of verify and repair: qdbtool's --json output, quan_dbcheck's
// --format json and the side file of a repair. One object per line, written
// by the one JSON writer (app/json_text.h, always valid UTF-8); every text of
// the engine converted from its Windows-1252.
//
// One schema for both programs. Every object has "type" first and "time", the
// moment the line was made as ISO 8601 local time with its offset
// ("2027-01-04T19:16:46+01:00"). "table" names the table a line is about.
// quan_dbcheck adds to each of its objects "indent" (the line's level in the
// run's log) and "kind" (as its tsv format names it: plain, title, section,
// caught, error, warning, repair, engine, deep, finding, summary, backup,
// message, installation). By "type":
//
//   {"type":"log","time":...,"indent":N,"kind":K,"text":"..."}
//       quan_dbcheck: a line of the run's log, as the window shows it; kind
//       "backup": a repair's backup set or side file, named before the
//       closing message ("Backup set: <F>", "Side file: <P>")
//   {"type":"start"|"end"|"finding","time":...,"table":T,"deep":false,"text":"..."}
//       a line of the engine's verify or repair ("deep":true for "Deep: ");
//       quan_dbcheck: kind "engine" or "deep", or "finding" for the findings
//       of a table that did not pass, printed under its line when it ended
//   {"type":"summary","time":...,"table":T,"slots":6,"active":5,"deleted":1,
//    "keys":{"Primary":5,"ByCode":null},"blob_chains":5,"blob_blocks":8,
//    "index_pages":3,"skipped":["what: why"],
//    "deep":{"free_slots":1,"free_pages":0,"free_blocks":2,"findings":0}|null,
//    "text":"Summary of table ..."}
//       what a verify or repair covered (null keys: not counted); quan_dbcheck
//       writes "type", "time", its two, "table" and "text" only
//   {"type":"backup","time":...,"table":T,"folder":F}
//   {"type":"side_file","time":...,"table":T,"path":P,"records":N,"enciphered":false}
//   {"type":"restored","time":...,"table":T,"folder":F}
//   {"type":"installation","time":...,"indent":0,"kind":"installation","folder":F,"text":"..."}
//       quan_dbcheck --installation: the installation checked next
//   {"type":"message","time":...,"indent":0,"kind":"message","text":"..."}
//       quan_dbcheck: the run's closing message (the last line)
//   {"type":"error","time":...,"table":T,"message":"..."}
//       an error; without "table" for one that stopped the program before
//       any table (a wrong command line, an unreadable password file, a
//       start-up or lock message of quan_dbcheck): then the only object
//
// Side file ("<table>.changes.jsonl" in the run's backup folder; for an
// encrypted table "<table>.changes.qsf", the same lines enciphered as
// engine/access/qdb_side_file.h lays out), one line per record a repair
// changed or deleted, written before the repair wrote it:
//   {"table":T,"slot":N,"record_id":ID,"reason":"...","fields":{...}}
// with the fields as in dump (json_record.h), except that a blob field is
// its reference as the record held it: {"blob_block":B,"blob_signature":S}
// or null (the side file adds the record's bytes, "image", and for a record
// the run deleted its blob values, "blobs": engine/access/qdb_side_file.h);
// and for bytes a repair cut off the end of a file:
//   {"table":T,"file":F,"offset":O,"reason":"...","bytes":"<hex>"}
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "engine/access/qdb_table.h"

namespace quan {

// Where quan_dbcheck puts a line in its log: "indent" and "kind".
struct TLogPlace {
  unsigned Indent = 0;
  std::string Kind;
};

// One engine line of table `table` (both Windows-1252), reported at `when`.
std::string LineJson(const std::string& table, const std::string& line, std::time_t when = std::time(nullptr),
                     const TLogPlace* place = nullptr);
std::string CoverageJson(const qdb::TTableCoverage& coverage);
// quan_dbcheck's summary line of `table` (both Windows-1252).
std::string CoverageLineJson(const std::string& table, const std::string& line, const TLogPlace& place);
std::string NoteJson(const qdb::TRepairNote& note);
// {"type":type,"time":...,"table":table,key:value} with the texts as given (UTF-8).
std::string EventJson(const std::string& type, const std::string& table, const std::string& key,
                      const std::string& value);
// {"type":"error",...}; `table` empty: a start-up error, without "table".
std::string ErrorJson(const std::string& table, const std::string& message);
// quan_dbcheck's own lines: "log" (its kinds), "message", "installation"
// (with "folder"); `text` UTF-8 or Windows-1252.
std::string LogLineJson(const char* type, const TLogPlace& place, const std::string& text,
                        const std::string& folder = {});

}  // namespace quan
