#include "tools/quan_mkdb/db_tables.h"

#include <filesystem>
#include <stdexcept>

#include "app/schema_writer.h"
#include "engine/table/data_table.h"

namespace quan {

namespace {

// Size is carried over for Text alone; the other types ignore it. AutoInc, Memo and Money share a
// data type with a plainer kind of field or storage and are told apart by SubType.
qdb::TFieldDefinition EngineField(const TAppField& field) {
  qdb::TFieldDefinition d;
  d.FieldName = field.Name;
  switch (field.Type) {
    case TAppFieldType::Integer: d.DataType = qdb::kFieldTypeInteger; break;
    case TAppFieldType::AutoInc:
      d.DataType = qdb::kFieldTypeInteger;
      d.SubType = qdb::kSubTypeAutoInc;
      break;
    case TAppFieldType::Text:
      d.DataType = qdb::kFieldTypeVarChar;
      d.Length = field.Size;
      break;
    case TAppFieldType::Memo:
      d.DataType = qdb::kFieldTypeBlob;
      d.SubType = qdb::kSubTypeMemo;
      break;
    case TAppFieldType::Float: d.DataType = qdb::kFieldTypeFloat; break;
    case TAppFieldType::Money:
      d.DataType = qdb::kFieldTypeFloat;
      d.SubType = qdb::kSubTypeMoney;
      break;
    case TAppFieldType::Boolean: d.DataType = qdb::kFieldTypeBoolean; break;
    case TAppFieldType::DateTime: d.DataType = qdb::kFieldTypeTimeStamp; break;
    case TAppFieldType::Date: d.DataType = qdb::kFieldTypeDate; break;
  }
  return d;
}

qdb::TIndexDefinition EngineIndex(const TAppTableDef& def, const std::string& name, const char* fields,
                                  bool unique, bool caseInsensitive) {
  qdb::TIndexDefinition index;
  index.IndexName = name;
  index.KeyUnique = unique;
  index.KeyCaseInsensitive = caseInsensitive;
  for (const std::string& field : SplitFieldList(fields)) {
    // Key fields are numbered from 1 in the order of def.Fields, which leaves 0 free to mean not
    // found. With fields Id, Name, City, the key field City gets 3. The comparison is
    // case-sensitive.
    uint16_t number = 0;
    for (size_t i = 0; i < def.Fields.size(); ++i)
      if (field == def.Fields[i].Name) number = static_cast<uint16_t>(i + 1);
    // A misspelled key field stops the build here, before Create is called for the table.
    if (number == 0) throw std::logic_error("Index " + name + " of " + def.TableName + " names no field " + field);
    index.KeyFields[index.KeyFieldCount++] = number;
  }
  return index;
}

}  // namespace

qdb::TTableCreateParams AppTableCreateParams(const TAppTableDef& def, const std::string& password) {
  qdb::TTableCreateParams params;
  for (const TAppField& field : def.Fields) params.Fields.push_back(EngineField(field));
  params.Description = def.Description;
  // The application's tables are enciphered; a test may build them plain by
  // giving no password (the programs always have one).
  params.Encrypted = !password.empty();
  params.Password = password;
  params.UserMajorVersion = kAppUserMajorVersion;
  params.UserMinorVersion = kAppUserMinorVersion;
  params.Overwrite = true;
  params.PrimaryIndex = EngineIndex(def, "", def.PrimaryKey, true, def.PrimaryCaseInsensitive);
  for (const TAppIndex& index : def.Indexes)
    params.SecondaryIndexes.push_back(EngineIndex(def, index.Name, index.Fields, index.Unique, index.CaseInsensitive));
  return params;
}

void CreateAppTable(qdb::TDataEngine& engine, const std::string& folder, const TAppTableDef& def,
                    const std::string& password) {
  qdb::TDataTable(engine, AppTablePath(folder, def.TableName)).Create(AppTableCreateParams(def, password));
}

void CreateAppDatabase(qdb::TDataEngine& engine, const std::string& folder, TAppDatabase db,
                       const std::string& password) {
  std::filesystem::create_directories(folder);
  // The first table that fails ends the loop by exception, and the tables created before it stay
  // in the folder.
  for (const TAppTableDef& def : TableDefinitions(db)) CreateAppTable(engine, folder, def, password);
}

}  // namespace quan
