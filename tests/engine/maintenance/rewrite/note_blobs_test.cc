// The blob values a deleted record's note carries (note_blobs.h): a chain that
// reads whole gives the value (uncompressed for a compressed field); every
// kind of break, a value the run changed already and one over the limit is
// noted as such, never as a part of the value. The blocks are a small blob
// file in memory, built as a cursor writes a chain.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/core/data_engine.h"
#include "engine/maintenance/rewrite/note_blobs.h"

namespace qdb {
namespace {

constexpr int32_t kPayload = 32;
constexpr int32_t kSignature = 4711;

struct TBlocks {
  std::map<int32_t, std::pair<TBlockHeader, std::vector<uint8_t>>> Blocks;
  int32_t Count = 0;
  bool Fail = false;  // every read raises, as a corrupt buffer does

  // The chain of `value` from block `first` on, one block after the other.
  void Chain(int32_t first, const std::vector<uint8_t>& value) {
    const int32_t n = value.empty() ? 1 : static_cast<int32_t>((value.size() + kPayload - 1) / kPayload);
    for (int32_t k = 0; k < n; ++k) {
      TBlockHeader h;
      h.PrevNumber = k == 0 ? 0 : first + k - 1;
      h.NextNumber = k + 1 < n ? first + k + 1 : 0;
      const size_t at = static_cast<size_t>(k) * kPayload;
      const size_t piece = std::min<size_t>(kPayload, value.size() - std::min(at, value.size()));
      h.Length = static_cast<uint16_t>(piece);
      if (k == 0) {
        h.Signature = kSignature;
        h.TotalLength = static_cast<int32_t>(value.size());
      }
      std::vector<uint8_t> payload(kPayload, 0);
      if (piece > 0) std::memcpy(payload.data(), value.data() + at, piece);
      Blocks[first + k] = {h, payload};
    }
    Count = std::max(Count, first + n - 1);
  }
  TNoteBlobFile File(TDataEngine& engine) {
    TNoteBlobFile f;
    f.Blocks = Count;
    f.PayloadSize = kPayload;
    f.Engine = &engine;
    f.Block = [this](int32_t number, TBlockHeader& header, std::vector<uint8_t>& payload) {
      if (Fail) throw std::runtime_error("corrupt buffer");
      header = Blocks.at(number).first;
      payload = Blocks.at(number).second;
    };
    return f;
  }
};

TFieldDefinition BlobField(int32_t number, uint16_t offset, uint8_t compression = 0) {
  TFieldDefinition d;
  d.FieldName = "Memo" + std::to_string(number);
  d.FieldNum = number;
  d.DataType = kFieldTypeBlob;
  d.Offset = offset;
  d.DataSize = 8;
  d.Compression = compression;
  return d;
}

void PutReference(std::vector<uint8_t>& image, const TFieldDefinition& f, int32_t block, int32_t signature) {
  image[f.Offset] = 1;
  PutInt32LE(image.data() + f.Offset + 1 + kBlobReferenceBlockOffset, block);
  PutInt32LE(image.data() + f.Offset + 1 + kBlobReferenceSignatureOffset, signature);
}

std::vector<uint8_t> Value(size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t x = 12345;
  for (uint8_t& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);  // every byte value, NUL included
  }
  return v;
}

TEST(NoteBlobs, AChainThatReadsWholeGivesTheValueAndEveryBreakIsNotedUnreadable) {
  const std::vector<uint8_t> value = Value(3 * kPayload + 7);  // four blocks, the last one part full
  struct TCase {
    const char* Name;
    std::function<void(TBlocks&, std::vector<uint8_t>& image, const TFieldDefinition& f)> Damage;
    TNoteBlob::TState State;
    const char* Why;  // a part of the reason
  };
  const std::vector<TCase> cases = {
      {"whole", [](TBlocks&, std::vector<uint8_t>&, const TFieldDefinition&) {}, TNoteBlob::TState::Value, ""},
      {"another signature", [](TBlocks& b, auto&, auto&) { b.Blocks[5].first.Signature = 99; },
       TNoteBlob::TState::Unreadable, "belongs to another value"},
      {"first block beyond the file", [](TBlocks&, auto& image, auto& f) { PutReference(image, f, 40, kSignature); },
       TNoteBlob::TState::Unreadable, "outside the blob file"},
      {"chain cut early", [](TBlocks& b, auto&, auto&) { b.Blocks[6].first.NextNumber = 0; },
       TNoteBlob::TState::Unreadable, "ends before its length"},
      {"link outside the file", [](TBlocks& b, auto&, auto&) { b.Blocks[6].first.NextNumber = 77; },
       TNoteBlob::TState::Unreadable, "leads outside the blob file"},
      {"link back into the chain", [](TBlocks& b, auto&, auto&) { b.Blocks[7].first.NextNumber = 5; },
       TNoteBlob::TState::Unreadable, "leads back into itself"},
      {"a short middle block", [](TBlocks& b, auto&, auto&) { b.Blocks[6].first.Length = kPayload - 1; },
       TNoteBlob::TState::Unreadable, "holds 31 bytes, not 32"},
      {"a long last block", [](TBlocks& b, auto&, auto&) { b.Blocks[8].first.Length = 9; },
       TNoteBlob::TState::Unreadable, "holds 9 bytes, not 7"},
      {"a negative length", [](TBlocks& b, auto&, auto&) { b.Blocks[5].first.TotalLength = -3; },
       TNoteBlob::TState::Unreadable, "negative length"},
      {"over the limit",
       [](TBlocks& b, auto&, auto&) { b.Blocks[5].first.TotalLength = static_cast<int32_t>(kNoteBlobValueLimit + 1); },
       TNoteBlob::TState::TooLarge, "larger than a note keeps"},
      {"a block that does not read", [](TBlocks& b, auto&, auto&) { b.Fail = true; }, TNoteBlob::TState::Unreadable,
       "does not read (corrupt buffer)"},
  };
  TDataEngine engine;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBlocks blocks;
    blocks.Chain(1, Value(4 * kPayload));  // another record's chain before it
    blocks.Chain(5, value);
    const TFieldDefinition f = BlobField(2, 10);
    TFieldDefinitions fields = {BlobField(1, 1), f};
    std::vector<uint8_t> image(32, 0);  // field 1 NULL: no entry
    PutReference(image, f, 5, kSignature);
    c.Damage(blocks, image, f);
    const std::vector<TNoteBlob> blobs = ReadNoteBlobs(image.data(), fields, blocks.File(engine));
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].Field, "Memo2");
    EXPECT_EQ(blobs[0].State, c.State) << blobs[0].Why;
    if (c.State == TNoteBlob::TState::Value) {
      EXPECT_EQ(blobs[0].Value, value);
    } else {
      EXPECT_TRUE(blobs[0].Value.empty());
      EXPECT_NE(blobs[0].Why.find(c.Why), std::string::npos) << blobs[0].Why;
    }
  }
}

