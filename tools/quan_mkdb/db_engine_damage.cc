// Engine-level faults: damage below the application's rules that the engine's
// verify finds and its repair (or, for the layout, the salvage) mends. Each kind picks its record, page or header
// field deterministically, so the same sample always takes the same damage, and
// prints what it changed.
//
//   bad-record-checksum  the stored hash of the first live record of Jobs
//                        "Material" is changed
//   damaged-index-page   page 1 of the index file of Jobs "Items" is overwritten
//                        (block 1 lies at 0x6200; index_file.h)
//   blob-outside-file    the first memo with a value, in the order of the Library
//                        table list, points its first block far beyond the blob
//                        file (the record's hash is stored again, so only the
//                        chain is wrong)
//   wrong-record-count   the header RecordCount (offset 41, never encrypted) of
//                        Library "Supplier" is three too high
//
// Damage of the table's layout, which a repair may not mend (it refuses the
// table, files untouched) and the salvage from the table's copy in the blank
// archive does:
//   damaged-field-count  the header FieldCount (offset 47, never encrypted) of
//                        Jobs "Plant" is three too high
//   damaged-field-type   the first plain INTEGER field (type 6, sub-type 0) of
//                        Jobs "SubCon" is declared FLOAT (type 7) in the
//                        definition area (offset 512, 768 bytes a field,
//                        enciphered as one run with the table's key)
//   deleted-index-file   the index file of Library "Material" is deleted: its
//                        index definitions are gone with it
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/database_error.h"
#include "engine/codec/data_password.h"
#include "engine/core/data_engine.h"
#include "engine/record/data_header.h"
#include "engine/record/field_definition.h"
#include "engine/record/record.h"
#include "engine/record/record_hash.h"
#include "engine/table/data_table.h"
#include "app/app_schema.h"
#include "tools/quan_mkdb/db_builder.h"

namespace quan::mkdb {

namespace {

constexpr int64_t kIndexPageOne = 0x6200;

std::string TablePath(const std::string& folder, const char* table) { return folder + "/" + table; }

void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) throw qdb::Exception("Cannot open <" + path + "> for writing");
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw qdb::Exception("Cannot write <" + path + ">");
}

std::vector<uint8_t> ReadBytes(const std::string& path, int64_t offset, size_t count) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes(count);
  f.seekg(offset);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  if (!f) throw qdb::Exception("Cannot read <" + path + ">");
  return bytes;
}

// Runs `change` on the decrypted image of the first live record for which it
// returns true, then writes the record back through the engine's cache (which
// encrypts it again). Returns the slot, 0 when no record took the change.
template <typename Change>
int32_t ChangeFirstRecord(qdb::TDataEngine& engine, const std::string& path, const std::string& password,
                          Change&& change) {
  qdb::TDataTable table(engine, path);
  table.Open({password}, true);
  int32_t changed = 0;
  try {
    const int32_t slots = table.DataFile().NextEndingRecord() - 1;
    for (int32_t slot = 1; slot <= slots && changed == 0; ++slot) {
      qdb::TRecord* record = table.DataFile().GetRecord(slot);
      if (qdb::IsLive(record->Status()) && change(table, record->Data())) {
        record->SetDirty();
        changed = slot;
      }
      table.DataFile().PutRecord(record);
    }
    table.Flush(true);
  } catch (...) {
    table.Close();
    throw;
  }
  table.Close();
  return changed;
}

void BadRecordChecksum(qdb::TDataEngine& engine, const std::string& folder, const std::string& password,
                       std::ostream& out) {
  const int32_t slot = ChangeFirstRecord(engine, TablePath(folder, "Material"), password,
                                         [](qdb::TDataTable&, uint8_t* r) {
                                           r[qdb::kRecordHashOffset] ^= 0xFF;
                                           return true;
                                         });
  if (slot == 0) throw qdb::Exception("Nothing to damage: the database has no Material record");
  out << "Changed the stored checksum of physical record # " << slot << " of Material\n";
}

