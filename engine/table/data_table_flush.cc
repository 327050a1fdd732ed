// TDataTable's flush: writing what a table has cached, in the order index,
// blob, data file (the data file, whose header stamp tells other views that
// the table changed, last), and what a shared table does when a write fails.
#include "engine/table/data_table.h"

namespace qdb {

void TDataTable::FlushOS() {
  if (!IsOpen() || FReadOnly) return;
  ++FOSFlushes;
  // Every file's write-back starts before the first flush waits, so the
  // device writes the three files at once rather than one after another.
  if (FIndexFile.IsOpen()) FIndexFile.StartFlush();
  if (FBlobFile.IsOpen()) FBlobFile.StartFlush();
  FDataFile.StartFlush();
  if (FIndexFile.IsOpen()) FIndexFile.Flush();
  if (FBlobFile.IsOpen()) FBlobFile.Flush();
  FDataFile.Flush();
}

void TDataTable::Flush(bool force) {
  if (!IsOpen() || FReadOnly) return;
  if (InTransaction()) {
    // The commit writes; until then other views only see the stamp move.
    FDataFile.UpdateHeaderStamp();
    FWrittenInTransaction = true;
    return;
  }
  if (FExclusive && !force) {
    // An exclusive table keeps its blocks cached; only the stamp advances,
    // so views of this table object see that it changed.
    FDataFile.UpdateHeaderStamp();
    return;
  }
  try {
    WriteCachedChanges(force);
  } catch (...) {
    // A shared table whose write failed drops what it has not written: the
    // rest of a failed operation must not reach the disk with a later
    // flush (the files then hold what was there before, or a part of the
    // change that the next change detection or a repair sees).
    if (!FExclusive) DropUnwrittenChanges();
    throw;
  }
}

void TDataTable::DropUnwrittenChanges() noexcept {
  try {
    ++FChangeCount;
    if (FIndexFile.IsOpen()) {
      FIndexFile.FreeBuffers();
      FIndexFile.ReadHeader();
    }
    if (FBlobFile.IsOpen()) {
      FBlobFile.FreeBuffers();
      FBlobFile.ReadHeader();
    }
    FDataFile.FreeBuffers();
    FDataFile.ReadHeader();
  } catch (...) {
  }
}

void TDataTable::WriteCachedChanges(bool force) {
  bool anything = false;
  if (FIndexFile.IsOpen()) {
    const bool written = FIndexFile.FlushBuffers();
    if (FIndexFile.DefinitionsChanged()) {
      FIndexFile.WriteDefinitions();
      anything = true;
    }
    anything |= FIndexFile.WriteHeader(written) || written;
  }
  if (FBlobFile.IsOpen()) {
    const bool written = FBlobFile.FlushBuffers();
    anything |= FBlobFile.WriteHeader(written) || written;
  }
  const bool written = FDataFile.FlushBuffers();
  if (FDataFile.DefinitionsChanged()) {
    FDataFile.WriteFieldDefinitions();
    anything = true;
  }
  anything |= FDataFile.WriteHeader(written || anything) || written;
  // With the session's ForceBufferFlush every write reaches the disk before
  // the operation that made it returns.
  if (anything && (force || ForceBufferFlush())) FlushOS();
}

}  // namespace qdb
