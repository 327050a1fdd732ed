#include "tools/qdbtool/qdbtool_args.h"

#include <climits>
#include <optional>
#include <string_view>

namespace qdbtool {

const char* const kUsageText =
    "usage: qdbtool [--password-file FILE] COMMAND [OPTIONS] TABLE...\n"
    "commands:\n"
    "  info                                  header, field and index definitions\n"
    "  verify [--deep] [--json]              check the table (read-only)\n"
    "  repair [--force-index-rebuild] [--no-backup] [--deep] [--json]\n"
    "                                        check and correct the table; first copies\n"
    "                                        its files into \"Repair Backups/<date time>\"\n"
    "                                        of its folder (not with --no-backup) and\n"
    "                                        writes every record it changes or deletes,\n"
    "                                        as read, to <table>.changes.jsonl there\n"
    "                                        (<table>.changes.qsf, enciphered with the\n"
    "                                        table's key, for an encrypted table)\n"
    "  optimize [--index NAME] [--no-backups]\n"
    "                                        rewrite the table in index order\n"
    "  empty                                 delete every record\n"
    "  dump                                  active records as JSON, one per line\n"
    "  upgrade                               convert a table of an older format\n"
    "                                        (\"1.00\" to \"3.00\") to the current one,\n"
    "                                        keeping the old files as .dup, .iup, .bup\n"
    "  restore-backup BACKUP-FOLDER [TABLE...]\n"
    "                                        put the tables of a repair backup back, byte\n"
    "                                        for byte (all of the backup when none named);\n"
    "                                        refused while a table is in use or its\n"
    "                                        backup is not complete\n"
    "  show-side-file FILE...                the lines of a repair's side file (an\n"
    "                                        enciphered one opened with the passwords)\n"
    "  salvage --reference REF [--no-backup]\n"
    "                                        rebuild a table whose header or definitions\n"
    "                                        are damaged under those of REF (a table of\n"
    "                                        the same definitions, or the blank archive\n"
    "                                        BlankJobs.zip / BlankLibrary.zip), keeping\n"
    "                                        every record that still reads\n"
    "  reinsert [--slot N]... SIDE-FILE      put records a repair deleted back into\n"
    "                                        their table, refusing any that clash again\n"
    "--deep: also walk the free record, page and block chains, the sibling links\n"
    "and key order of every index and the text index, and find blob blocks that\n"
    "no record reaches (lines \"Deep: ...\"). Every verify and repair ends with\n"
    "a summary line per table (\"Summary of table ...\": what was covered and what\n"
    "was skipped and why). --json: the lines, the summaries, the backup and the\n"
    "side file as JSON objects, one per line.\n"
    "TABLE is a folder and table name, with or without the \".dat\" extension.\n"
    "Passwords of encrypted tables come from --password-file (one per line) or,\n"
    "on a terminal, from a prompt. Exit code: 0 nothing found, 1 faults found\n"
    "(verify) or fixed (repair), 2 error; upgrade: 0 upgraded (or already\n"
    "current), 2 error (the table is left in its old format).\n";

namespace {

std::optional<TCommand> CommandOf(std::string_view word) {
  if (word == "info") return TCommand::Info;
  if (word == "verify") return TCommand::Verify;
  if (word == "repair") return TCommand::Repair;
  if (word == "optimize") return TCommand::Optimize;
  if (word == "empty") return TCommand::Empty;
  if (word == "dump") return TCommand::Dump;
  if (word == "upgrade") return TCommand::Upgrade;
  if (word == "restore-backup") return TCommand::RestoreBackup;
  if (word == "show-side-file") return TCommand::ShowSideFile;
  if (word == "salvage") return TCommand::Salvage;
  if (word == "reinsert") return TCommand::Reinsert;
  return std::nullopt;
}

// Splits "--name=value" into its two halves; `value` stays empty without "=".
std::string_view OptionName(std::string_view arg, std::optional<std::string>& value) {
  const size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return arg;
  value = std::string(arg.substr(equals + 1));
  return arg.substr(0, equals);
}

}  // namespace

TToolArgs ParseToolArgs(const std::vector<std::string>& args) {
  TToolArgs result;
  std::optional<TCommand> command;
  bool optionsEnded = false;
  bool anyIndex = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!command) {
        command = CommandOf(arg);
        if (!command) throw EUsageError("unknown command '" + arg + "'");
      } else {
        result.Tables.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string> value;
    const std::string name(OptionName(arg, value));
    const auto takeValue = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 == args.size()) throw EUsageError(name + " needs a value");
      return args[++i];
    };
    const auto noValue = [&] {
      if (value) throw EUsageError(name + " takes no value");
    };
    if (name == "-h" || name == "--help") {
      noValue();
      result.Command = TCommand::Help;
      return result;
    } else if (name == "--password-file") {
      result.PasswordFile = takeValue();
      if (result.PasswordFile.empty()) throw EUsageError("--password-file needs a file name");
    } else if (name == "--force-index-rebuild") {
      noValue();
      result.ForceIndexRebuild = true;
    } else if (name == "--index") {
      result.IndexName = takeValue();
      anyIndex = true;
    } else if (name == "--deep") {
      noValue();
      result.Deep = true;
    } else if (name == "--json") {
      noValue();
      result.Json = true;
    } else if (name == "--no-backup") {
      noValue();
      result.NoBackup = true;
    } else if (name == "--no-backups") {
      noValue();
      result.NoBackups = true;
    } else if (name == "--reference") {
      result.Reference = takeValue();
      if (result.Reference.empty()) throw EUsageError("--reference needs a table or an archive");
    } else if (name == "--slot") {
      const std::string text = takeValue();
      size_t used = 0;
      long slot = 0;
      try {
        slot = std::stol(text, &used);
      } catch (...) {
        used = 0;
      }
      if (used != text.size() || text.empty() || slot < 1 || slot > INT32_MAX)
        throw EUsageError("--slot needs a slot number, not '" + text + "'");
      result.Slots.push_back(static_cast<int32_t>(slot));
    } else if (name == "--password" || name == "-p") {
      throw EUsageError("passwords are not taken from the command line; use --password-file");
    } else {
      throw EUsageError("unknown option " + name);
    }
  }
  if (!command) throw EUsageError("no command");
  result.Command = *command;
  if (result.ForceIndexRebuild && result.Command != TCommand::Repair)
    throw EUsageError("--force-index-rebuild belongs to repair");
  if ((anyIndex || result.NoBackups) && result.Command != TCommand::Optimize)
    throw EUsageError(std::string(anyIndex ? "--index" : "--no-backups") + " belongs to optimize");
  const bool runsChecks = result.Command == TCommand::Verify || result.Command == TCommand::Repair;
  if ((result.Deep || result.Json) && !runsChecks)
    throw EUsageError(std::string(result.Deep ? "--deep" : "--json") + " belongs to verify and repair");
  if (result.NoBackup && result.Command != TCommand::Repair && result.Command != TCommand::Salvage)
    throw EUsageError("--no-backup belongs to repair and salvage");
  if (!result.Reference.empty() && result.Command != TCommand::Salvage)
    throw EUsageError("--reference belongs to salvage");
  if (result.Command == TCommand::Salvage && result.Reference.empty())
    throw EUsageError("salvage needs --reference");
  if (!result.Slots.empty() && result.Command != TCommand::Reinsert) throw EUsageError("--slot belongs to reinsert");
  if (result.Command == TCommand::RestoreBackup) {
    if (result.Tables.empty()) throw EUsageError("no backup folder given");
    result.BackupFolder = result.Tables.front();
    result.Tables.erase(result.Tables.begin());
    return result;
  }
  if (result.Tables.empty())
    throw EUsageError(result.Command == TCommand::ShowSideFile || result.Command == TCommand::Reinsert
                          ? "no side file given"
                          : "no table given");
  return result;
}

}  // namespace qdbtool
