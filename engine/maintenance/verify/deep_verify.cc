// Deep verification. Each walk keeps to the numbers the files hold (by their
// sizes), remembers what it met and stops a chain at the first step it cannot
// trust; an error inside a walk is one finding and ends that walk only.
#include "engine/maintenance/verify/deep_verify.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/blob/blob_file.h"
#include "engine/index/index_bulk_build.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/index_key_sorter.h"
#include "engine/index/index_page.h"
#include "engine/index/index_tree.h"
#include "engine/maintenance/verify/header_checks.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/record/data_file.h"
#include "engine/record/field_definition.h"
#include "engine/index/text_index.h"
#include "engine/table/data_table.h"

namespace qdb {
namespace {

std::string N(int64_t value) { return std::to_string(value); }

// Page owners in the index file.
constexpr int kNoOwner = -1;
constexpr int kParameterOwner = 100;
constexpr int kFreeOwner = 101;

class TDeepChecker {
 public:
  TDeepChecker(TDataTable& table, TRepairContext& context)
      : FTable(table), FData(table.DataFile()), FIndex(table.IndexFile()), FContext(context) {}

  int Run() {
    FSlots = DataSlotsInFile(FTable);
    FLive.assign(static_cast<size_t>(FSlots) + 1, false);
    FNextFree.assign(static_cast<size_t>(FSlots) + 1, 0);
    FIDs.assign(static_cast<size_t>(FSlots) + 1, 0);
    Guard("the free record chain", [&] { ReadSlots(); WalkFreeRecords(); });
    // A table opened without its index file (the open of verify, which
    // reports it) has no pages to walk.
    if (FIndex.IsOpen()) {
      FPages = IndexPagesInFile(FTable);
      FPageOwner.assign(static_cast<size_t>(FPages) + 1, kNoOwner);
      const int count = FIndex.GetIndexCount();
      for (int k = 0; k <= count; ++k) Guard("index " + FIndex.IndexDisplayName(k), [&] { WalkTree(k); });
      if (FIndex.GetIndexDefinition(kTextIndexSlot).KeyFieldCount > 0) {
        const std::string name = "index " + FIndex.IndexDisplayName(kTextIndexSlot);
        Guard(name, [&] {
          FTextEntries = NewIndexKeySorter(FIndex, kTextIndexSlot, std::max<int64_t>(FContext.SortMemory / 2, 1));
          WalkTree(kTextIndexSlot);
        });
        if (FTextEntries) Guard("the words of " + name, [&] { CompareTextWords(); });
        FTextEntries.reset();
      }
      Guard("the text index parameter chain", [&] { WalkParameterChain(); });
      Guard("the free index page chain", [&] { WalkFreePages(); });
      ReportUnownedPages();
    }
    if (FTable.HasBlobFile()) {
      FBlocks = BlobBlocksInFile(FTable);
      FBlockOwner.assign(static_cast<size_t>(FBlocks) + 1, 0);
      Guard("the blob chains of the records", [&] { WalkRecordBlobs(); });
      Guard("the free BLOB block chain", [&] { WalkFreeBlocks(); });
      ReportUnreachableBlocks();
    }
    FlushCounts();
    if (TTableCoverage* c = FContext.Coverage) {
      c->Deep = true;
      c->FreeSlots = FFreeSlots;
      c->FreePages = FFreePages;
      c->FreeBlocks = FFreeBlocks;
      c->DeepFindings = FFindings;
      std::vector<std::string> kept;
      for (const std::string& s : c->Skipped)
        if (s.rfind(FIndex.IndexDisplayName(kTextIndexSlot) + " keys:", 0) != 0) kept.push_back(s);
      c->Skipped = kept;
    }
    return FFindings;
  }

 private:
  // One finding of `kind`; past kDeepLinesPerKind lines of a kind only counted.
  void Finding(const std::string& kind, const std::string& text) {
    ++FFindings;
    if (++FKindCount[kind] <= kDeepLinesPerKind) FContext.Log(kDeepPrefix + text);
  }
  void FlushCounts() {
    for (const auto& [kind, count] : FKindCount)
      if (count > kDeepLinesPerKind)
        FContext.Log(kDeepPrefix + N(count - kDeepLinesPerKind) + " more: " + kind);
  }
  template <typename F>
  void Guard(const std::string& what, F&& walk) {
    try {
      walk();
    } catch (const std::exception& e) {
      const auto* engine = dynamic_cast<const EQdbEngineError*>(&e);
      const std::string message = engine != nullptr && !engine->ErrorMessage().empty() ? engine->ErrorMessage()
                                                                                      : std::string(e.what());
      Finding("unexpected errors", "Unexpected error '" + message + "' while walking " + what + ", walk stopped");
    } catch (const TIndexRestart&) {
      Finding("unexpected errors", "Index buffers dropped while walking " + what + ", walk stopped");
    }
  }

