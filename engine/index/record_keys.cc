/*
 * Keeps the index trees in step when a record is inserted, deleted or updated. Slots 0 to
 * GetIndexCount take one key per record, while the text index takes one key per word of each of
 * its fields. Keys are not stored with the record but rebuilt from its bytes, so deletes and
 * updates need the record contents the existing keys were made from. Where uniqueness is checked,
 * all the searches run before the first tree is changed.
 */
#include "engine/index/record_keys.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/index/index_tree.h"

namespace qdb {
namespace {

// A varchar is read from the record itself, other types through the text source; without a source
// the text stays empty. Callers pass oldText true for words whose keys are to go and false for
// words to be added.
std::vector<std::string> FieldWords(TIndexFile& file, TReadAheadHint* cursor, const TFieldDefinition& field,
                                                const uint8_t* record, bool oldText) {
  std::string text;
  if (field.DataType == kFieldTypeVarChar)
    text = FieldText(field, record);
  else if (file.TextSource() != nullptr)
    text = file.TextSource()->GetMemoText(cursor, field, record, oldText);
  return ExtractTextWords(text, static_cast<uint16_t>(field.FieldNum), file.TextIndexParameters(), file.Collation(),
                          file.TextSource());
}

void InsertTextKeys(TIndexFile& file, TReadAheadHint* cursor, uint16_t fieldNum, const std::vector<std::string>& words,
                                int32_t recordID, int32_t slotNumber) {
  if (words.empty()) return;
  TIndexTree tree(file, kTextIndexSlot, cursor);
  uint8_t key[kTextIndexKeySize];
  for (const std::string& word : words) {
    BuildTextIndexKey(fieldNum, word, recordID, key);
    tree.Insert(key, slotNumber);
  }
}

// Words whose key is missing are passed over: keys made under other
// text-index parameters cannot be found again, and a record must stay
// deletable; a repair rebuilds the text index.
void DeleteTextKeys(TIndexFile& file, TReadAheadHint* cursor, uint16_t fieldNum, const std::vector<std::string>& words,
                                int32_t recordID) {
  if (words.empty()) return;
  TIndexTree tree(file, kTextIndexSlot, cursor);
  uint8_t key[kTextIndexKeySize];
  for (const std::string& word : words) {
    BuildTextIndexKey(fieldNum, word, recordID, key);
    // Delete raises an error on a missing key, so the search comes first. The record ID is built
    // into the key, which keeps the same word in other records apart.
    if (tree.FindKey(key)) tree.Delete(key);
  }
}

}  // namespace

void CheckUniqueKeys(TIndexFile& file, TReadAheadHint* cursor, const uint8_t* record, int32_t slotNumber,
                                 const uint8_t* oldRecord) {
  std::vector<uint8_t> key, oldKey;
  const int count = file.GetIndexCount();
  for (int k = 0; k <= count; ++k) {
    if (!file.GetIndexDefinition(k).KeyUnique) continue;
    const size_t size = file.Layout(k).KeySize();
    key.assign(size, 0);
    file.BuildKey(k, record, key.data());
    if (oldRecord != nullptr) {
      oldKey.assign(size, 0);
      file.BuildKey(k, oldRecord, oldKey.data());
      // An unchanged key is already held by this record, so the search can be left out.
      if (std::memcmp(key.data(), oldKey.data(), size) == 0) continue;
    }
    TIndexTree tree(file, k, cursor);
    int32_t found = 0;
    // A hit on the record's own slot is no violation: for slot 7, finding 7 passes and finding 9
    // raises the error.
    if (tree.FindKey(key.data(), &found) && found != slotNumber) file.RaiseKeyError(QDB_KEYVIOL, k);
  }
}

// One descent per index: every unique index is searched first (nothing is
// written before all its keys are known to be free) and keeps the path of
// that search for its insert; the other indexes descend once to insert.
void InsertRecordKeys(TIndexFile& file, TReadAheadHint* cursor, const uint8_t* record, int32_t slotNumber,
                                  bool checkUnique) {
  const int count = file.GetIndexCount();
  struct TIndexKey {
    std::vector<uint8_t> Key;
    TIndexPath Path;  // Depth 0: not searched
  };
  // The buffers are kept between calls on the same thread and the vector never shrinks. Entries
  // above count may be left from a file with more indexes, so the loops run to count and not to
  // the vector's size.
  thread_local std::vector<TIndexKey> keys;
  if (keys.size() < static_cast<size_t>(count + 1)) keys.resize(static_cast<size_t>(count + 1));
  for (int k = 0; k <= count; ++k) {
    TIndexKey& entry = keys[static_cast<size_t>(k)];
    entry.Key.assign(file.Layout(k).KeySize(), 0);
    file.BuildKey(k, record, entry.Key.data());
    // The entry is reused, and a path left from an earlier call would send the insert below to a
    // position that no longer applies.
    entry.Path.Clear();
    if (!checkUnique || !file.GetIndexDefinition(k).KeyUnique) continue;
    TIndexTree tree(file, k, cursor);
    if (tree.Locate(entry.Key.data(), entry.Path) &&
        tree.CurrentRecordNumber(entry.Path) != slotNumber)
      file.RaiseKeyError(QDB_KEYVIOL, k);
  }
  for (int k = 0; k <= count; ++k) {
    const TIndexKey& entry = keys[static_cast<size_t>(k)];
    TIndexTree tree(file, k, cursor);
    // The path still holds here, because the first loop only searches and each index gets its
    // single insert in this loop. An empty index also leaves depth 0 after Locate and takes the
    // plain insert.
    if (entry.Path.Depth > 0)
      tree.Insert(entry.Key.data(), slotNumber, entry.Path);
    else
      tree.Insert(entry.Key.data(), slotNumber);
  }
  const TIndexDefinition& text = file.GetIndexDefinition(kTextIndexSlot);
  const int32_t recordID = GetInt32LE(record + kRecordIDOffset);
  // The list of field numbers ends at KeyFieldCount or at the first 0, whichever comes first.
  for (int i = 0; i < text.KeyFieldCount && text.KeyFields[i] != 0; ++i) {
    const TFieldDefinition* f = FindFieldByNumber(file.Fields(), text.KeyFields[i]);
    if (!IsTextIndexField(f)) continue;
    InsertTextKeys(file, cursor, text.KeyFields[i], FieldWords(file, cursor, *f, record, false), recordID, slotNumber);
  }
}

void DeleteRecordKeys(TIndexFile& file, TReadAheadHint* cursor, const uint8_t* record, int32_t slotNumber) {
  std::vector<uint8_t> key;
  const int count = file.GetIndexCount();
  for (int k = 0; k <= count; ++k) {
    key.assign(file.Layout(k).KeySize(), 0);
    file.BuildKey(k, record, key.data());
    // The slot matters where keys may repeat: if slots 7 and 9 hold equal keys, deleting for 9
    // should leave the entry of 7. Unlike for text words, a missing key is an error here.
    TIndexTree(file, k, cursor).Delete(key.data(), slotNumber);
  }
  const TIndexDefinition& text = file.GetIndexDefinition(kTextIndexSlot);
  const int32_t recordID = GetInt32LE(record + kRecordIDOffset);
  for (int i = 0; i < text.KeyFieldCount && text.KeyFields[i] != 0; ++i) {
    const TFieldDefinition* f = FindFieldByNumber(file.Fields(), text.KeyFields[i]);
    if (!IsTextIndexField(f)) continue;
    DeleteTextKeys(file, cursor, text.KeyFields[i], FieldWords(file, cursor, *f, record, true), recordID);
  }
}

void UpdateRecordKeys(TIndexFile& file, TReadAheadHint* cursor, const uint8_t* oldRecord, const uint8_t* newRecord,
                                  int32_t slotNumber, bool checkUnique) {
  if (checkUnique) CheckUniqueKeys(file, cursor, newRecord, slotNumber, oldRecord);
  std::vector<uint8_t> oldKey, newKey;
  const int count = file.GetIndexCount();
  for (int k = 0; k <= count; ++k) {
    const size_t size = file.Layout(k).KeySize();
    // Both buffers start as zeros at full key size, so bytes that BuildKey might leave unwritten
    // cannot make equal keys look different below.
    oldKey.assign(size, 0);
    newKey.assign(size, 0);
    file.BuildKey(k, oldRecord, oldKey.data());
    file.BuildKey(k, newRecord, newKey.data());
    // The test is on bytes, not on the collation, so a new spelling that merely compares equal
    // still replaces the stored key.
    if (std::memcmp(oldKey.data(), newKey.data(), size) == 0) continue;
    TIndexTree tree(file, k, cursor);
    // The delete must come first. Old and new key can compare equal under the collation and share
    // the slot, so after an insert the delete could not tell the two entries apart.
    tree.Delete(oldKey.data(), slotNumber);
    tree.Insert(newKey.data(), slotNumber);
  }
  const TIndexDefinition& text = file.GetIndexDefinition(kTextIndexSlot);
  const int32_t oldID = GetInt32LE(oldRecord + kRecordIDOffset);
  const int32_t newID = GetInt32LE(newRecord + kRecordIDOffset);
  for (int i = 0; i < text.KeyFieldCount && text.KeyFields[i] != 0; ++i) {
    const uint16_t fieldNum = text.KeyFields[i];
    const TFieldDefinition* f = FindFieldByNumber(file.Fields(), fieldNum);
    if (!IsTextIndexField(f)) continue;
    if (f->DataType == kFieldTypeVarChar) {
      if (oldRecord[f->Offset] == 0 && newRecord[f->Offset] == 0) continue;  // NULL in both
      // Equal text is not enough to skip the field: the record ID is part of each text key, so a
      // changed ID means that all the words need new keys.
      if (oldID == newID && FieldText(*f, oldRecord) == FieldText(*f, newRecord)) continue;
    } else if (oldID == newID &&
               (file.TextSource() == nullptr || !file.TextSource()->MemoChanged(cursor, *f, oldRecord, newRecord))) {
      continue;
    }
    std::vector<std::string> oldWords = FieldWords(file, cursor, *f, oldRecord, true);
    std::vector<std::string> newWords = FieldWords(file, cursor, *f, newRecord, false);
    if (oldID == newID) {
      // Only the words that come or go.
      auto less = [&](const std::string& a, const std::string& b) { return file.Collation().CompareText(a, b) < 0; };
      std::vector<std::string> gone, come;
      // set_difference needs both lists sorted by the same comparison, so this relies on the order
      // in which ExtractTextWords returns the words. From old words blue, car and new words car,
      // red it yields blue as gone and red as come, and the key of car is not touched. Words the
      // collation holds equal count as the same word.
      std::set_difference(oldWords.begin(), oldWords.end(), newWords.begin(), newWords.end(),
                          std::back_inserter(gone), less);
      std::set_difference(newWords.begin(), newWords.end(), oldWords.begin(), oldWords.end(),
                          std::back_inserter(come), less);
      oldWords.swap(gone);
      newWords.swap(come);
    }
    // Old words go under the old ID and new words come under the new one; if the ID changed, both
    // lists are still complete here.
    DeleteTextKeys(file, cursor, fieldNum, oldWords, oldID);
    InsertTextKeys(file, cursor, fieldNum, newWords, newID, slotNumber);
  }
}

}  // namespace qdb
