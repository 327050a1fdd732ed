#include "engine/file/copy_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/core/data_engine.h"

namespace qdb {
namespace {

constexpr int64_t kCopyChunk = 65536;

const TMD5Digest& CompressedMarker() {
  static const TMD5Digest marker = MD5Digest(std::string("QDB_COMP"));
  return marker;
}

// Reports 0, every growth by at least `step` percent, and 100.
class TProgress {
 public:
  TProgress(TCopyProgressCallback fn, void* data, const std::string& name, int32_t step, int64_t total)
      : FFn(fn), FData(data), FName(name), FStep(step > 0 ? step : 1), FTotal(total) {
    Report(0);
  }
  void Advance(int64_t done) {
    if (!FFn) return;
    int32_t percent = FTotal > 0 ? static_cast<int32_t>(std::min<int64_t>(100, done * 100 / FTotal)) : 100;
    if (percent >= 100) return;  // 100 comes from Finish
    if (percent - FLast >= FStep) Report(percent);
  }
  void Finish() { Report(100); }

 private:
  void Report(int32_t percent) {
    FLast = percent;
    if (FFn) FFn(FData, FName, percent);
  }
  TCopyProgressCallback FFn;
  void* FData;
  const std::string& FName;
  int32_t FStep;
  int64_t FTotal;
  int32_t FLast = 0;
};

}  // namespace

int64_t CopyToHandle(TEngineFile& source, int32_t progressStep, TCopyProgressCallback progress,
                                  void* clientData, int32_t compressionLevel, TEngineFile& target) {
  const int64_t total = source.GetSize();
  TProgress report(progress, clientData, source.FileName(), progressStep, total);
  std::vector<uint8_t> chunk(static_cast<size_t>(kCopyChunk));
  std::vector<uint8_t> packed;
  int64_t written = 0, done = 0;
  source.Seek(0, 0);
  if (compressionLevel > 0) {
    uint8_t head[17];
    std::memcpy(head, CompressedMarker().data(), 16);
    head[16] = static_cast<uint8_t>(compressionLevel);
    target.Write(head, sizeof head);
    written += sizeof head;
    for (;;) {
      const int64_t n = source.Read(chunk.data(), kCopyChunk, true);
      if (n > 0) {
        source.Engine().Compress(chunk.data(), static_cast<int32_t>(n), compressionLevel, packed);
        uint8_t length[4];
        PutInt32LE(length, static_cast<int32_t>(packed.size()));
        target.Write(length, 4);
        if (!packed.empty()) target.Write(packed.data(), static_cast<int64_t>(packed.size()));
        written += 4 + static_cast<int64_t>(packed.size());
        done += n;
        report.Advance(done);
      }
      if (n < kCopyChunk) break;
    }
  } else {
    for (;;) {
      const int64_t n = source.Read(chunk.data(), kCopyChunk, true);
      if (n > 0) {
        target.Write(chunk.data(), n);
        written += n;
        done += n;
        report.Advance(done);
      }
      if (n < kCopyChunk) break;
    }
  }
  report.Finish();
  return written;
}

int64_t CopyToFile(TEngineFile& source, int32_t progressStep, TCopyProgressCallback progress,
                                void* clientData, int32_t compressionLevel, const std::string& targetName,
                                bool targetInMemory) {
  TEngineFile target(source.Engine());
  TFileOptions options;
  options.InMemory = targetInMemory;
  target.CreateFile(targetName, options);
  const int64_t written = CopyToHandle(source, progressStep, progress, clientData, compressionLevel, target);
  target.CloseFile();
  return written;
}

int64_t CopyFromHandle(TEngineFile& source, int64_t count, int32_t progressStep,
                                    TCopyProgressCallback progress, void* clientData, TEngineFile& target) {
  TProgress report(progress, clientData, source.FileName(), progressStep, count);
  target.Seek(0, 0);
  int64_t remaining = count, written = 0;
  const int64_t start = source.GetPos();
  bool marker = false;
  int32_t level = 0;
  if (remaining >= 17) {
    uint8_t head[17];
    const int64_t n = source.Read(head, sizeof head, true);
    if (n == 17 && std::memcmp(head, CompressedMarker().data(), 16) == 0) {
      marker = true;
      level = head[16];
      remaining -= 17;
    } else {
      source.Seek(start, 0);
    }
  }
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> plain;
  if (marker && level != 0) {
    while (remaining >= 4) {
      uint8_t lengthBytes[4];
      source.Read(lengthBytes, 4);
      remaining -= 4;
      const int32_t length = GetInt32LE(lengthBytes);
      if (length == 0) break;
      if (length < 0 || length > remaining) source.RaiseFileError(QDB_READERR);
      buffer.resize(static_cast<size_t>(length));
      source.Read(buffer.data(), length);
      remaining -= length;
      target.Engine().Decompress(buffer.data(), length, plain);
      if (!plain.empty()) target.Write(plain.data(), static_cast<int64_t>(plain.size()));
      written += static_cast<int64_t>(plain.size());
      report.Advance(count - remaining);
    }
  } else {
    buffer.resize(static_cast<size_t>(kCopyChunk));
    while (remaining > 0) {
      const int64_t piece = std::min(remaining, kCopyChunk);
      source.Read(buffer.data(), piece);
      target.Write(buffer.data(), piece);
      remaining -= piece;
      written += piece;
      report.Advance(count - remaining);
    }
  }
  target.Write(nullptr, 0);  // truncate at the end of the copied bytes
  report.Finish();
  return written;
}

int64_t CopyFromFile(const std::string& sourceName, bool sourceInMemory, int32_t progressStep,
                                  TCopyProgressCallback progress, void* clientData, TEngineFile& target) {
  TEngineFile source(target.Engine());
  TFileOptions options;
  options.InMemory = sourceInMemory;
  options.Exclusive = true;
  options.ReadOnly = true;
  source.OpenFile(sourceName, options);
  const int64_t written = CopyFromHandle(source, source.GetSize(), progressStep, progress, clientData, target);
  source.CloseFile();
  return written;
}

void SkipFromHandle(TEngineFile& source, int64_t count) { source.Seek(count, 1); }

}  // namespace qdb
