// The peer runner itself: a test whose helper program is missing or never
// got to run must fail, not pass on an answer of "EOF".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/engine/lock/peer_process.h"

namespace qdb {
namespace {

using ::qdb::testing::TPeerProcess;
using ::qdb::testing::TPeerStartError;

// The message of the TPeerStartError that starting `program` raises, "" when
// it starts.
std::string StartFailure(const std::string& program) {
  try {
    TPeerProcess peer(program);
  } catch (const TPeerStartError& e) {
    return e.what();
  }
  return {};
}

TEST(PeerProcess, AProgramThatDoesNotRunIsAnErrorThatSaysSo) {
  struct TCase {
    const char* Program;
    const char* Expected;  // a part of the message
  };
  const TCase cases[] = {
      {"qdb_no_such_peer", "is missing or cannot be run"},
      {"/nonexistent/qdb_table_peer", "is missing or cannot be run"},
      // Runs, but ends without the handshake.
      {"/bin/true", "did not start: it ended before its handshake (exit 0)"},
      // Runs and writes something else first.
      {"/bin/echo", "did not start: it answered \"\" in place of its handshake \"ready\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Program);
    const std::string message = StartFailure(c.Program);
    EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
    EXPECT_NE(message.find(c.Program), std::string::npos) << "the message names the program: " << message;
  }
}

// Every peer program of the build's helper folder (qdb_*_peer) handshakes.
TEST(PeerProcess, EveryHelperHandshakesAndAnswers) {
  const char* dir = std::getenv("QDB_TEST_HELPER_DIR");
  ASSERT_NE(dir, nullptr) << "QDB_TEST_HELPER_DIR names the build's helper folder";
  std::set<std::string> helpers;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind("qdb_", 0) == 0 && name.size() > 9 &&
        name.compare(name.size() - 5, 5, "_peer") == 0)
      helpers.insert(name);
  }
  for (const char* known : {"qdb_file_peer", "qdb_lock_peer", "qdb_maint_peer", "qdb_table_peer"})
    EXPECT_EQ(helpers.count(known), 1u) << known << " is built";
  for (const std::string& helper : helpers) {
    SCOPED_TRACE(helper);
    EXPECT_EQ(StartFailure(helper), "");
  }
  TPeerProcess peer("qdb_table_peer");
  EXPECT_EQ(peer.Send("close"), "ok") << "the first answer is the command's, not the handshake";
  EXPECT_EQ(peer.Send("nonsense"), "err unknown");
}

TEST(PeerProcess, APeerThatIsGoneAnswersEOFAndSaysHowItEnded) {
  TPeerProcess peer("qdb_table_peer");
  EXPECT_EQ(peer.Send("quit"), "EOF");
  EXPECT_EQ(peer.Send("close"), "EOF") << "a write to a peer that is gone does not end the test program";
  EXPECT_EQ(peer.ExitText(), "exit 0");
  EXPECT_FALSE(peer.EndedBySignal(SIGKILL));
}

}  // namespace
}  // namespace qdb
