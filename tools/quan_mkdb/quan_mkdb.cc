// quan_mkdb: builds Quantiva Jobs and Library databases and the installation's
// database archives.
//
//   quan_mkdb [--settings FILE] blank JOBS_FOLDER LIBRARY_FOLDER
//   quan_mkdb [--settings FILE] sample [--scale N] JOBS_FOLDER LIBRARY_FOLDER
//   quan_mkdb [--settings FILE] damage FOLDER KIND...
//   quan_mkdb [--settings FILE] archives FOLDER
//   quan_mkdb damage --list
//
// The database passwords come from the installation settings file (default:
// <all-users application data>/Quantiva/Installation.ini), never from the
// command line. On failure one line is printed and the exit code is 1; output
// that cannot be written (a full disk, a closed pipe) is one line and exit
// code 2.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "engine/base/database_error.h"
#include "engine/core/data_engine.h"
#include "app/checked_stdout.h"
#include "app/installation_settings.h"
#include "app/platform_folders.h"
#include "tools/quan_mkdb/db_builder.h"

namespace {

using namespace quan::mkdb;

constexpr const char* kUsage =
    "usage: quan_mkdb [--settings FILE] blank|sample [--scale N] JOBS_FOLDER LIBRARY_FOLDER\n"
    "       quan_mkdb [--settings FILE] damage FOLDER KIND...   (quan_mkdb damage --list)\n"
    "       quan_mkdb [--settings FILE] archives FOLDER";

[[noreturn]] void Usage(const std::string& problem) { throw qdb::Exception(problem + "\n" + kUsage); }

int Run(std::vector<std::string> args) {
  std::string settings = quan::InstallationSettingsPath(quan::platform::CommonAppDataFolder());
  int scale = 1;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--settings" || args[i] == "--scale") {
      if (i + 1 == args.size()) Usage(args[i] + " needs a value");
      if (args[i] == "--settings") {
        settings = args[++i];
      } else {
        char* end = nullptr;
        const long n = std::strtol(args[++i].c_str(), &end, 10);
        if (*end != '\0' || n < 1 || n > 10000) Usage("--scale takes a number from 1 to 10000");
        scale = static_cast<int>(n);
      }
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.empty()) Usage("no command");
  const std::string command = rest[0];
  if (command == "damage" && rest.size() == 2 && rest[1] == "--list") {
    for (const TDamageKind& kind : DamageKinds())
      std::cout << kind.Name << " (" << (kind.Jobs ? "Jobs" : "Library") << "): " << kind.Description << "\n";
    return 0;
  }
  qdb::TDataEngine engine;
  if (command == "blank" || command == "sample") {
    if (rest.size() != 3) Usage(command + " takes the Jobs and the Library folder");
    const TPasswords passwords = ReadPasswords(settings);
    if (command == "blank") {
      BuildBlankJobs(engine, rest[1], passwords.Jobs);
      BuildBlankLibrary(engine, rest[2], passwords.Library);
    } else {
      BuildSampleJobs(engine, rest[1], passwords.Jobs, scale);
      BuildSampleLibrary(engine, rest[2], passwords.Library, scale);
    }
    return 0;
  }
  if (command == "damage") {
    if (rest.size() < 3) Usage("damage takes a database folder and at least one kind");
    std::vector<const TDamageKind*> kinds;
    for (size_t i = 2; i < rest.size(); ++i) {
      const TDamageKind* kind = FindDamageKind(rest[i]);
      if (kind == nullptr) Usage("unknown damage kind " + rest[i] + " (quan_mkdb damage --list)");
      kinds.push_back(kind);
    }
    const TPasswords passwords = ReadPasswords(settings);
    for (const TDamageKind* kind : kinds)
      InjectDamage(engine, rest[1], kind->Jobs ? passwords.Jobs : passwords.Library, *kind, std::cout);
    return 0;
  }
  if (command == "archives") {
    if (rest.size() != 2) Usage("archives takes the output folder");
    BuildArchives(engine, rest[1], ReadPasswords(settings));
    return 0;
  }
  Usage("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  quan::TCheckedStdout out;
  int code = 1;
  try {
    code = Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const qdb::Exception& e) {
    std::cerr << "quan_mkdb: " << e.ClassName() << ": " << e.Message() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "quan_mkdb: " << e.what() << "\n";
  }
  if (const int error = out.Finish()) {
    std::cerr << "quan_mkdb: " << quan::TCheckedStdout::ErrorText(error) << "\n";
    return 2;
  }
  return code;
}
