// The shared state of one verify or repair run (verify_repair.h): the table
// and its files, the context the findings go to, the options, the field
// definitions as the repair leaves them, the slot and block counts, the three
// validity flags and the result, what the record pass learns for the passes
// after it (the active slots, the slots whose hash failed, the counts and
// highest values, the record keys for the index comparison), and the helpers
// every pass uses to word a finding and to read a slot.
//
// The passes (header_pass.h, record_pass.h with blob_chain_pass.h,
// index_structure_pass.h, index_rebuild_pass.h) each hold a reference to the
// one state; RepairTable runs them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/coding.h"
#include "engine/blob/blob_file.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/verify/index_compare.h"
#include "engine/record/field_definition.h"
#include "engine/table/data_table.h"

namespace qdb {

class TDataFile;
class TIndexFile;
class TSlotReader;

// A record image is kept in a buffer that holds any field a definition can
// place (offsets are 16-bit, values at most 1025 bytes): a verification reads
// the slots with the record length the file states while damaged
// definitions may place fields beyond it.
constexpr size_t kImageCapacity = 65536 + 2048;

// One slot as a pass works on it.
struct TRecordState {
  int32_t Number = 0;
  int32_t ID = 0;
  uint8_t* Image = nullptr;  // the slot, zero-padded (kImageCapacity bytes)
  // Where LoadSlot took the slot's bytes from (the reader's span or the
  // cache); valid until the reader reads another slot.
  const uint8_t* Source = nullptr;
  size_t Length = 0;  // the slot's bytes in the file
  bool Changed = false;
  bool TextValueChanged = false;  // a text-indexed memo lost its value
};

struct TCheckState {
  TCheckState(TDataTable& table, TRepairContext& context, const TRepairOptions& options);

  const char* Pick(const char* verify, const char* repair) const { return Verify ? verify : repair; }
  std::string Where(const TRecordState& r) const {
    return "physical record # " + std::to_string(r.Number) + " (logical record ID of " + std::to_string(r.ID) + ")";
  }
  void Finding(const std::string& text, const std::string& suffix = ", error fixed") {
    Result = false;
    Context.Finding(text, suffix);
  }
  // The blob lines: prefix + "physical record # N (logical record ID of ID)";
  // the repair form adds ", error fixed". The line of a reference outside the
  // file has no blank before the parenthesis in its repair form.
  void BlobFinding(const std::string& prefix, const TRecordState& r, bool noBlank = false) {
    Result = false;
    std::string repairText = prefix + Where(r) + ", error fixed";
    if (noBlank)
      repairText.erase(prefix.size() + std::string("physical record # ").size() + std::to_string(r.Number).size(), 1);
    Context.FindingForms(prefix + Where(r), repairText);
  }
  // The slot's bytes into the image; the rest of the image that the
  // definitions reach is zero.
  void LoadSlot(TRecordState& r, TSlotReader& reader);
  // Calls `visit` with each active slot the record pass counted, in
  // physical order, loaded as LoadSlot loads it.
  void ForEachActiveSlot(const std::function<void(TRecordState&)>& visit);
  // Calls `visit` with each block of the chain that `field` of `image`
  // starts, following the links as far as they lead inside the file (beyond
  // the value's length too: those blocks are the chain's), at most once per
  // block.
  template <class TVisit>
  void WalkChain(const uint8_t* image, const TFieldDefinition& field, TVisit&& visit) {
    TBlobFile& blobs = Table.BlobFile();
    int32_t block = GetInt32LE(image + field.Offset + 1 + kBlobReferenceBlockOffset);
    std::set<int32_t> met;
    while (block >= 1 && block <= Blocks && met.insert(block).second) {
      visit(block);
      TBlock* b = blobs.GetBlock(block);
      const int32_t next = b->NextNumber();
      blobs.PutBlock(b);
      block = next;
    }
  }

  TDataTable& Table;
  TDataFile& Data;
  TIndexFile& Index;
  TRepairContext& Context;
  TRepairOptions Options;
  bool Verify;

  bool DataValid = true, IndexValid = true, BlobValid = true, Result = true;
  int32_t Slots = 0;
  int32_t Blocks = 0;
  std::vector<bool> ActiveSlots;
  // Slots whose record hash did not hold when read (index = slot).
  std::vector<bool> DamagedSlots;
  int64_t ActiveCount = 0;
  int32_t HighestRecordID = 0;
  int32_t HighestAutoInc = 0;
  int32_t VerifyIDCounter = 0;
  int32_t StartLastRecordID = 0;
  bool Recovered = false;
  std::vector<int> TextFields;                   // field positions (0-based) of text-indexed fields
  TFieldDefinitions Fields;                      // the definitions as the repair leaves them
  std::vector<size_t> BlobFields;                // positions in Fields
  std::unique_ptr<TIndexComparison> Comparison;  // the record keys, while the indexes look valid
  size_t RecordLength = 0;                       // the record length of Fields
  size_t ImageExtent = 0;                        // the image bytes a slot or a definition reaches
  // A verification's record IDs replaced by the verification counter
  // (slot, ID), in slot order.
  std::vector<std::pair<int32_t, int32_t>> NewIDs;
};

}  // namespace qdb
