#include "repair_tool/source/units/reference_repair.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/blank_table.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/run_texts.h"

namespace quan {
namespace {

// The refusals of a table whose header or definitions a repair may not mend
// (the header checks; a field count that places the slots past the file's
// end), which a salvage from the reference does mend.
constexpr int kHeaderCorrupt = 8961;
constexpr int kReadError = 9217;

// The table's reference and its comparison, or why there is none.
struct TReference {
  std::unique_ptr<TBlankTable> Blank;
  std::optional<qdb::TSchemaComparison> Comparison;
  std::string Missing;  // why there is no reference
};

std::string ErrorText(const std::exception& e) { return qdb::MessageToUtf8(e.what()); }

TReference TakeReference(qdb::TQdbTable& table, const std::string& blankZip) {
  TReference reference;
  std::error_code error;
  if (blankZip.empty()) {
    reference.Missing = "no blank database archive is known";
    return reference;
  }
  if (!std::filesystem::exists(blankZip, error)) {
    reference.Missing = FillText("the blank database archive <%s> does not exist", {blankZip});
    return reference;
  }
  try {
    reference.Blank = std::make_unique<TBlankTable>(blankZip, table.TableName(), table.Engine());
    reference.Comparison = table.CompareWithReference(reference.Blank->Path());
  } catch (const std::exception& e) {
    // An archive that cannot be read, a copy that does not open: the table
    // is repaired as it would be without one.
    reference.Blank.reset();
    reference.Comparison.reset();
    reference.Missing = ErrorText(e);
  }
  return reference;
}

// The index file is missing or shorter than its header and definitions: the
// case in which RepairTable with a reference salvages the table.
bool IndexFileLost(const qdb::TSchemaComparison& comparison) {
  return comparison.Difference == qdb::TSchemaDifference::IndexDefinitions &&
         comparison.Text.find("(the index file is missing") != std::string::npos;
}

bool WillSalvage(const TReference& reference) {
  return reference.Comparison && (reference.Comparison->NeedsSalvage() || IndexFileLost(*reference.Comparison));
}

int EngineCode(const std::exception& e) {
  const auto* engineError = dynamic_cast<const qdb::EQdbEngineError*>(&e);
  return engineError != nullptr ? engineError->ErrorCode() : 0;
}

// RepairReference set for one repair, cleared on every way out (the work
// table serves the next table, and the reference's folder goes).
class TReferenceSet {
 public:
  TReferenceSet(qdb::TQdbTable& table, const std::string& path) : FTable(table) { FTable.RepairReference = path; }
  ~TReferenceSet() { FTable.RepairReference.clear(); }
  TReferenceSet(const TReferenceSet&) = delete;
  TReferenceSet& operator=(const TReferenceSet&) = delete;

 private:
  qdb::TQdbTable& FTable;
};

}  // namespace

TReferenceRepair RepairTableWithReference(qdb::TQdbTable& table, const std::string& blankZip,
                                          const TTableLineSink& log) {
  TReferenceRepair result;
  const TReference reference = TakeReference(table, blankZip);
  if (WillSalvage(reference)) log(lkError, qdb::MessageToUtf8(reference.Comparison->Text));
  try {
    if (reference.Comparison && reference.Comparison->NeedsSalvage()) {
      table.SalvageTable(reference.Blank->Path());
      result.Salvaged = true;
    } else {
      const TReferenceSet set(table, reference.Blank ? reference.Blank->Path() : std::string());
      result.FoundNothing = table.RepairTable(true);
      result.Salvaged = WillSalvage(reference);
    }
    result.Passed = true;
  } catch (const std::exception& e) {
    result.FoundNothing = false;
    result.Salvaged = false;
    log(lkCaughtError, ErrorText(e));
    const int code = EngineCode(e);
    if (!reference.Blank && (code == kHeaderCorrupt || code == kReadError))
      log(lkError, FillText("Table <%s> cannot be salvaged without its blank copy: %s",
                            {table.TableName(), reference.Missing}));
  }
  return result;
}

bool CompareTableWithReference(qdb::TQdbTable& table, const std::string& blankZip, const TTableLineSink& log) {
  const TReference reference = TakeReference(table, blankZip);
  if (!WillSalvage(reference)) return false;
  log(lkError, qdb::MessageToUtf8(reference.Comparison->Text));
  return true;
}

}  // namespace quan
