// Helpers of the index tests: field lists, record images and an index file in
// a scratch directory.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/core/data_engine.h"
#include "engine/index/index_file.h"
#include "engine/record/field_definition.h"
#include "engine/record/record_fields.h"
#include "tests/engine/file/file_test_support.h"

namespace qdb::testing {

inline TFieldDefinition MakeField(int32_t num, const std::string& name, uint8_t type, uint16_t length = 0,
                                  uint8_t subType = 0) {
  TFieldDefinition f;
  f.FieldNum = num;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = subType;
  f.Length = length;
  return f;
}

// Lays the fields out (DataSize, Offset) and returns the record length.
inline uint32_t LayOut(TFieldDefinitions& fields) { return AssignFieldLayout(fields); }

// A record image with its "RecordID".
inline std::vector<uint8_t> NewRecord(uint32_t recordLength, int32_t recordID) {
  std::vector<uint8_t> r(recordLength, 0);
  PutInt32LE(r.data() + kRecordIDOffset, recordID);
  return r;
}

// A secondary index definition over `fields` (field numbers) with their
// descending flags.
inline TIndexDefinition IndexDef(const std::string& name, std::vector<uint16_t> fields, std::vector<bool> desc,
                                 bool unique, bool caseInsensitive, uint8_t compression, bool statistics) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyFieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    d.KeyFields[i] = fields[i];
    d.KeyDescendingFields[i] = desc[i];
  }
  d.KeyUnique = unique;
  d.KeyCaseInsensitive = caseInsensitive;
  d.KeyCompressionType = compression;
  d.NoKeyStatistics = !statistics;
  return d;
}

// The fields A (integer), Name (text 40), U (integer) and F (float), and one
// secondary index of every kind over them: not unique, case-insensitive text
// with compression 3, unique descending with compression 1, no key statistics
// with compression 2, and two fields with a descending text field.
inline TFieldDefinitions KindsFields() {
  return {MakeField(1, "A", kFieldTypeInteger), MakeField(2, "Name", kFieldTypeVarChar, 40),
          MakeField(3, "U", kFieldTypeInteger), MakeField(4, "F", kFieldTypeFloat)};
}
inline void AddKindsIndexes(TIndexFile& f) {
  f.AddSecondaryIndex(IndexDef("ByA", {1}, {false}, false, false, 0, true));
  f.AddSecondaryIndex(IndexDef("ByNameCI", {2}, {false}, false, true, 3, true));
  f.AddSecondaryIndex(IndexDef("ByUDesc", {3}, {true}, true, false, 1, true));
  f.AddSecondaryIndex(IndexDef("ByFNoStats", {4}, {false}, false, false, 2, false));
  f.AddSecondaryIndex(IndexDef("ByANameDesc", {1, 2}, {false, true}, false, false, 3, true));
}

// An index file created in a scratch directory.
class TIndexFileFixture {
 public:
  TIndexFileFixture(const TFieldDefinitions& fields, int32_t pageSize = 1024, int32_t localeID = 0)
      : FFile(std::make_unique<TIndexFile>(FEngine, nullptr)), FFields(fields), FPageSize(pageSize),
        FLocale(localeID) {
    FFile->SetTableInfo(pageSize, localeID, fields);
    FFile->CreateFile(Path());
  }
  TIndexFile& File() { return *FFile; }
  TDataEngine& Engine() { return FEngine; }
  std::string Path() const { return FDir / "table.idx"; }

  // Writes every cached page and the header and definitions, then drops the
  // cache so that the next reads decode the pages from disk.
  void FlushAndDrop() {
    FFile->WriteTextIndexParameters();
    FFile->FlushBuffers();
    FFile->WriteHeader(true);
    FFile->WriteDefinitions();
    FFile->FreeBuffers();
  }
  // Closes and opens the file again.
  void Reopen() {
    FlushAndDrop();
    FFile->CloseFile();
    FFile = std::make_unique<TIndexFile>(FEngine, nullptr);
    FFile->SetTableInfo(FPageSize, FLocale, FFields);
    FFile->OpenFile(Path());
  }
  // The whole file as bytes (written first).
  std::vector<uint8_t> ReadBytes() {
    FlushAndDrop();
    std::ifstream in(Path(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  TScratchDir FDir;
  TDataEngine FEngine;
  std::unique_ptr<TIndexFile> FFile;
  TFieldDefinitions FFields;
  int32_t FPageSize;
  int32_t FLocale;
};

}  // namespace qdb::testing
