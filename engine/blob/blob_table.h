// TBlobTable: what the blob chains of a cursor (blob_buffer.h) need from the
// table they belong to. The table (TDataTable) implements it; the blob floor
// sees nothing else of the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/blob/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/record/data_file.h"
#include "engine/record/field_definition.h"

namespace qdb {

// One table operation around the read of a blob value (the table read lock
// and change detection, as every read of the table takes them).
class TBlobReadScope {
 public:
  virtual ~TBlobReadScope() = default;
  // Change detection again (the record image is older than the blob);
  // returns whether the table had changed.
  virtual bool Redetect() = 0;
};

class TBlobTable {
 public:
  virtual ~TBlobTable() = default;
  virtual TDataEngine& Engine() const noexcept = 0;
  // Name used in errors.
  virtual std::string TableName() const = 0;
  virtual TDataFile& DataFile() noexcept = 0;
  virtual TBlobFile& BlobFile() noexcept = 0;
  virtual const TFieldDefinitions& FieldDefinitions() const noexcept = 0;
  // The next blob signature: LastBlobSignature incremented (2,147,483,647
  // wraps to 1) and stored in the data header.
  virtual int32_t NextBlobSignature() = 0;
  // Whether the text index covers field `fieldNum` (a memo's old value is
  // then kept while it is open).
  virtual bool IsTextIndexedField(int32_t fieldNum) const = 0;
  virtual std::unique_ptr<TBlobReadScope> BeginBlobRead() = 0;
};

}  // namespace qdb
