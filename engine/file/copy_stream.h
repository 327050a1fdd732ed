// The engine's copy services and the compressed copy stream.
//
// Compressed copy stream layout:
//   offset  size  content
//   0       16    MD5 digest of the text "QDB_COMP" (the marker)
//   16      1     compression level 1..9
//   17      ...   chunks: Int32 LE compressed length L, then L bytes of one
//                 zlib stream (the compression hook) holding <= 65,536 source
//                 bytes. The writer stops after the first source chunk shorter
//                 than 65,536 bytes (an empty chunk is not written); a reader
//                 also stops at a length of 0 or at the end of the input.
// A copy at level 0 is the source bytes as they are, without marker.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file/engine_file.h"

namespace qdb {

// Copy progress: (client data, source file name, percent 0..100).
using TCopyProgressCallback = void (*)(void* clientData, const std::string& sourceName, int32_t percent);

// The copy services RAISE EQdbEngineError (they are used inside engine
// operations that raise anyway).
//
// Copy to file: create `targetName` and write `source` (read from its start)
// into it; compressionLevel 1..9 writes the compressed copy stream, 0 a plain
// copy. Returns the bytes written.
int64_t CopyToFile(TEngineFile& source, int32_t progressStep, TCopyProgressCallback progress, void* clientData,
                   int32_t compressionLevel, const std::string& targetName, bool targetInMemory = false);
// Copy to handle: the same, written at `target`'s current position.
int64_t CopyToHandle(TEngineFile& source, int32_t progressStep, TCopyProgressCallback progress, void* clientData,
                     int32_t compressionLevel, TEngineFile& target);
// Copy from file: open `sourceName` exclusively and decode it (marker +
// level + chunks, or plain) into `target`, which is rewritten from position 0
// and truncated at the end of the copied bytes. Returns the bytes written.
int64_t CopyFromFile(const std::string& sourceName, bool sourceInMemory, int32_t progressStep,
                     TCopyProgressCallback progress, void* clientData, TEngineFile& target);
// Copy from handle: decode `count` stream bytes from `source`'s current
// position into `target` (rewritten from 0 and truncated). Skip from handle:
// move `source` past `count` bytes.
int64_t CopyFromHandle(TEngineFile& source, int64_t count, int32_t progressStep, TCopyProgressCallback progress,
                       void* clientData, TEngineFile& target);
void SkipFromHandle(TEngineFile& source, int64_t count);

}  // namespace qdb
