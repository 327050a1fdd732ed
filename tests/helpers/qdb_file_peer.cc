// qdb_file_peer: a second process for the file-layer tests. It reads one
// command per line on standard input and answers one line on standard output
// (the first line it writes, before any command, is the handshake "ready"):
//   open PATH shared|exclusive   -> "OK" or "ERR <code>"   (TEngineFile::OpenFile)
//   create PATH                  -> "OK" or "ERR <code>"
//   lock OFFSET LENGTH           -> "OK" or "FAIL"        (LockRegion on the open file)
//   unlock OFFSET LENGTH         -> "OK" or "FAIL"
//   close                        -> "OK"
//   quit (or end of input)       -> exits 0
// OFFSET and LENGTH are decimal or 0x-prefixed hexadecimal 64-bit numbers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/file/engine_file.h"

namespace {

uint64_t ParseNumber(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

void Answer(const std::string& line) {
  std::cout << line << std::endl;  // flushes
}

}  // namespace

int main() {
  qdb::TDataEngine engine;
  qdb::TEngineFile file(engine);
  Answer("ready");  // the handshake: the peer runs
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    try {
      if (command == "open") {
        std::string path, mode;
        in >> path >> mode;
        qdb::TFileOptions options;
        options.Exclusive = mode == "exclusive";
        file.OpenFile(path, options);
        Answer("OK");
      } else if (command == "create") {
        std::string path;
        in >> path;
        file.CreateFile(path);
        Answer("OK");
      } else if (command == "lock" || command == "unlock") {
        std::string offset, length;
        in >> offset >> length;
        const bool ok = file.LockRegion(command == "lock", ParseNumber(length), ParseNumber(offset));
        Answer(ok ? "OK" : "FAIL");
      } else if (command == "close") {
        file.CloseFile();
        Answer("OK");
      } else if (command == "quit") {
        break;
      } else {
        Answer("ERR 0");
      }
    } catch (const qdb::EQdbEngineError& e) {
      Answer("ERR " + std::to_string(e.ErrorCode()));
    } catch (const std::exception& e) {
      Answer("ERR 1");
    }
  }
  return 0;
}
