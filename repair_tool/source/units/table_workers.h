// The worker threads of the physical phase. Each worker has an engine session
// of its own (the passwords and settings of the work table's session, and no
// password dialog: a worker never asks), a database component of that session
// on the work table's folder, kept connected while the workers live, and a
// table component with the work table's settings (exclusive, deep verify).
// Sessions of one process coordinate like processes (data_session.h), so the
// workers' tables and the controller's held tables keep their exclusive opens
// from one another.
//
// Everything is made and taken down on the controller's thread; a worker's
// thread uses only its own components, and only while a job runs.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"

namespace quan {

// The workers a run asks for: `jobs` (0: the processor count, at most 8).
int PhysicalPhaseWorkers(int jobs);

class TTableWorkers {
 public:
  // A job gets the worker's table component (closed, its table name and
  // events the job's to set). It must not raise.
  using TJob = std::function<void(qdb::TQdbTable& table)>;

  // `count` workers for the database that `work` points at; `finished` is
  // called on the worker's thread after each job.
  TTableWorkers(qdb::TQdbEngine& engine, qdb::TQdbTable& work, int count, std::function<void()> finished);
  // Waits for the jobs that run, then ends the threads and closes the
  // workers' components.
  ~TTableWorkers();
  TTableWorkers(const TTableWorkers&) = delete;
  TTableWorkers& operator=(const TTableWorkers&) = delete;

  // A worker waits for a job.
  bool Free() const;
  // Hands `job` to a free worker. REQUIRES: Free().
  void Start(TJob job);

 private:
  struct TWorker {
    std::unique_ptr<qdb::TQdbSession> Session;
    std::unique_ptr<qdb::TQdbDatabase> Database;
    std::unique_ptr<qdb::TQdbTable> Table;
    TJob Job;  // set: the worker's next (or running) job
    std::thread Thread;
  };
  void Serve(TWorker& worker);
  void Stop() noexcept;

  std::function<void()> FFinished;
  std::vector<std::unique_ptr<TWorker>> FWorkers;
  mutable std::mutex FSection;
  std::condition_variable FWake;
  bool FEnding = false;
};

}  // namespace quan