  // ---- free record chain --------------------------------------------------
  void ReadSlots() {
    TSlotReader reader(FData);
    for (int32_t n = 1; n <= FSlots; ++n) {
      const uint8_t* slot = reader.Read(n);
      FLive[static_cast<size_t>(n)] = IsLive(slot[kRecordStatusOffset]);
      FNextFree[static_cast<size_t>(n)] = GetInt32LE(slot + kRecordNumberOffset);
      FIDs[static_cast<size_t>(n)] = GetInt32LE(slot + kRecordIDOffset);
    }
  }

  void WalkFreeRecords() {
    std::vector<bool> reached(static_cast<size_t>(FSlots) + 1, false);
    // The chain ends at 0; one past the last slot also ends it (the header's
    // next free number falls back to the ending counter).
    for (int32_t n = FData.NextFreeRecord(); n != 0 && n != FSlots + 1;) {
      if (n < 1 || n > FSlots) {
        Finding("free record chain", "Free record chain points outside the data file (record # " + N(n) + ")");
        break;
      }
      const size_t at = static_cast<size_t>(n);
      if (reached[at]) {
        Finding("free record chain", "Free record chain loops back to physical record # " + N(n));
        break;
      }
      reached[at] = true;
      if (FLive[at]) {
        Finding("free record chain", "Free record chain reaches active physical record # " + N(n) +
                                         " (logical record ID of " + N(FIDs[at]) + ")");
        break;
      }
      ++FFreeSlots;
      n = FNextFree[at];
    }
    for (int32_t n = 1; n <= FSlots; ++n)
      if (!FLive[static_cast<size_t>(n)] && !reached[static_cast<size_t>(n)])
        Finding("deleted records outside the free record chain",
                "Deleted physical record # " + N(n) + " is not in the free record chain");
  }

  // ---- index trees ----------------------------------------------------------
  // Claims `page` for `owner`; false (with a finding) when it lies outside
  // the file or belongs to something else already.
  bool Claim(int32_t page, int owner, const std::string& where) {
    if (page < 1 || page > FPages) {
      Finding("index pages outside the file", where + " points outside the index file (page # " + N(page) + ")");
      return false;
    }
    int& current = FPageOwner[static_cast<size_t>(page)];
    if (current != kNoOwner) {
      Finding("index pages used twice", "Index page # " + N(page) + " is used twice (" + where + " and " +
                                            OwnerName(current) + ")");
      return false;
    }
    current = owner;
    return true;
  }
  std::string OwnerName(int owner) const {
    if (owner == kParameterOwner) return "the text index parameter chain";
    if (owner == kFreeOwner) return "the free page chain";
    return "index " + FIndex.IndexDisplayName(owner);
  }