void DamagedIndexPage(qdb::TDataEngine& engine, const std::string& folder, const std::string&, std::ostream& out) {
  const std::string path = TablePath(folder, "Items") + engine.Extensions.Index;
  std::vector<uint8_t> bytes = ReadBytes(path, kIndexPageOne, 64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(bytes[i] ^ (0xA5 + i));
  PatchFile(path, kIndexPageOne, bytes);
  out << "Overwrote the first 64 bytes of index page 1 of Items\n";
}

void BlobOutsideFile(qdb::TDataEngine& engine, const std::string& folder, const std::string& password,
                     std::ostream& out) {
  std::string field;
  for (const TTableInfoRec& row : LibraryTableList()) {
    const qdb::TDataEngine& defaults = engine;
    if (!std::filesystem::exists(TablePath(folder, row.TableName) + defaults.Extensions.Blob)) continue;
    const int32_t slot =
        ChangeFirstRecord(engine, TablePath(folder, row.TableName), password, [&](qdb::TDataTable& t, uint8_t* r) {
          for (const qdb::TFieldDefinition& d : t.FieldDefinitions()) {
            if (!d.IsBlob() || qdb::GetInt32LE(r + d.Offset + 1) <= 0) continue;
            qdb::PutInt32LE(r + d.Offset + 1, 0x3FFFFFFF);
            qdb::StoreRecordHash(t.FieldDefinitions(), true, r, static_cast<size_t>(t.RecordLength()));
            field = d.FieldName;
            return true;
          }
          return false;
        });
    if (slot != 0) {
      out << "Pointed the " << field << " memo of physical record # " << slot << " of " << row.TableName
          << " outside the blob file\n";
      return;
    }
  }
  throw qdb::Exception("Nothing to damage: the database has no memo with a value");
}

void WrongRecordCount(qdb::TDataEngine&, const std::string& folder, const std::string&, std::ostream& out) {
  const std::string path = TablePath(folder, "Supplier") + ".dat";
  std::vector<uint8_t> bytes = ReadBytes(path, qdb::kDataHdrRecordCountOffset, 4);
  const int32_t count = qdb::GetInt32LE(bytes.data());
  qdb::PutInt32LE(bytes.data(), count + 3);
  PatchFile(path, qdb::kDataHdrRecordCountOffset, bytes);
  out << "Set the record count of Supplier from " << count << " to " << count + 3 << "\n";
}

void DamagedFieldCount(qdb::TDataEngine& engine, const std::string& folder, const std::string&, std::ostream& out) {
  const std::string path = TablePath(folder, "Plant") + engine.Extensions.Data;
  std::vector<uint8_t> bytes = ReadBytes(path, qdb::kDataHdrFieldCountOffset, 2);
  const uint16_t count = qdb::GetUInt16LE(bytes.data());
  qdb::PutUInt16LE(bytes.data(), static_cast<uint16_t>(count + 3));
  PatchFile(path, qdb::kDataHdrFieldCountOffset, bytes);
  out << "Set the field count of Plant from " << count << " to " << count + 3 << "\n";
}

void DamagedFieldType(qdb::TDataEngine& engine, const std::string& folder, const std::string& password,
                      std::ostream& out) {
  const std::string path = TablePath(folder, "SubCon") + engine.Extensions.Data;
  const uint16_t count = qdb::GetUInt16LE(ReadBytes(path, qdb::kDataHdrFieldCountOffset, 2).data());
  std::vector<uint8_t> area = ReadBytes(path, qdb::kFieldDefinitionsOffset, count * qdb::kFieldDefinitionSize);
  qdb::TDataPassword key(engine.Codec());
  if (ReadBytes(path, qdb::kDataHdrEncryptedOffset, 1)[0] != 0) {
    key.Initialize(password);
    key.Decrypt(area.data(), static_cast<int64_t>(area.size()));
  }
  size_t field = 0;
  while (field < count && !(area[field * qdb::kFieldDefinitionSize + qdb::kFieldDefDataTypeOffset] ==
                                qdb::kFieldTypeInteger &&
                            area[field * qdb::kFieldDefinitionSize + qdb::kFieldDefSubTypeOffset] == 0))
    ++field;
  if (field == count) throw qdb::Exception("Nothing to damage: SubCon has no plain INTEGER field");
  area[field * qdb::kFieldDefinitionSize + qdb::kFieldDefDataTypeOffset] = qdb::kFieldTypeFloat;
  if (key.IsInitialized()) key.Encrypt(area.data(), static_cast<int64_t>(area.size()));
  PatchFile(path, qdb::kFieldDefinitionsOffset, area);
  out << "Declared field " << field + 1 << " of SubCon FLOAT instead of INTEGER\n";
}

void DeletedIndexFile(qdb::TDataEngine& engine, const std::string& folder, const std::string&, std::ostream& out) {
  const std::string path = TablePath(folder, "Material") + engine.Extensions.Index;
  std::error_code error;
  if (!std::filesystem::remove(path, error))
    throw qdb::Exception("Cannot delete <" + path + ">" + (error ? ": " + error.message() : std::string()));
  out << "Deleted the index file of Material\n";
}

}  // namespace

bool InjectEngineDamage(qdb::TDataEngine& engine, const std::string& folder, const std::string& password,
                        const std::string& kind, std::ostream& out) {
  if (kind == "bad-record-checksum") BadRecordChecksum(engine, folder, password, out);
  else if (kind == "damaged-index-page") DamagedIndexPage(engine, folder, password, out);
  else if (kind == "blob-outside-file") BlobOutsideFile(engine, folder, password, out);
  else if (kind == "wrong-record-count") WrongRecordCount(engine, folder, password, out);
  else if (kind == "damaged-field-count") DamagedFieldCount(engine, folder, password, out);
  else if (kind == "damaged-field-type") DamagedFieldType(engine, folder, password, out);
  else if (kind == "deleted-index-file") DeletedIndexFile(engine, folder, password, out);
  else return false;
  return true;
}

}  // namespace quan::mkdb
