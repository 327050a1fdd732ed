#include "repair_tool/source/units/repair_log_findings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/access/qdb_errors.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {

void TRunFindings::Clear() {
  FCurrent = {};
  FOpen = false;
  FFailed.clear();
}

void TRunFindings::TableStarted(const std::string& database, const std::string& table, int logRow) {
  FCurrent = {database, table, logRow, true, {}};
  FOpen = true;
}

void TRunFindings::EngineLine(const std::string& table, const std::string& line) {
  if (FOpen && table == FCurrent.Table) FCurrent.Lines.push_back(line);
}

const TTableFindings* TRunFindings::TableEnded(const std::string& table, bool passed) {
  if (!FOpen || table != FCurrent.Table) return nullptr;
  FOpen = false;
  if (passed) {
    FCurrent.Lines.clear();
    return nullptr;
  }
  FCurrent.Passed = false;
  FFailed.push_back(std::move(FCurrent));
  FCurrent = {};
  return &FFailed.back();
}

const TTableFindings* TRunFindings::AtRow(int row) const {
  for (const TTableFindings& f : FFailed)
    if (f.Row == row) return &f;
  return nullptr;
}

std::string FindingsPathFor(const std::string& logPath) {
  const std::string extension = ".log";
  std::string stem = logPath;
  if (stem.size() >= extension.size()) {
    std::string tail = stem.substr(stem.size() - extension.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == extension) stem.resize(stem.size() - extension.size());
  }
  return stem + ".findings.txt";
}

std::string FindingsFileText(const std::vector<TTableFindings>& failed) {
  std::string text;
  for (const TTableFindings& f : failed) {
    if (!text.empty()) text += "\r\n";
    char number[16];
    std::snprintf(number, sizeof number, "%4.4u", static_cast<unsigned>(f.Row + 1));
    text += "Table <" + f.Table + "> of the " + f.Database + " database did not pass (log line " + number + "):\r\n";
    if (f.Lines.empty()) text += "  (the engine reported no line: see the log's error below the table's line)\r\n";
    for (const std::string& line : f.Lines) text += "  " + line + "\r\n";
  }
  return text;
}

void WriteFindingsFile(const std::vector<TTableFindings>& failed, const std::string& logPath) {
  const std::string path = FindingsPathFor(logPath);
  std::error_code ignored;
  if (failed.empty()) {
    std::filesystem::remove(path, ignored);
    return;
  }
  const std::string text = FindingsFileText(failed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  errno = 0;
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.close();
  if (!out) {
    const int error = errno != 0 ? errno : EIO;
    std::filesystem::remove(path, ignored);
    throw qdb::Exception(std::strerror(error));
  }
}

}  // namespace quan
