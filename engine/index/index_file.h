// TIndexFile: the table's index file, a buffered file whose blocks are index
// pages (TPage). The header and definition layouts are in index_definition.h,
// the page layout in index_page.h, the key layout in index_key.h; the tree
// algorithms are in index_tree.h and the text index in text_index.h.
//
// Block size = IndexPageSize (from the data file header); block 1 lies at
// 0x6200. When the table is encrypted the header, the definition area (one
// buffer) and every page (each by itself) are encrypted.
//
// Use by the table (TDataTable):
//   TIndexFile idx(engine, owner);
//   idx.SetTableInfo(indexPageSize, localeID, fields);   // before open / create
//   idx.OpenFile(path) or idx.CreateFile(path);           // create: automatic
//                                                         // primary + "Sys Text",
//                                                         // default text parameters
//   [creation: AddPrimaryIndex / AddSecondaryIndex / SetTextIndexFields /
//    SetTextIndexParameters, then WriteTextIndexParameters(), FlushBuffers(),
//    WriteHeader(true), WriteDefinitions()]
//   InsertRecordKeys(idx, cursor, record, slot);          // record upkeep (record_keys.h)
//   ... table flush: FlushBuffers(), WriteHeader(), WriteDefinitions() when
//   DefinitionsChanged(), WriteTextIndexParameters() at cursor close.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/buffered_file.h"
#include "engine/record/field_definition.h"
#include "engine/index/index_definition.h"
#include "engine/index/index_key.h"
#include "engine/index/index_page.h"
#include "engine/index/key_compare.h"
#include "engine/base/locale_collation.h"
#include "engine/index/text_index.h"

namespace qdb {

class TIndexFile;

// What the text index needs from the table: the texts of memo fields (the
// blob file is the table's) and the two filter hooks (TTextIndexFilter).
class TIndexTextSource : public TTextIndexFilter {
 public:
  // The text of memo `field` for the record image `record`. `oldText` true
  // asks for the text the record had before the current post (the words of
  // an update's old record, or of a record being deleted); false for the text
  // being posted (insert, update's new record).
  virtual std::string GetMemoText(TReadAheadHint* cursor, const TFieldDefinition& field, const uint8_t* record,
                                  bool oldText) = 0;
  // Whether the post of `newRecord` changed memo `field`.
  virtual bool MemoChanged(TReadAheadHint* cursor, const TFieldDefinition& field, const uint8_t* oldRecord,
                           const uint8_t* newRecord) = 0;
};

// A pinned page; unpins on destruction (also after the table dropped its
// buffers: the page then lives on detached until this unpin).
class TPageRef {
 public:
  TPageRef() = default;
  TPageRef(TIndexFile* file, TPage* page, uint64_t generation) : FFile(file), FPage(page), FGeneration(generation) {}
  TPageRef(TPageRef&& other) noexcept { *this = std::move(other); }
  TPageRef& operator=(TPageRef&& other) noexcept;
  TPageRef(const TPageRef&) = delete;
  TPageRef& operator=(const TPageRef&) = delete;
  ~TPageRef() { Release(); }

  TPage* operator->() const noexcept { return FPage; }
  TPage& operator*() const noexcept { return *FPage; }
  TPage* Get() const noexcept { return FPage; }
  explicit operator bool() const noexcept { return FPage != nullptr; }
  int32_t Number() const noexcept { return FPage->Number(); }
  void Release() noexcept;

 private:
  TIndexFile* FFile = nullptr;
  TPage* FPage = nullptr;
  uint64_t FGeneration = 0;
};

// Thrown by page access when the change-detection read lock dropped every
// buffer of the table; read operations catch it and start again.
struct TIndexRestart {};

class TIndexFile : public TBufferedFile {
 public:
  TIndexFile(TDataEngine& engine, TBufferedFileOwner* owner);
  ~TIndexFile() override;

  // What the cache is told about an index file: the ending counter
  // NextEndingPage and IsDirty at their header offsets (index_definition.h),
  // a header enciphered when the table is; 2 MRU entries probed, capacity
  // growth by 4, the budget Cache.MaxIndexBufferSize / MaxIndexBufferCount at
  // IndexPageSize - 13 + 64 bytes a buffer, one buffer kept for read-ahead,
  // 8965 for a corrupt buffer.
  static TBufferedFileParams CacheParams();

  // REQUIRES before OpenFile / CreateFile: the page size of the data header,
  // the table locale (15878 when unsupported) and the table's fields.
  void SetTableInfo(int32_t indexPageSize, int32_t localeID, const TFieldDefinitions& fields);
  // New field definitions (table alteration): the key layouts are rebuilt.
  void SetFieldDefinitions(const TFieldDefinitions& fields);

  int64_t HeaderSize() const override { return static_cast<int64_t>(kIndexFileHeaderSize); }
  int32_t BlockSize() const override { return FIndexPageSize; }
  int32_t ImageSize() const override { return FIndexPageSize - static_cast<int32_t>(kPageHeaderSize); }