TEST(NoteBlobs, AValueTheRunChangedIsUnreadableAndACompressedOneIsUncompressed) {
  TDataEngine engine;
  const std::vector<uint8_t> plain = Value(500);
  std::vector<uint8_t> packed;
  engine.Compress(plain.data(), static_cast<int32_t>(plain.size()), 6, packed);
  std::vector<uint8_t> garbage = packed;
  garbage[garbage.size() / 2] ^= 0x5a;
  garbage[2] ^= 0xff;
  TBlocks blocks;
  blocks.Chain(1, packed);
  const int32_t second = blocks.Count + 1;
  blocks.Chain(second, garbage);
  const int32_t third = blocks.Count + 1;
  blocks.Chain(third, Value(40));
  // Field 3 holds an emptied value: null flag set, TotalLength 0.
  const int32_t fourth = blocks.Count + 1;
  blocks.Chain(fourth, {});
  const TFieldDefinitions fields = {BlobField(1, 1, 6), BlobField(2, 10, 6), BlobField(3, 19), BlobField(4, 28)};
  std::vector<uint8_t> image(40, 0);
  PutReference(image, fields[0], 1, kSignature);
  PutReference(image, fields[1], second, kSignature);
  PutReference(image, fields[2], third, kSignature);
  PutReference(image, fields[3], fourth, kSignature);
  TNoteBlobFile file = blocks.File(engine);
  file.Mended = [](int32_t field) { return field == 3; };
  const std::vector<TNoteBlob> blobs = ReadNoteBlobs(image.data(), fields, file);
  ASSERT_EQ(blobs.size(), 4u);
  EXPECT_EQ(blobs[0].State, TNoteBlob::TState::Value);
  EXPECT_EQ(blobs[0].Value, plain);
  EXPECT_EQ(blobs[1].State, TNoteBlob::TState::Unreadable);
  EXPECT_EQ(blobs[1].Why, "its compressed bytes do not uncompress");
  EXPECT_EQ(blobs[2].State, TNoteBlob::TState::Unreadable);
  EXPECT_EQ(blobs[2].Why, "the repair had to change its value before it could read it");
  EXPECT_EQ(blobs[3].State, TNoteBlob::TState::Value);
  EXPECT_TRUE(blobs[3].Value.empty());
}

}  // namespace
}  // namespace qdb