  void WalkTree(int slot) {
    const int32_t root = FIndex.GetRootPageNumber(slot);
    const std::string name = FIndex.IndexDisplayName(slot);
    if (root == 0) {
      if (TTableCoverage* c = FContext.Coverage; c != nullptr && slot == kTextIndexSlot) c->Index(name).Keys = 0;
      return;
    }
    if (!Claim(root, slot, "the root of index " + name)) return;
    const TKeyComparer& comparer = FIndex.Comparer(slot);
    const size_t size = FIndex.Layout(slot).KeySize();
    constexpr size_t kWhole = static_cast<size_t>(-1);
    // Breadth first: each level's pages in tree order.
    std::vector<int32_t> level{root};
    std::vector<uint8_t> previousKey;
    int64_t keys = 0;
    for (int depth = 0; !level.empty() && depth < kMaxIndexDepth; ++depth) {
      std::vector<int32_t> below;
      bool leaves = false;
      for (size_t i = 0; i < level.size(); ++i) {
        TPageRef page = FIndex.GetPage(nullptr, slot, level[i]);
        const std::string where = "index page # " + N(level[i]) + " of index " + name;
        const int32_t left = i == 0 ? 0 : level[i - 1];
        const int32_t right = i + 1 == level.size() ? 0 : level[i + 1];
        if (page->LeftNumber() != left)
          Finding("broken sibling links", "Broken sibling link on " + where + ": previous page " +
                                              N(page->LeftNumber()) + ", expected " + N(left));
        if (page->RightNumber() != right)
          Finding("broken sibling links", "Broken sibling link on " + where + ": next page " +
                                              N(page->RightNumber()) + ", expected " + N(right));
        if (i == 0) leaves = page->IsLeaf();
        if (page->IsLeaf() != leaves) {
          Finding("uneven index depth", "Leaves of index " + name + " lie at different depths (" + where + ")");
          continue;
        }
        const int n = page->NumberOfKeys();
        for (int e = 1; e <= n; ++e) {
          const int32_t number = page->GetRecordNumber(e);
          if (page->IsLeaf()) {
            ++keys;
            if (!previousKey.empty() && comparer.Compare(previousKey.data(), page->GetKey(e), kWhole) > 0)
              Finding("keys out of order", "Keys out of order at entry " + N(e) + " of " + where);
            previousKey.assign(page->GetKey(e), page->GetKey(e) + size);
            if (number < 1 || number > FSlots || !FLive[static_cast<size_t>(number)])
              Finding("index entries naming no active record", "Entry " + N(e) + " of " + where +
                                                                    " names physical record # " + N(number) +
                                                                    ", which is not an active record");
            else if (slot == kTextIndexSlot && FTextEntries)
              FTextEntries->Add(page->GetKey(e), number);
          } else if (Claim(number, slot, "entry " + N(e) + " of " + where)) {
            below.push_back(number);
          }
        }
      }
      if (leaves) break;
      level = std::move(below);
    }
    if (TTableCoverage* c = FContext.Coverage) {
      TIndexCoverage& index = c->Index(name);
      if (index.Keys < 0) index.Keys = keys;
    }
  }

  // Algorithm: the text index's entries against the words of the records,
  // as two sets of (key, slot).
  //  1. The walk of the tree gave every leaf entry that names a live slot
  //     (the others are findings of the walk already); they are sorted.
  //  2. Every live record's words, per text-indexed field, as the text index
  //     would hold them (field number, word, the record's RecordID) with its
  //     slot, are sorted too. A record whose memo cannot be read is left
  //     out, and so are the entries that name it (the verify reports the
  //     memo).
  //  3. The two sorted lists side by side: an entry that no record word
  //     matches is an extra entry (it names a record with another RecordID,
  //     or a word the record does not hold); a record word no entry matches
  //     is a missing one. Equal keys are those the index's comparison calls
  //     equal, as the verify's comparison takes them.
  void CompareTextWords() {
    const TIndexDefinition& text = FIndex.GetIndexDefinition(kTextIndexSlot);
    const TFieldDefinitions& fields = FData.FieldDefinitions();
    std::vector<const TFieldDefinition*> indexed;
    for (int i = 0; i < text.KeyFieldCount && i < kMaxKeyFields && text.KeyFields[i] != 0; ++i)
      for (const TFieldDefinition& f : fields)
        if (f.FieldNum == text.KeyFields[i] && IsTextIndexField(&f)) indexed.push_back(&f);
    const TTextIndexParameters& parameters = FIndex.TextIndexParameters();
    std::unique_ptr<TKeySorter> words =
        NewIndexKeySorter(FIndex, kTextIndexSlot, std::max<int64_t>(FContext.SortMemory / 2, 1));
    std::vector<bool> unread(static_cast<size_t>(FSlots) + 1, false);
    const size_t length = FData.RecordLength();
    std::vector<uint8_t> image(length);
    uint8_t key[kTextIndexKeySize];
    TSlotReader reader(FData);
    for (int32_t n = 1; n <= FSlots; ++n) {
      if (!FLive[static_cast<size_t>(n)]) continue;
      std::memcpy(image.data(), reader.Read(n), length);
      try {
        for (const TFieldDefinition* f : indexed) {
          if (static_cast<size_t>(f->Offset) + f->DataSize + 1u > length) continue;
          const std::string value = f->DataType == kFieldTypeVarChar ? FieldText(*f, image.data())
                                                                     : FTable.GetMemoText(nullptr, *f, image.data(), true);
          const auto fieldNum = static_cast<uint16_t>(f->FieldNum);
          for (const std::string& word : ExtractTextWords(value, fieldNum, parameters, FIndex.Collation(), &FTable)) {
            BuildTextIndexKey(fieldNum, word, FIDs[static_cast<size_t>(n)], key);
            words->Add(key, n);
          }
        }
      } catch (const std::exception&) {
        unread[static_cast<size_t>(n)] = true;
      }
    }
    words->Finish();
    FTextEntries->Finish();
    const uint8_t* entry = nullptr;
    const uint8_t* word = nullptr;
    int32_t entrySlot = 0, wordSlot = 0;
    auto nextEntry = [&] {
      while (FTextEntries->Next(entry, entrySlot))
        if (!unread[static_cast<size_t>(entrySlot)]) return true;
      entry = nullptr;
      return false;
    };
    auto nextWord = [&] {
      while (words->Next(word, wordSlot))
        if (!unread[static_cast<size_t>(wordSlot)]) return true;
      word = nullptr;
      return false;
    };
    nextEntry();
    nextWord();
    while (entry != nullptr || word != nullptr) {
      int order = 0;
      if (entry == nullptr)
        order = 1;
      else if (word == nullptr)
        order = -1;
      else if ((order = words->CompareKeys(entry, word)) == 0)
        order = entrySlot < wordSlot ? -1 : (entrySlot > wordSlot ? 1 : 0);
      if (order < 0) {
        Finding("text index entries no record accounts for",
                "Index " + FIndex.IndexDisplayName(kTextIndexSlot) + " holds the word " + TextKeyWord(entry) +
                    " of field " + FieldName(fields, entry) + " with record ID " +
                    N(DecodeKeyInt32(entry + kTextKeyRecordIDOffset)) + " for physical record # " +
                    N(entrySlot) + " (logical record ID of " + N(FIDs[static_cast<size_t>(entrySlot)]) +
                    "), which the record does not hold");
        nextEntry();
      } else if (order > 0) {
        Finding("record words missing from the text index",
                "Index " + FIndex.IndexDisplayName(kTextIndexSlot) + " lacks the word " + TextKeyWord(word) +
                    " of field " + FieldName(fields, word) + " of physical record # " + N(wordSlot) +
                    " (logical record ID of " + N(FIDs[static_cast<size_t>(wordSlot)]) + ")");
        nextWord();
      } else {
        nextEntry();
        nextWord();
      }
    }
  }