  // Create: header zeroed, VersionNum 6, FileSignature, NextEndingPage 1,
  // slot 0 = the automatic primary index, slot 31 = an empty "Sys Text";
  // header and definitions are written. The default text-index parameters are
  // pending: WriteTextIndexParameters() writes their chain.
  void CreateFile(const std::string& fileName, const TFileOptions& options = {}) override;

  // ---- header ----------------------------------------------------------------
  uint8_t VersionNum() const;
  TMD5Digest FileSignature() const;
  TIndexHeader GetHeader() const;
  int32_t GetRootPageNumber(int slot) const;
  void SetRootPageNumber(int slot, int32_t page);
  int32_t GetDataRootPageNumber(int slot) const;
  void SetDataRootPageNumber(int slot, int32_t page);
  int32_t NextFreePage() const;
  // NextFreePage, or NextEndingPage when the chain is empty.
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t page);
  int32_t NextEndingPage() const { return EndingCounter(); }
  int GetIndexCount() const;
  void SetIndexCount(int count);
  // Slot 0's first key field is "RecordID".
  bool GetAutoPrimaryIndex() const { return FSlots[kPrimaryIndexSlot].Definition.IsAutomaticPrimary(); }
  // Empty every index (rebuild): truncate to 0x6200, no pages, no free chain,
  // every root 0; the definitions stay and the text-index parameters are
  // written again.
  void ClearIndexHeader();

  // ---- definitions -------------------------------------------------------------
  const TIndexDefinition& GetIndexDefinition(int slot) const { return FSlots[CheckSlot(slot)].Definition; }
  // Copies name, key size, flags, key fields and descending flags, clears the
  // in-memory fields, sets the root to 0.
  void SetIndexDefinition(int slot, const TIndexDefinition& definition);
  // Name, key fields and descending flags only.
  void UpdateIndexDefinition(int slot, const TIndexDefinition& definition);
  // The primary index of a table with primary fields. Raises 9993 when slot 0
  // holds a defined primary index, 10023 / 10026 / 12292 / 9487 for bad key
  // fields. KeySize is computed; KeyUnique is set.
  void AddPrimaryIndex(const TIndexDefinition& definition);
  // Appends a secondary index and returns its slot. Raises 9487 (30 exist, or
  // more than 128 fields), 10010 (empty name), 10022 (bad first character),
  // 10027 (duplicate name), 12292 (blob key field), 10023, 10026.
  int AddSecondaryIndex(const TIndexDefinition& definition);
  // Secondary: later slots, roots and parameter entries move down one and
  // IndexCount decreases. Primary: slot 0 becomes the automatic primary index.
  // The pages are not reclaimed.
  void DeleteIndex(int slot);
  // Slot 0 ... IndexCount whose name matches (case-insensitive), or -1; the
  // primary index has the empty name.
  int IndexExists(std::string_view name) const;
  // Replaces the list of indexed text fields of "Sys Text" (fields of type 1
  // or memo). Raises 12292 for another field, 9487 for more than 128.
  void SetTextIndexFields(const std::vector<uint16_t>& fieldNums);
  void ReadDefinitions();
  void WriteDefinitions();
  bool DefinitionsChanged() const noexcept { return FDefinitionsChanged; }
  // For a caller that has proved the definitions in memory equal the stored
  // ones (a repair that found nothing): nothing is written for them.
  void ForgetDefinitionChanges() noexcept { FDefinitionsChanged = false; }

  // ---- header check --------------------------------------------------------------
  // Every violation raises 8961:
  //  1. NextFreePage is 0 when the file has no pages, else 0 ... pages.
  //  2. Slot 0: empty name, KeyUnique, a non-zero first key field.
  //  3. Slots 1 ... IndexCount (at most 30): names of 1 to 60 characters
  //     starting with a letter, "_" or a byte 128-254, unique ignoring case.
  //  4. Every index: 1 to 128 key fields ending at the first 0 entry, each an
  //     existing non-blob field or "RecordID" / "RecordHash"; the summed
  //     width (+1 per field) 1 to 4106 and at most payload / 3; RootPages and
  //     DataRootPages entries 0 ... pages.
  //  5. Slot 31: "Sys Text", KeySize 68, compression 3, no statistics, at most
  //     128 fields each of type 1 or a memo; its root and parameter chain
  //     entries 0 ... pages.
  void CheckHeader() override;

  // ---- keys ------------------------------------------------------------------------
  // Layout, comparison and page format of an index (slot 0 ... IndexCount, 31).
  // An index whose definition does not fit the fields raises 8961.
  const TKeyLayout& Layout(int slot) const;
  const TKeyComparer& Comparer(int slot) const;
  TPageFormat Format(int slot) const;
  const TLocaleCollation& Collation() const noexcept { return *FCollation; }
  int32_t LocaleID() const noexcept { return FLocaleID; }
  const TFieldDefinitions& Fields() const noexcept { return FFields; }
  // The key of a record image in index `slot` (not the text index).
  void BuildKey(int slot, const uint8_t* record, uint8_t* key) const;
  // "Primary" for slot 0, else the index name (for messages).
  std::string IndexDisplayName(int slot) const;

