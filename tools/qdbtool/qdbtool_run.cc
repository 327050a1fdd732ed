#include "tools/qdbtool/qdbtool_run.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "tools/qdbtool/password_source.h"
#include "tools/qdbtool/progress_bar.h"
#include "tools/qdbtool/qdbtool_args.h"
#include "tools/qdbtool/table_access.h"

namespace qdbtool {
namespace {

// Attempts at a password for one table before the open failure stands.
constexpr int kPasswordAttempts = 3;

// A repair line as a finding that was not fixed: the ", error fixed" part
// (and what follows it) goes.
std::string NotFixed(const std::string& line) {
  const size_t at = line.find(", error fixed");
  return at == std::string::npos ? line : line.substr(0, at);
}

// Engine texts are Windows-1252, but names taken from the command line reach
// them as the user typed them (UTF-8): a text that is already valid UTF-8
// stays as it is.
std::string DisplayText(const std::string& text) { return qdb::MessageToUtf8(text); }

class TToolRun {
 public:
  TToolRun(const TToolArgs& args, const TToolIO& io) : FArgs(args), FIO(io), FBar(*io.Err, io.ProgressBar) {}

  int Run() {
    int worst = kExitClean;
    for (const std::string& table : FArgs.Tables) {
      int code = kExitError;
      try {
        code = WithPasswords(table, [&] { return RunTable(table); });
      } catch (const qdb::EQdbEngineError& e) {
        // 11013 on a table: another program holds it (or the files cannot
        // be written).
        ReportError(e.Message() + (e.ErrorCode() == qdb::QDB_OSEACCES
                                       ? " (the table may be in use by another program)"
                                       : std::string()));
      } catch (const qdb::Exception& e) {
        ReportError(e.Message());
      } catch (const std::exception& e) {
        ReportError(e.what());
      }
      FBar.Clear();
      if (code > worst) worst = code;
    }
    return worst;
  }

  void AddPassword(const std::string& password) { FAccess.AddPassword(password); }

 private:
  int RunTable(const std::string& table) {
    switch (FArgs.Command) {
      case TCommand::Info: WriteTableInfo(FAccess.ReadInfo(table), *FIO.Out); return kExitClean;
      case TCommand::Verify: return FAccess.VerifyTable(table, Sinks()) ? kExitClean : kExitFaults;
      case TCommand::Repair: {
        // The lines of a repair are shown when it has finished: a repair
        // that fails (a write, the final close) has not fixed what its lines
        // say, and they are shown as findings only.
        std::vector<std::string> lines;
        TMaintenanceSinks sinks = Sinks();
        sinks.OnLog = [&lines](const std::string& line) { lines.push_back(line); };
        bool sound = false;
        try {
          sound = FAccess.RepairTable(table, FArgs.ForceIndexRebuild, sinks);
        } catch (...) {
          FBar.Clear();
          for (const std::string& line : lines) *FIO.Out << DisplayText(NotFixed(line)) << '\n';
          FIO.Out->flush();
          throw;
        }
        FBar.Clear();
        for (const std::string& line : lines) *FIO.Out << DisplayText(line) << '\n';
        FIO.Out->flush();
        return sound ? kExitClean : kExitFaults;
      }
      case TCommand::Optimize: {
        const int32_t copied = FAccess.OptimizeTable(table, FArgs.IndexName, FArgs.NoBackups,
                                                     [this](uint16_t percent) { FBar.Report("Optimizing", percent); });
        FBar.Clear();
        *FIO.Out << "Table " << table << " optimized: " << copied << " records" << std::endl;
        return kExitClean;
      }
      case TCommand::Empty:
        FAccess.EmptyTable(table);
        *FIO.Out << "Table " << table << " emptied" << std::endl;
        return kExitClean;
      case TCommand::Dump:
        FAccess.ForEachRecord(table, [this](const qdb::TFieldDefinitions& fields, const uint8_t* record,
                                            const TBlobReader& readBlob) {
          *FIO.Out << RecordJson(fields, record, readBlob) << '\n';
        });
        FIO.Out->flush();
        return kExitClean;
      case TCommand::Upgrade: FAccess.UpgradeTable(table, Sinks()); return kExitClean;
      case TCommand::Help: break;
    }
    return kExitClean;
  }

  TMaintenanceSinks Sinks() {
    TMaintenanceSinks sinks;
    sinks.OnLog = [this](const std::string& line) {
      FBar.Clear();
      *FIO.Out << DisplayText(line) << std::endl;
    };
    sinks.OnProgress = [this](const std::string& step, uint16_t percent) { FBar.Report(DisplayText(step), percent); };
    return sinks;
  }

  // Runs `operation`; when it fails for want of a password and somebody can
  // answer a prompt, asks for one, adds it to the session and runs it again.
  template <typename F>
  int WithPasswords(const std::string& table, F&& operation) {
    for (int attempt = 1;; ++attempt) {
      try {
        return operation();
      } catch (const qdb::EQdbEngineError& e) {
        if (e.ErrorCode() != qdb::QDB_NOTSUFFTABLERIGHTS || !FIO.AskPassword || attempt > kPasswordAttempts) throw;
        FBar.Clear();
        const std::optional<std::string> password = FIO.AskPassword("Password for table " + table + ": ");
        if (!password || password->empty()) throw;
        FAccess.AddPassword(*password);
      }
    }
  }

  void ReportError(const std::string& message) {
    FBar.Clear();
    FIO.Out->flush();
    *FIO.Err << "qdbtool: " << DisplayText(message) << std::endl;
  }

  const TToolArgs& FArgs;
  const TToolIO& FIO;
  TProgressBar FBar;
  TTableAccess FAccess;
};

}  // namespace

int RunQdbTool(const std::vector<std::string>& args, const TToolIO& io) {
  TToolArgs parsed;
  try {
    parsed = ParseToolArgs(args);
  } catch (const EUsageError& e) {
    *io.Err << "qdbtool: " << e.Message() << "\n" << kUsageText << std::flush;
    return kExitError;
  }
  if (parsed.Command == TCommand::Help) {
    *io.Out << kUsageText << std::flush;
    return kExitClean;
  }
  TToolRun run(parsed, io);
  if (!parsed.PasswordFile.empty()) {
    try {
      for (const std::string& password : ReadPasswordFile(parsed.PasswordFile)) run.AddPassword(password);
    } catch (const qdb::Exception& e) {
      *io.Err << "qdbtool: " << DisplayText(e.Message()) << std::endl;
      return kExitError;
    }
  }
  return run.Run();
}

}  // namespace qdbtool
