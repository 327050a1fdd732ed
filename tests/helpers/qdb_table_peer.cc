// Table peer: a second program on the same database folder, driven by the
// shared-access tests over its standard input and output. One command per
// line, one answer line per command: "ok [VALUE]" or "err CODE". The first
// line it writes, before any command, is the handshake "ready".
//
//   timing RETRIES WAIT        engine table-lock retries and session record-lock retries
//   protocol 0|1               pessimistic / optimistic record locking
//   strict 0|1                 session StrictChangeDetection
//   password TEXT              a password the session tries on encrypted tables
//   open DIR TABLE [excl]      open a cursor (shared, or exclusively)
//   close                      close the cursor
//   insert JOB FIRST COUNT     append COUNT items JOB/FIRST ... one post each
//   find JOB ITEM              position on the item ("ok 0" when missing)
//   edit                       read the current record for editing (locks it)
//   post TEXT                  write the edited record with a new Description
//   cancel                     end the edit
//   read JOB ITEM              "ok DESCRIPTION" of that item
//   count                      "ok N" (RecordCount)
//   check                      "ok" when every index agrees with the records
//   holdread / dropread        take / release the table read lock
//   quit
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/table/data_session.h"
#include "tests/engine/cursor/cursor_test_support.h"

using namespace qdb;
using namespace qdb::cursortest;

int main() {
  std::ios::sync_with_stdio(false);
  TDataEngine engine;
  TDataSession session(engine);
  std::unique_ptr<TDataCursor> cursor;
  std::vector<uint8_t> edit;
  bool readHeld = false;
  std::cout << "ready" << std::endl;  // the handshake: the peer runs
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit") break;
    std::string answer = "ok";
    try {
      if (command == "timing") {
        int32_t retries = 0, wait = 0;
        in >> retries >> wait;
        engine.LockTiming.TableReadLockRetryCount = engine.LockTiming.TableWriteLockRetryCount = engine.LockTiming.TableTransLockRetryCount = retries;
        engine.LockTiming.TableReadLockWaitTime = engine.LockTiming.TableWriteLockWaitTime = engine.LockTiming.TableTransLockWaitTime = wait;
        session.FLockSettings.LockRetryCount = retries;
        session.FLockSettings.LockWaitTime = wait;
      } else if (command == "protocol") {
        int p = 0;
        in >> p;
        session.FLockSettings.LockProtocol = p == 1 ? TLockProtocol::Optimistic : TLockProtocol::Pessimistic;
      } else if (command == "strict") {
        int strict = 0;
        in >> strict;
        session.FLockSettings.StrictChangeDetection = strict == 1;
      } else if (command == "password") {
        std::string password;
        in >> password;
        session.AddPassword(password);
      } else if (command == "open") {
        std::string dir, table, mode;
        in >> dir >> table >> mode;
        cursor = std::make_unique<TDataCursor>(session.OpenDirectory(dir));
        TCursorOpenOptions options;
        options.Exclusive = mode == "excl";
        try {
          cursor->OpenCursor(table, options);
        } catch (...) {
          cursor.reset();
          throw;
        }
      } else if (command == "close") {
        cursor.reset();
      } else if (command == "insert") {
        int32_t job = 0, first = 0, count = 0;
        in >> job >> first >> count;
        for (int32_t i = 0; i < count; ++i)
          AppendItem(*cursor, job, first + i, "Item " + std::to_string(first + i), i % 7,
                     i % 10 == 0 ? std::string("memo of item ") + std::to_string(first + i) : std::string());
      } else if (command == "find") {
        int32_t job = 0, item = 0;
        in >> job >> item;
        answer = cursor->FindKey(ItemRecord(*cursor, job, item, "").data()) ? "ok 1" : "ok 0";
      } else if (command == "edit") {
        edit.assign(static_cast<size_t>(cursor->RecordLength()), 0);
        cursor->GetCurrentRecord(edit.data());
        const uint16_t status = cursor->GetCurrentRecord(edit.data(), true);
        if (status != 0) answer = "err " + std::to_string(status);
      } else if (command == "post") {
        std::string text;
        in >> text;
        PutFieldText(Def(*cursor, kDescription), edit.data(), text);
        cursor->ModifyRecord(edit.data());
      } else if (command == "cancel") {
        cursor->CancelRecord();
      } else if (command == "read") {
        int32_t job = 0, item = 0;
        in >> job >> item;
        std::vector<uint8_t> r(static_cast<size_t>(cursor->RecordLength()));
        if (!cursor->FindKey(ItemRecord(*cursor, job, item, "").data(), 0, r.data()))
          answer = "err " + std::to_string(QDB_RECNOTFOUND);
        else
          answer = "ok " + TextOf(*cursor, r, kDescription);
      } else if (command == "count") {
        answer = "ok " + std::to_string(cursor->GetTotalRecordCount());
      } else if (command == "check") {
        const std::string problem = CheckTableConsistency(*cursor);
        answer = problem.empty() ? "ok" : "bad " + problem;
      } else if (command == "holdread") {
        TDataTableLocks* locks = cursor->Table().TableLocks();
        if (locks != nullptr && !readHeld) readHeld = locks->ReadLock();
      } else if (command == "dropread") {
        TDataTableLocks* locks = cursor->Table().TableLocks();
        if (locks != nullptr && readHeld) locks->ReadUnlock();
        readHeld = false;
      } else {
        answer = "err unknown";
      }
    } catch (const EQdbEngineError& e) {
      answer = "err " + std::to_string(e.ErrorCode());
    } catch (const std::exception& e) {
      answer = std::string("err ") + e.what();
    }
    std::cout << answer << '\n' << std::flush;
  }
  cursor.reset();
  return 0;
}
