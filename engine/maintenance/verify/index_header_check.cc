// Header check of the index file: the free-page pointer, the index
// definitions, their key fields and sizes, the root pointers and the text
// index definition.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/maintenance/verify/header_checks.h"
#include "engine/base/coding.h"
#include "engine/record/data_header.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/base/ansi_text.h"
#include "engine/table/data_table.h"
#include "engine/index/index_key.h"

namespace qdb {
namespace {

bool IsValidNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

std::string Cut60(std::string name) {
  if (name.size() > kMaxIndexNameLength) name.resize(kMaxIndexNameLength);
  return name;
}

// Key bytes of one key field (its value width + the null flag); 0 when the
// field does not exist or cannot be a key field.
size_t KeyFieldSize(const TFieldDefinitions& fields, uint16_t fieldNum) {
  if (fieldNum == kKeyFieldRecordID) return 5;
  if (fieldNum == kKeyFieldRecordHash) return 17;
  const TFieldDefinition* f = FindFieldByNumber(fields, fieldNum);
  if (f == nullptr || f->DataType == kFieldTypeBlob || !IsValidFieldType(f->DataType)) return 0;
  return (f->DataType == kFieldTypeDecimal ? 8u : f->DataSize) + 1u;
}

bool IsTextField(const TFieldDefinition* f) {
  return f != nullptr && (f->DataType == kFieldTypeVarChar || (f->DataType == kFieldTypeBlob && f->SubType == kSubTypeMemo));
}

// Whether a definition slot holds nothing: the creation and the deletion of
// an index leave the slots after the last secondary index zero.
bool IsEmptySlot(const TIndexDefinition& d) {
  if (!d.IndexName.empty() || !d.KeyForeignTable.empty() || d.KeySize != 0 || d.KeyFieldCount != 0 || d.KeyForeign ||
      d.KeyForeignRule != 0 || d.KeyDescending || d.KeyCaseInsensitive || d.KeyUnique || d.KeyCompressionType != 0 ||
      d.NoKeyStatistics)
    return false;
  for (int i = 0; i < kMaxKeyFields; ++i)
    if (d.KeyFields[i] != 0 || d.KeyDescendingFields[i]) return false;
  return true;
}

// Whether a slot holds a whole, sound secondary index definition: a name an
// index can have, 1 ... 128 key fields without a hole, each a field a key can
// hold, and the key size they give.
bool HoldsSecondaryDefinition(const TIndexDefinition& d, const TFieldDefinitions& fields, int32_t pageSize) {
  const std::string name(AnsiTrim(d.IndexName));
  if (name.empty() || name.size() > kMaxIndexNameLength || !IsValidNameStart(static_cast<unsigned char>(name[0])))
    return false;
  if (d.KeyFieldCount == 0 || d.KeyFieldCount > kMaxKeyFields) return false;
  size_t keySize = 0;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    if (i >= d.KeyFieldCount) {
      if (d.KeyFields[i] != 0) return false;
      continue;
    }
    const size_t size = d.KeyFields[i] == 0 ? 0 : KeyFieldSize(fields, d.KeyFields[i]);
    if (size == 0) return false;
    keySize += size;
  }
  return keySize <= std::min<size_t>(kMaxKeyPartSize, MaxKeyPartSize(pageSize)) && d.KeySize == keySize + d.SuffixSize();
}

// The number of secondary indexes that the definition slots prove, against
// the stored IndexCount (`count`): the slots after the last index are empty,
// so a count that leaves out slots holding whole definitions was damaged
// lower, and one that takes in empty slots only was damaged higher.
//  - Slots after `count` that hold a whole definition: when every slot from
//    count + 1 to the last such slot holds one and every slot after it is
//    empty, that last slot is the count; otherwise nothing proves a count
//    (-1: it cannot be fixed; dropping those definitions would lose indexes
//    silently).
//  - No such slot: when the slots from some m + 1 to `count` are all empty
//    (m < count), m is the count; otherwise `count` stands (a slot after it
//    that holds no whole definition is damage in unused space, and the
//    checks of the counted slots judge those).
int ProvenIndexCount(const std::vector<TIndexDefinition>& defs, int count, const TFieldDefinitions& fields,
                     int32_t pageSize) {
  int last = 0;
  for (int k = count + 1; k <= kMaxSecondaryIndexes; ++k)
    if (HoldsSecondaryDefinition(defs[k], fields, pageSize)) last = k;
  if (last > 0) {
    for (int k = count + 1; k <= last; ++k)
      if (!HoldsSecondaryDefinition(defs[k], fields, pageSize)) return -1;
    for (int k = last + 1; k <= kMaxSecondaryIndexes; ++k)
      if (!IsEmptySlot(defs[k])) return -1;
    return last;
  }
  int proven = count;
  while (proven > 0 && IsEmptySlot(defs[proven])) --proven;
  return proven;
}

}  // namespace

