// The compressed copy stream and the copy services.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/md5_digest.h"
#include "engine/core/data_engine.h"
#include "engine/file/copy_stream.h"
#include "engine/file/engine_file.h"
#include "tests/engine/file/file_test_support.h"

namespace qdb {
namespace {

using testing::TScratchDir;

std::vector<uint8_t> Contents(TDataEngine& engine, const std::string& name, bool inMemory = false) {
  TEngineFile f(engine);
  f.OpenFile(name, TFileOptions{.InMemory = inMemory});
  std::vector<uint8_t> data(static_cast<size_t>(f.GetSize()));
  if (!data.empty()) f.Read(data.data(), static_cast<int64_t>(data.size()));
  return data;
}

void MakeFile(TDataEngine& engine, const std::string& name, const std::vector<uint8_t>& data, bool inMemory = false) {
  TEngineFile f(engine);
  f.CreateFile(name, TFileOptions{.InMemory = inMemory});
  if (!data.empty()) f.Write(data.data(), static_cast<int64_t>(data.size()));
}

std::vector<uint8_t> Mixed(size_t n) {
  std::mt19937 rng(11);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (i / 4096) % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i % 7);
  return v;
}

TEST(CopyStream, EmptyFileCompressedHoldsOnlyMarkerAndLevel) {
  TDataEngine engine;
  MakeFile(engine, "empty.dat", {}, true);
  TEngineFile source(engine);
  source.OpenFile("empty.dat", TFileOptions{.InMemory = true});
  EXPECT_EQ(CopyToFile(source, 10, nullptr, nullptr, 6, "empty.dbk", true), 17);
  const auto bytes = Contents(engine, "empty.dbk", true);
  ASSERT_EQ(bytes.size(), 17u);
  const TMD5Digest marker = MD5Digest(std::string("QDB_COMP"));
  EXPECT_EQ(std::memcmp(bytes.data(), marker.data(), 16), 0);
  EXPECT_EQ(bytes[16], 6);

  EXPECT_EQ(CopyToFile(source, 10, nullptr, nullptr, 0, "plain.dbk", true), 0);
  EXPECT_TRUE(Contents(engine, "plain.dbk", true).empty());
}

TEST(CopyStream, ChunksAreLengthPrefixedAndEndAfterTheFirstShortChunk) {
  TDataEngine engine;
  const auto data = Mixed(65536 * 2 + 1000);
  MakeFile(engine, "src.dat", data, true);
  TEngineFile source(engine);
  source.OpenFile("src.dat", TFileOptions{.InMemory = true});
  CopyToFile(source, 10, nullptr, nullptr, 9, "src.dbk", true);
  const auto stream = Contents(engine, "src.dbk", true);
  // Walk the chunks: three of them (65536, 65536, 1000 source bytes).
  size_t pos = 17, chunks = 0;
  std::vector<uint8_t> rebuilt;
  while (pos < stream.size()) {
    const int32_t length = GetInt32LE(stream.data() + pos);
    pos += 4;
    std::vector<uint8_t> plain;
    engine.Decompress(stream.data() + pos, length, plain);
    rebuilt.insert(rebuilt.end(), plain.begin(), plain.end());
    pos += static_cast<size_t>(length);
    ++chunks;
  }
  EXPECT_EQ(pos, stream.size());
  EXPECT_EQ(chunks, 3u);
  EXPECT_EQ(rebuilt, data);

  // Exactly 65,536 bytes: one full chunk, then an empty one that is not written.
  MakeFile(engine, "exact.dat", Mixed(65536), true);
  TEngineFile exact(engine);
  exact.OpenFile("exact.dat", TFileOptions{.InMemory = true});
  CopyToFile(exact, 10, nullptr, nullptr, 1, "exact.dbk", true);
  const auto s2 = Contents(engine, "exact.dbk", true);
  EXPECT_EQ(17 + 4 + static_cast<size_t>(GetInt32LE(s2.data() + 17)), s2.size());
}

TEST(CopyStream, CopyFromFileRestoresCompressedAndPlainCopies) {
  TScratchDir dir;
  TDataEngine engine;
  const auto data = Mixed(200000);
  MakeFile(engine, dir / "t.dat", data);
  for (int level : {0, 1, 6, 9}) {
    const std::string backup = dir / ("t" + std::to_string(level) + ".dbk");
    {
      TEngineFile source(engine);
      source.OpenFile(dir / "t.dat");
      CopyToFile(source, 10, nullptr, nullptr, level, backup);
    }
    TEngineFile target(engine);
    target.CreateFile(dir / "restored.dat");
    target.Write("stale bytes that must go away", 29);
    EXPECT_EQ(CopyFromFile(backup, false, 10, nullptr, nullptr, target), 200000);
    EXPECT_EQ(target.GetSize(), 200000);
    target.CloseFile();
    EXPECT_EQ(Contents(engine, dir / "restored.dat"), data) << "level " << level;
  }
  // The source of a copy-from is opened exclusively.
  TEngineFile holder(engine);
  holder.OpenFile(dir / "t6.dbk");
  TEngineFile target(engine);
  target.CreateFile(dir / "x.dat");
  EXPECT_EQ(testing::ErrorCodeOf([&] { CopyFromFile(dir / "t6.dbk", false, 10, nullptr, nullptr, target); }),
            QDB_OSEACCES);
}

TEST(CopyStream, MarkerWithLevelZeroCopiesTheRestAsIs) {
  TDataEngine engine;
  const TMD5Digest marker = MD5Digest(std::string("QDB_COMP"));
  std::vector<uint8_t> stream(marker.begin(), marker.end());
  stream.push_back(0);
  for (uint8_t b : {'a', 'b', 'c'}) stream.push_back(b);
  MakeFile(engine, "m.dbk", stream, true);
  TEngineFile target(engine);
  target.CreateFile("m.dat", TFileOptions{.InMemory = true});
  EXPECT_EQ(CopyFromFile("m.dbk", true, 10, nullptr, nullptr, target), 3);
  target.CloseFile();
  EXPECT_EQ(Contents(engine, "m.dat", true), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(CopyStream, HandleFormsCopyAndSkipInsideALargerStream) {
  TDataEngine engine;
  const auto a = Mixed(70000), b = Mixed(1234);
  MakeFile(engine, "a.dat", a, true);
  MakeFile(engine, "b.dat", b, true);
  TEngineFile stream(engine);
  stream.CreateFile("all.bak", TFileOptions{.InMemory = true});
  TEngineFile fa(engine), fb(engine);
  fa.OpenFile("a.dat", TFileOptions{.InMemory = true});
  fb.OpenFile("b.dat", TFileOptions{.InMemory = true});
  const int64_t na = CopyToHandle(fa, 0, nullptr, nullptr, 5, stream);
  const int64_t nb = CopyToHandle(fb, 0, nullptr, nullptr, 0, stream);
  EXPECT_EQ(nb, 1234);
  EXPECT_EQ(stream.GetSize(), na + nb);

  TEngineFile out(engine);
  out.CreateFile("b2.dat", TFileOptions{.InMemory = true});
  stream.Seek(0, 0);
  SkipFromHandle(stream, na);
  EXPECT_EQ(CopyFromHandle(stream, nb, 0, nullptr, nullptr, out), 1234);
  out.CloseFile();
  EXPECT_EQ(Contents(engine, "b2.dat", true), b);

  out.OpenFile("b2.dat", TFileOptions{.InMemory = true});
  stream.Seek(0, 0);
  EXPECT_EQ(CopyFromHandle(stream, na, 0, nullptr, nullptr, out), 70000);
  out.CloseFile();
  EXPECT_EQ(Contents(engine, "b2.dat", true), a);
}

struct ProgressLog {
  std::vector<int32_t> percents;
  std::string name;
};
void OnProgress(void* data, const std::string& name, int32_t percent) {
  auto* log = static_cast<ProgressLog*>(data);
  log->percents.push_back(percent);
  log->name = name;
}

TEST(CopyStream, ProgressReportsZeroStepsAndHundred) {
  TDataEngine engine;
  MakeFile(engine, "p.dat", Mixed(65536 * 10), true);
  TEngineFile source(engine);
  source.OpenFile("p.dat", TFileOptions{.InMemory = true});
  ProgressLog log;
  CopyToFile(source, 25, OnProgress, &log, 3, "p.dbk", true);
  EXPECT_EQ(log.name, "p.dat");
  // 10 chunks of 10%: reported at 0, 30, 60, 90 (growth >= 25) and 100.
  EXPECT_EQ(log.percents, (std::vector<int32_t>{0, 30, 60, 90, 100}));

  ProgressLog back;
  TEngineFile target(engine);
  target.CreateFile("p2.dat", TFileOptions{.InMemory = true});
  CopyFromFile("p.dbk", true, 50, OnProgress, &back, target);
  ASSERT_GE(back.percents.size(), 2u);
  EXPECT_EQ(back.percents.front(), 0);
  EXPECT_EQ(back.percents.back(), 100);
  EXPECT_EQ(back.name, "p.dbk");
}

}  // namespace
}  // namespace qdb
