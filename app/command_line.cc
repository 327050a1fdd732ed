#include "app/command_line.h"

#include <algorithm>
#include <iostream>

namespace quan {
namespace {

// The option named `name` ("--index") in `app` or any of its commands.
const CLI::Option* FindOption(const CLI::App& app, const std::string& name) {
  if (const CLI::Option* option = app.get_option_no_throw(name)) return option;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    if (const CLI::Option* option = FindOption(*command, name)) return option;
  return nullptr;
}

// The commands of `app` that take the option `name`, in their order:
// "verify", "verify and repair", "verify, repair and restore-backup".
std::string CommandsTaking(const CLI::App& app, const std::string& name) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    if (command->get_option_no_throw(name) != nullptr) names.push_back(command->get_name());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// The command of `app` chosen on the command line, or null.
const CLI::App* ChosenCommand(const CLI::App& app) {
  const std::vector<const CLI::App*> chosen = app.get_subcommands([](const CLI::App* c) { return c->parsed(); });
  return chosen.empty() ? nullptr : chosen.front();
}

// Algorithm: the reason of a parse error in this system's words.
//  1. An argument nobody took: an option of another command ("belongs to"),
//     an unknown option, an unknown command (no command chosen yet), or an
//     argument too many.
//  2. A value missing after an option that needs one, or given to one that
//     takes none ("--deep=1"; the library reads both as a mismatch and
//     names the option first in its message).
//  3. No command where one is required.
//  4. Anything else: the library's own text, on one line.
std::string ReasonOf(const CLI::App& app, const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
      const std::string& first = extras.front();
      if (first.size() > 1 && first[0] == '-') {
        const std::string name = first.substr(0, first.find('='));
        const std::string owners = CommandsTaking(app, name);
        if (!owners.empty()) return name + " belongs to " + owners;
        return "unknown option " + name;
      }
      if (!app.get_subcommands([](const CLI::App*) { return true; }).empty() && ChosenCommand(app) == nullptr)
        return "unknown command '" + first + "'";
      return "unexpected argument '" + first + "'";
    }
  }
  std::string text = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    std::string name = text.substr(0, text.find_first_of(": "));
    if (!name.starts_with("-")) name = "--" + name;
    if (const CLI::Option* option = FindOption(app, name))
      return name + (option->get_expected_max() == 0 ? " takes no value" : " needs a value");
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && text.find("subcommand") != std::string::npos)
    return "no command";
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// `text` in lines of at most kHelpWidth columns, each after `indent` blanks;
// the first line after `firstIndent` blanks instead, from column
// `startColumn` on (beyond the blanks when the text continues a line already
// begun).
constexpr size_t kHelpWidth = 79;
std::string Wrap(const std::string& text, size_t indent, size_t firstIndent, size_t startColumn) {
  std::string out(firstIndent, ' ');
  size_t column = startColumn;
  bool lineEmpty = true;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!lineEmpty && column + 1 + word.size() > kHelpWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineEmpty = false;
  }
  return out + "\n";
}

// "-h, --help" or "--index NAME".
std::string OptionLabel(const CLI::Option& option) {
  std::string label;
  for (const std::string& s : option.get_snames()) label += (label.empty() ? "-" : ", -") + s;
  for (const std::string& l : option.get_lnames()) label += (label.empty() ? "--" : ", --") + l;
  if (option.get_expected_max() > 0 && !option.get_type_name().empty()) label += " " + option.get_type_name();
  return label;
}

// An option and its help, the help from column `column` on.
std::string OptionLine(const CLI::Option& option, size_t indent, size_t column) {
  const std::string label = std::string(indent, ' ') + OptionLabel(option);
  if (label.size() + 2 > column) return label + "\n" + Wrap(option.get_description(), column, column, column);
  return label + std::string(column - label.size(), ' ') + Wrap(option.get_description(), column, 0, column);
}

std::vector<const CLI::Option*> Options(const CLI::App& app, bool positional) {
  return app.get_options([positional](const CLI::Option* o) { return o->get_positional() == positional; });
}

// "verify [--deep] [--json] TABLE...": a command, its options and its
// arguments (the positional's type name is how the usage writes them).
std::string CommandSynopsis(const CLI::App& command) {
  std::string text = command.get_name();
  for (const CLI::Option* option : Options(command, false)) {
    if (option == command.get_help_ptr()) continue;
    text += " [" + OptionLabel(*option) + "]";
  }
  for (const CLI::Option* option : Options(command, true)) text += " " + option->get_type_name();
  return text;
}

