#include "repair_tool/source/dbcheck/dbcheck_args.h"

namespace quan {

const char* const kDbCheckUsage =
    "usage: quan_dbcheck [--jobs-only | --library-only] [--mode check|optimize|repair]\n"
    "                    [--reconstruct-indexes] [--format text|tsv|json] [--engine-log]\n"
    "                    [--deep] [--no-backup] [--quiet] [--jobs N] [--installation DIR]...\n"
    "exit codes: 0 no error remains; 1 errors remain; 2 the run could not start, or its\n"
    "            standard output could not be written; 3 the run was stopped (Ctrl-C,\n"
    "            SIGTERM) before it finished";

TDbCheckOptions ParseArguments(const std::vector<std::string>& args) {
  TDbCheckOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--jobs-only") {
      o.Choices.CheckLibrary = false;
    } else if (a == "--library-only") {
      o.Choices.CheckJobs = false;
    } else if (a == "--reconstruct-indexes") {
      o.Choices.ReconstructIndexes = true;
    } else if (a == "--engine-log") {
      o.EngineLog = true;
    } else if (a == "--deep") {
      o.Deep = true;
    } else if (a == "--no-backup") {
      o.NoBackup = true;
    } else if (a == "--quiet") {
      o.Quiet = true;
    } else if (a == "--installation") {
      if (i + 1 == args.size() || args[i + 1].empty()) throw TUsageError{a + " needs a folder"};
      o.Installations.push_back(args[++i]);
      continue;
    } else if (a == "--mode" || a == "--format") {
      if (i + 1 == args.size()) throw TUsageError{a + " needs a value"};
      const std::string v = args[++i];
      if (a == "--mode") {
        if (v == "check") o.Choices.Mode = TRunMode::CheckOnly;
        else if (v == "optimize") o.Choices.Mode = TRunMode::CheckNOptimize;
        else if (v == "repair") o.Choices.Mode = TRunMode::RepairNOptimize;
        else throw TUsageError{"--mode takes check, optimize or repair"};
      } else {
        if (v != "text" && v != "tsv" && v != "json") throw TUsageError{"--format takes text, tsv or json"};
        o.Tsv = v == "tsv";
        o.Json = v == "json";
      }
    } else if (a == "--jobs") {
      // The tables worked on at once: 1 one after another, at least 1.
      const std::string v = i + 1 < args.size() ? args[++i] : std::string();
      if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < 1)
        throw TUsageError{"--jobs takes a number of tables from 1"};
      o.Choices.Jobs = std::stoi(v);
    } else if (a == "--help" || a == "-h") {
      throw TUsageError{""};
    } else {
      throw TUsageError{"unknown argument " + a};
    }
    o.ChildArgs.push_back(a);
    if (a == "--mode" || a == "--format" || a == "--jobs") o.ChildArgs.push_back(args[i]);
  }
  if (!o.Choices.CheckJobs && !o.Choices.CheckLibrary)
    throw TUsageError{"--jobs-only and --library-only exclude each other"};
  if (o.Choices.ReconstructIndexes && o.Choices.Mode != TRunMode::RepairNOptimize)
    throw TUsageError{"--reconstruct-indexes needs --mode repair"};
  if (o.NoBackup && o.Choices.Mode != TRunMode::RepairNOptimize) throw TUsageError{"--no-backup needs --mode repair"};
  return o;
}

}  // namespace quan
