// Repair against deterministic random damage of a table with indexes and
// blobs: bytes flipped anywhere in the three files, files cut short, pages and
// blocks zeroed. A repair never crashes or hangs; afterwards the table either
// verifies clean and reads back, or the failure is one the engine names for
// the damage (a destroyed version byte or signature, a corrupt header, an
// encryption flag without a password), or a definition the repair reports as
// not fixable. A file cut inside its header or definition area fails the
// open with the short read of those areas (9217).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb {
namespace {

using mainttest::TPartsTable;

// Errors a damaged file may leave the open (or a later read) with.
bool IsNamedFailure(uint16_t code) {
  static const std::set<uint16_t> named = {
      QDB_OLDVERSION,     // VersionNum destroyed (below 7)
      QDB_BADSIGNATURE,   // VersionNum above 6, or FileSignature destroyed
      QDB_HEADERCORRUPT,  // FieldCount or IndexCount out of range
      10498,              // Encrypted set without a password
      15878,              // a locale that is not available
  };
  return named.count(code) != 0;
}

class TDamage {
 public:
  explicit TDamage(uint32_t start) : FRandom(start) {}

  int Pick(int n) { return static_cast<int>(FRandom() % static_cast<uint32_t>(n)); }

  // Applies 1 to 3 damages to the files; returns a description.
  std::string Apply(std::map<std::string, std::vector<uint8_t>>& files) {
    std::ostringstream what;
    const int count = 1 + Pick(3);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t>& f = files[names[static_cast<size_t>(Pick(3))]];
      if (f.empty()) continue;
      const int kind = Pick(10);
      if (kind < 6) {
        const int flips = 1 + Pick(4);
        for (int k = 0; k < flips; ++k) {
          const size_t at = static_cast<size_t>(Pick(static_cast<int>(f.size())));
          f[at] ^= static_cast<uint8_t>(1 + Pick(255));
          what << "flip@" << at << " ";
        }
      } else if (kind < 8) {
        // Mostly a tail of up to 600 bytes; now and then anywhere.
        const size_t tail = Pick(5) == 0 ? static_cast<size_t>(Pick(static_cast<int>(f.size())))
                                         : static_cast<size_t>(Pick(600));
        f.resize(f.size() - std::min(tail, f.size()));
        what << "cut@" << f.size() << " ";
      } else {
        const size_t block = 64;
        const size_t at = static_cast<size_t>(Pick(static_cast<int>(f.size()))) / block * block;
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(at),
                  f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), at + block)), 0);
        what << "zero@" << at << " ";
      }
    }
    return what.str();
  }

 private:
  std::mt19937 FRandom;
};

TEST(MaintRandom, RepairSurvivesRandomDamage) {
  TPartsTable t;
  t.Create();
  const auto pristine = t.Snapshot();
  TDamage damage(20261216u);
  std::map<std::string, int> outcomes;
  for (int round = 0; round < 150; ++round) {
    auto files = pristine;
    const std::string what = damage.Apply(files);
    t.Restore(files);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + what);
    mainttest::TRun repair;
    try {
      repair = t.Repair();
    } catch (const EQdbEngineError& e) {
      const bool headerCut = files[t.DataPath()].size() < static_cast<size_t>(DataFileHeaderSize(5)) ||
                             files[t.IndexPath()].size() < kIndexFileHeaderSize ||
                             files[t.BlobPath()].size() < kBlobHeaderSize;
      EXPECT_TRUE(IsNamedFailure(e.ErrorCode()) || (e.ErrorCode() == QDB_READERR && headerCut))
          << "repair failed with " << e.ErrorCode() << ": " << e.what();
      ++outcomes["named failure " + std::to_string(e.ErrorCode())];
      continue;
    }
    const bool unfixable = std::any_of(repair.Lines.begin(), repair.Lines.end(), [](const std::string& line) {
      return line.find("error cannot be fixed") != std::string::npos;
    });
    mainttest::TRun verify;
    try {
      verify = t.Verify();
    } catch (const EQdbEngineError& e) {
      EXPECT_TRUE(IsNamedFailure(e.ErrorCode())) << "verify failed with " << e.ErrorCode() << ": " << e.what();
      continue;
    }
    if (unfixable) {
      ++outcomes["not fixable"];
      continue;
    }
    EXPECT_TRUE(verify.Result) << "after repair: " << ::testing::PrintToString(verify.Lines)
                               << "\nrepair: " << ::testing::PrintToString(repair.Lines);
    if (!verify.Result) continue;
    try {
      t.ReadAll();
      ++outcomes["clean"];
    } catch (const EQdbEngineError& e) {
      ADD_FAILURE() << "a clean table fails to read back: " << e.ErrorCode() << ": " << e.what();
    }
  }
  EXPECT_GT(outcomes["clean"], 40);
  for (const auto& [what, n] : outcomes) std::printf("  %s: %d\n", what.c_str(), n);
}

}  // namespace
}  // namespace qdb
