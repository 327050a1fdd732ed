// Creating the application's tables: how an application table of the schema
// (app/app_schema.h) maps onto the engine's field and index definitions.
// Tables are made with the engine's table object, which the programs do not
// see; the database builder and the tests create them here and fill them
// through the table component (app/schema_writer.h).
//
// Every table is created encrypted with its database's password and carries the
// user version 1.0; the engine stamps the current format ("4.00").
#pragma once

#include <string>

#include "app/app_schema.h"
#include "engine/core/data_engine.h"
#include "engine/table/data_table.h"

namespace quan {

// The engine's creation parameters of `def` (fields, primary and secondary
// indexes, encryption with `password`, user version 1.0).
qdb::TTableCreateParams AppTableCreateParams(const TAppTableDef& def, const std::string& password);

// Creates one table in `folder` (which must exist); an existing table is overwritten.
void CreateAppTable(qdb::TDataEngine& engine, const std::string& folder, const TAppTableDef& def,
                    const std::string& password);
// Creates every table of the database's list in `folder`, creating the folder.
void CreateAppDatabase(qdb::TDataEngine& engine, const std::string& folder, TAppDatabase db,
                       const std::string& password);

}  // namespace quan
