// quan_mkdb: builds Quantiva Jobs and Library databases and the installation's
// database archives.
//
//   quan_mkdb [--settings FILE] blank [--force] JOBS_FOLDER LIBRARY_FOLDER
//   quan_mkdb [--settings FILE] sample [--scale N] [--force] JOBS_FOLDER LIBRARY_FOLDER
//   quan_mkdb [--settings FILE] damage --force FOLDER KIND...
//   quan_mkdb damage --list
//   quan_mkdb [--settings FILE] archives FOLDER
//   quan_mkdb --help | --version
//
// The command line follows app/command_line.h. The database passwords come
// from the installation settings file (default: <all-users application
// data>/Quantiva/Installation.ini), never from the command line.
//
// blank, sample and damage overwrite or break tables: a folder that already
// holds tables (a file with the data extension) is refused unless --force is
// given, so that a live installation's databases are never replaced or
// damaged by a slip of the hand. damage works only on tables, so it always
// needs --force.
//
// Exit codes: 0 done; 1 the command failed (one line on standard error); 2 a
// wrong command line, a folder refused without --force, or output that cannot
// be written (a full disk, a closed pipe).
#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/checked_stdout.h"
#include "app/command_line.h"
#include "app/installation_settings.h"
#include "app/platform_folders.h"
#include "engine/access/qdb_engine.h"
#include "engine/base/database_error.h"
#include "engine/core/data_engine.h"
#include "tools/quan_mkdb/db_builder.h"

namespace {

using namespace quan::mkdb;

constexpr int kExitFailed = 1;

const char* const kFooter =
    "blank, sample and damage refuse a folder that already holds tables unless\n"
    "--force is given (damage works only on tables: it always needs --force).\n"
    "The database passwords come from the installation settings file, never from\n"
    "the command line.\n"
    "\n"
    "exit codes:\n"
    "  0  done\n"
    "  1  the command failed\n"
    "  2  a wrong command line, a folder refused without --force, or output that\n"
    "     cannot be written\n"
    "\n"
    "environment:\n"
    "  QUANTIVA_COMMON_APPDATA  the all-users application data folder whose\n"
    "                           Quantiva/Installation.ini is the default --settings\n"
    "                           (default /var/lib)\n";

struct TMkdbArgs {
  std::string Command;
  std::string Settings = quan::InstallationSettingsPath(quan::platform::CommonAppDataFolder());
  int Scale = 1;
  bool Force = false;
  bool List = false;
  std::vector<std::string> Words;
};

std::unique_ptr<CLI::App> BuildCommandLine(TMkdbArgs& a) {
  auto app = std::make_unique<CLI::App>("quan_mkdb: builds Quantiva Jobs and Library databases and the "
                                        "installation's database archives",
                                        "quan_mkdb");
  quan::SetUpCommandLine(*app, kFooter);
  app->fallthrough();
  app->require_subcommand(0, 1);
  app->add_option("--settings", a.Settings, "the installation settings file with the database passwords")
      ->type_name("FILE");
  const auto command = [&](const char* name, const char* help, const char* words) {
    CLI::App* c = app->add_subcommand(name, help);
    c->group("commands");
    c->callback([&a, name] { a.Command = name; });
    c->add_option("WORDS", a.Words)->type_name(words);
    return c;
  };
  const auto force = [&](CLI::App* c) {
    c->add_flag("--force", a.Force, "overwrite or damage a folder that already holds tables")
        ->disable_flag_override();
  };
  CLI::App* blank = command("blank", "the blank databases (the SuperUser account only)", "JOBS_FOLDER LIBRARY_FOLDER");
  force(blank);
  CLI::App* sample = command("sample", "the sample databases, consistent by every check", "JOBS_FOLDER LIBRARY_FOLDER");
  sample->add_option("--scale", a.Scale, "copies of the sample's users, folders, jobs and sections (1 to 10000)")
      ->type_name("N")
      ->check(CLI::Range(1, 10000).description(""));
  force(sample);
  CLI::App* damage = command("damage", "inject faults of the named kinds into the database in FOLDER", "FOLDER KIND...");
  damage->add_flag("--list", a.List, "list the damage kinds")->disable_flag_override();
  force(damage);
  command("archives", "the installation's database archives (BlankJobs.zip ...) in FOLDER", "FOLDER");
  return app;
}

// Whether `folder` holds a table: a file with the data extension (in any
// letter case).
bool HoldsTables(const std::string& folder) {
  std::string extension = qdb::TQdbEngine::Default().TableDataExtension();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().extension().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == extension && it->is_regular_file(error)) return true;
  }
  return false;
}