  // ---- pages -----------------------------------------------------------------------
  // Pins page `number` of index `slot` with its entries unpacked. Throws
  // TIndexRestart when the change-detection lock dropped the buffers.
  TPageRef GetPage(TReadAheadHint* cursor, int slot, int32_t number, int32_t direction = 0, bool readAhead = false);
  // Pins a page without unpacking it (free chain, parameter pages).
  TPageRef GetRawPage(TReadAheadHint* cursor, int32_t number);
  // Free chain: take NextFreePage (or append at NextEndingPage), set
  // NextFreePage to that page's RightNumber, initialise the page as an empty
  // page of `type` for index `slot` (type 4 pages: raw, zero payload).
  TPageRef AllocatePage(int slot, uint8_t type);
  // Free chain: RightNumber = the chain head (0 when empty), NumberOfKeys 0,
  // NextFreePage = the page; the other header bytes stay. Releases `page`.
  void FreePage(TPageRef& page);
  // The next read of `firstPage` may read `count` pages at once (a run of
  // consecutive child page numbers seen on an internal page).
  void SetReadAheadHint(int32_t firstPage, int32_t count) noexcept;
  uint64_t Generation() const noexcept { return FGeneration; }

  // ---- record-level upkeep (record_keys.h) --------------------------------------------
  void SetTextSource(TIndexTextSource* source) noexcept { FTextSource = source; }
  TIndexTextSource* TextSource() const noexcept { return FTextSource; }
  // Raise `code` (9729, ...) naming index `slot` ("Primary" for 0) and the table.
  [[noreturn]] void RaiseKeyError(uint16_t code, int slot, const std::string& field = {}) const;

  // ---- text-index parameters -----------------------------------------------------------
  // Read from the chain on first use.
  const TTextIndexParameters& TextIndexParameters();
  void SetTextIndexParameters(const TTextIndexParameters& parameters);
  bool TextIndexParametersChanged() const noexcept { return FTextParametersChanged; }
  // Writes the chain when the parameters changed (cursor close, creation).
  void WriteTextIndexParameters();
  // The parameters are read from the chain again at their next use and
  // nothing is left to write (a run that dropped its changes).
  void ForgetTextIndexParameterChanges() noexcept {
    FTextParametersLoaded = false;
    FTextParametersChanged = false;
  }

 protected:
  std::unique_ptr<TBuffer> NewBuffer() override;
  void InitializeNewHeader() override;
  // Algorithm: open the index file (after the header was read).
  //  1. VersionNum != 6: below 7 raises 12035, otherwise 12036.
  //  2. FileSignature must be the digest of the engine signature or of
  //     "QDB_SIG", else 12036.
  //  3. IndexCount > 30 raises 8961.
  //  4. Read the definition area and build the key layouts.
  void AfterOpen() override;
  int32_t ProposeReadAheadCount(TReadAheadHint* cursor, int32_t definitionPos, int32_t direction,
                                int32_t number) override;
  // A page read alone brings its aligned 32 KB group when the file is open
  // exclusively and the cache holds all of it: walks and searches come back
  // to the neighbours.
  int32_t ProposeReadGroup(TReadAheadHint* cursor, int32_t number, bool wantReadAhead) override;

 private:
  friend class TPageRef;
  struct TIndexSlot {
    TIndexDefinition Definition;
    TKeyLayout Layout;
    TKeyComparer Comparer;
    uint16_t LayoutError = 0;  // 0 when Layout is usable
  };
  int CheckSlot(int slot) const;
  void RebuildLayout(int slot);
  void RebuildLayouts();
  void SetHeaderInt32(size_t offset, int32_t value);
  void ValidateSecondary(const TIndexDefinition& definition, int replacingSlot) const;

  int32_t FIndexPageSize = 4096;
  int32_t FLocaleID = 0;
  std::unique_ptr<TLocaleCollation> FCollation;
  TFieldDefinitions FFields;
  std::array<TIndexSlot, kIndexSlotCount> FSlots;
  bool FDefinitionsChanged = false;
  TIndexTextSource* FTextSource = nullptr;
  TTextIndexParameters FTextParameters;
  bool FTextParametersLoaded = false;
  bool FTextParametersChanged = false;
  uint64_t FGeneration = 1;
  int32_t FHintPage = 0;
  int32_t FHintCount = 0;
};

// The text index's parameter chain (text_index_chain.cc): stop words and
// character sets on pages of type 4 linked through RightNumber, starting at
// "Sys Text"'s DataRootPages entry.
//
// Reads the chain that starts at `firstPage` (0: empty parameters). Raises
// 8965 when the first page is not of type 4, the count or a length is
// negative or too large, or the chain ends early.
TTextIndexParameters ReadTextIndexParameterChain(TIndexFile& file, int32_t firstPage);
// Writes `parameters` over the chain that starts at `firstPage` (0: none),
// reusing its pages, allocating type-4 pages as needed and freeing the pages
// it no longer needs. Returns the first page of the chain.
int32_t WriteTextIndexParameterChain(TIndexFile& file, int32_t firstPage, const TTextIndexParameters& parameters);

}  // namespace qdb
