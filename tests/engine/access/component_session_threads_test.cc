// Sessions of one engine component on threads of their own, as the check
// run's workers use them: each thread verifies, repairs and optimizes its own
// table of one folder through its own session, database and table components,
// while the default session holds another table of that folder exclusively;
// a worker's session is refused the held table as another program would be.
// Run under ThreadSanitizer as well (a build with -fsanitize=thread).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/temporary_name.h"
#include "tests/engine/access/component_test_support.h"

namespace qdb::componenttest {
namespace {

struct TWorker {
  explicit TWorker(TQdbEngine& engine) : Session(nullptr, &engine), Database(nullptr, &engine), Table(nullptr, &engine) {}
  TQdbSession Session;
  TQdbDatabase Database;
  TQdbTable Table;
  std::vector<std::string> Failures;
};

TEST(ComponentSessionThreads, SessionsOnThreadsMaintainTheirTablesBesideAHeldOne) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  TComponentFixture f;
  for (int i = 0; i < kThreads; ++i) f.CreateItems(20, 25, "Items" + std::to_string(i));
  f.CreateItems(2, 2, "Held");
  TQdbTable held(nullptr, &f.Engine);
  f.Attach(held, "Held");
  held.SetExclusive(true);
  held.Open();

  // Made on this thread; each worker's thread uses only its own.
  std::vector<std::unique_ptr<TWorker>> workers;
  for (int i = 0; i < kThreads; ++i) {
    auto w = std::make_unique<TWorker>(f.Engine);
    w->Session.SetSessionName("Worker" + std::to_string(i));
    w->Session.Open();
    w->Database.SetDatabaseName("TestDatabase");
    w->Database.SetSessionName(w->Session.SessionName());
    w->Database.SetDirectory(f.Folder());
    w->Database.Open();
    w->Table.SetSessionName(w->Session.SessionName());
    w->Table.SetDatabaseName("TestDatabase");
    w->Table.SetTableName("Items" + std::to_string(i));
    w->Table.SetExclusive(true);
    workers.push_back(std::move(w));
  }
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (auto& w : workers)
    threads.emplace_back([&ready, &w = *w] {
      // All at once: the threads meet in the engine's registries.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      try {
        for (int round = 0; round < kRounds; ++round) {
          if (!w.Table.VerifyTable()) w.Failures.push_back("verify");
          w.Table.RepairTable(round % 2 == 1);
          w.Table.OptimizeTable();
          w.Table.Open();
          if (w.Table.RecordCount() != 500) w.Failures.push_back("records " + std::to_string(w.Table.RecordCount()));
          w.Table.Close();
        }
        TQdbTable other(nullptr, &w.Session.Engine());
        other.SetSessionName(w.Session.SessionName());
        other.SetDatabaseName("TestDatabase");
        other.SetTableName("Held");
        try {
          other.Open();
          w.Failures.push_back("the held table opened");
        } catch (const EQdbEngineError& e) {
          if (e.ErrorCode() != 11013) w.Failures.push_back("held table: " + std::to_string(e.ErrorCode()));
        }
      } catch (const std::exception& e) {
        w.Failures.push_back(e.what());
      }
    });
  for (std::thread& t : threads) t.join();
  for (const auto& w : workers) EXPECT_EQ(w->Failures, std::vector<std::string>{}) << w->Table.TableName();
  EXPECT_TRUE(held.Active());
  EXPECT_EQ(held.RecordCount(), 4);
  held.Close();
  for (auto& w : workers) {
    w->Database.Close();
    w->Session.Close();
  }
}

// Optimizes of one folder started together take fresh tables of their own
// names even when their threads report one identifier (beyond five digits,
// thread identifiers of workers started one after another share their first
// five): none is refused a name another holds (11013), every table keeps its
// records, and no fresh table is left in the folder.
TEST(ComponentSessionThreads, OptimizesStartedTogetherTakeFreshNamesOfTheirOwn) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 4;
  struct TSameThreadId {
    TSameThreadId() {
      SetTemporaryNameThreadIdForTesting([]() -> uint64_t { return 4194301; });
    }
    ~TSameThreadId() { SetTemporaryNameThreadIdForTesting(nullptr); }
  } sameThreadId;
  TComponentFixture f;
  for (int i = 0; i < kThreads; ++i) f.CreateItems(4, 5, "Items" + std::to_string(i));
  std::vector<std::unique_ptr<TWorker>> workers;
  for (int i = 0; i < kThreads; ++i) {
    auto w = std::make_unique<TWorker>(f.Engine);
    w->Session.SetSessionName("Worker" + std::to_string(i));
    w->Session.Open();
    w->Database.SetDatabaseName("TestDatabase");
    w->Database.SetSessionName(w->Session.SessionName());
    w->Database.SetDirectory(f.Folder());
    w->Database.Open();
    w->Table.SetSessionName(w->Session.SessionName());
    w->Table.SetDatabaseName("TestDatabase");
    w->Table.SetTableName("Items" + std::to_string(i));
    w->Table.SetExclusive(true);
    workers.push_back(std::move(w));
  }
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto& w : workers)
      threads.emplace_back([&ready, &w = *w, round] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        try {
          w.Table.OptimizeTable();
        } catch (const EQdbEngineError& e) {
          w.Failures.push_back("round " + std::to_string(round) + ": " + std::to_string(e.ErrorCode()) + " " +
                               e.what());
        } catch (const std::exception& e) {
          w.Failures.push_back("round " + std::to_string(round) + ": " + e.what());
        }
      });
    for (std::thread& t : threads) t.join();
  }
  for (auto& w : workers) {
    EXPECT_EQ(w->Failures, std::vector<std::string>{}) << w->Table.TableName();
    EXPECT_TRUE(w->Table.VerifyTable()) << w->Table.TableName();
    w->Table.Open();
    EXPECT_EQ(w->Table.RecordCount(), 20) << w->Table.TableName();
    w->Table.Close();
    w->Database.Close();
    w->Session.Close();
  }
  // Only the tables, their backups and the folder's lock file.
  for (const auto& entry : std::filesystem::directory_iterator(f.Folder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("Items", 0) == 0 || name == "qdb.lck") << name;
  }
}

}  // namespace
}  // namespace qdb::componenttest
