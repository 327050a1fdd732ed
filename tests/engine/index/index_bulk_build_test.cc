// The bottom-up index build against the trees that inserts give: for every
// kind of index (unique or not, descending, case-insensitive text, each
// compression, with and without key statistics) and for sizes from empty to
// several levels, the bulk-built tree passes the invariant walker, holds the
// same keys with the same slots in the same order, answers logical positions,
// reads back from disk, and takes further inserts and deletes. The key sorter
// is checked on its own with a budget so small that it merges many runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/env/os_env.h"
#include "engine/index/index_bulk_build.h"
#include "engine/index/index_key_sorter.h"
#include "engine/index/index_tree.h"
#include "engine/index/record_keys.h"
#include "tests/engine/index/index_test_support.h"
#include "tests/engine/record/data_test_support.h"
#include "tests/engine/index/index_tree_walker.h"

namespace qdb::testing {
namespace {

// An index file with the primary index on RecordID and one secondary index of
// every kind.
class TBuiltFile {
 public:
  TBuiltFile() : FFields(KindsFields()), FLength(LayOut(FFields)), FFix(FFields, 1024) {
    AddKindsIndexes(FFix.File());
  }
  TIndexFile& File() { return FFix.File(); }
  TIndexFileFixture& Fixture() { return FFix; }
  uint32_t Length() const { return FLength; }

  std::vector<uint8_t> Image(int32_t id, std::mt19937& rng) const {
    static const char* kPrefixes[] = {"", "item", "Item-0000", "ZZ", "walnut cabinet "};
    std::vector<uint8_t> image = NewRecord(FLength, id);
    PutFieldInt32(FFields[0], image.data(), std::uniform_int_distribution<int32_t>(-50, 50)(rng));
    const int pick = std::uniform_int_distribution<int>(0, 5)(rng);
    if (pick < 5)
      PutFieldText(FFields[1], image.data(),
                   std::string(kPrefixes[pick]) + std::to_string(std::uniform_int_distribution<int>(0, 400)(rng)));
    PutFieldInt32(FFields[2], image.data(), id * 7919 % 1000003);  // unique
    const double f = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    PutFieldValue(FFields[3], image.data(), &f, sizeof f);
    return image;
  }