  // The parts of a text index key (index_key.h): the word, the field.
  static std::string TextKeyWord(const uint8_t* key) {
    const char* word = reinterpret_cast<const char*>(key + kTextKeyWordOffset);
    return std::string(word, strnlen(word, kTextKeyWordSize));
  }
  static std::string FieldName(const TFieldDefinitions& fields, const uint8_t* key) {
    const uint16_t number = GetUInt16BE(key + kTextKeyFieldNumOffset);
    const TFieldDefinition* f = FindFieldByNumber(fields, number);
    return f != nullptr ? f->FieldName : "# " + N(number);
  }

  void WalkParameterChain() {
    int32_t page = FIndex.GetDataRootPageNumber(kTextIndexSlot);
    for (int steps = 0; page != 0 && steps <= FPages; ++steps) {
      if (!Claim(page, kParameterOwner, "the text index parameter chain")) return;
      TPageRef raw = FIndex.GetRawPage(nullptr, page);
      if (raw->PageType() != kPageTypeParameters)
        Finding("text index parameter chain", "Text index parameter chain reaches index page # " + N(page) +
                                                  ", which is not a parameter page");
      page = raw->RightNumber();
    }
  }

  void WalkFreePages() {
    for (int32_t page = FIndex.NextFreePage(); page != 0;) {
      if (page >= 1 && page <= FPages && FPageOwner[static_cast<size_t>(page)] == kFreeOwner) {
        Finding("free page chain", "Free index page chain loops back to page # " + N(page));
        return;
      }
      if (!Claim(page, kFreeOwner, "the free index page chain")) return;
      ++FFreePages;
      page = FIndex.GetRawPage(nullptr, page)->RightNumber();
    }
  }

  void ReportUnownedPages() {
    for (int32_t page = 1; page <= FPages; ++page)
      if (FPageOwner[static_cast<size_t>(page)] == kNoOwner)
        Finding("index pages in no index and not free",
                "Index page # " + N(page) + " is in no index and not in the free page chain");
  }

  // ---- blob blocks -----------------------------------------------------------
  // Block owners: 0 none, n > 0 the live slot whose chain holds it, -1 free,
  // kDeletedOwner the chain of a deleted slot.
  static constexpr int32_t kDeletedOwner = INT32_MIN;

