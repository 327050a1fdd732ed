// The value types of a table as the components hand them out: field and
// index definitions, the data header, and the coding of field values in a
// record image (ActiveBuffer, FieldDefs, Header, IndexDefs of the data set and
// table components).
#pragma once

#include "engine/base/coding.h"
#include "engine/index/index_definition.h"
#include "engine/record/data_header.h"
#include "engine/record/field_definition.h"
#include "engine/record/field_values.h"
#include "engine/record/record_fields.h"
