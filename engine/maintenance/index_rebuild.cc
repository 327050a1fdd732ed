/*
 * Builds a table's indexes from sorted keys instead of inserting record by record. One pass turns
 * each record into a key per index plus its text words, and every index has a sorter that collects
 * them with the record's slot number. Build() then finishes the sorters, picks out records that
 * clash in a unique index when asked to, and writes the indexes one after another, leaving those
 * records out. MakeSorters() must come first, then the records, then Build() once, since it gives
 * up the sorters as it goes. Records that fail or clash come back as findings and do not stop the
 * run.
 */
#include "engine/maintenance/index_rebuild.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <vector>

#include "engine/base/coding.h"
#include "engine/index/index_bulk_build.h"
#include "engine/index/index_key.h"
#include "engine/index/index_key_sorter.h"
#include "engine/index/text_index.h"
#include "engine/maintenance/maintenance_io.h"
#include "engine/maintenance/repair_context.h"
#include "engine/record/record.h"
#include "engine/table/data_table.h"

namespace qdb {

// Collecting and duplicate detection share the one record buffer FImage, so whatever is loaded
// there lasts only until the next record is loaded.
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
  std::vector<int32_t> FindDuplicates();
  bool UniqueKeysOf(int32_t n, std::vector<std::vector<uint8_t>>& keys);
  void LoadImage(int32_t n, TSlotReader& reader);

  TDataTable& FTable;
  TIndexFile& FIndex;
  // Held by value, because TIndexKeyCollector passes in a temporary that is gone once the
  // constructor returns.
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

// The sorters must be finished before FindDuplicates() reads them in key order. Without
// DetectDuplicates the list stays empty and every collected key goes into its index.
std::vector<TRebuildFinding> TRebuild::Build() {
  for (auto& sorter : FSorters)
    if (sorter) sorter->Finish();
  std::vector<int32_t> duplicates;
  if (FOptions.DetectDuplicates) duplicates = FindDuplicates();
  // The binary search relies on FindDuplicates() returning slot numbers in ascending order.
  const auto skip = [&duplicates](int32_t number) {
    return std::binary_search(duplicates.begin(), duplicates.end(), number);
  };
  for (size_t s = 0; s < FSorters.size(); ++s) {
    if (!FSorters[s]) continue;
    const int slot = s <= static_cast<size_t>(FCount) ? static_cast<int>(s) : kTextIndexSlot;
    if (duplicates.empty())
      BuildIndexFromSorted(FIndex, slot, *FSorters[s]);
    else
      BuildIndexFromSorted(FIndex, slot, *FSorters[s], skip);
    FSorters[s].reset();  // its memory and run files go at once
  }
  for (int32_t n : duplicates) FFindings.push_back({n, true, {}});
  // Findings are reported by slot number. The sort is stable, so a record that failed while being
  // collected and also clashes keeps its error ahead of its duplicate entry.
  std::stable_sort(FFindings.begin(), FFindings.end(),
                   [](const TRebuildFinding& a, const TRebuildFinding& b) { return a.Number < b.Number; });
  return FFindings;
}

void TRebuild::MakeSorters() {
  FCount = FIndex.GetIndexCount();
  const TIndexDefinition& text = FIndex.GetIndexDefinition(kTextIndexSlot);
  for (int i = 0; i < text.KeyFieldCount && i < kMaxKeyFields && text.KeyFields[i] != 0; ++i)
    if (IsTextIndexField(FindFieldByNumber(FIndex.Fields(), text.KeyFields[i]))) FTextFields.push_back(text.KeyFields[i]);
  // One sorter per index 0 ... FCount, plus a last one only when there are text fields to index.
  // With FCount 3 and one text field that makes 5 sorters, each given a fifth of SortMemory;
  // positions 0 to 3 are their own slots and position 4 stands for kTextIndexSlot.
  const size_t sorters = static_cast<size_t>(FCount) + 1 + (FTextFields.empty() ? 0 : 1);
  const int64_t share = FOptions.SortMemory / static_cast<int64_t>(sorters);
  FSorters.resize(sorters);
  FKeys.resize(static_cast<size_t>(FCount) + 1);
  for (size_t s = 0; s < sorters; ++s) {
    const int slot = s <= static_cast<size_t>(FCount) ? static_cast<int>(s) : kTextIndexSlot;
    FSorters[s] = NewIndexKeySorter(FIndex, slot, share);
    // A record gives exactly one key to an ordinary index, so the record count predicts its size.
    // The number of words per record is not known beforehand, so the text sorter gets no estimate.
    if (slot != kTextIndexSlot && FOptions.ExpectedRecords > 0) FSorters[s]->Expect(FOptions.ExpectedRecords);
    const size_t size = FIndex.Format(slot).KeySize;
    if (slot != kTextIndexSlot) FKeys[s].assign(size, 0);
  }
}

// ImageSize must be at least the record length. Bytes of the image beyond the stored record are
// left zero, and the slot number is written into the image.
void TRebuild::LoadImage(int32_t n, TSlotReader& reader) {
  const size_t length = FTable.DataFile().RecordLength();
  std::memset(FImage.data(), 0, FImage.size());
  std::memcpy(FImage.data(), reader.Read(n), length);
  PutInt32LE(FImage.data() + kRecordNumberOffset, n);
}

// Unlike Collect(), this does not test the record's status, so the caller hands over live records
// only. An error becomes a finding for this record and the next one can still be added.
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
  // All unique keys are built before any key is added, so an error in one of them leaves no key of
  // this record in any sorter.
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
  // Without text fields the last sorter belongs to an ordinary index and must not receive words.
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
      // The key carries the RecordID, while the sorter entry carries the slot number n, by which
      // Build() skips duplicates.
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
  // Clears the previous record's keys. The entry of a non-unique index stays empty, which
  // FindDuplicates() takes as nothing to compare.
  keys.assign(static_cast<size_t>(FCount) + 1, {});
  for (int k = 0; k <= FCount; ++k) {
    if (!FIndex.GetIndexDefinition(k).KeyUnique) continue;
    keys[static_cast<size_t>(k)].assign(FIndex.Format(k).KeySize, 0);
    FIndex.BuildKey(k, FImage.data(), keys[static_cast<size_t>(k)].data());
  }
  return true;
}