  // The live records' chains first, then the deleted slots': a deleted slot
  // keeps its chain until the slot is used again, so its blocks are
  // reachable; a stale reference into blocks that another chain or the free
  // chain holds is no finding (it ends the walk of that chain).
  void WalkRecordBlobs() {
    WalkRecordBlobs(true);
    WalkRecordBlobs(false);
  }

  void WalkRecordBlobs(bool live) {
    TBlobFile& blobs = FTable.BlobFile();
    std::vector<const TFieldDefinition*> fields;
    for (const TFieldDefinition& f : FData.FieldDefinitions())
      if (f.DataType == kFieldTypeBlob) fields.push_back(&f);
    if (fields.empty()) return;
    TSlotReader reader(FData);
    const size_t length = FData.RecordLength();
    for (int32_t n = 1; n <= FSlots; ++n) {
      if (FLive[static_cast<size_t>(n)] != live) continue;
      const uint8_t* slot = reader.Read(n);
      const int32_t mark = live ? n : kDeletedOwner;
      for (const TFieldDefinition* f : fields) {
        if (static_cast<size_t>(f->Offset) + 9 > length) continue;
        int32_t block = GetInt32LE(slot + f->Offset + 1 + kBlobReferenceBlockOffset);
        // A chain the verify reported as broken is followed as far as it is
        // sound: the blocks up to the fault are reachable.
        for (int steps = 0; block >= 1 && block <= FBlocks && steps < FBlocks; ++steps) {
          int32_t& owner = FBlockOwner[static_cast<size_t>(block)];
          if (owner == mark) break;  // a loop inside the chain: the verify reports it
          if (owner != 0) {
            if (live)
              Finding("blob blocks shared", "BLOB block # " + N(block) + " is in the chains of physical records # " +
                                                N(owner) + " and # " + N(n));
            break;
          }
          owner = mark;
          TBlock* b = blobs.GetBlock(block);
          const int32_t next = b->NextNumber();
          blobs.PutBlock(b);
          block = next;
        }
      }
    }
  }

  void WalkFreeBlocks() {
    TBlobFile& blobs = FTable.BlobFile();
    for (int32_t block = blobs.NextFreeBlock(); block != 0;) {
      if (block < 1 || block > FBlocks) {
        Finding("free block chain", "Free BLOB block chain points outside the BLOB file (block # " + N(block) + ")");
        return;
      }
      int32_t& owner = FBlockOwner[static_cast<size_t>(block)];
      if (owner == -1) {
        Finding("free block chain", "Free BLOB block chain loops back to block # " + N(block));
        return;
      }
      if (owner > 0 && owner != kDeletedOwner) {
        Finding("free block chain", "BLOB block # " + N(block) + " is in the free chain and in the chain of physical record # " + N(owner));
        return;
      }
      owner = -1;
      ++FFreeBlocks;
      TBlock* b = blobs.GetBlock(block);
      const int32_t next = b->NextNumber();
      blobs.PutBlock(b);
      block = next;
    }
  }

  void ReportUnreachableBlocks() {
    for (int32_t block = 1; block <= FBlocks; ++block)
      if (FBlockOwner[static_cast<size_t>(block)] == 0)
        Finding("blob blocks reachable from no record",
                "BLOB block # " + N(block) + " is reachable from no record and is not free");
  }

  TDataTable& FTable;
  TDataFile& FData;
  TIndexFile& FIndex;
  TRepairContext& FContext;
  int FFindings = 0;
  std::map<std::string, int> FKindCount;
  int32_t FSlots = 0, FPages = 0, FBlocks = 0;
  std::vector<bool> FLive;
  std::vector<int32_t> FNextFree, FIDs;
  std::vector<int> FPageOwner;
  std::vector<int32_t> FBlockOwner;
  // The text index's leaf entries that name live slots, while its tree is walked.
  std::unique_ptr<TKeySorter> FTextEntries;
  int64_t FFreeSlots = 0, FFreePages = 0, FFreeBlocks = 0;
};

}  // namespace

int DeepVerifyTable(TDataTable& table, TRepairContext& context) {
  TMaintenanceCache cache(table);
  TDeepChecker checker(table, context);
  const int findings = checker.Run();
  // Nothing the walks read stays pinned or dirty.
  table.DataFile().FreeBuffers();
  table.IndexFile().FreeBuffers();
  if (table.HasBlobFile()) table.BlobFile().FreeBuffers();
  return findings;
}

}  // namespace qdb
