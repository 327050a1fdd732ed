#include "engine/maintenance/verify/free_chain_head.h"

#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/record/data_file.h"
#include "engine/record/record.h"
#include "engine/table/data_table.h"

namespace qdb {

bool CheckFreeChainHead(TDataTable& table, TRepairContext& context, int32_t head, int32_t slots) {
  if (head < 1 || head > slots) return true;
  TDataFile& data = table.DataFile();
  TRecord* slot = data.GetRecord(head);
  const bool live = IsLive(slot->Status());
  data.PutRecord(slot);
  if (!live) return true;
  // The repair's header check has set the head to 0 already, and the record
  // pass puts every deleted slot back on the chain: the live record stays
  // where it is.
  context.Finding("Invalid next free record pointer");
  return false;
}

}  // namespace qdb
