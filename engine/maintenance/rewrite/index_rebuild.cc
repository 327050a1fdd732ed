#include "engine/maintenance/rewrite/index_rebuild.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/base/coding.h"
#include "engine/index/index_bulk_build.h"
#include "engine/index/index_key.h"
#include "engine/index/index_key_sorter.h"
#include "engine/index/text_index.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/record/record.h"
#include "engine/table/data_table.h"

namespace qdb {
namespace {

// Sorts the sorters of a rebuild before their indexes are built. Sorters
// after the first are sorted on threads of their own from the start, as many
// at once as the machine has processors to spare, so that their sorts (and
// the last run each writes) overlap the building of the indexes before
// them; the rest (the first, all of them on one processor, and those of an
// encrypted table that have written runs, whose chunks are enciphered with
// the table's cipher) are sorted on the caller's thread when their turn
// comes. What each sorter then hands out does not depend on where it was
// sorted.
class TSorterFinishing {
 public:
  TSorterFinishing(std::vector<std::unique_ptr<TKeySorter>>& sorters, bool encrypted)
      : FSorters(sorters), FStates(sorters.size()) {
    const unsigned processors = std::thread::hardware_concurrency();
    std::vector<size_t> background;
    for (size_t s = 1; s < sorters.size(); ++s)
      if (sorters[s] && (sorters[s]->RunCount() == 0 || !encrypted)) background.push_back(s);
    const size_t threads = processors < 2 ? 0 : std::min<size_t>(background.size(), processors - 1);
    if (threads == 0) return;
    std::vector<std::vector<size_t>> shares(threads);
    for (size_t i = 0; i < background.size(); ++i) shares[i % threads].push_back(background[i]);
    for (const size_t s : background) FStates[s].Background = true;
    try {
      for (auto& share : shares) FThreads.emplace_back([this, share] { FinishShare(share); });
    } catch (...) {
      // No thread to spare after all: the caller sorts what no thread took.
      std::lock_guard<std::mutex> guard(FMutex);
      for (size_t t = FThreads.size(); t < threads; ++t)
        for (const size_t s : shares[t]) FStates[s].Background = false;
    }
  }
  ~TSorterFinishing() {
    for (std::thread& t : FThreads) t.join();
  }
  TSorterFinishing(const TSorterFinishing&) = delete;
  TSorterFinishing& operator=(const TSorterFinishing&) = delete;

  // Sorter `s` is sorted when this returns; a failure of its sort is raised
  // here. REQUIRES: FSorters[s] is set.
  void Ready(size_t s) {
    std::unique_lock<std::mutex> lock(FMutex);
    TState& state = FStates[s];
    if (!state.Background) {
      if (!state.Done) {
        state.Done = true;
        lock.unlock();
        FSorters[s]->Finish();
      }
      return;
    }
    FDone.wait(lock, [&state] { return state.Done; });
    if (state.Error) std::rethrow_exception(state.Error);
  }

 private:
  struct TState {
    bool Background = false;
    bool Done = false;
    std::exception_ptr Error;
  };

  void FinishShare(const std::vector<size_t>& share) {
    for (const size_t s : share) {
      std::exception_ptr error;
      try {
        FSorters[s]->Finish();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> guard(FMutex);
      FStates[s].Done = true;
      FStates[s].Error = error;
      FDone.notify_all();
    }
  }

  std::vector<std::unique_ptr<TKeySorter>>& FSorters;
  std::vector<TState> FStates;
  std::mutex FMutex;
  std::condition_variable FDone;
  std::vector<std::thread> FThreads;
};

}  // namespace

class TRebuild {
 public:
  TRebuild(TDataTable& table, const TRebuildOptions& options)
      : FTable(table), FIndex(table.IndexFile()), FOptions(options), FImage(options.ImageSize) {}

  std::vector<TRebuildFinding> Run();
  // The steps of Run for a caller that hands the records in itself.
  void MakeSorters();
  void AddRecord(const uint8_t* record, int32_t n);
  std::vector<TRebuildFinding> Build();

 private:
  void Collect();
  // The record's keys and words into the sorters; an error ends the record.
  void CollectRecord(int32_t n);
  std::vector<int32_t> FindDuplicates(TSorterFinishing& finishing);
  bool UniqueKeysOf(int32_t n, std::vector<std::vector<uint8_t>>& keys);
  void LoadImage(int32_t n, TSlotReader& reader);