 private:
  TFieldDefinitions FFields;
  uint32_t FLength;
  TIndexFileFixture FFix;
};

// Keys and slots of index `slot` in order.
std::vector<std::pair<std::vector<uint8_t>, int32_t>> Entries(TIndexFile& f, int slot) {
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> out;
  TIndexTree tree(f, slot);
  TIndexPath path;
  std::vector<uint8_t> key(f.Format(slot).KeySize);
  for (bool on = tree.First(path); on; on = tree.Next(path)) {
    tree.CurrentKey(path, key.data());
    out.emplace_back(key, tree.CurrentRecordNumber(path));
  }
  return out;
}

void BulkBuild(TIndexFile& f, const std::vector<std::vector<uint8_t>>& images, int64_t budget) {
  for (int slot = 0; slot <= f.GetIndexCount(); ++slot) {
    const size_t size = f.Format(slot).KeySize;
    TKeySorter sorter(f.Comparer(slot), size, budget, [&](uint16_t code) { f.RaiseTableError(code); });
    std::vector<uint8_t> key(size);
    for (size_t i = 0; i < images.size(); ++i) {
      f.BuildKey(slot, images[i].data(), key.data());
      sorter.Add(key.data(), static_cast<int32_t>(i + 1));
    }
    sorter.Finish();
    EXPECT_EQ(BuildIndexFromSorted(f, slot, sorter), static_cast<int64_t>(images.size()));
  }
}

TEST(IndexBulkBuild, BuiltTreesMatchInsertedTreesForEveryKindAndSize) {
  // 0 and 1: no tree and a root leaf; 60: about one leaf of the narrow
  // indexes; 3000: three levels and more in the two-field index.
  for (const int records : {0, 1, 60, 700, 3000}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    std::mt19937 rng(static_cast<uint32_t>(records) + 5);
    TBuiltFile inserted, built;
    std::vector<std::vector<uint8_t>> images;
    for (int i = 0; i < records; ++i) images.push_back(inserted.Image(i + 1, rng));
    // Inserts in a random order of slots, as a table that lived.
    std::vector<size_t> order(images.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) InsertRecordKeys(inserted.File(), nullptr, images[i].data(), static_cast<int32_t>(i + 1));
    BulkBuild(built.File(), images, int64_t{1} << 20);
    built.Fixture().Reopen();  // read back as decoded from disk

    TIndexFile& a = inserted.File();
    TIndexFile& b = built.File();
    EXPECT_EQ(TIndexTreeWalker(a).CheckAll(), std::vector<std::string>{});
    EXPECT_EQ(TIndexTreeWalker(b).CheckAll(), std::vector<std::string>{});
    for (int slot = 0; slot <= a.GetIndexCount(); ++slot) {
      SCOPED_TRACE("index " + std::to_string(slot));
      const auto expected = Entries(a, slot);
      ASSERT_EQ(Entries(b, slot), expected);
      TIndexTree tree(b, slot);
      EXPECT_EQ(tree.KeyCount(), records);
      TIndexPath path;
      for (int64_t n : {int64_t{1}, int64_t{records} / 2 + 1, int64_t{records}}) {
        if (records == 0) break;
        ASSERT_TRUE(tree.SetToRecordNumber(n, path));
        EXPECT_EQ(tree.CurrentRecordNumber(path), expected[static_cast<size_t>(n - 1)].second);
      }
    }
    // The built trees (full pages) take further changes like any other.
    std::vector<std::vector<uint8_t>> more;
    for (int i = 0; i < 200; ++i) more.push_back(built.Image(records + i + 1, rng));
    for (size_t i = 0; i < more.size(); ++i) {
      InsertRecordKeys(a, nullptr, more[i].data(), static_cast<int32_t>(records + i + 1));
      InsertRecordKeys(b, nullptr, more[i].data(), static_cast<int32_t>(records + i + 1));
    }
    for (int i = 0; i < records; i += 3) {
      DeleteRecordKeys(a, nullptr, images[static_cast<size_t>(i)].data(), i + 1);
      DeleteRecordKeys(b, nullptr, images[static_cast<size_t>(i)].data(), i + 1);
    }
    EXPECT_EQ(TIndexTreeWalker(b).CheckAll(), std::vector<std::string>{});
    for (int slot = 0; slot <= a.GetIndexCount(); ++slot) EXPECT_EQ(Entries(b, slot), Entries(a, slot));
  }
}

TEST(IndexBulkBuild, BuildRefusesAnIndexThatHoldsKeys) {
  TBuiltFile file;
  std::mt19937 rng(1);
  InsertRecordKeys(file.File(), nullptr, file.Image(1, rng).data(), 1);
  EXPECT_EQ(datatest::ErrorCodeOf([&] { TIndexBulkBuilder builder(file.File(), 1); }), QDB_INDEXCORRUPT);
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// A budget of 4 KB holds about 300 entries of 9-byte keys: 20,000 entries
// make some 70 runs, merged in one pass. Equal keys (a unique index with a
// duplicate) come out in the order of their numbers; a chunk cipher sees
// every run byte that reaches the disk; no run file outlives the sorter.
// Without a cipher the runs after the first are written on the sorter's
// thread while the next keys come in (half a buffer each), to the same order.
TEST(IndexKeySorter, ExternalMergeOfManyRunsWithATinyBudget) {
  for (const bool ciphered : {true, false}) {
    SCOPED_TRACE(ciphered ? "ciphered" : "plain");
    TBuiltFile file;
    TIndexFile& f = file.File();
    const int slot = 1;  // ByA, not unique: A then the RecordID suffix
    const size_t size = f.Format(slot).KeySize;
    const int before = OpenDescriptors();
    std::mt19937 rng(99);
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> model;
    int64_t enciphered = 0, deciphered = 0;
    {
      TKeySorter::TChunkCipher encipher, decipher;
      if (ciphered) {
        encipher = [&](uint8_t* data, int64_t length) {
          enciphered += length;
          for (int64_t i = 0; i < length; ++i) data[i] ^= 0x5A;
        };
        decipher = [&](uint8_t* data, int64_t length) {
          deciphered += length;
          for (int64_t i = 0; i < length; ++i) data[i] ^= 0x5A;
        };
      }
      TKeySorter sorter(
          f.Comparer(slot), size, TKeySorter::kMinimumBudget, [&](uint16_t code) { f.RaiseTableError(code); },
          encipher, decipher);
      std::vector<uint8_t> key(size);
      for (int i = 0; i < 20000; ++i) {
        // Every 500th entry repeats an earlier key (as a unique index would
        // hold a duplicate), with a higher number.
        if (i % 500 == 499)
          key = model[static_cast<size_t>(i - 100)].first;
        else
          f.BuildKey(slot, file.Image(i + 1, rng).data(), key.data());
        sorter.Add(key.data(), i + 1);
        model.emplace_back(key, i + 1);
      }
      sorter.Finish();
      EXPECT_GT(sorter.RunCount(), 20);
      EXPECT_EQ(OpenDescriptors(), before + sorter.RunCount());
      std::stable_sort(model.begin(), model.end(), [&](const auto& x, const auto& y) {
        return f.Comparer(slot).Compare(x.first.data(), y.first.data()) < 0;
      });
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::pair<std::vector<uint8_t>, int32_t>> out;
        const uint8_t* k = nullptr;
        int32_t number = 0;
        while (sorter.Next(k, number)) out.emplace_back(std::vector<uint8_t>(k, k + size), number);
        EXPECT_EQ(out, model);
        EXPECT_FALSE(sorter.Next(k, number));
        sorter.Rewind();
      }
    }
    if (ciphered) {
      EXPECT_GE(enciphered, int64_t{20000} * static_cast<int64_t>(size + 4));
    }
    EXPECT_EQ(deciphered, 2 * enciphered);  // both passes read every run
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// A run file that cannot be made fails the sorter with the engine's write
// error, whether the run is written on the caller's thread (the first) or on
// the sorter's own (the later ones), and the sorter still goes away cleanly.
// The limit on open files runs in a child process.
TEST(IndexKeySorter, ARunThatCannotBeWrittenRaisesTheWriteError) {
  for (const int runsAllowed : {0, 3}) {
    SCOPED_TRACE("runs allowed " + std::to_string(runsAllowed));
    TBuiltFile file;
    TIndexFile& f = file.File();
    const int slot = 1;
    const size_t size = f.Format(slot).KeySize;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int code = 1;
      std::mt19937 rng(7);
      std::vector<uint8_t> key(size);
      const auto sort = [&] {
        TKeySorter sorter(f.Comparer(slot), size, TKeySorter::kMinimumBudget,
                          [&](uint16_t c) { f.RaiseTableError(c); });
        for (int i = 0; i < 20000; ++i) {
          f.BuildKey(slot, file.Image(i + 1, rng).data(), key.data());
          sorter.Add(key.data(), i + 1);
        }
        sorter.Finish();
      };
      // The sanitizers' runtime opens files of its own when it first checks
      // a type: a sort and an error of the kinds below, once beforehand,
      // keep that out of the limit.
      try {
        sort();
        f.RaiseTableError(QDB_WRITEERR);
      } catch (const EQdbEngineError& e) {
        if (e.ErrorCode() != QDB_WRITEERR) ::_exit(5);
      }
      try {
        // The lowest free descriptor: the first run file would take it.
        const int next = ::open("/dev/null", O_RDONLY);
        if (next < 0) ::_exit(3);
        ::close(next);
        const rlimit limit{static_cast<rlim_t>(next + runsAllowed), static_cast<rlim_t>(next + runsAllowed)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        sort();
      } catch (const EQdbEngineError& e) {
        code = e.ErrorCode() == QDB_WRITEERR ? 0 : 2;
      } catch (...) {
        code = 4;
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The runs are anonymous files of the temporary folder the environment names
// ($TMPDIR, else /tmp): a folder that does not exist fails the sort with the
// write error, and the files of a sort past its budget lie in the one named.
TEST(IndexKeySorter, TheRunsGoToTheTemporaryFolderThatTMPDIRNames) {
  datatest::TTableDir scratch;
  const std::string folder = scratch / "tmp";
  std::filesystem::create_directory(folder);
  TBuiltFile file;  // its table lies in the usual temporary folder
  TIndexFile& f = file.File();
  const int slot = 1;
  const size_t size = f.Format(slot).KeySize;
  // TMPDIR as the test found it, on every way out.
  struct TRestoreTmpdir {
    const char* Before = std::getenv("TMPDIR");
    std::string Saved = Before != nullptr ? Before : "";
    ~TRestoreTmpdir() {
      if (Before != nullptr)
        ::setenv("TMPDIR", Saved.c_str(), 1);
      else
        ::unsetenv("TMPDIR");
    }
  } restore;
  const auto sortWithTmpdir = [&](const std::string& tmpdir) {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    std::mt19937 rng(7);
    std::vector<uint8_t> key(size);
    TKeySorter sorter(f.Comparer(slot), size, TKeySorter::kMinimumBudget, [&](uint16_t c) { f.RaiseTableError(c); });
    for (int i = 0; i < 20000; ++i) {
      f.BuildKey(slot, file.Image(i + 1, rng).data(), key.data());
      sorter.Add(key.data(), i + 1);
    }
    sorter.Finish();
  };
  EXPECT_EQ(datatest::ErrorCodeOf([&] { sortWithTmpdir(scratch / "missing"); }), QDB_WRITEERR);
  EXPECT_NO_THROW(sortWithTmpdir(folder));
  // Where an anonymous file lies: its descriptor names the folder.
  std::FILE* run = os::OpenAnonymousTempFile();
  ASSERT_NE(run, nullptr);
  char target[4096] = {};
  const ssize_t length =
      ::readlink(("/proc/self/fd/" + std::to_string(::fileno(run))).c_str(), target, sizeof target - 1);
  std::fclose(run);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::string(target, static_cast<size_t>(length)).rfind(folder + "/", 0), 0u) << target;
}

// Below the budget nothing is written: the entries are sorted in memory.
TEST(IndexKeySorter, SmallSetsStayInMemory) {
  TBuiltFile file;
  TIndexFile& f = file.File();
  TKeySorter sorter(f.Comparer(0), f.Format(0).KeySize, int64_t{1} << 20, [&](uint16_t code) { f.RaiseTableError(code); });
  std::vector<uint8_t> key(f.Format(0).KeySize);
  std::mt19937 rng(3);
  for (int i = 500; i >= 1; --i) {
    f.BuildKey(0, file.Image(i, rng).data(), key.data());
    sorter.Add(key.data(), i);
  }
  sorter.Finish();
  EXPECT_EQ(sorter.RunCount(), 0);
  const uint8_t* k = nullptr;
  int32_t number = 0, expected = 0;
  while (sorter.Next(k, number)) EXPECT_EQ(number, ++expected);
  EXPECT_EQ(expected, 500);
}


// In memory, for every kind of index (keys whose bytes sort as they compare,
// case-insensitive text sharing long prefixes, descending fields): the order
// is the comparison's, equal keys by their numbers whatever order they came
// in; the entries stay readable in the order they were added, and a key
// built in place (KeySpace, Commit) is an entry like one copied in.
TEST(IndexKeySorter, InMemoryOrderOfEveryKindWithEqualKeys) {
  TBuiltFile file;
  TIndexFile& f = file.File();
  for (int slot = 0; slot <= f.GetIndexCount(); ++slot) {
    SCOPED_TRACE(slot);
    const size_t size = f.Format(slot).KeySize;
    TKeySorter sorter(f.Comparer(slot), size, int64_t{1} << 24, [&](uint16_t code) { f.RaiseTableError(code); });
    sorter.Expect(3000);
    std::mt19937 rng(static_cast<unsigned>(11 + slot));
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> model;
    std::vector<uint8_t> key(size);
    for (int i = 0; i < 3000; ++i) {
      // Every 7th entry repeats an earlier key with a lower number.
      const int32_t number = 5000 - i;
      if (i % 7 == 6) {
        key = model[static_cast<size_t>(i / 2)].first;
        sorter.Add(key.data(), number);
      } else {
        f.BuildKey(slot, file.Image(i + 1, rng).data(), key.data());
        f.BuildKey(slot, file.Image(i + 1, rng).data(), sorter.KeySpace());  // dropped: no Commit
        std::copy(key.begin(), key.end(), sorter.KeySpace());
        sorter.Commit(number);
      }
      model.emplace_back(key, number);
    }
    ASSERT_EQ(sorter.AddedCount(), model.size());
    for (size_t i = 0; i < model.size(); i += 97) {
      EXPECT_EQ(std::vector<uint8_t>(sorter.AddedKey(i), sorter.AddedKey(i) + size), model[i].first);
      EXPECT_EQ(sorter.AddedNumber(i), model[i].second);
    }
    sorter.Finish();
    EXPECT_EQ(sorter.RunCount(), 0);
    std::sort(model.begin(), model.end(), [&](const auto& x, const auto& y) {
      const int c = f.Comparer(slot).Compare(x.first.data(), y.first.data());
      return c < 0 || (c == 0 && x.second < y.second);
    });
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> out;
    const uint8_t* k = nullptr;
    int32_t number = 0;
    while (sorter.Next(k, number)) out.emplace_back(std::vector<uint8_t>(k, k + size), number);
    EXPECT_EQ(out, model);
  }
}

}  // namespace
}  // namespace qdb::testing
