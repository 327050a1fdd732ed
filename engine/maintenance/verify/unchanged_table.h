// TUnchangedTable: what a repair compares to leave a sound table unwritten.
//
// The header checks of a repair rewrite each header and definition area
// unconditionally (version bytes, the free chain's head, the definitions
// with their recomputed offsets) and the record pass puts every deleted slot
// back on the free chain. On a sound table all of that reproduces what is
// stored, but closing the table would still write three headers with new
// update stamps and a new last-update time. A repair that found nothing
// must change nothing, so the checker takes this snapshot of what the
// files hold before it starts and, when it ends without a finding, with no
// block waiting to be written and every header and definition as it was,
// puts the snapshot back: the stamps stay, the headers are clean, and the
// close writes nothing.
//
// Compared: the 512-byte header of each file except the bytes a header
// write itself changes (the update stamp at 0, IsDirty, and the data
// file's last-update time at 63), the data file's field definitions and
// the index file's 32 index definitions, each in its stored form.
#pragma once

#include <cstdint>
#include <vector>

namespace qdb {

class TDataTable;

class TUnchangedTable {
 public:
  // Takes the snapshot; Holds() is false when the table already had changes
  // waiting to be written (they are the caller's and are never dropped).
  explicit TUnchangedTable(TDataTable& table);

  bool Holds() const noexcept { return FHolds; }
  // True when nothing waits to be written and every header and definition
  // equals the snapshot in its compared bytes.
  bool StillMatches() const;
  // Puts the headers back as they were read and marks the definitions
  // unchanged, so that the table writes nothing at its close. Call only
  // after StillMatches() returned true.
  void Restore();

 private:
  std::vector<uint8_t> Capture(bool headersWhole) const;

  TDataTable& FTable;
  bool FHolds = false;
  std::vector<uint8_t> FHeaders;   // the three 512-byte headers as read
  std::vector<uint8_t> FCompared;  // the compared form of headers and definitions
};

}  // namespace qdb
