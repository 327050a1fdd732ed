#include "engine/maintenance/verify/blob_chain_pass.h"

#include <algorithm>
#include <set>
#include <string>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/blob/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/record/record.h"

namespace qdb {

// Algorithm: check one blob field of a record. Returns whether a repair
// changed the field's value (the reference, or the length of its chain).
//  1. A reference outside 1 ... blocks: reported; a repair clears it.
//  2. No reference on a field that is not NULL: reported; a repair makes the
//     field NULL.
//  3. Otherwise walk the chain from the first block:
//     0. A first block in a chain walked for an earlier slot: reported and
//        not walked again. With the record's signature the record shares
//        that chain: a repair gives a live record a copy of it (CopyChain,
//        the value unchanged) and clears a deleted slot's reference; with
//        another signature a repair clears the reference.
//     1. The first block's signature must be the record's; with
//        FixBlobSignatures the block is re-stamped instead, else the walk
//        fails and a repair clears the reference.
//     2. Total = the first block's TotalLength; accumulated = 0; a repair
//        clears the first block's PrevNumber.
//     3. While Total > 0 and the block has a next block: while accumulated <
//        Total the block's Length must be min(payload, Total - accumulated);
//        the next number must lie in 1 ... blocks and not be in the chain
//        already. A violation is reported, a repair ends the chain there,
//        and the walk stops. Otherwise accumulated grows by the Length and a
//        repair links the next block back.
//     4. The last block's Length (at most a payload) is added while
//        accumulated is below Total, also after an early stop. A difference
//        from Total is reported; a repair sets TotalLength to accumulated,
//        so the value reads back whole, or, for a compressed field (whose
//        cut value could not be uncompressed), clears the reference.
//  4. A repair writes the reference back; no reference makes the field NULL.
//     A value it changed is told to the context (a later note of the record
//     notes the value as unreadable).
bool TBlobChainPass::CheckBlobField(TRecordState& r, const TFieldDefinition& field) {
  uint8_t* ref = r.Image + field.Offset;
  int32_t block = GetInt32LE(ref + 1 + kBlobReferenceBlockOffset);
  const int32_t signature = GetInt32LE(ref + 1 + kBlobReferenceSignatureOffset);
  const bool notNull = ref[0] != 0;
  const bool repair = !FState.Verify;
  bool valueChanged = false;
  const int32_t original = block;
  if (block != 0 && (block < 0 || block > FState.Blocks)) {
    FState.BlobFinding("Invalid BLOB offset into BLOB file for ", r, true);
    block = 0;
  } else if (block == 0 && notNull) {
    FState.BlobFinding("Invalid BLOB offset into BLOB file for ", r, true);
    block = 0;
  } else if (block != 0) {
    TBlobFile& blobs = FState.Table.BlobFile();
    const int32_t payload = blobs.PayloadSize();
    FBlockOffsetList.clear();
    if (FChainedBlocks.size() != static_cast<size_t>(FState.Blocks) + 1)
      FChainedBlocks.assign(static_cast<size_t>(FState.Blocks) + 1, false);
    TBlock* first = blobs.GetBlock(block);
    struct TPut {
      TBlobFile& F;
      TBlock*& B;
      ~TPut() {
        if (B != nullptr) F.PutBlock(B);
      }
    };
    TPut putFirst{blobs, first};
    bool walk = true;
    // A first block that the chain of an earlier slot holds: this record
    // shares that chain (a slot copied over another, reference and all).
    // The chain was checked with its first record and is not walked again:
    // a walk from here would cut it at its second block, under the other
    // record. Which of the two the value belongs to nothing tells, so a
    // live record keeps it in a copy of its own and a deleted slot lets go
    // of it. With another signature it is not this record's at all.
    const bool chainedBefore = FChainedBlocks[static_cast<size_t>(block)];
    if (chainedBefore && first->Signature() == signature) {
      FState.BlobFinding("Invalid BLOB offset in BLOB file for ", r);
      walk = false;
      if (repair) {
        const bool live = IsLive(r.Image[kRecordStatusOffset]);
        blobs.PutBlock(first);
        first = nullptr;
        if (live) {
          block = CopyChain(block);
          PutInt32LE(ref + 1 + kBlobReferenceBlockOffset, block);
          r.Changed = true;
          return false;  // the value reads as before
        }
        block = 0;
      }
    } else if (chainedBefore) {
      FState.BlobFinding("Invalid BLOB offset in BLOB file for ", r);
      block = 0;
      walk = false;
    } else if (first->Signature() != signature) {
      if (FState.Options.FixBlobSignatures) {
        if (repair) first->SetSignature(signature);
      } else {
        FState.BlobFinding("Invalid BLOB offset in BLOB file for ", r);
        block = 0;
        walk = false;
      }
    }
    if (walk) {
      const int32_t total = first->TotalLength();
      int64_t accumulated = 0;
      // A compressed value is read whole so that it can be inflated below.
      const bool compressed = field.Compression != 0 && total > 0;
      std::vector<uint8_t> stored;
      auto keep = [&](const TBlock* b, int64_t length) {
        if (!compressed || length <= 0) return;
        const size_t at = stored.size();
        stored.resize(at + static_cast<size_t>(length));
        b->GetBlockData(0, static_cast<int32_t>(length), stored.data() + at);
      };
      if (repair && first->PrevNumber() != 0) first->SetPrevNumber(0);
      FBlockOffsetList.push_back(block);
      TBlock* current = first;
      TBlock* held = nullptr;  // the current block when it is not the first
      TPut putHeld{blobs, held};
      while (total > 0 && current->NextNumber() != 0) {
        const char* fault = nullptr;
        if (accumulated < total && current->Length() != std::min<int64_t>(payload, total - accumulated)) {
          fault = "Invalid block size in BLOB file for ";
        }
        const int32_t next = current->NextNumber();
        if (fault == nullptr && (next < 1 || next > FState.Blocks))
          fault = "Invalid intra-block pointer in BLOB file for ";
        // A pointer into a chain that an earlier record owns: following it
        // would make this repair cut or relink a chain already checked.
        if (fault == nullptr && FChainedBlocks[static_cast<size_t>(next)])
          fault = "Invalid intra-block pointer in BLOB file for ";
        auto at = std::lower_bound(FBlockOffsetList.begin(), FBlockOffsetList.end(), next);
        if (fault == nullptr && at != FBlockOffsetList.end() && *at == next)
          fault = "Recursive intra-block pointer in BLOB file for ";
        if (fault != nullptr) {
          FState.BlobFinding(fault, r);
          if (repair) current->SetNextNumber(0);
          break;
        }
        FBlockOffsetList.insert(at, next);
        if (accumulated < total) {
          keep(current, std::min<int64_t>({current->Length(), payload, total - accumulated}));
          accumulated += current->Length();
        }
        TBlock* following = blobs.GetBlock(next);
        if (repair && following->PrevNumber() != current->Number()) following->SetPrevNumber(current->Number());
        if (held != nullptr) blobs.PutBlock(held);
        held = following;
        current = following;
      }
      if (accumulated < total) {
        keep(current, std::min<int64_t>({current->Length(), payload, total - accumulated}));
        accumulated += std::min<int32_t>(current->Length(), payload);
      }
      FState.Context.CoverBlobChain(FBlockOffsetList.size());
      for (const int32_t b : FBlockOffsetList) FChainedBlocks[static_cast<size_t>(b)] = true;
      if (accumulated == total && compressed && !Inflates(stored)) {
        // The chain is whole but its bytes are no compressed stream: the
        // value cannot be read, so it is emptied as a cut one is.
        FState.BlobFinding("Invalid compressed BLOB data in BLOB file for ", r);
        block = 0;
        valueChanged = true;
      } else if (accumulated != total) {
        FState.BlobFinding("BLOB size mismatch in BLOB file for ", r);
        // A compressed value cut short cannot be uncompressed: it is emptied
        // as for a foreign signature. A plain value keeps what was found.
        if (field.Compression != 0)
          block = 0;
        else if (repair)
          first->SetTotalLength(static_cast<int32_t>(accumulated));
        valueChanged = true;
      }
    }
  }
  if (block != original || (block == 0 && notNull)) valueChanged = true;
  if (repair) {
    PutInt32LE(ref + 1 + kBlobReferenceBlockOffset, block);
    if (block == 0) ref[0] = 0;
    if (block != original || (block == 0 && notNull)) r.Changed = true;
    // Should the record be deleted later in the run, its note must not take
    // what is left of the chain for its value.
    if (valueChanged) FState.Context.BlobValueMended(r.Number, field.FieldNum);
  }
  return valueChanged;
}

// A copy of the chain that starts at `first`, appended at the end of the
// blob file: each block's payload and length, the first block's signature
// and total length, linked anew. Only the blocks that hold the value are
// copied. Returns the copy's first block.
int32_t TBlobChainPass::CopyChain(int32_t first) {
  TBlobFile& blobs = FState.Table.BlobFile();
  const int32_t payload = blobs.PayloadSize();
  std::vector<uint8_t> bytes(static_cast<size_t>(payload));
  std::set<int32_t> met;
  int32_t source = first, start = 0, previous = 0;
  int64_t total = 0, accumulated = 0;
  while (source >= 1 && source <= FState.Blocks && met.insert(source).second) {
    TBlock* from = blobs.GetBlock(source);
    const int32_t length = std::min<int32_t>(from->Length(), payload);
    from->GetBlockData(0, length, bytes.data());
    const int32_t next = from->NextNumber();
    const int32_t signature = from->Signature();
    if (start == 0) total = from->TotalLength();
    blobs.PutBlock(from);
    const int32_t number = blobs.NextEndingBlock();
    TBlock* to = blobs.GetBlock(number);
    if (length > 0) to->PutBlockData(0, length, bytes.data());
    to->SetPrevNumber(previous);
    if (start == 0) {
      to->SetSignature(signature);
      to->SetTotalLength(static_cast<int32_t>(total));
      start = number;
    }
    blobs.PutBlock(to);
    if (previous != 0) {
      TBlock* link = blobs.GetBlock(previous);
      link->SetNextNumber(number);
      blobs.PutBlock(link);
    }
    previous = number;
    accumulated += length;
    if (accumulated >= total) break;
    source = next;
  }
  return start;
}

bool TBlobChainPass::Inflates(const std::vector<uint8_t>& stored) const {
  try {
    std::vector<uint8_t> plain;
    FState.Table.Engine().Decompress(stored.data(), static_cast<int32_t>(stored.size()), plain);
    return true;
  } catch (const EQdbEngineError&) {
    return false;
  }
}

}  // namespace qdb
