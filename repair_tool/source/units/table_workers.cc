#include "repair_tool/source/units/table_workers.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

namespace quan {
namespace {

// Session names unique in the process (a window may run more than once).
std::string WorkerSessionName() {
  static std::atomic<unsigned> next{0};
  return "PhysicalPhaseWorker" + std::to_string(++next);
}

}  // namespace

int PhysicalPhaseWorkers(int jobs) {
  if (jobs > 0) return jobs;
  const unsigned processors = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(processors, 1u, 8u));
}

TTableWorkers::TTableWorkers(qdb::TQdbEngine& engine, qdb::TQdbTable& work, int count,
                             std::function<void()> finished)
    : FFinished(std::move(finished)) {
  qdb::TQdbSession& from = work.Session();
  const qdb::TQdbDatabase* database = from.FindDatabase(work.DatabaseName());
  const std::string directory = database != nullptr ? database->DirectoryPath() : work.DatabaseName();
  try {
    for (int i = 0; i < count; ++i) {
      auto w = std::make_unique<TWorker>();
      w->Session = std::make_unique<qdb::TQdbSession>(nullptr, &engine);
      qdb::TQdbSession& session = *w->Session;
      session.SetSessionName(WorkerSessionName());
      session.SetPrivateDir(from.PrivateDir());
      session.SetProgressSteps(from.ProgressSteps());
      session.SetSortMemory(from.SortMemory());
      session.SetKeepConnections(from.KeepConnections());
      session.SetLockRetryCount(from.LockRetryCount());
      session.SetLockWaitTime(from.LockWaitTime());
      session.SetLockProtocol(from.LockProtocol());
      session.SetForceBufferFlush(from.ForceBufferFlush());
      session.SetStrictChangeDetection(from.StrictChangeDetection());
      for (const std::string& password : from.Passwords().Texts()) session.AddPassword(password);
      // A table whose password is unknown fails as it would have failed on
      // the controller after its dialog was refused; no dialog from a worker.
      session.OnPassword = [](qdb::TQdbSession&, bool& again) { again = false; };
      session.Open();
      w->Database = std::make_unique<qdb::TQdbDatabase>(nullptr, &engine);
      w->Database->SetDatabaseName(work.DatabaseName());
      w->Database->SetSessionName(session.SessionName());
      w->Database->SetDirectory(directory);
      w->Database->SetKeepConnection(true);
      w->Database->Open();
      w->Table = std::make_unique<qdb::TQdbTable>(nullptr, &engine);
      qdb::TQdbTable& table = *w->Table;
      table.SetSessionName(session.SessionName());
      table.SetDatabaseName(work.DatabaseName());
      table.SetExclusive(work.Exclusive());
      table.SetReadOnly(work.ReadOnly());
      table.DeepVerify = work.DeepVerify;
      table.RepairBackupFolder = work.RepairBackupFolder;
      table.RepairBackupStamp = work.RepairBackupStamp;
      FWorkers.push_back(std::move(w));
    }
    for (auto& w : FWorkers) w->Thread = std::thread([this, worker = w.get()] { Serve(*worker); });
  } catch (...) {
    Stop();
    throw;
  }
}

TTableWorkers::~TTableWorkers() { Stop(); }

void TTableWorkers::Stop() noexcept {
  {
    const std::lock_guard<std::mutex> guard(FSection);
    FEnding = true;
  }
  FWake.notify_all();
  for (auto& w : FWorkers)
    if (w->Thread.joinable()) w->Thread.join();
  // The components go in the reverse order of their making.
  for (auto it = FWorkers.rbegin(); it != FWorkers.rend(); ++it) {
    TWorker& w = **it;
    w.Table.reset();
    try {
      if (w.Database) w.Database->Close();
    } catch (...) {
    }
    w.Database.reset();
    try {
      if (w.Session) w.Session->Close();
    } catch (...) {
    }
    w.Session.reset();
  }
  FWorkers.clear();
}

bool TTableWorkers::Free() const {
  const std::lock_guard<std::mutex> guard(FSection);
  return std::any_of(FWorkers.begin(), FWorkers.end(), [](const auto& w) { return !w->Job; });
}

void TTableWorkers::Start(TJob job) {
  {
    const std::lock_guard<std::mutex> guard(FSection);
    const auto free = std::find_if(FWorkers.begin(), FWorkers.end(), [](const auto& w) { return !w->Job; });
    if (free == FWorkers.end()) return;
    (*free)->Job = std::move(job);
  }
  FWake.notify_all();
}

// A worker's loop: the next job handed to it, until the workers end (a job
// that was handed over still runs).
void TTableWorkers::Serve(TWorker& worker) {
  std::unique_lock<std::mutex> lock(FSection);
  for (;;) {
    FWake.wait(lock, [&] { return FEnding || worker.Job; });
    if (!worker.Job) return;
    TJob job = worker.Job;
    lock.unlock();
    try {
      job(*worker.Table);
    } catch (...) {
    }
    lock.lock();
    worker.Job = nullptr;
    lock.unlock();
    if (FFinished) FFinished();
    lock.lock();
  }
}

}  // namespace quan
