#include "repair_tool/source/units/repair_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"

namespace quan {

void TRepairLog::Add(uint16_t indent, uint16_t kind, std::string text) {
  FLines.push_back(TLogLine{std::move(text), TLogLine::Pack(kind, indent)});
}

std::string FormatLogLine(unsigned number, uint16_t indent, const std::string& text) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%4.4u ", number);
  return prefix + std::string(2u * indent, ' ') + text;
}

// 1. Open the file for writing, creating or truncating it (createNew: creating
//    it, never opening one that exists).
// 2. Write every line, converted to Windows-1252, with CR LF.
// 3. Close the file; a failure of any step raises with the system's message
//    (and removes a file that step 1 created new).
void WriteLogFile(const TRepairLog& log, const std::string& path, bool createNew) {
  bool created = false;
  auto fail = [&](int error) {
    if (created) std::remove(path.c_str());
    throw qdb::Exception(std::strerror(error));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), createNew ? "wbx" : "wb"),
                                                       &std::fclose);
  if (!file) fail(errno);
  created = createNew;
  for (int i = 0; i < log.Count(); ++i) {
    const TLogLine& line = log.Line(i);
    const std::string text =
        qdb::Utf8ToAnsi(FormatLogLine(static_cast<unsigned>(i + 1), line.Indent(), line.Text)) + "\r\n";
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) fail(errno);
  }
  if (std::fflush(file.get()) != 0) fail(errno);
  if (std::fclose(file.release()) != 0) fail(errno);
}

}  // namespace quan
