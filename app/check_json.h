// The JSON lines of verify and repair: qdbtool's --json output and the side
// file of a repair. One object per line; every text converted from the
// engine's Windows-1252 to UTF-8.
//
// --json output, by "type":
//   {"type":"start"|"end"|"finding","table":T,"deep":false,"text":"..."}
//       a line of the engine's verify or repair ("deep":true for "Deep: ")
//   {"type":"summary","table":T,"slots":6,"active":5,"deleted":1,
//    "keys":{"Primary":5,"ByCode":null},"blob_chains":5,"blob_blocks":8,
//    "index_pages":3,"skipped":["what: why"],
//    "deep":{"free_slots":1,"free_pages":0,"free_blocks":2,"findings":0}|null,
//    "text":"Summary of table ..."}                (null keys: not counted)
//   {"type":"backup","table":T,"folder":F}
//   {"type":"side_file","table":T,"path":P,"records":N,"enciphered":false}
//   {"type":"restored","table":T,"folder":F}
//   {"type":"error","table":T,"message":"..."}
//
// Side file ("<table>.changes.jsonl" in the run's backup folder; for an
// encrypted table "<table>.changes.qsf", the same lines enciphered as
// engine/access/qdb_side_file.h lays out), one line per record a repair
// changed or deleted, written before the repair wrote it:
//   {"table":T,"slot":N,"record_id":ID,"reason":"...","fields":{...}}
// with the fields as in dump (json_record.h), except that a blob field is
// its reference as the record held it: {"blob_block":B,"blob_signature":S}
// or null; and for bytes a repair cut off the end of a file:
//   {"table":T,"file":F,"offset":O,"reason":"...","bytes":"<hex>"}
#pragma once

#include <string>

#include "engine/access/qdb_table.h"

namespace quan {

// One engine line of table `table` (both Windows-1252).
std::string LineJson(const std::string& table, const std::string& line);
std::string CoverageJson(const qdb::TTableCoverage& coverage);
std::string NoteJson(const qdb::TRepairNote& note);
// {"type":type,"table":table,key:value} with the texts as given (UTF-8).
std::string EventJson(const std::string& type, const std::string& table, const std::string& key,
                      const std::string& value);

}  // namespace quan
