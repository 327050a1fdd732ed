#include "engine/maintenance/rewrite/note_blobs.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include "engine/base/coding.h"
#include "engine/core/data_engine.h"

namespace qdb {
namespace {

TNoteBlob Unreadable(const TFieldDefinition& field, std::string why) {
  TNoteBlob blob;
  blob.Field = field.FieldName;
  blob.State = TNoteBlob::TState::Unreadable;
  blob.Why = std::move(why);
  return blob;
}

TNoteBlob TooLarge(const TFieldDefinition& field, int64_t bytes) {
  TNoteBlob blob;
  blob.Field = field.FieldName;
  blob.State = TNoteBlob::TState::TooLarge;
  blob.Why = "its value of " + std::to_string(bytes) + " bytes is larger than a note keeps (" +
             std::to_string(kNoteBlobValueLimit) + " bytes)";
  return blob;
}

TNoteBlob ReadOne(const uint8_t* image, const TFieldDefinition& field, const TNoteBlobFile& file) {
  const uint8_t* ref = image + field.Offset;
  const int32_t first = GetInt32LE(ref + 1 + kBlobReferenceBlockOffset);
  const int32_t signature = GetInt32LE(ref + 1 + kBlobReferenceSignatureOffset);
  if (file.Mended && file.Mended(field.FieldNum))
    return Unreadable(field, "the repair had to change its value before it could read it");
  if (first < 1 || first > file.Blocks) return Unreadable(field, "its first block lies outside the blob file");
  TBlockHeader header;
  std::vector<uint8_t> payload;
  file.Block(first, header, payload);
  if (header.Signature != signature) return Unreadable(field, "its first block belongs to another value");
  const int64_t total = header.TotalLength;
  if (total < 0) return Unreadable(field, "its first block states a negative length");
  if (total > kNoteBlobValueLimit) return TooLarge(field, total);
  TNoteBlob blob;
  blob.Field = field.FieldName;
  if (total == 0) return blob;  // an emptied value keeps its first block
  blob.Value.reserve(static_cast<size_t>(total));
  std::set<int32_t> met{first};
  const int64_t size = file.PayloadSize;
  while (true) {
    const int64_t remaining = total - static_cast<int64_t>(blob.Value.size());
    const int64_t piece = std::min(size, remaining);
    if (header.Length != piece)
      return Unreadable(field, "a block of its chain holds " + std::to_string(header.Length) + " bytes, not " +
                                   std::to_string(piece));
    blob.Value.insert(blob.Value.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(piece));
    if (static_cast<int64_t>(blob.Value.size()) == total) break;
    const int32_t next = header.NextNumber;
    if (next == 0) return Unreadable(field, "its chain ends before its length");
    if (next < 1 || next > file.Blocks) return Unreadable(field, "its chain leads outside the blob file");
    if (!met.insert(next).second) return Unreadable(field, "its chain leads back into itself");
    file.Block(next, header, payload);
  }
  if (field.Compression != 0 && total > 0) {
    std::vector<uint8_t> plain;
    try {
      file.Engine->Decompress(blob.Value.data(), static_cast<int32_t>(blob.Value.size()), plain);
    } catch (const std::exception&) {
      return Unreadable(field, "its compressed bytes do not uncompress");
    }
    if (static_cast<int64_t>(plain.size()) > kNoteBlobValueLimit)
      return TooLarge(field, static_cast<int64_t>(plain.size()));
    blob.Value = std::move(plain);
  }
  return blob;
}

}  // namespace

std::vector<TNoteBlob> ReadNoteBlobs(const uint8_t* image, const TFieldDefinitions& fields, const TNoteBlobFile& file) {
  std::vector<TNoteBlob> blobs;
  for (const TFieldDefinition& f : fields) {
    if (!f.IsBlob() || image[f.Offset] == 0) continue;
    try {
      blobs.push_back(ReadOne(image, f, file));
    } catch (const std::exception& e) {
      // A block the cache or the file refuses to give (a corrupt buffer).
      blobs.push_back(Unreadable(f, std::string("a block of its chain does not read (") + e.what() + ")"));
    }
  }
  return blobs;
}

TNoteBlockSource BlobFileSource(TBlobFile& blobs) {
  return [&blobs](int32_t number, TBlockHeader& header, std::vector<uint8_t>& payload) {
    TBlock* block = blobs.GetBlock(number);
    header.PrevNumber = block->PrevNumber();
    header.NextNumber = block->NextNumber();
    header.Length = block->Length();
    header.Signature = block->Signature();
    header.TotalLength = block->TotalLength();
    payload.resize(static_cast<size_t>(blobs.PayloadSize()));
    try {
      block->GetBlockData(0, blobs.PayloadSize(), payload.data());
    } catch (...) {
      blobs.PutBlock(block);
      throw;
    }
    blobs.PutBlock(block);
  };
}

}  // namespace qdb
