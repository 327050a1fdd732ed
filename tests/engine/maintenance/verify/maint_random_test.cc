// Repair against deterministic random damage of a table with indexes and
// blobs: bytes flipped anywhere in the three files, files cut short, pages and
// blocks zeroed. A repair never crashes or hangs; afterwards the table either
// verifies clean and reads back, or the failure is one the engine names for
// the damage (a destroyed version byte or signature, a corrupt header, an
// encryption flag without a password), or a definition the repair reports as
// not fixable (the repair then stops before it writes). A file cut inside its
// header or definition area fails the open with the short read of those
// areas (9217). A record whose slot and blob blocks the damage did not touch
// is there after the repair, unchanged, even when the data file's header or
// field definitions were damaged (a repair may read records under a changed
// layout only when their hashes prove it).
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

// Whether `length` bytes at `offset` are the same in both images.
bool Intact(const std::vector<uint8_t>& pristine, const std::vector<uint8_t>& damaged, int64_t offset,
            int64_t length) {
  if (static_cast<int64_t>(damaged.size()) < offset + length) return false;
  return std::equal(pristine.begin() + offset, pristine.begin() + offset + length, damaged.begin() + offset);
}

// The active slots of the pristine table whose slot and blob blocks the
// damage did not touch. The data file's header and field definitions may be
// damaged: a repair that goes on reading records under a layout it changed
// must have proved that layout by the records' hashes, so an undamaged slot
// reads back as it was whatever the header damage.
std::set<int32_t> UndamagedSlots(const TPartsTable& t, const std::map<std::string, std::vector<uint8_t>>& pristine,
                                 const std::map<std::string, std::vector<uint8_t>>& damaged) {
  std::set<int32_t> slots;
  const auto& data = pristine.at(t.DataPath());
  const auto& blob = pristine.at(t.BlobPath());
  for (int32_t s = 1; s <= mainttest::kPartsSlots; ++s) {
    const int64_t at = TPartsTable::SlotOffset(s);
    if (data[static_cast<size_t>(at)] != kRecordStatusActive) continue;
    if (!Intact(data, damaged.at(t.DataPath()), at, mainttest::kPartsRecordLength)) continue;
    bool blocksIntact = true;
    int32_t block = GetInt32LE(data.data() + at + mainttest::kNotesField + 1);
    for (int guard = 0; block != 0 && guard < 100; ++guard) {
      const int64_t offset = TPartsTable::BlockOffset(block);
      blocksIntact = blocksIntact && Intact(blob, damaged.at(t.BlobPath()), offset, mainttest::kPartsBlockSize);
      block = GetInt32LE(blob.data() + offset + kBlockNextNumberOffset);
    }
    if (blocksIntact) slots.insert(s);
  }
  return slots;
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

class MaintRandom : public ::testing::TestWithParam<const char*> {};

TEST_P(MaintRandom, RepairSurvivesRandomDamage) {
  TPartsTable t;
  t.Password = GetParam();
  t.Create();
  const auto pristine = t.Snapshot();
  const auto pristineRecords = t.ReadAll();
  TDamage damage(20261216u);
  std::map<std::string, int> outcomes;
  for (int round = 0; round < 150; ++round) {
    auto files = pristine;
    const std::string what = damage.Apply(files);
    t.Restore(files);
    const std::set<int32_t> undamaged = UndamagedSlots(t, pristine, files);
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
      // A record whose slot and blob blocks were not damaged is there as it was.
      std::map<int32_t, mainttest::TPartsValues> byId;
      for (const auto& [slot, values] : t.ReadAll()) byId[values.ID] = values;
      for (int32_t slot : undamaged) {
        const mainttest::TPartsValues& expected = pristineRecords.at(slot);
        const auto found = byId.find(expected.ID);
        EXPECT_TRUE(found != byId.end() && found->second == expected)
            << "the undamaged record in slot " << slot << " is lost or changed";
      }
      ++outcomes["clean"];
    } catch (const EQdbEngineError& e) {
      ADD_FAILURE() << "a clean table fails to read back: " << e.ErrorCode() << ": " << e.what();
    }
  }
  EXPECT_GT(outcomes["clean"], 40);
  for (const auto& [what, n] : outcomes) std::printf("  %s: %d\n", what.c_str(), n);
}

INSTANTIATE_TEST_SUITE_P(Tables, MaintRandom, ::testing::Values("", "PARTS01"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == 0 ? "Plain" : "Encrypted");
                         });

}  // namespace
}  // namespace qdb
