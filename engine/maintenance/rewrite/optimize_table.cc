#include "engine/maintenance/rewrite/optimize_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/blob/blob_buffer.h"
#include "engine/core/data_engine.h"
#include "engine/core/temporary_name.h"
#include "engine/env/os_env.h"
#include "engine/index/index_tree.h"
#include "engine/maintenance/rewrite/index_rebuild.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/maintenance/rewrite/record_appender.h"
#include "engine/record/record.h"
#include "engine/table/data_table.h"
#include "engine/table/table_swap.h"

namespace qdb {
namespace {

void CheckExclusiveWritable(TDataTable& table) {
  if (!table.IsExclusive()) table.Engine().RaiseTableError(QDB_NEEDEXCLACCESS, table.TableName());
  if (table.IsReadOnly()) {
    os::SetLastOsError(EACCES);  // the cause the message names: no write permission
    table.Engine().RaiseTableError(QDB_OSEACCES, table.TableName());
  }
}

// A rewrite inside a transaction would change the files behind the
// transaction's cached changes: its rollback would read headers that no
// longer fit the files. The caller commits first (the table component
// does); a table still inside a transaction is refused (10031) and left as
// it was.
void CheckNoTransaction(TDataTable& table) {
  if (table.InTransaction()) table.Engine().RaiseTableError(QDB_TABLEOPEN, table.TableName());
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Re-raises an engine error of the fresh table (its name, or the name of one
// of its files) under the source table's name.
[[noreturn]] void RaiseAsSource(const EQdbEngineError& e, const std::string& tempPath, const std::string& tempName,
                                const std::string& tableName) {
  const std::string& named = e.ErrorTableName();
  if (named != tempName && named.compare(0, tempPath.size(), tempPath) != 0) throw;
  TEngineErrorDetails details = e.Details();
  details.ErrorTableName = tableName;
  throw EQdbEngineError(details);
}

// The definitions and properties the fresh table copies from the source.
TTableCreateParams CopiedDefinitions(TDataTable& source) {
  TDataFile& data = source.DataFile();
  TIndexFile& index = source.IndexFile();
  TTableCreateParams p;
  for (const TFieldDefinition& f : source.FieldDefinitions()) {
    TFieldDefinition d = StoredFieldValues(f);
    d.Compression = f.Compression;
    d.Hidden = f.Hidden;
    p.Fields.push_back(d);
  }
  p.LocaleID = data.LocaleID();
  p.IndexPageSize = data.IndexPageSize();
  p.BlobBlockSize = data.BlobBlockSize();
  p.Description = data.GetDescription();
  p.Encrypted = data.GetEncrypted();
  if (p.Encrypted) p.Password = source.TablePassword().Password();
  p.UserMajorVersion = data.UserMajorVersion();
  p.UserMinorVersion = data.UserMinorVersion();
  p.LastAutoIncValue = data.LastAutoIncID();
  p.Overwrite = false;
  if (!index.GetAutoPrimaryIndex()) p.PrimaryIndex = index.GetIndexDefinition(kPrimaryIndexSlot);
  for (int k = 1; k <= index.GetIndexCount(); ++k) p.SecondaryIndexes.push_back(index.GetIndexDefinition(k));
  const TIndexDefinition& text = index.GetIndexDefinition(kTextIndexSlot);
  for (int i = 0; i < text.KeyFieldCount && i < kMaxKeyFields && text.KeyFields[i] != 0; ++i)
    p.TextIndexFields.push_back(text.KeyFields[i]);
  p.TextIndexParameters = index.TextIndexParameters();
  return p;
}

// The sorters of the copy's indexes, fed with each record as it is written
// (the record pass of the rebuild would read the same images back from the
// copy in the same slot order).
TRebuildOptions CopyIndexOptions(TDataTable& target, int64_t sortMemory, int64_t expected) {
  TRebuildOptions rebuild;
  rebuild.ImageSize = target.RecordLength();
  rebuild.SortMemory = sortMemory;
  rebuild.DetectDuplicates = false;
  // Every live record of the source gets one key per index: the sorters
  // take their buffers at once instead of growing them by copies.
  rebuild.ExpectedRecords = expected;
  return rebuild;
}

// The cache budget of each file of the fresh table during the copy (never
// more than the engine's own). Its data and blob blocks are written once each
// and not met again, and the index build pins one page per level: with a
// wide budget every block would stay in memory until the close and then be
// sorted and written all at once. A narrow one sends them to the file as the
// copy moves on; what is written does not depend on when a block goes.
constexpr int64_t kCopyCacheBytes = int64_t{1} << 20;

// What the copy writes, the system starts writing back every so many bytes
// (the copy ends with a forced flush of every file, which then has only the
// tail left to wait for).
constexpr int64_t kCopyWritebackSpan = int64_t{1} << 20;

void NarrowCopyCaches(TDataTable& copy) {
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(&copy.DataFile()), static_cast<TBufferedFile*>(&copy.IndexFile()),
                              static_cast<TBufferedFile*>(&copy.BlobFile())}) {
    NarrowCache(*file, kCopyCacheBytes);
    file->SetWritebackSpan(kCopyWritebackSpan);
  }
}

// Consecutive slots after which the walk is taken to meet the records in
// physical order: they are then read in large spans past the cache (a walk
// in another order reads each record through the cache).
constexpr int kSequentialStreak = 4;

// Copies the records of `source` into `target` in the order of index `slot`
// and builds the indexes of `target`.
int32_t CopyRecords(TDataTable& source, TDataTable& target, int slot, const TOptimizeOptions& options) {
  const TFieldDefinitions& fields = source.FieldDefinitions();
  const size_t length = source.RecordLength();
  const int64_t count = std::max<int32_t>(source.DataFile().RecordCount(), 1);
  const int step = std::max(options.ProgressSteps > 0 ? 100 / options.ProgressSteps : 100, 1);
  int lastReported = 0;
  int32_t copied = 0;
  std::vector<uint8_t> image(length), copy(target.RecordLength());
  const int32_t slots = source.DataFile().NextEndingRecord() - 1;
  std::vector<bool> delivered(static_cast<size_t>(std::max(slots, 0)) + 1, false);
  TIndexTree tree(source.IndexFile(), slot);
  TIndexPath path;
  int32_t previous = -1;
  int streak = 0;
  TSlotReader spans(source.DataFile());
  // The copy's records carry their keys as the source's did; a record whose
  // keys cannot be built fails the optimize (the copy would miss it in an
  // index).
  TIndexKeyCollector keys(target, CopyIndexOptions(target, options.SortMemory, source.DataFile().RecordCount()));
  TCursorBlobs sourceBlobs(source);
  TCursorBlobs targetBlobs(target);
  TRecordAppender appender(target);
  std::vector<uint8_t> value;
  const auto copyRecord = [&](int32_t number) {
    // A stale index may name a slot twice or one outside the file.
    if (number < 1 || number > slots || delivered[static_cast<size_t>(number)])
      source.Engine().RaiseTableError(QDB_INDEXCORRUPT, source.TableName());
    delivered[static_cast<size_t>(number)] = true;
    streak = number == previous + 1 ? streak + 1 : 0;
    previous = number;
    if (streak >= kSequentialStreak) {
      std::memcpy(image.data(), spans.Read(number), length);
      if (!IsLive(image[kRecordStatusOffset])) return;
    } else if (!IsLive(source.ReadRecord(number, image.data()))) {
      return;
    }
    std::fill(copy.begin(), copy.end(), 0);
    bool blobsWritten = false;
    for (const TFieldDefinition& f : fields) {
      if (image[f.Offset] == 0 && f.DataType != kFieldTypeBlob) continue;
      if (f.DataType == kFieldTypeBlob) {
        // Block 0 is the empty value: nothing to open or copy.
        if (GetInt32LE(image.data() + f.Offset + 1) == 0) continue;
        const int32_t size = sourceBlobs.OpenBlob(f.FieldNum, image.data(), kBlobOpenRead, true);
        if (size == 0) continue;
        value.resize(static_cast<size_t>(size));
        sourceBlobs.GetBlob(f.FieldNum, image.data(), 0, size, value.data());
        targetBlobs.OpenBlob(f.FieldNum, copy.data(), kBlobOpenReadWrite);
        targetBlobs.PutBlob(f.FieldNum, copy.data(), 0, size, value.data());
        blobsWritten = true;
      } else {
        std::memcpy(copy.data() + f.Offset, image.data() + f.Offset, f.DataSize + 1u);
      }
    }
    // The copy keeps the source record's ID and hash as they are.
    std::memcpy(copy.data() + kRecordIDOffset, image.data() + kRecordIDOffset, 4);
    std::memcpy(copy.data() + kRecordHashOffset, image.data() + kRecordHashOffset, kRecordHashSize);
    PutInt32LE(copy.data() + kRecordNumberOffset, number);
    // Without a value to write the blob fields keep the zero reference the
    // insert gives a field nobody opened, so the blob upkeep is left out.
    const int32_t written = appender.Append(copy.data(), blobsWritten ? &targetBlobs : nullptr);
    sourceBlobs.FreeAllBlobs(true);
    keys.Add(copy.data(), written);
    ++copied;
    const int percent = static_cast<int>(std::min<int64_t>(copied * 100 / count, 100));
    if (percent - lastReported >= step) {
      lastReported = percent;
      if (options.OnProgress) options.OnProgress(static_cast<uint16_t>(percent));
    }
  };
  // The walk reads the record numbers of a leaf straight from its page,
  // from the path's entry to the last, and steps to the next leaf through
  // the tree (which checks each sibling against its parent entry). Within a
  // leaf this is what Next and CurrentRecordNumber would deliver one by one.
  std::vector<int32_t> numbers;
  for (bool more = tree.First(path); more; more = tree.Next(path)) {
    numbers.clear();
    try {
      TPageRef leaf = source.IndexFile().GetPage(nullptr, slot, path.LeafPage());
      const int last = leaf->NumberOfKeys();
      const int position = path.LeafPosition();
      if (position >= 1 && position <= last) {
        for (int pos = position; pos <= last; ++pos) numbers.push_back(leaf->GetRecordNumber(pos));
        path.Levels[static_cast<size_t>(path.Depth - 1)].Position = last;
      }
    } catch (const TIndexRestart&) {
      numbers.clear();
    }
    // Anything unusual (a restart, a position outside the page) goes the
    // tree's way, one entry.
    if (numbers.empty()) numbers.push_back(tree.CurrentRecordNumber(path));
    for (const int32_t number : numbers) copyRecord(number);
  }
  // The walk must have delivered every live record: a record the index does
  // not name would silently be left out of the copy (and lost with the
  // source files).
  TSlotReader reader(source.DataFile());
  for (int32_t n = 1; n <= slots; ++n)
    if (!delivered[static_cast<size_t>(n)] && IsLive(reader.Read(n)[kRecordStatusOffset]))
      source.Engine().RaiseTableError(QDB_INDEXCORRUPT, source.TableName());
  // The copy's records and blobs are complete (only the headers change at
  // the close): their last blocks go out now, and the system makes the two
  // files durable while the indexes are built, so the close's forced flush
  // has little left to wait for.
  appender.Flush();
  target.DataFile().FlushBuffers();
  target.DataFile().FlushAhead();
  if (target.HasBlobFile()) {
    target.BlobFile().FlushBuffers();
    target.BlobFile().FlushAhead();
  }
  if (!keys.Build().empty()) target.Engine().RaiseTableError(QDB_INDEXCORRUPT, target.TableName());
  if (lastReported < 100 && options.OnProgress) options.OnProgress(100);
  return copied;
}

}  // namespace

std::string TemporaryTableName(TDataTable& table, const std::string& directory) {
  for (;;) {
    std::string name = NextTemporaryName();
    if (!table.Engine().FileExists(directory + name + table.Engine().Extensions.DataTemp, table.InMemory()))
      return name;
  }
}

std::string TemporaryTableDirectory(const TDataTable& table) {
  return table.InMemory() ? std::string("Temp/") : DirectoryOf(table.Path());
}

// Algorithm: optimize the table.
//  1. Preconditions: not inside a transaction (10031, the table stays open),
//     exclusive (10253), writable (11013).
//  2. The index named OptimizeIndexName (case-insensitive; empty = primary)
//     gives the order; an unknown name raises 10022.
//  3. The rewrite journal is begun (table_swap.h), then the temporary table
//     is created beside the source (an in-memory table: in memory under
//     "Temp") with the copied definitions and properties, and opened
//     exclusively. Its errors name the source table.
//  4. The records are copied in index order: NULL stays NULL, blobs whole,
//     other fields value for value; the copy keeps the source's RecordID,
//     auto-increment values and hash (written in spans past the cache, as
//     the inserts would leave them: record_appender.h). Progress by copied
//     records against the record count, a final 100. A walk that names a
//     slot twice or outside the file, or that misses a live slot, raises
//     8965 (a stale index would otherwise lose records).
//  5. The copy receives the source's LastAutoIncID and LastRecordID; both
//     tables are closed. A failure up to here removes the temporary table
//     and leaves the source files as they were.
//  6. The swap of table_swap.h: the source files become backups (an older
//     backup is replaced) or are deleted (SuppressBackups), and the
//     temporary files take the source table's name, crash-safe.
int32_t OptimizeTable(TDataTable& table, const TOptimizeOptions& options) {
  TDataEngine& engine = table.Engine();
  const std::string tableName = table.TableName();
  const std::string path = table.Path();
  const bool inMemory = table.InMemory();
  std::unique_ptr<TTableRewrite> rewrite;
  int32_t copied = 0;
  CheckNoTransaction(table);
  try {
    CheckExclusiveWritable(table);
    const int slot = table.IndexFile().IndexExists(options.OptimizeIndexName);
    if (slot < 0) engine.RaiseError(QDB_INVALIDINDEXNAME, {}, {}, {}, tableName, {}, options.OptimizeIndexName);
    const std::string directory = TemporaryTableDirectory(table);
    const std::string tempName = TemporaryTableName(table, directory);
    const std::string tempPath = directory + tempName;
    rewrite = std::make_unique<TTableRewrite>(engine, path, tempPath, tableName, inMemory, !options.SuppressBackups);
    rewrite->Begin();
    try {
      TTableCreateParams params = CopiedDefinitions(table);
      TDataTable copy(engine, tempPath, inMemory);
      copy.Create(params);
      copy.Open(params.Encrypted ? std::vector<std::string>{params.Password} : std::vector<std::string>{}, true);
      try {
        NarrowCopyCaches(copy);
        // The source's index pages and blob blocks are met once each too (the
        // walk reads each leaf once); its data blocks keep their budget, as a
        // walk out of physical order meets each block many times. Only clean
        // buffers are dropped.
        NarrowCache(table.IndexFile(), kCopyCacheBytes);
        NarrowCache(table.BlobFile(), kCopyCacheBytes);
        copied = CopyRecords(table, copy, slot, options);
        copy.DataFile().SetLastAutoIncID(table.DataFile().LastAutoIncID());
        copy.DataFile().SetLastRecordID(table.DataFile().LastRecordID());
        copy.Close();
      } catch (...) {
        try {
          copy.Close();
        } catch (...) {
        }
        throw;
      }
    } catch (const EQdbEngineError& e) {
      RaiseAsSource(e, tempPath, tempName, tableName);
    }
    table.Close();
  } catch (...) {
    try {
      table.Close();
    } catch (...) {
    }
    // A failed optimize removes its fresh table; what cannot be removed now
    // is removed by the next open of the table.
    if (rewrite) rewrite->Abandon();
    throw;
  }
  rewrite->Swap();
  return copied;
}

// Algorithm: empty the table.
//  1. Preconditions: not inside a transaction (10031), exclusive (10253),
//     writable (11013).
//  2. The text-index parameters are read, so that they survive.
//  3. The data file is cut to its header and definitions with its counters
//     reset; the index file to its header and definition area with no pages,
//     roots or free chain (the parameter chain is written again); the blob
//     file to its header. Every header is marked to be written.
//  4. When the session forces buffer flushes, everything is written and
//     flushed to disk at once.
void EmptyTable(TDataTable& table, bool forceBufferFlush) {
  CheckNoTransaction(table);
  CheckExclusiveWritable(table);
  TIndexFile& index = table.IndexFile();
  const TTextIndexParameters parameters = index.TextIndexParameters();
  table.DataFile().ClearHeader();
  index.ClearIndexHeader();
  index.SetUpdateStamp(0);
  index.Header()[kIdxHdrVersionNumOffset] = kIndexVersionNum;
  index.SetHeaderDirty(true);
  if (table.HasBlobFile()) {
    table.BlobFile().ClearHeader();
    table.BlobFile().Header()[kBlobHdrVersionNumOffset] = kBlobFileVersion;
    table.BlobFile().SetHeaderDirty(true);
  }
  index.SetTextIndexParameters(parameters);
  // A forced table flush writes the headers, the definitions and the
  // parameter chain and asks the OS to flush each file, so the cut table is
  // whole on disk at once.
  if (forceBufferFlush) table.Flush(true);
}

}  // namespace qdb
