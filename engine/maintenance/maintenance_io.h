// Reading for the maintenance runs (verify, repair, optimize).
//
// TSlotReader reads the slots of a data file in physical order many at a
// time, past the file's cache: the passes of verify and repair visit every
// slot once, and a cache miss per slot would cost a read per slot. A slot
// the cache holds (a change a repair made and has not written yet) is taken
// from the cache, so the reader sees what the file's own reads would.
// REQUIRES: no slot after the one being read is changed while the reader
// holds its span (the passes change only the slot at hand).
#pragma once

#include <cstdint>
#include <vector>

namespace qdb {

class TDataFile;

class TSlotReader {
 public:
  explicit TSlotReader(TDataFile& file);
  // Slot `slot`'s bytes (the file's record length, decrypted; zeros past the
  // end of the file). The pointer is valid until the next call.
  const uint8_t* Read(int32_t slot);

 private:
  TDataFile& FFile;
  std::vector<uint8_t> FSpan;
  int32_t FFirst = 0;  // first slot of the span
  int32_t FCount = 0;  // slots in the span
};

}  // namespace qdb