// Works in two passes: the sorted keys give the suspects cheaply, then only those records are read
// again to decide which of them to drop.
std::vector<int32_t> TRebuild::FindDuplicates() {
  // Records in a run of equal keys of some unique index.
  std::vector<int32_t> suspects;
  for (int k = 0; k <= FCount; ++k) {
    if (!FIndex.GetIndexDefinition(k).KeyUnique) continue;
    TKeySorter& sorter = *FSorters[static_cast<size_t>(k)];
    const TKeyComparer& comparer = FIndex.Comparer(k);
    std::vector<uint8_t> previous(FIndex.Format(k).KeySize);
    int32_t previousNumber = 0;
    bool have = false;
    const uint8_t* key = nullptr;
    int32_t number = 0;
    while (sorter.Next(key, number)) {
      // Equal keys are neighbours in sorted order, so comparing with the previous one is enough.
      // Slots 4, 9 and 12 sharing a key push 4, 9, 9, 12, which the sort and unique below reduce
      // to 4, 9, 12.
      if (have && comparer.Compare(previous.data(), key) == 0) {
        suspects.push_back(previousNumber);
        suspects.push_back(number);
      }
      std::memcpy(previous.data(), key, previous.size());
      previousNumber = number;
      have = true;
    }
    // Build() reads the same sorter again from its start.
    sorter.Rewind();
  }
  std::vector<int32_t> duplicates;
  if (suspects.empty()) return duplicates;
  std::sort(suspects.begin(), suspects.end());
  suspects.erase(std::unique(suspects.begin(), suspects.end()), suspects.end());
  // In physical order, as the records would be inserted: a record clashes
  // only with a record kept before it.
  struct TLess {
    const TKeyComparer* Comparer;
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
      return Comparer->Compare(a.data(), b.data()) < 0;
    }
  };
  // One set per index, ordered by that index's own comparer, so keys count as equal here exactly
  // when they did in the first pass.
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
      // A dropped record's keys are not kept, so it cannot make a later one clash. If slots 2 and
      // 5 share a key in one index and 5 and 7 share one in another, only 5 is dropped and 7
      // stays.
      duplicates.push_back(n);
      continue;
    }
    for (int k = 0; k <= FCount; ++k)
      if (!keys[static_cast<size_t>(k)].empty()) kept[static_cast<size_t>(k)].insert(keys[static_cast<size_t>(k)]);
  }
  return duplicates;
}

std::vector<TRebuildFinding> RebuildIndexesBottomUp(TDataTable& table, const TRebuildOptions& options) {
  return TRebuild(table, options).Run();
}

// Duplicate detection is switched off because it would read the suspects from the data file by
// slot, not from the records handed to Add().
TIndexKeyCollector::TIndexKeyCollector(TDataTable& table, const TRebuildOptions& options)
    : FRebuild(std::make_unique<TRebuild>(table, [&options] {
        TRebuildOptions fed = options;
        fed.DetectDuplicates = false;
        return fed;
      }())) {
  FRebuild->MakeSorters();
}

// Defined here, where TRebuild is a complete type and can be deleted.
TIndexKeyCollector::~TIndexKeyCollector() = default;

void TIndexKeyCollector::Add(const uint8_t* record, int32_t number) { FRebuild->AddRecord(record, number); }

std::vector<TRebuildFinding> TIndexKeyCollector::Build() { return FRebuild->Build(); }

}  // namespace qdb