// A refusal of the command line (exit code 2).
struct TRefusal {
  std::string Reason;
};

void RefuseHeldTables(const TMkdbArgs& a, const std::string& folder) {
  if (!a.Force && HoldsTables(folder))
    throw TRefusal{"<" + folder + "> already holds tables; " + a.Command + " would " +
                   (a.Command == "damage" ? "damage" : "overwrite") + " them (--force to do so)"};
}

int Run(const std::vector<std::string>& args) {
  TMkdbArgs a;
  {
    std::unique_ptr<CLI::App> app = BuildCommandLine(a);
    quan::TParsed parsed = quan::TParsed::Run;
    try {
      parsed = quan::ParseCommandLine(*app, args);
    } catch (const quan::ECommandLineError& e) {
      return quan::ReportUsageError("quan_mkdb", e.what());
    }
    if (parsed == quan::TParsed::Help) {
      std::cout << quan::HelpText(*app);
      return 0;
    }
    if (parsed == quan::TParsed::Version) {
      std::cout << quan::VersionText("quan_mkdb");
      return 0;
    }
  }
  const std::vector<std::string>& w = a.Words;
  try {
    if (a.Command.empty()) throw TRefusal{"no command"};
    if (a.Command == "damage" && a.List) {
      if (!w.empty()) throw TRefusal{"damage --list takes no folder or kind"};
      for (const TDamageKind& kind : DamageKinds())
        std::cout << kind.Name << " (" << (kind.Jobs ? "Jobs" : "Library") << "): " << kind.Description << "\n";
      return 0;
    }
    qdb::TDataEngine engine;
    if (a.Command == "blank" || a.Command == "sample") {
      if (w.size() != 2) throw TRefusal{a.Command + " takes the Jobs and the Library folder"};
      for (const std::string& folder : w) RefuseHeldTables(a, folder);
      const TPasswords passwords = ReadPasswords(a.Settings);
      if (a.Command == "blank") {
        BuildBlankJobs(engine, w[0], passwords.Jobs);
        BuildBlankLibrary(engine, w[1], passwords.Library);
      } else {
        BuildSampleJobs(engine, w[0], passwords.Jobs, a.Scale);
        BuildSampleLibrary(engine, w[1], passwords.Library, a.Scale);
      }
      return 0;
    }
    if (a.Command == "damage") {
      if (w.size() < 2) throw TRefusal{"damage takes a database folder and at least one kind"};
      std::vector<const TDamageKind*> kinds;
      for (size_t i = 1; i < w.size(); ++i) {
        const TDamageKind* kind = FindDamageKind(w[i]);
        if (kind == nullptr) throw TRefusal{"unknown damage kind " + w[i] + " (quan_mkdb damage --list)"};
        kinds.push_back(kind);
      }
      RefuseHeldTables(a, w[0]);
      const TPasswords passwords = ReadPasswords(a.Settings);
      for (const TDamageKind* kind : kinds)
        InjectDamage(engine, w[0], kind->Jobs ? passwords.Jobs : passwords.Library, *kind, std::cout);
      return 0;
    }
    if (w.size() != 1) throw TRefusal{"archives takes the output folder"};
    BuildArchives(engine, w[0], ReadPasswords(a.Settings));
    return 0;
  } catch (const TRefusal& refusal) {
    return quan::ReportUsageError("quan_mkdb", refusal.Reason);
  }
}

}  // namespace

int main(int argc, char** argv) {
  quan::TCheckedStdout out;
  int code = kExitFailed;
  try {
    code = Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const qdb::Exception& e) {
    std::cerr << "quan_mkdb: " << e.ClassName() << ": " << e.Message() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "quan_mkdb: " << e.what() << "\n";
  }
  if (const int error = out.Finish()) {
    std::cerr << "quan_mkdb: " << quan::TCheckedStdout::ErrorText(error) << "\n";
    return quan::kExitUsage;
  }
  return code;
}
