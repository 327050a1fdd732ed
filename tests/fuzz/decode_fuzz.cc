// libFuzzer target for the decoders that read stored bytes before anything
// else looks at them: the data header of every format version, the field
// definition slots (current and older), the older index headers, the blob
// block header, zlib values, and index pages reached through a verify.
//
// Input: the first byte chooses the decoder, the rest is its bytes (padded
// with zeros to the size the decoder reads). A decoder may refuse its bytes
// with an engine error; it must never read outside them, hang or crash. The
// page mode writes the bytes over one page of a small sound table's index
// file and runs a verify, which walks every page of every index.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/blob/blob_file.h"
#include "engine/codec/compression.h"
#include "engine/index/index_definition.h"
#include "engine/maintenance/upgrade/older_format.h"
#include "engine/record/data_header.h"
#include "engine/record/field_definition.h"
#include "tests/fuzz/fuzz_table.h"

namespace {

using qdb::fuzz::Pristine;
using qdb::fuzz::Table;

using namespace qdb;

std::vector<uint8_t> Padded(const uint8_t* data, size_t size, size_t want) {
  std::vector<uint8_t> bytes(std::max(size, want), 0);
  std::copy(data, data + size, bytes.begin());
  return bytes;
}


// Overwrites one index page (chosen by the first byte) with the input and
// verifies the table: the tree walk unpacks every page it reaches.
void VerifyWithPage(const uint8_t* data, size_t size) {
  mainttest::TPartsTable& t = Table();
  auto files = Pristine();
  std::vector<uint8_t>& index = files[t.IndexPath()];
  const size_t pages = (index.size() - kIndexFileHeaderSize) / mainttest::kPartsPageSize;
  if (pages == 0 || size == 0) return;
  const size_t at = kIndexFileHeaderSize + (data[0] % pages) * mainttest::kPartsPageSize;
  std::copy(data + 1, data + std::min(size, size_t{mainttest::kPartsPageSize} + 1), index.begin() + at);
  t.Restore(files);
  try {
    (void)t.Verify();
  } catch (const EQdbEngineError&) {
    // A verify may refuse a table it cannot open; it must not crash.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 7;
  ++data;
  --size;
  try {
    switch (mode) {
      case 0: {
        const auto bytes = Padded(data, size, kDataHeaderSize);
        (void)DecodeAnyDataHeader(bytes.data());
        break;
      }
      case 1: {
        const auto bytes = Padded(data, size, kDataHeaderSize);
        (void)DecodeDataHeader(bytes.data());
        break;
      }
      case 2: {
        const auto bytes = Padded(data, size, 768);
        (void)DecodeFieldDefinition(bytes.data());
        break;
      }
      case 3: {
        if (size == 0) break;
        const uint8_t version = data[0] % 7;
        const auto bytes = Padded(data + 1, size - 1, std::max<size_t>(768, older::IndexHeaderSize(version)));
        (void)older::DecodeFieldDefinition(bytes.data(), version);
        (void)older::DecodeIndexHeader(bytes.data(), version);
        break;
      }
      case 4: {
        const auto bytes = Padded(data, size, 18);
        (void)DecodeBlockHeader(bytes.data());
        break;
      }
      case 5: {
        std::vector<uint8_t> out;
        (void)ZlibDecompress(data, static_cast<int32_t>(std::min<size_t>(size, 1 << 20)), out);
        break;
      }
      default:
        VerifyWithPage(data, size);
        break;
    }
  } catch (const EQdbEngineError&) {
    // Refusing damaged bytes with an engine error is the decoders' contract.
  }
  return 0;
}
