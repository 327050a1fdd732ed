// What the command-line tests share: the three programs, a run of one with
// extra environment variables, lines of a text, and python3 reading JSON lines
// strictly (the bytes decoded as UTF-8 with errors refused).
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/repair_tool/installation_fixture.h"

namespace quan::clitest {

using runtest::RunChild;
using runtest::TChildResult;
using schematest::TScratchDir;
namespace fs = std::filesystem;

struct TProgram {
  const char* Name;
  const char* Path;
};
inline constexpr TProgram kQdbTool{"qdbtool", QDBTOOL_PATH};
inline constexpr TProgram kDbCheck{"quan_dbcheck", QUAN_DBCHECK_PATH};
inline constexpr TProgram kMkdb{"quan_mkdb", QUAN_MKDB_PATH};

inline TChildResult RunProgram(const TProgram& program, std::vector<std::string> args,
                        const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), program.Path);
  return RunChild(args, env);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line of `jsonLines` parsed by python3 from its bytes, strictly: a
// byte sequence that is not UTF-8 or a line that is not one JSON object
// fails the run. Prints `expression` over the object `o` per line.
inline TChildResult StrictJson(const std::string& jsonLines, const std::string& expression) {
  TScratchDir scratch;
  const std::string path = scratch / "lines.jsonl";
  std::ofstream(path, std::ios::binary) << jsonLines;
  const std::string script =
      "import json, sys\n"
      "for raw in open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]:\n"
      "    o = json.loads(raw.decode('utf-8', errors='strict'))\n"
      "    assert isinstance(o, dict) and 'type' in o and 'time' in o, raw\n"
      "    print(" + expression + ")\n";
  return RunChild({"/usr/bin/python3", "-c", script, path});
}

// ISO 8601 local time with its offset.
inline const std::regex kIsoTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");

}  // namespace quan::clitest
