#include "tools/qdbtool/qdbtool_args.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/command_line.h"

namespace qdbtool {
namespace {

const char* const kFooter =
    "TABLE is a folder and table name, with or without the \".dat\" extension.\n"
    "Options of a command stand anywhere after it; --password-file anywhere.\n"
    "--deep: also walk the free record, page and block chains, the sibling links\n"
    "and key order of every index and the text index, and find blob blocks that\n"
    "no record reaches (lines \"Deep: ...\"). Every verify and repair ends with\n"
    "a summary line per table (\"Summary of table ...\": what was covered and what\n"
    "was skipped and why). --json: the lines, the summaries, the backup, the side\n"
    "file and the errors as JSON objects, one per line (the schema is in the\n"
    "README); a wrong command line is then one error object on standard output too.\n"
    "Passwords of encrypted tables come from --password-file (one per line) or,\n"
    "on a terminal, from a prompt; never from the command line.\n"
    "\n"
    "exit codes:\n"
    "  0  nothing found (upgrade: upgraded, or already current)\n"
    "  1  faults found (verify) or fixed (repair); show-side-file: a line cut short\n"
    "  2  an error: engine error, unreadable password file, wrong command line\n"
    "     (upgrade: the table is left in its old format)\n"
    "\n"
    "environment:\n"
    "  TMPDIR    folder of the temporary files of an index rebuild (default /tmp)\n"
    "  TZ, LC_TIME  the time zone and the date format of the log lines\n";

// What the command table's entries fill in.
struct TParseTarget {
  TToolArgs& Args;
  std::vector<std::string>& Words;  // the positional arguments of the command
};

struct TCommandEntry {
  const char* Name;
  TCommand Command;
  const char* Help;
  const char* Positionals;  // the name of the positional arguments
  const char* Synopsis;     // how the usage writes them
  std::function<void(CLI::App&, TParseTarget&)> AddOptions;
};

void AddDeep(CLI::App& command, TParseTarget& t) {
  command.add_flag("--deep", t.Args.Deep, "also a deep verification of every chain and tree")
      ->disable_flag_override();
}
void AddJson(CLI::App& command, TParseTarget& t) {
  command.add_flag("--json", t.Args.Json, "output as JSON objects, one per line")->disable_flag_override();
}

// The commands, in the order of the help text.
const std::vector<TCommandEntry>& Commands() {
  static const std::vector<TCommandEntry> commands = {
      {"info", TCommand::Info, "header, field and index definitions", "TABLE", "TABLE...", nullptr},
      {"verify", TCommand::Verify, "check the table (read-only)", "TABLE", "TABLE...",
       [](CLI::App& c, TParseTarget& t) {
         AddDeep(c, t);
         AddJson(c, t);
       }},
      {"repair", TCommand::Repair,
       "check and correct the table; first copies its files into \"Repair Backups/<date time>\" of its folder (not "
       "with --no-backup) and writes every record it changes or deletes, as read, to <table>.changes.jsonl there "
       "(<table>.changes.qsf, enciphered with the table's key, for an encrypted table)",
       "TABLE", "TABLE...",
       [](CLI::App& c, TParseTarget& t) {
         c.add_flag("--force-index-rebuild", t.Args.ForceIndexRebuild, "rebuild every index, found damaged or not")
             ->disable_flag_override();
         c.add_flag("--no-backup", t.Args.NoBackup, "no copy of the table's files before the repair writes")
             ->disable_flag_override();
         AddDeep(c, t);
         AddJson(c, t);
       }},
      {"optimize", TCommand::Optimize, "rewrite the table in index order", "TABLE", "TABLE...",
       [](CLI::App& c, TParseTarget& t) {
         c.add_option("--index", t.Args.IndexName, "the index whose order is kept (default: the primary index)")
             ->type_name("NAME");
         c.add_flag("--no-backups", t.Args.NoBackups, "keep no copies of the old files")->disable_flag_override();
       }},
      {"empty", TCommand::Empty,
       "delete every record; first copies the table's files into \"Repair Backups/<date time>\" of its folder",
       "TABLE", "TABLE...", nullptr},
      {"dump", TCommand::Dump, "active records as JSON, one per line", "TABLE", "TABLE...", nullptr},
      {"upgrade", TCommand::Upgrade,
       "convert a table of an older format (\"1.00\" to \"3.00\") to the current one, keeping the old files as "
       ".dup, .iup, .bup",
       "TABLE", "TABLE...", nullptr},
      {"restore-backup", TCommand::RestoreBackup,
       "put the tables of a repair backup back, byte for byte (all of the backup when none named); refused while a "
       "table is in use or its backup is not complete",
       "BACKUP-FOLDER", "BACKUP-FOLDER [TABLE...]", [](CLI::App& c, TParseTarget& t) { AddJson(c, t); }},
      {"show-side-file", TCommand::ShowSideFile,
       "the lines of a repair's side file (an enciphered one opened with the passwords)", "FILE", "FILE...", nullptr},
      {"salvage", TCommand::Salvage,
       "rebuild a table whose header or definitions are damaged under those of REF (a table of the same "
       "definitions, or the blank archive BlankJobs.zip / BlankLibrary.zip), keeping every record that still reads; "
       "first copies its files as repair does (not with --no-backup)",
       "TABLE", "TABLE...",
       [](CLI::App& c, TParseTarget& t) {
         c.add_option("--reference", t.Args.Reference, "the reference table or blank archive")->type_name("REF");
         c.add_flag("--no-backup", t.Args.NoBackup, "no copy of the table's files before the salvage writes")
             ->disable_flag_override();
       }},
      {"reinsert", TCommand::Reinsert,
       "put records a repair deleted back into their table, refusing any that clash again", "SIDE-FILE",
       "SIDE-FILE",
       [](CLI::App& c, TParseTarget& t) {
         c.add_option("--slot", t.Args.Slots, "a slot of the side file to put back (repeatable; none: all)")
             ->type_name("N")
             ->allow_extra_args(false)
             ->check(CLI::Range(1, INT32_MAX));
       }},
  };
  return commands;
}

// The whole command line as a CLI11 application over `target`.
std::unique_ptr<CLI::App> BuildCommandLine(TParseTarget& target) {
  auto app = std::make_unique<CLI::App>("qdbtool: the table engine's maintenance on the command line", "qdbtool");
  quan::SetUpCommandLine(*app, kFooter);
  // Options of the program stand before or after the command.
  app->fallthrough();
  app->require_subcommand(0, 1);
  app->add_option("--password-file", target.Args.PasswordFile, "passwords of encrypted tables, one per line")
      ->type_name("FILE");
  for (const TCommandEntry& entry : Commands()) {
    CLI::App* command = app->add_subcommand(entry.Name, entry.Help);
    command->group("commands");
    if (entry.AddOptions) entry.AddOptions(*command, target);
    command->add_option(entry.Positionals, target.Words)->type_name(entry.Synopsis);
    const TCommand chosen = entry.Command;
    command->callback([&target, chosen] { target.Args.Command = chosen; });
  }
  return app;
}

}  // namespace

std::string UsageText() {
  TToolArgs args;
  std::vector<std::string> words;
  TParseTarget target{args, words};
  return quan::HelpText(*BuildCommandLine(target));
}

bool AsksForJson(const std::vector<std::string>& args) {
  const auto end = std::find(args.begin(), args.end(), "--");
  return std::find(args.begin(), end, "--json") != end;
}

TToolArgs ParseToolArgs(const std::vector<std::string>& args) {
  // A password on the command line would stand in the process list and the
  // shell's history: refused by name, whatever else is wrong.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    const std::string name = arg.substr(0, arg.find('='));
    if (name == "--password" || name == "-p")
      throw EUsageError("passwords are not taken from the command line; use --password-file");
    if (arg == "--password-file=") throw EUsageError("--password-file needs a file name");
    if (arg == "--reference=") throw EUsageError("--reference needs a table or an archive");
  }
  TToolArgs result;
  result.Command = TCommand::Help;
  std::vector<std::string> words;
  TParseTarget target{result, words};
  bool commandChosen = false;
  bool passwordFileGiven = false;
  {
    std::unique_ptr<CLI::App> app = BuildCommandLine(target);
    quan::TParsed parsed = quan::TParsed::Run;
    try {
      parsed = quan::ParseCommandLine(*app, args);
    } catch (const quan::ECommandLineError& e) {
      throw EUsageError(e.what());
    }
    if (parsed == quan::TParsed::Help) return TToolArgs{};
    if (parsed == quan::TParsed::Version) {
      TToolArgs version;
      version.Command = TCommand::Version;
      return version;
    }
    for (const CLI::App* command : app->get_subcommands()) commandChosen |= command->parsed();
    passwordFileGiven = app->count("--password-file") > 0;
  }
  if (!commandChosen) throw EUsageError("no command");
  if (passwordFileGiven && result.PasswordFile.empty())
    throw EUsageError("--password-file needs a file name");
  result.Tables = words;
  if (result.Command == TCommand::RestoreBackup) {
    if (result.Tables.empty()) throw EUsageError("no backup folder given");
    result.BackupFolder = result.Tables.front();
    result.Tables.erase(result.Tables.begin());
    return result;
  }
  if (result.Command == TCommand::Salvage && result.Reference.empty()) throw EUsageError("salvage needs --reference");
  if (result.Tables.empty())
    throw EUsageError(result.Command == TCommand::ShowSideFile || result.Command == TCommand::Reinsert
                          ? "no side file given"
                          : "no table given");
  return result;
}

}  // namespace qdbtool
