// The head of the free record chain, as verify and repair check it after the
// header checks: the data header's NextFreeRecord names the slot the next
// insert takes, so it must be 0 or a slot that holds no live record. A head
// outside the file is the header check's finding; one that names a live
// record would have the next insert overwrite that record. The rest of the
// chain is the deep verification's walk.
#pragma once

#include <cstdint>

namespace qdb {

class TDataTable;
class TRepairContext;

// `head`: NextFreeRecord as the file held it before the header checks (a
// repair's header check resets it; the record pass then rebuilds the chain
// from the deleted slots). `slots`: the slots the file holds. Reads the one
// slot named, logs "Invalid next free record pointer" (repair: ", error
// fixed") when it is live, and returns false then.
bool CheckFreeChainHead(TDataTable& table, TRepairContext& context, int32_t head, int32_t slots);

}  // namespace qdb
