#include "engine/index/index_file.h"

#include <algorithm>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"

namespace qdb {
namespace {

// Holds the base file's section across a seek and the following transfer.
class TFileSectionGuard {
 public:
  // The seek and the transfer depend on one shared file position, so another user of the file must
  // not move it between them.
  explicit TFileSectionGuard(TEngineFile& file) : FFile(file) { FFile.LockFile(); }
  // Runs during stack unwinding too, so an exception from Seek, Read or Write still gives the
  // section back.
  ~TFileSectionGuard() { FFile.UnlockFile(); }
  TFileSectionGuard(const TFileSectionGuard&) = delete;
  TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

 private:
  TEngineFile& FFile;
};

// Digits, spaces and byte 255 are refused. Callers apply this to the first byte only; the later
// characters of a name are not restricted here.
bool ValidNameStart(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// Counts entries before the first 0, so {3, 7, 0, 5} gives 2. A completely filled list has no
// terminator and stops at kMaxKeyFields. The stored KeyFieldCount is not consulted, which lets
// CheckHeader judge the list by itself.
int KeyFieldListLength(const TIndexDefinition& d) {
  int n = 0;
  while (n < kMaxKeyFields && d.KeyFields[n] != 0) ++n;
  return n;
}

}  // namespace

// ---- TPageRef -------------------------------------------------------------------

TPageRef& TPageRef::operator=(TPageRef&& other) noexcept {
  // Without this test a self-assignment would unpin the page and lose it.
  if (this != &other) {
    Release();
    FFile = other.FFile;
    FPage = other.FPage;
    FGeneration = other.FGeneration;
    // The pin now belongs to this object; clearing the source keeps its destructor from unpinning
    // the same page a second time.
    other.FPage = nullptr;
  }
  return *this;
}

// May be called repeatedly: the pointer is cleared after the unpin, so the destructor does nothing
// after an explicit Release.
void TPageRef::Release() noexcept {
  // A page dropped from the cache meanwhile is detached and freed by this unpin.
  if (FPage != nullptr && FFile != nullptr) FFile->PutBuffer(FPage);
  FPage = nullptr;
}

// ---- TIndexFile: setup ---------------------------------------------------------------

TBufferedFileParams TIndexFile::CacheParams() {
  return {.EndingCounterOffset = kIdxHdrNextEndingPageOffset,
          .HeaderDirtyOffset = kIdxHdrIsDirtyOffset,
          .EncryptHeader = true,
          .ProbeCount = 2,
          .GrowthStep = 4,
          .BudgetSize = &TCacheBudgets::MaxIndexBufferSize,
          .BudgetCount = &TCacheBudgets::MaxIndexBufferCount,
          .BufferOverhead = 64,
          .ReadAheadDivisor = 0,
          .BlocksAreRecords = false,
          .CorruptError = QDB_INDEXCORRUPT};
}

TIndexFile::TIndexFile(TDataEngine& engine, TBufferedFileOwner* owner)
    : TBufferedFile(engine, owner, CacheParams()),
      FCollation(CreateLocaleCollation(0)) {
  FSlots[kPrimaryIndexSlot].Definition = TIndexDefinition::AutomaticPrimary();
  FSlots[kTextIndexSlot].Definition = TIndexDefinition::TextIndex();
}

TIndexFile::~TIndexFile() = default;

void TIndexFile::SetTableInfo(int32_t indexPageSize, int32_t localeID, const TFieldDefinitions& fields) {
  FIndexPageSize = indexPageSize;
  if (!FCollation || FLocaleID != localeID) {
    // The comparers hold plain pointers to the collation being replaced here, so they must not be
    // used until RebuildLayouts has run below. If creation fails, the null FCollation makes the
    // next call try again even for an unchanged locale.
    FCollation = CreateLocaleCollation(localeID);
    if (!FCollation) RaiseTableError(QDB_CANNOTLOADLDDRV);
  }
  FLocaleID = localeID;
  FFields = fields;
  RebuildLayouts();
}

void TIndexFile::SetFieldDefinitions(const TFieldDefinitions& fields) {
  FFields = fields;
  RebuildLayouts();
}

// Buffers made here are TPage objects, which is what the casts from TBuffer in the page functions
// rely on.
std::unique_ptr<TBuffer> TIndexFile::NewBuffer() { return MakeBuffer<TPage>(); }

void TIndexFile::InitializeNewHeader() {
  FHeader[kIdxHdrVersionNumOffset] = kIndexVersionNum;
  std::memcpy(FHeader + kIdxHdrFileSignatureOffset, Engine().SignatureDigest().data(), 16);
  // The ending counter is one past the last page, so 1 means that the file has no pages and page 1
  // is the next to be appended.
  SetEndingCounter(1);
  for (auto& s : FSlots) s.Definition = TIndexDefinition();
  FSlots[kPrimaryIndexSlot].Definition = TIndexDefinition::AutomaticPrimary();
  FSlots[kTextIndexSlot].Definition = TIndexDefinition::TextIndex();
  RebuildLayouts();
  FDefinitionsChanged = true;
  FTextParameters = TTextIndexParameters::Defaults();
  FTextParametersLoaded = true;
  FTextParametersChanged = true;  // the default chain is written by WriteTextIndexParameters
}

void TIndexFile::CreateFile(const std::string& fileName, const TFileOptions& options) {
  TBufferedFile::CreateFile(fileName, options);
  WriteHeader(true);
  WriteDefinitions();
}

void TIndexFile::AfterOpen() {
  const uint8_t version = VersionNum();
  if (version != kIndexVersionNum) RaiseTableError(version < 7 ? QDB_OLDVERSION : QDB_BADSIGNATURE);
  const TMD5Digest signature = FileSignature();
  if (signature != Engine().SignatureDigest() && signature != MD5Digest(std::string("QDB_SIG")))
    RaiseTableError(QDB_BADSIGNATURE);
  // The count is a single byte and can read as high as 255. It is checked before ReadDefinitions
  // because the layout rebuild there treats slots up to the count as in use.
  if (GetIndexCount() > kMaxSecondaryIndexes) RaiseTableError(QDB_HEADERCORRUPT);
  ReadDefinitions();
  // Parameters are read on first use, so values kept from an earlier open must be forgotten here.
  FTextParametersLoaded = false;
  FTextParametersChanged = false;
}

// ---- header -----------------------------------------------------------------------------

uint8_t TIndexFile::VersionNum() const { return FHeader[kIdxHdrVersionNumOffset]; }

TMD5Digest TIndexFile::FileSignature() const {
  TMD5Digest d;
  std::memcpy(d.data(), FHeader + kIdxHdrFileSignatureOffset, d.size());
  return d;
}

TIndexHeader TIndexFile::GetHeader() const { return TIndexHeader::Decode(FHeader); }

// Changes only the header in memory; the value reaches the file with a later WriteHeader.
void TIndexFile::SetHeaderInt32(size_t offset, int32_t value) {
  PutInt32LE(FHeader + offset, value);
  SetHeaderDirty(true);
}

int32_t TIndexFile::GetRootPageNumber(int slot) const {
  // Roots form an array of 4-byte entries, so slot 3 lies 12 bytes in. CheckSlot keeps a bad slot
  // number from addressing other header bytes.
  return GetInt32LE(FHeader + kIdxHdrRootPagesOffset + 4 * CheckSlot(slot));
}

void TIndexFile::SetRootPageNumber(int slot, int32_t page) {
  SetHeaderInt32(kIdxHdrRootPagesOffset + 4 * CheckSlot(slot), page);
}

int32_t TIndexFile::GetDataRootPageNumber(int slot) const {
  return GetInt32LE(FHeader + kIdxHdrDataRootPagesOffset + 4 * CheckSlot(slot));
}

void TIndexFile::SetDataRootPageNumber(int slot, int32_t page) {
  SetHeaderInt32(kIdxHdrDataRootPagesOffset + 4 * CheckSlot(slot), page);
}

int32_t TIndexFile::NextFreePage() const { return GetInt32LE(FHeader + kIdxHdrNextFreePageOffset); }

int32_t TIndexFile::GetNextFreePageNumber() const {
  const int32_t next = NextFreePage();
  return next != 0 ? next : NextEndingPage();
}

void TIndexFile::SetNextFreePageNumber(int32_t page) { SetHeaderInt32(kIdxHdrNextFreePageOffset, page); }

int TIndexFile::GetIndexCount() const { return FHeader[kIdxHdrIndexCountOffset]; }

void TIndexFile::SetIndexCount(int count) {
  FHeader[kIdxHdrIndexCountOffset] = static_cast<uint8_t>(count);
  SetHeaderDirty(true);
  // The count decides which slots hold an index (and so have a key layout).
  RebuildLayouts();
}

void TIndexFile::ClearIndexHeader() {
  // A copy is taken first because the parameters may so far exist only in the page chain, which is
  // gone once the header is cleared.
  const TTextIndexParameters parameters = TextIndexParameters();
  // Parameters that are stored, or waiting to be stored (a repair that
  // replaced an unreadable chain by the defaults), are written again.
  const bool hadParameters = GetDataRootPageNumber(kTextIndexSlot) != 0 || FTextParametersChanged;
  ClearHeader();
  // Tells holders of an older Generation() value that their pages and positions no longer apply.
  ++FGeneration;
  SetEndingCounter(1);
  SetNextFreePageNumber(0);
  for (int k = 0; k < kIndexSlotCount; ++k) {
    SetRootPageNumber(k, 0);
    SetDataRootPageNumber(k, 0);
  }
  FTextParameters = parameters;
  FTextParametersLoaded = true;
  FTextParametersChanged = hadParameters;
  // Runs after the roots were zeroed, so the chain is written from scratch instead of over pages
  // that no longer exist. It returns at once when there were no parameters to keep.
  WriteTextIndexParameters();
}

int TIndexFile::CheckSlot(int slot) const {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseCorrupt();
  return slot;
}

// ---- definitions --------------------------------------------------------------------------

void TIndexFile::ReadDefinitions() {
  std::vector<uint8_t> area(kIndexDefinitionAreaSize);
  {
    TFileSectionGuard guard(*this);
    Seek(static_cast<int64_t>(kIndexDefinitionAreaOffset), 0);
    Read(area.data(), static_cast<int64_t>(area.size()));
  }
  // The whole area is one encrypted unit, so it is decrypted at full length before any slot is
  // decoded; WriteDefinitions encrypts the same length.
  DecryptData(area.data(), static_cast<int64_t>(area.size()));
  for (int k = 0; k < kIndexSlotCount; ++k)
    FSlots[k].Definition = TIndexDefinition::Decode(area.data() + k * kIndexDefinitionSize);
  RebuildLayouts();
  FDefinitionsChanged = false;
}

void TIndexFile::WriteDefinitions() {
  std::vector<uint8_t> area(kIndexDefinitionAreaSize);
  for (int k = 0; k < kIndexSlotCount; ++k) FSlots[k].Definition.Encode(area.data() + k * kIndexDefinitionSize);
  // Encryption works on the encoded copy, leaving the definitions in memory readable.
  EncryptData(area.data(), static_cast<int64_t>(area.size()));
  {
    TFileSectionGuard guard(*this);
    Seek(static_cast<int64_t>(kIndexDefinitionAreaOffset), 0);
    Write(area.data(), static_cast<int64_t>(area.size()));
  }
  // Cleared last, so an exception while writing leaves the definitions marked as still to be
  // written.
  FDefinitionsChanged = false;
}

void TIndexFile::RebuildLayout(int slot) {
  TIndexSlot& s = FSlots[slot];
  // With an index count of 2, slots 0, 1, 2 and the text slot are in use. The text slot does not
  // depend on the count.
  const bool inUse = slot == kTextIndexSlot || slot <= GetIndexCount();
  if (!inUse) {
    s.LayoutError = QDB_HEADERCORRUPT;
    return;
  }
  // A definition that does not fit the fields is recorded rather than raised, so the file can
  // still be opened; Layout raises when that index is used.
  s.LayoutError = s.Layout.Build(s.Definition, FFields, MaxKeyPartSize(FIndexPageSize), slot == kTextIndexSlot);
  // The comparer points at this slot's own layout and at the current collation, and has to be made
  // again when either is replaced.
  s.Comparer = TKeyComparer(&s.Layout, FCollation.get());
}

void TIndexFile::RebuildLayouts() {
  for (int k = 0; k < kIndexSlotCount; ++k) RebuildLayout(k);
}

void TIndexFile::SetIndexDefinition(int slot, const TIndexDefinition& definition) {
  TIndexDefinition& d = FSlots[CheckSlot(slot)].Definition;
  d = definition;
  d.IndexChanged = false;
  d.RemoveIndex = false;
  // The old tree may hold keys of another layout, so the slot starts out empty. The old pages are
  // not put on the free chain.
  SetRootPageNumber(slot, 0);
  RebuildLayout(slot);
  FDefinitionsChanged = true;
}

// Unlike SetIndexDefinition, this keeps the root page, key size, uniqueness and compression. It
// therefore suits only changes that leave the stored keys valid.
void TIndexFile::UpdateIndexDefinition(int slot, const TIndexDefinition& definition) {
  TIndexDefinition& d = FSlots[CheckSlot(slot)].Definition;
  d.IndexName = definition.IndexName;
  d.KeyFieldCount = definition.KeyFieldCount;
  d.KeyFields = definition.KeyFields;
  d.KeyDescendingFields = definition.KeyDescendingFields;
  RebuildLayout(slot);
  FDefinitionsChanged = true;
}

void TIndexFile::RaiseKeyError(uint16_t code, int slot, const std::string& field) const {
  Engine().RaiseError(code, {}, {}, {}, TableName(), field, IndexDisplayName(slot));
}

std::string TIndexFile::IndexDisplayName(int slot) const {
  return slot == kPrimaryIndexSlot ? std::string(kPrimaryIndexDisplayName) : FSlots[slot].Definition.IndexName;
}

// Key fields of a definition being added: 9487 for none or too many, 10023
// for an unknown field, 12292 for a blob field, 10026 for a bad key size.
void TIndexFile::ValidateSecondary(const TIndexDefinition& d, int slot) const {
  const std::string name = slot == kPrimaryIndexSlot ? std::string(kPrimaryIndexDisplayName) : d.IndexName;
  // Raising does not return, and the checks below depend on that: f is dereferenced directly after
  // its null test.
  auto raise = [&](uint16_t code, const std::string& field = {}) {
    Engine().RaiseError(code, {}, {}, {}, TableName(), field, name);
  };
  if (d.KeyFieldCount > kMaxKeyFields) raise(QDB_INDEXLIMIT);
  if (d.KeyFieldCount == 0) raise(QDB_INVALIDKEY);
  for (int i = 0; i < d.KeyFieldCount; ++i) {
    const uint16_t n = d.KeyFields[i];
    // These two numbers stand for values outside the table's field list, so looking them up there
    // would wrongly report an unknown field.
    if (n == kKeyFieldRecordID || n == kKeyFieldRecordHash) continue;
    // 0 ends a key field list, so one within the declared count is an error: a count of 3 with {4,
    // 0, 6} is refused at the second entry.
    const TFieldDefinition* f = n == 0 ? nullptr : FindFieldByNumber(FFields, n);
    if (f == nullptr) raise(QDB_INVALIDIDXDESC, std::to_string(n));
    if (f->DataType == kFieldTypeBlob) raise(QDB_SEARCHCOLREQD, f->FieldName);
  }
  TKeyLayout layout;
  // A trial build on a local layout finds a bad key size before the slot or the header is touched.
  if (layout.Build(d, FFields, MaxKeyPartSize(FIndexPageSize)) != 0) raise(QDB_INVALIDKEY);
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& definition) {
  if (!FSlots[kPrimaryIndexSlot].Definition.IsAutomaticPrimary())
    Engine().RaiseError(QDB_PRIMARYKEYREDEFINE, {}, {}, {}, TableName());
  TIndexDefinition d = definition;
  // Slot 0 is recognised by its empty name, and CheckHeader refuses a primary index that has a
  // name or is not unique.
  d.IndexName.clear();
  d.KeyUnique = true;
  ValidateSecondary(d, kPrimaryIndexSlot);
  TKeyLayout layout;
  // The result can be ignored because ValidateSecondary has just built the same layout
  // successfully. This build serves to compute the key size, replacing the value the caller
  // passed.
  layout.Build(d, FFields, MaxKeyPartSize(FIndexPageSize));
  d.KeySize = layout.KeySize();
  SetIndexDefinition(kPrimaryIndexSlot, d);
}

int TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition) {
  TIndexDefinition d = definition;
  d.IndexName = std::string(AnsiTrim(d.IndexName));
  auto raise = [&](uint16_t code) { Engine().RaiseError(code, {}, {}, {}, TableName(), {}, d.IndexName); };
  if (GetIndexCount() >= kMaxSecondaryIndexes) raise(QDB_INDEXLIMIT);
  if (d.IndexName.empty()) raise(QDB_INDEXNAMEREQUIRED);
  if (!ValidNameStart(static_cast<uint8_t>(d.IndexName[0])) || d.IndexName.size() > kMaxIndexNameLength)
    raise(QDB_INVALIDINDEXNAME);
  // Slot 0 has an empty name and cannot match here, so a duplicate shows as a slot above 0 and -1
  // means the name is free.
  if (IndexExists(d.IndexName) > 0) raise(QDB_INDEXEXISTS);
  ValidateSecondary(d, -1);
  TKeyLayout layout;
  layout.Build(d, FFields, MaxKeyPartSize(FIndexPageSize));
  d.KeySize = layout.KeySize();
  const int slot = GetIndexCount() + 1;
  // The count must rise before SetIndexDefinition, whose layout rebuild would otherwise mark the
  // new slot as unused. With 2 indexes present, the new one gets slot 3 and the count becomes 3.
  SetIndexCount(slot);
  SetDataRootPageNumber(slot, 0);
  SetIndexDefinition(slot, d);
  return slot;
}

void TIndexFile::DeleteIndex(int slot) {
  const int count = GetIndexCount();
  if (slot == kPrimaryIndexSlot) {
    SetIndexDefinition(kPrimaryIndexSlot, TIndexDefinition::AutomaticPrimary());
    return;
  }
  if (slot < 1 || slot > count) Engine().RaiseError(QDB_INVALIDINDEXNAME, {}, {}, {}, TableName(), {}, "");
  // Deleting slot 2 of 4 copies 3 to 2 and 4 to 3, then clears slot 4. Only definitions and page
  // numbers move: a copied comparer would still point at the layout of the slot it came from.
  for (int k = slot; k < count; ++k) {
    FSlots[k].Definition = FSlots[k + 1].Definition;
    SetRootPageNumber(k, GetRootPageNumber(k + 1));
    SetDataRootPageNumber(k, GetDataRootPageNumber(k + 1));
  }
  FSlots[count].Definition = TIndexDefinition();
  SetRootPageNumber(count, 0);
  SetDataRootPageNumber(count, 0);
  SetIndexCount(count - 1);
  // Must follow the new count, so that the vacated last slot is marked unusable.
  RebuildLayouts();
  FDefinitionsChanged = true;
}

int TIndexFile::IndexExists(std::string_view name) const {
  const std::string_view trimmed = AnsiTrim(name);
  // The cap keeps the scan within the secondary slots even when the header byte holds a larger
  // number.
  const int count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
  for (int k = 0; k <= count; ++k)
    if (AnsiSameText(AnsiTrim(FSlots[k].Definition.IndexName), trimmed)) return k;
  return -1;
}

void TIndexFile::SetTextIndexFields(const std::vector<uint16_t>& fieldNums) {
  auto raise = [&](uint16_t code, const std::string& field) {
    Engine().RaiseError(code, {}, {}, {}, TableName(), field, kTextIndexName);
  };
  if (fieldNums.size() > static_cast<size_t>(kMaxKeyFields)) raise(QDB_INDEXLIMIT, {});
  TIndexDefinition& d = FSlots[kTextIndexSlot].Definition;
  // All fields are checked before the definition is changed, so a refused list leaves the previous
  // one in place.
  for (uint16_t n : fieldNums) {
    const TFieldDefinition* f = FindFieldByNumber(FFields, n);
    if (!IsTextIndexField(f)) raise(QDB_SEARCHCOLREQD, f ? f->FieldName : std::to_string(n));
  }
  // Entries left over from a longer list would otherwise follow the new one, and CheckHeader
  // refuses non-zero entries after the end.
  d.KeyFields.fill(0);
  d.KeyDescendingFields.fill(false);
  // A field's words are indexed once: a repeated field number is dropped
  // (the header check of verify reports a repeated one as damage).
  int count = 0;
  // Keeps the first occurrence and the order: {5, 9, 5} becomes {5, 9} with a count of 2.
  for (uint16_t n : fieldNums)
    if (std::find(d.KeyFields.begin(), d.KeyFields.begin() + count, n) == d.KeyFields.begin() + count)
      d.KeyFields[count++] = n;
  d.KeyFieldCount = static_cast<uint8_t>(count);
  RebuildLayout(kTextIndexSlot);
  FDefinitionsChanged = true;
}

// ---- header check --------------------------------------------------------------------------

void TIndexFile::CheckHeader() {
  auto fail = [&]() { RaiseTableError(QDB_HEADERCORRUPT); };
  const int32_t pages = NextEndingPage() - 1;
  if (pages < 0) fail();
  // 0 means no page. With an ending page of 6 the numbers 0 to 5 pass; in a file without pages
  // only 0 does.
  auto validPage = [&](int32_t p) { return p == 0 || (p >= 1 && p <= pages); };
  if (!validPage(NextFreePage())) fail();
  const int count = GetIndexCount();
  if (count > kMaxSecondaryIndexes) fail();
  const size_t maxPart = MaxKeyPartSize(FIndexPageSize);

  const TIndexDefinition& primary = FSlots[kPrimaryIndexSlot].Definition;
  if (!primary.IndexName.empty() || !primary.KeyUnique || primary.KeyFields[0] == 0) fail();
  for (int k = 1; k <= count; ++k) {
    const std::string& name = FSlots[k].Definition.IndexName;
    if (name.empty() || name.size() > kMaxIndexNameLength || !ValidNameStart(static_cast<uint8_t>(name[0]))) fail();
    for (int j = 1; j < k; ++j)
      if (AnsiSameText(FSlots[j].Definition.IndexName, name)) fail();
  }
  for (int k = 0; k <= count; ++k) {
    const TIndexDefinition& d = FSlots[k].Definition;
    const int n = KeyFieldListLength(d);
    if (n < 1) fail();
    for (int i = n; i < kMaxKeyFields; ++i)
      if (d.KeyFields[i] != 0) fail();
    // Adds up the key width independently of TKeyLayout. A RecordID followed by a field of width
    // 20 gives 5 + 21 = 26, the extra 1 being the per-field byte.
    size_t width = 0;
    for (int i = 0; i < n; ++i) {
      const uint16_t f = d.KeyFields[i];
      if (f == kKeyFieldRecordID) {
        width += 5;
      } else if (f == kKeyFieldRecordHash) {
        width += 17;
      } else {
        const TFieldDefinition* def = FindFieldByNumber(FFields, f);
        if (def == nullptr || def->DataType == kFieldTypeBlob) fail();
        width += KeyFieldWidth(*def) + 1u;
      }
    }
    if (width < 1 || width > kMaxKeyPartSize || width > maxPart) fail();
    if (!validPage(GetRootPageNumber(k)) || !validPage(GetDataRootPageNumber(k))) fail();
  }
  const TIndexDefinition& text = FSlots[kTextIndexSlot].Definition;
  if (!AnsiSameText(text.IndexName, kTextIndexName) || text.KeySize != kTextIndexKeySize ||
      text.KeyCompressionType != kKeyCompressionBoth || !text.NoKeyStatistics)
    fail();
  // An empty list is accepted here, unlike for the other indexes, since a table need not have any
  // text-indexed fields.
  const int textFields = KeyFieldListLength(text);
  for (int i = textFields; i < kMaxKeyFields; ++i)
    if (text.KeyFields[i] != 0) fail();
  for (int i = 0; i < textFields; ++i)
    if (!IsTextIndexField(FindFieldByNumber(FFields, text.KeyFields[i]))) fail();
  if (!validPage(GetRootPageNumber(kTextIndexSlot)) || !validPage(GetDataRootPageNumber(kTextIndexSlot))) fail();
}

// ---- keys ---------------------------------------------------------------------------------

const TKeyLayout& TIndexFile::Layout(int slot) const {
  const TIndexSlot& s = FSlots[CheckSlot(slot)];
  if (s.LayoutError != 0) RaiseTableError(QDB_HEADERCORRUPT);
  return s.Layout;
}

const TKeyComparer& TIndexFile::Comparer(int slot) const {
  // Called only for its checks: it raises for a bad slot or an unusable layout, after which the
  // slot can be indexed directly.
  Layout(slot);
  return FSlots[slot].Comparer;
}

TPageFormat TIndexFile::Format(int slot) const {
  const TKeyLayout& layout = Layout(slot);
  const TIndexDefinition& d = FSlots[slot].Definition;
  TPageFormat f;
  f.KeySize = layout.KeySize();
  // The text index has a fixed compression, so its stored value is not used; for the others it is
  // range-checked next.
  f.Compression = slot == kTextIndexSlot ? kKeyCompressionBoth : d.KeyCompressionType;
  if (f.Compression > kKeyCompressionBoth) RaiseTableError(QDB_HEADERCORRUPT);
  f.Unique = layout.Unique();
  f.Statistics = !d.NoKeyStatistics;
  return f;
}

void TIndexFile::BuildKey(int slot, const uint8_t* record, uint8_t* key) const {
  Layout(slot).BuildKey(record, key, *FCollation);
}

// ---- pages ---------------------------------------------------------------------------------

TPageRef TIndexFile::GetRawPage(TReadAheadHint* cursor, int32_t number) {
  if (number < 1 || number >= NextEndingPage()) RaiseCorrupt();
  TBuffer* buffer = nullptr;
  // Failure means the table's buffers were dropped. The generation moves on so that remembered
  // positions can be recognised as stale, and the exception sends the reader back to its start.
  if (!GetBuffer(cursor, 0, buffer, 0, false, number) || buffer == nullptr) {
    ++FGeneration;
    throw TIndexRestart{};
  }
  return TPageRef(this, static_cast<TPage*>(buffer), FGeneration);
}

TPageRef TIndexFile::GetPage(TReadAheadHint* cursor, int slot, int32_t number, int32_t direction, bool readAhead) {
  if (number < 1 || number >= NextEndingPage()) RaiseCorrupt();
  // Computed before the page is pinned: Format can raise, and at that point no reference would
  // exist yet to release the pin.
  const TPageFormat format = Format(slot);
  TBuffer* buffer = nullptr;
  if (!GetBuffer(cursor, slot, buffer, direction, readAhead, number) || buffer == nullptr) {
    ++FGeneration;
    throw TIndexRestart{};
  }
  // Takes over the pin before the checks below, so an exception from them or from Unpack still
  // unpins the page.
  TPageRef page(this, static_cast<TPage*>(buffer), FGeneration);
  // A damaged page number may lead to a page that is not part of a tree; it is reported as
  // corruption instead of being unpacked.
  if (page->PageType() > kPageTypeRootLeaf) RaiseCorrupt();
  page->Unpack(format);
  return page;
}

TPageRef TIndexFile::AllocatePage(int slot, uint8_t type) {
  // Parameter pages carry no index keys and therefore need no layout of the slot.
  const TPageFormat format = type == kPageTypeParameters ? TPageFormat{} : Format(slot);
  const int32_t number = GetNextFreePageNumber();
  TPageRef page;
  if (number == NextEndingPage()) {
    // This number is not a page yet and would fail the range check in GetRawPage, so the buffer is
    // obtained directly.
    page = TPageRef(this, static_cast<TPage*>(GetBuffer(number)), FGeneration);
  } else {
    page = GetRawPage(nullptr, number);
    // The link must be read before InitializePage resets the page. With a chain of 7, 4, the call
    // hands out 7 and makes 4 the head; a link of 0 leaves the chain empty. A page linking to
    // itself would be handed out again and again, so it counts as corruption.
    const int32_t next = page->RightNumber();
    if (next < 0 || next >= NextEndingPage() || next == number) RaiseCorrupt();
    SetNextFreePageNumber(next);
  }
  page->InitializePage(type, format);
  return page;
}

// Puts the page at the head of the chain, so the page freed last is reused first. With head 4,
// freeing page 9 links 9 to 4 and makes 9 the head. The caller's reference is empty afterwards.
void TIndexFile::FreePage(TPageRef& page) {
  page->MarkFree(NextFreePage());
  SetNextFreePageNumber(page.Number());
  page.Release();
}

void TIndexFile::SetReadAheadHint(int32_t firstPage, int32_t count) noexcept {
  FHintPage = firstPage;
  FHintCount = count;
}

int32_t TIndexFile::ProposeReadAheadCount(TReadAheadHint*, int32_t, int32_t, int32_t number) {
  // A hint serves one read. After a hint of page 20 with count 5, the first read of 20 gets 5 and
  // the next gets 1; reads of other pages leave the hint waiting.
  if (number != FHintPage || FHintCount <= 1) return 1;
  const int32_t count = FHintCount;
  FHintPage = 0;
  FHintCount = 0;
  return count;
}

int32_t TIndexFile::ProposeReadGroup(TReadAheadHint*, int32_t, bool) { return WholeFileReadGroup(32 * 1024); }

// ---- text-index parameters ---------------------------------------------------------------------

const TTextIndexParameters& TIndexFile::TextIndexParameters() {
  if (!FTextParametersLoaded) {
    FTextParameters = ReadTextIndexParameterChain(*this, GetDataRootPageNumber(kTextIndexSlot));
    // Set only after a successful read, so a chain that raised is tried again on the next call.
    FTextParametersLoaded = true;
  }
  return FTextParameters;
}

void TIndexFile::SetTextIndexParameters(const TTextIndexParameters& parameters) {
  // Equal values are skipped only when a chain is already stored; otherwise they are marked for
  // writing so that one gets created. Parameters not yet loaded are replaced without reading the
  // old chain, which also works when that chain is unreadable.
  if (FTextParametersLoaded && parameters == FTextParameters && GetDataRootPageNumber(kTextIndexSlot) != 0) return;
  FTextParameters = parameters;
  FTextParametersLoaded = true;
  FTextParametersChanged = true;
}

void TIndexFile::WriteTextIndexParameters() {
  if (!FTextParametersChanged) return;
  const int32_t first =
      WriteTextIndexParameterChain(*this, GetDataRootPageNumber(kTextIndexSlot), FTextParameters);
  // The chain may now start at a different page. Storing its number changes the header, so the
  // header has to be written after this call.
  SetDataRootPageNumber(kTextIndexSlot, first);
  FTextParametersChanged = false;
}

}  // namespace qdb