  TDataTable& FTable;
  TIndexFile& FIndex;
  TRebuildOptions FOptions;
  std::vector<uint8_t> FImage;
  int FCount = 0;                       // IndexCount
  std::vector<int> FTextFields;         // field numbers of indexed text fields
  std::vector<std::unique_ptr<TKeySorter>> FSorters;  // 0 ... IndexCount, then the text index
  std::vector<std::vector<uint8_t>> FKeys;
  std::vector<TRebuildFinding> FFindings;
};

std::vector<TRebuildFinding> TRebuild::Run() {
  MakeSorters();
  Collect();
  return Build();
}

std::vector<TRebuildFinding> TRebuild::Build() {
  TSorterFinishing finishing(FSorters, FIndex.IsEncrypted());
  std::vector<int32_t> duplicates;
  if (FOptions.DetectDuplicates) duplicates = FindDuplicates(finishing);
  const auto skip = [&duplicates](int32_t number) {
    return std::binary_search(duplicates.begin(), duplicates.end(), number);
  };
  for (size_t s = 0; s < FSorters.size(); ++s) {
    if (!FSorters[s]) continue;
    const int slot = s <= static_cast<size_t>(FCount) ? static_cast<int>(s) : kTextIndexSlot;
    finishing.Ready(s);
    if (duplicates.empty())
      BuildIndexFromSorted(FIndex, slot, *FSorters[s]);
    else
      BuildIndexFromSorted(FIndex, slot, *FSorters[s], skip);
    FSorters[s].reset();  // its memory and run files go at once
  }
  for (int32_t n : duplicates) FFindings.push_back({n, true, {}});
  std::stable_sort(FFindings.begin(), FFindings.end(),
                   [](const TRebuildFinding& a, const TRebuildFinding& b) { return a.Number < b.Number; });
  return FFindings;
}

void TRebuild::MakeSorters() {
  FCount = FIndex.GetIndexCount();
  const TIndexDefinition& text = FIndex.GetIndexDefinition(kTextIndexSlot);
  for (int i = 0; i < text.KeyFieldCount && i < kMaxKeyFields && text.KeyFields[i] != 0; ++i)
    if (IsTextIndexField(FindFieldByNumber(FIndex.Fields(), text.KeyFields[i]))) FTextFields.push_back(text.KeyFields[i]);
  const size_t sorters = static_cast<size_t>(FCount) + 1 + (FTextFields.empty() ? 0 : 1);
  const int64_t share = FOptions.SortMemory / static_cast<int64_t>(sorters);
  FSorters.resize(sorters);
  FKeys.resize(static_cast<size_t>(FCount) + 1);
  for (size_t s = 0; s < sorters; ++s) {
    const int slot = s <= static_cast<size_t>(FCount) ? static_cast<int>(s) : kTextIndexSlot;
    FSorters[s] = NewIndexKeySorter(FIndex, slot, share);
    if (slot != kTextIndexSlot && FOptions.ExpectedRecords > 0) FSorters[s]->Expect(FOptions.ExpectedRecords);
    const size_t size = FIndex.Format(slot).KeySize;
    if (slot != kTextIndexSlot) FKeys[s].assign(size, 0);
  }
}

void TRebuild::LoadImage(int32_t n, TSlotReader& reader) {
  const size_t length = FTable.DataFile().RecordLength();
  std::memset(FImage.data(), 0, FImage.size());
  std::memcpy(FImage.data(), reader.Read(n), length);
  PutInt32LE(FImage.data() + kRecordNumberOffset, n);
}

void TRebuild::AddRecord(const uint8_t* record, int32_t n) {
  try {
    // The image as LoadImage makes it from the stored slot.
    std::memset(FImage.data(), 0, FImage.size());
    std::memcpy(FImage.data(), record, FTable.DataFile().RecordLength());
    PutInt32LE(FImage.data() + kRecordNumberOffset, n);
    CollectRecord(n);
  } catch (const std::exception& e) {
    FFindings.push_back({n, false, ErrorText(e)});
  }
}

void TRebuild::Collect() {
  TSlotReader reader(FTable.DataFile());
  for (int32_t n = 1; n <= FOptions.Slots; ++n) {
    try {
      LoadImage(n, reader);
      if (!IsLive(FImage[kRecordStatusOffset])) continue;
      CollectRecord(n);
    } catch (const std::exception& e) {
      FFindings.push_back({n, false, ErrorText(e)});
    }
  }
}

void TRebuild::CollectRecord(int32_t n) {
  const uint8_t* record = FImage.data();
  for (int k = 0; k <= FCount; ++k)
    if (FIndex.GetIndexDefinition(k).KeyUnique) FIndex.BuildKey(k, record, FKeys[static_cast<size_t>(k)].data());
  for (int k = 0; k <= FCount; ++k) {
    TKeySorter& sorter = *FSorters[static_cast<size_t>(k)];
    if (FIndex.GetIndexDefinition(k).KeyUnique) {
      sorter.Add(FKeys[static_cast<size_t>(k)].data(), n);
    } else {
      // Built straight into the sorter's next entry (BuildKey writes the
      // whole key).
      FIndex.BuildKey(k, record, sorter.KeySpace());
      sorter.Commit(n);
    }
  }
  if (FTextFields.empty()) return;
  TKeySorter& text = *FSorters.back();
  const int32_t recordID = GetInt32LE(record + kRecordIDOffset);
  uint8_t key[kTextIndexKeySize];
  for (int fieldNum : FTextFields) {
    const TFieldDefinition& f = *FindFieldByNumber(FIndex.Fields(), fieldNum);
    std::string value;
    if (f.DataType == kFieldTypeVarChar)
      value = FieldText(f, record);
    else if (FIndex.TextSource() != nullptr)
      value = FIndex.TextSource()->GetMemoText(nullptr, f, record, false);
    for (const std::string& word : ExtractTextWords(value, static_cast<uint16_t>(fieldNum), FIndex.TextIndexParameters(),
                                                    FIndex.Collation(), FIndex.TextSource())) {
      BuildTextIndexKey(static_cast<uint16_t>(fieldNum), word, recordID, key);
      text.Add(key, n);
    }
  }
}

// The keys of the unique indexes of record `n` (false when it is not live or
// its keys cannot be built).
bool TRebuild::UniqueKeysOf(int32_t n, std::vector<std::vector<uint8_t>>& keys) {
  TSlotReader reader(FTable.DataFile());
  LoadImage(n, reader);
  if (!IsLive(FImage[kRecordStatusOffset])) return false;
  keys.assign(static_cast<size_t>(FCount) + 1, {});
  for (int k = 0; k <= FCount; ++k) {
    if (!FIndex.GetIndexDefinition(k).KeyUnique) continue;
    keys[static_cast<size_t>(k)].assign(FIndex.Format(k).KeySize, 0);
    FIndex.BuildKey(k, FImage.data(), keys[static_cast<size_t>(k)].data());
  }
  return true;
}

std::vector<int32_t> TRebuild::FindDuplicates(TSorterFinishing& finishing) {
  // Records in a run of equal keys of some unique index.
  std::vector<int32_t> suspects;
  for (int k = 0; k <= FCount; ++k) {
    if (!FIndex.GetIndexDefinition(k).KeyUnique) continue;
    finishing.Ready(static_cast<size_t>(k));
    TKeySorter& sorter = *FSorters[static_cast<size_t>(k)];
    const TKeyComparer& comparer = FIndex.Comparer(k);
    std::vector<uint8_t> previous(FIndex.Format(k).KeySize);
    int32_t previousNumber = 0;
    bool have = false;
    const uint8_t* key = nullptr;
    int32_t number = 0;
    while (sorter.Next(key, number)) {
      if (have && comparer.Compare(previous.data(), key) == 0) {
        suspects.push_back(previousNumber);
        suspects.push_back(number);
      }
      std::memcpy(previous.data(), key, previous.size());
      previousNumber = number;
      have = true;
    }
    sorter.Rewind();
  }
  std::vector<int32_t> duplicates;
  if (suspects.empty()) return duplicates;
  std::sort(suspects.begin(), suspects.end());
  suspects.erase(std::unique(suspects.begin(), suspects.end()), suspects.end());
  // The records whose hash failed go after the sound ones: a sound record
  // keeps its key against a damaged one wherever the two lie.
  if (const std::vector<bool>* damaged = FOptions.DamagedSlots; damaged != nullptr) {
    const auto sound = [damaged](int32_t n) {
      return static_cast<size_t>(n) >= damaged->size() || !(*damaged)[static_cast<size_t>(n)];
    };
    std::stable_partition(suspects.begin(), suspects.end(), sound);
  }
  // Within each part in physical order, as the records would be inserted: a
  // record clashes only with a record kept before it.
  struct TLess {
    const TKeyComparer* Comparer;
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
      return Comparer->Compare(a.data(), b.data()) < 0;
    }
  };
  std::vector<std::set<std::vector<uint8_t>, TLess>> kept;
  for (int k = 0; k <= FCount; ++k) kept.emplace_back(TLess{&FIndex.Comparer(k)});
  std::vector<std::vector<uint8_t>> keys;
  for (int32_t n : suspects) {
    if (!UniqueKeysOf(n, keys)) continue;
    bool clash = false;
    for (int k = 0; k <= FCount && !clash; ++k)
      if (!keys[static_cast<size_t>(k)].empty() && kept[static_cast<size_t>(k)].count(keys[static_cast<size_t>(k)]) != 0)
        clash = true;
    if (clash) {
      duplicates.push_back(n);
      continue;
    }
    for (int k = 0; k <= FCount; ++k)
      if (!keys[static_cast<size_t>(k)].empty()) kept[static_cast<size_t>(k)].insert(keys[static_cast<size_t>(k)]);
  }
  std::sort(duplicates.begin(), duplicates.end());
  return duplicates;
}

std::vector<TRebuildFinding> RebuildIndexesBottomUp(TDataTable& table, const TRebuildOptions& options) {
  return TRebuild(table, options).Run();
}

TIndexKeyCollector::TIndexKeyCollector(TDataTable& table, const TRebuildOptions& options)
    : FRebuild(std::make_unique<TRebuild>(table, [&options] {
        TRebuildOptions fed = options;
        fed.DetectDuplicates = false;
        return fed;
      }())) {
  FRebuild->MakeSorters();
}

TIndexKeyCollector::~TIndexKeyCollector() = default;

void TIndexKeyCollector::Add(const uint8_t* record, int32_t number) { FRebuild->AddRecord(record, number); }

std::vector<TRebuildFinding> TIndexKeyCollector::Build() { return FRebuild->Build(); }

}  // namespace qdb