int32_t IndexPagesInFile(TDataTable& table) {
  TIndexFile& x = table.IndexFile();
  const int64_t size = x.GetSize();
  const int64_t header = x.HeaderSize();
  const int64_t page = x.BlockSize();
  if (size <= header || page <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>((size - header) / page, INT32_MAX - 1));
}

// Algorithm: check the index file's header.
//  1. Pages are counted from the file size; the in-memory NextEndingPage
//     follows that count (appends go behind the pages the file holds), and a
//     stored count that differs is a finding. A page pointer is valid when it
//     is 0 or lies in 1 ... pages.
//  2. NextFreePage must be a valid pointer; the data header's IndexPageSize
//     must be the page size the index file is open with (the open puts the
//     largest page size in place of one no table can have).
//  3. IndexCount against the definition slots (ProvenIndexCount): a count
//     that leaves out whole definitions, or takes in empty slots, is
//     replaced by the one the slots prove; slots after the count holding
//     whole definitions that no count can take in cannot be fixed.
//  4. Secondary index names (slots 1 ... IndexCount, trimmed): a blank name
//     or a bad first character, a name longer than 60, a duplicate of an
//     earlier name ignoring case.
//  5. The primary index: empty name, unique, a first key field.
//  6. Per index (0 ... IndexCount, then "Sys Text" after its own definition
//     check): the key field list (holes, unknown fields; for the text index
//     fields that are neither text nor memo), the computed key size (an index
//     whose size is out of bounds is removed), KeySize, the key compression
//     type, KeyFieldCount, the root and data root pointers.
//  7. Repair: corrected definitions are set, removed indexes deleted from the
//     highest slot down, VersionNum 6, header and definitions marked to be
//     written. Structural damage (page pointers) is left to the index
//     rebuild, which always follows a failed check.
bool RepairIndexFileHeader(TDataTable& table, TRepairContext& context) {
  TIndexFile& x = table.IndexFile();
  const bool repair = !context.VerifyOnly;
  const TFieldDefinitions& fields = table.FieldDefinitions();
  bool valid = true;
  auto finding = [&](const std::string& text, const std::string& suffix = ", error fixed") {
    valid = false;
    context.Finding(text, suffix);
  };

  const int32_t pages = IndexPagesInFile(table);
  // A stored count other than the file's (a damaged or negative
  // NextEndingPage) makes every later open refuse the table, even when the
  // pages themselves are sound: a finding, and the repair writes the count.
  if (x.NextEndingPage() != pages + 1) {
    finding("Invalid page count in index header");
    if (repair) x.SetHeaderDirty(true);
  }
  x.SetEndingCounter(pages + 1);
  auto validPage = [&](int32_t p) { return p == 0 || (p >= 1 && p <= pages); };

  if (!validPage(x.NextFreePage())) finding("Invalid free index page pointer");
  // A page size no table can have: the open sized the index file's pages by
  // the largest one instead, and the rebuild that follows a failed check
  // writes the index in that size, which the data header then gives.
  if (table.DataFile().IndexPageSize() != x.BlockSize()) {
    finding("Invalid index page size in table header");
    if (repair) {
      PutInt32LE(table.DataFile().Header() + kDataHdrIndexPageSizeOffset, x.BlockSize());
      table.DataFile().SetHeaderDirty(true);
    }
  }

  const int storedCount = std::min(x.GetIndexCount(), kMaxSecondaryIndexes);
  std::vector<TIndexDefinition> defs(kIndexSlotCount);
  std::vector<bool> changed(kIndexSlotCount, false), removed(kIndexSlotCount, false);
  for (int k = 0; k < kIndexSlotCount; ++k) defs[k] = x.GetIndexDefinition(k);

  // IndexCount against the slots. The checks below judge the slots of the
  // count the slots prove, in a verification too.
  int count = storedCount;
  const int proven = ProvenIndexCount(defs, storedCount, fields, x.BlockSize());
  if (proven < 0) {
    finding("Invalid secondary index count of " + std::to_string(x.GetIndexCount()) + " in index header",
            kCannotBeFixed);
  } else if (proven != storedCount || x.GetIndexCount() > kMaxSecondaryIndexes) {
    finding("Invalid secondary index count of " + std::to_string(x.GetIndexCount()) + " in index header");
    count = proven;
    if (repair) x.SetIndexCount(count);
  }

  for (int k = 1; k <= count; ++k) {
    const std::string original(AnsiTrim(defs[k].IndexName));
    std::string name = original;
    if (name.empty() || !IsValidNameStart(static_cast<unsigned char>(name[0]))) {
      finding("Invalid index name for index " + original);
      name = Cut60("_" + name);
    }
    if (original.size() > kMaxIndexNameLength) {
      finding("Invalid index name (too long) for index " + original);
      name = Cut60(name);
    }
    bool duplicate = false;
    for (int j = 1; j < k && !duplicate; ++j)
      duplicate = AnsiSameText(AnsiTrim(defs[j].IndexName), repair ? name : original);
    if (duplicate) {
      finding("Duplicate index name for index " + original);
      name = Cut60("_" + name);
    }
    if (repair && name != defs[k].IndexName) {
      defs[k].IndexName = name;
      changed[k] = true;
    }
  }

  TIndexDefinition& primary = defs[kPrimaryIndexSlot];
  if (!primary.IndexName.empty() || !primary.KeyUnique || primary.KeyFields[0] == 0) {
    finding("Invalid primary index definition");
    if (repair) {
      if (primary.KeyFields[0] == 0) {
        primary = TIndexDefinition::AutomaticPrimary();
      } else {
        primary.IndexName.clear();
        primary.KeyUnique = true;
      }
      changed[kPrimaryIndexSlot] = true;
    }
  }

  std::vector<int> slots;
  for (int k = 0; k <= count; ++k) slots.push_back(k);
  slots.push_back(kTextIndexSlot);
  for (int k : slots) {
    TIndexDefinition& d = defs[k];
    const bool text = k == kTextIndexSlot;
    const std::string name = d.IndexName;
    if (text && (!AnsiSameText(d.IndexName, kTextIndexName) || d.KeySize != kTextIndexKeySize ||
                 d.KeyCompressionType != kKeyCompressionBoth || !d.NoKeyStatistics)) {
      finding("Invalid index definition for index " + name);
      d.IndexName = kTextIndexName;
      d.KeySize = kTextIndexKeySize;
      d.KeyCompressionType = kKeyCompressionBoth;
      d.NoKeyStatistics = true;
      changed[k] = true;
    }
    // Key field list.
    std::vector<uint16_t> kept;
    std::vector<bool> keptDescending;
    int lastNonZero = -1;
    for (int i = 0; i < kMaxKeyFields; ++i)
      if (d.KeyFields[i] != 0) lastNonZero = i;
    size_t keySize = 0;
    for (int i = 0; i <= lastNonZero; ++i) {
      const uint16_t n = d.KeyFields[i];
      if (n == 0) {
        if (d.KeyFields[i + 1] != 0) finding("Invalid field number 0 in index " + name);
        continue;
      }
      if (text) {
        const TFieldDefinition* f = FindFieldByNumber(fields, n);
        if (f == nullptr || n == kKeyFieldRecordID || n == kKeyFieldRecordHash) {
          finding("Invalid field number " + std::to_string(n) + " in index " + name);
          continue;
        }
        if (!IsTextField(f)) {
          finding("Invalid field type " + FieldTypeName(*f) + " in index " + name,
                  ", error fixed and field removed from index");
          continue;
        }
        // A field is indexed for its words once; a second entry for it
        // (which no table is created with) would count its words twice in
        // a rebuild and never match the comparison of verify.
        if (std::find(kept.begin(), kept.end(), n) != kept.end()) {
          finding("Invalid field number " + std::to_string(n) + " in index " + name);
          continue;
        }
      } else {
        const size_t size = KeyFieldSize(fields, n);
        if (size == 0) {
          finding("Invalid field number " + std::to_string(n) + " in index " + name);
          continue;
        }
        keySize += size;
      }
      kept.push_back(n);
      keptDescending.push_back(d.KeyDescendingFields[i]);
    }
    if (static_cast<int>(kept.size()) != lastNonZero + 1) {
      d.KeyFields.fill(0);
      d.KeyDescendingFields.fill(false);
      for (size_t i = 0; i < kept.size(); ++i) {
        d.KeyFields[i] = kept[i];
        d.KeyDescendingFields[i] = keptDescending[i];
      }
      changed[k] = true;
    }
    if (!text) {
      const size_t limit = std::min<size_t>(kMaxKeyPartSize, MaxKeyPartSize(x.BlockSize()));
      if (keySize == 0 || keySize > limit) {
        finding("Invalid key size of " + std::to_string(keySize) + " for index " + name,
                ", error fixed and index removed");
        removed[k] = true;
      } else {
        const size_t expected = keySize + d.SuffixSize();
        if (d.KeySize != expected) {
          finding("Invalid key size of " + std::to_string(d.KeySize) + " for index " + name);
          d.KeySize = static_cast<uint16_t>(expected);
          changed[k] = true;
        }
      }
    }
    // The leaf encoding: a type no page can have makes every page of the
    // index unreadable (and the rebuild that follows this check could not
    // write one). The rebuild writes the index's pages anew, so any type
    // serves; none is what an index is made with.
    if (!text && d.KeyCompressionType > kKeyCompressionBoth) {
      finding("Invalid key compression type of " + std::to_string(d.KeyCompressionType) + " for index " + name);
      d.KeyCompressionType = kKeyCompressionNone;
      changed[k] = true;
    }
    if (d.KeyFieldCount != kept.size()) {
      finding("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + name);
      d.KeyFieldCount = static_cast<uint8_t>(kept.size());
      changed[k] = true;
    }
    if (!validPage(x.GetRootPageNumber(k))) finding("Invalid root page pointer for index " + name);
    if (!validPage(x.GetDataRootPageNumber(k))) finding("Invalid data root page pointer for index " + name);
  }

  if (repair) {
    if (!validPage(x.NextFreePage())) x.SetNextFreePageNumber(0);
    for (int k : slots) {
      if (!validPage(x.GetRootPageNumber(k))) x.SetRootPageNumber(k, 0);
      // The text index's parameter chain is mended by the step that reads
      // it (header_pass.cc), which reports it in both runs alike.
      if (k != kTextIndexSlot && !validPage(x.GetDataRootPageNumber(k))) x.SetDataRootPageNumber(k, 0);
      if (changed[k] && !removed[k]) {
        const int32_t root = x.GetRootPageNumber(k);
        x.SetIndexDefinition(k, defs[k]);
        x.SetRootPageNumber(k, root);
      }
    }
    for (int k = count; k >= 0; --k)
      if (removed[k]) x.DeleteIndex(k);
    x.Header()[kIdxHdrVersionNumOffset] = kIndexVersionNum;
    x.UpdateIndexDefinition(kPrimaryIndexSlot, x.GetIndexDefinition(kPrimaryIndexSlot));
    x.SetHeaderDirty(true);
  }
  return valid;
}

}  // namespace qdb
