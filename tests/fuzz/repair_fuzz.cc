// libFuzzer target: damage a small table with indexes and blobs as the input
// says, repair it, and require that the repaired table verifies clean and
// reads back, unless the open fails with an error the engine names for the
// damage or the repair reports a definition it cannot fix.
//
// Input: a sequence of 6-byte edits: file (byte % 3: data, index, blob), an
// offset (3 bytes, little-endian, taken modulo the file size) and two bytes:
// the value to XOR in, and a control byte whose value 255 cuts the file at
// the offset instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_table.h"

namespace {

using qdb::fuzz::Pristine;
using qdb::fuzz::Table;


bool Named(uint16_t code) {
  return code == qdb::QDB_OLDVERSION || code == qdb::QDB_BADSIGNATURE || code == qdb::QDB_HEADERCORRUPT ||
         code == 10498 || code == 15878 || code == qdb::QDB_READERR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qdb::mainttest::TPartsTable& t = Table();
  auto files = Pristine();
  std::vector<std::vector<uint8_t>*> order = {&files[t.DataPath()], &files[t.IndexPath()], &files[t.BlobPath()]};
  for (size_t i = 0; i + 6 <= size; i += 6) {
    std::vector<uint8_t>& f = *order[data[i] % 3];
    if (f.empty()) continue;
    const size_t at = (data[i + 1] | data[i + 2] << 8 | static_cast<size_t>(data[i + 3]) << 16) % f.size();
    if (data[i + 5] == 255)
      f.resize(at);
    else
      f[at] ^= data[i + 4];
  }
  t.Restore(files);
  qdb::mainttest::TRun repair;
  try {
    repair = t.Repair();
  } catch (const qdb::EQdbEngineError& e) {
    if (!Named(e.ErrorCode())) {
      std::fprintf(stderr, "repair failed with %u: %s\n", e.ErrorCode(), e.what());
      std::abort();
    }
    return 0;
  }
  for (const std::string& line : repair.Lines)
    if (line.find("error cannot be fixed") != std::string::npos) return 0;
  try {
    const qdb::mainttest::TRun verify = t.Verify();
    if (!verify.Result) {
      std::fprintf(stderr, "the repaired table does not verify clean\nrepair:\n");
      for (const std::string& line : repair.Lines) std::fprintf(stderr, "  %s\n", line.c_str());
      std::fprintf(stderr, "verify:\n");
      for (const std::string& line : verify.Lines) std::fprintf(stderr, "  %s\n", line.c_str());
      std::abort();
    }
    t.ReadAll();
  } catch (const qdb::EQdbEngineError& e) {
    std::fprintf(stderr, "after the repair: %u: %s\n", e.ErrorCode(), e.what());
    std::abort();
  }
  return 0;
}