// Algorithm: a command's options given before the command ("qdbtool --deep
// verify t", "quan_mkdb --scale 2 sample a b") are moved to just after it,
// where the library looks for them; the programs have always taken options
// anywhere after their name.
//  1. Up to the first word that is not an option (the command) or "--",
//     each option of the program itself stays where it is, with its value.
//  2. Any other option moves, with its value when it takes one and has no
//     "=" (as one of the commands declares it).
//  3. The moved words follow the command word.
std::vector<std::string> OptionsAfterCommand(const CLI::App& app, const std::vector<std::string>& args) {
  if (app.get_subcommands([](const CLI::App*) { return true; }).empty()) return args;
  std::vector<std::string> kept, moved;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--" || arg.size() < 2 || arg[0] != '-') {
      if (moved.empty()) return args;
      kept.push_back(arg);
      kept.insert(kept.end(), moved.begin(), moved.end());
      kept.insert(kept.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return kept;
    }
    const std::string name = arg.substr(0, arg.find('='));
    const CLI::Option* own = app.get_option_no_throw(name);
    const CLI::Option* option = own != nullptr ? own : FindOption(app, name);
    std::vector<std::string>& to = own != nullptr ? kept : moved;
    to.push_back(arg);
    if (option != nullptr && option->get_expected_max() > 0 && arg.find('=') == std::string::npos &&
        i + 1 < args.size())
      to.push_back(args[++i]);
  }
  return args;
}

}  // namespace

const char* ProgramVersion() { return QDB_PROJECT_VERSION; }

std::string VersionText(const std::string& program) {
  return program + " (Quantiva database tools) " + ProgramVersion() + "\n";
}

void SetUpCommandLine(CLI::App& app, const std::string& footer) {
  app.set_help_flag("-h,--help", "show this help and exit");
  app.set_version_flag("--version", VersionText(app.get_name()), "show the version and exit");
  app.footer(footer);
  app.option_defaults()->always_capture_default(false);
}

TParsed ParseCommandLine(CLI::App& app, const std::vector<std::string>& args) {
  // CLI11 takes the arguments last first.
  const std::vector<std::string> ordered = OptionsAfterCommand(app, args);
  std::vector<std::string> reversed(ordered.rbegin(), ordered.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return TParsed::Help;
  } catch (const CLI::CallForAllHelp&) {
    return TParsed::Help;
  } catch (const CLI::CallForVersion&) {
    return TParsed::Version;
  } catch (const CLI::ParseError& e) {
    throw ECommandLineError(ReasonOf(app, e));
  }
  return TParsed::Run;
}

// Algorithm: the help text, made from what `app` holds so that it names
// every option.
//  1. The usage line and the program's description.
//  2. The program's options with their help.
//  3. Each command: its synopsis, its help, its options with their help.
//  4. The footer (exit codes, environment).
std::string HelpText(const CLI::App& app) {
  constexpr size_t kColumn = 30;
  const std::vector<const CLI::App*> commands = app.get_subcommands([](const CLI::App*) { return true; });
  std::string text = "usage: " + app.get_name() + " [OPTIONS]";
  if (!commands.empty()) text += " COMMAND [COMMAND OPTIONS] ARGUMENTS...";
  for (const CLI::Option* option : Options(app, true)) text += " " + option->get_type_name();
  text += "\n" + Wrap(app.get_description(), 0, 0, 0) + "\noptions:\n";
  for (const CLI::Option* option : Options(app, false)) text += OptionLine(*option, 2, kColumn);
  if (!commands.empty()) {
    text += "\ncommands:\n";
    for (const CLI::App* command : commands) {
      text += Wrap(CommandSynopsis(*command), 6, 2, 2);
      text += Wrap(command->get_description(), 6, 6, 6);
      for (const CLI::Option* option : Options(*command, false))
        if (option != command->get_help_ptr()) text += OptionLine(*option, 6, kColumn);
    }
  }
  const std::string footer = app.get_footer();
  if (!footer.empty()) text += "\n" + footer;
  if (!text.ends_with("\n")) text += "\n";
  return text;
}

int ReportUsageError(const std::string& program, const std::string& reason) {
  std::cerr << program << ": " << reason << "\nTry '" << program << " --help' for more information." << std::endl;
  return kExitUsage;
}

}  // namespace quan
