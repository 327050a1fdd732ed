// The engine's half of bench_side_by_side, one operation per run, for
// instruction counts and profiles of a single row:
//   bench_engine_rows OP --records N --dir PATH [--cache-mb N]
//   OP: keyload (creates Items), randload (creates Shuffled), scan (primary
//   order of Items), descscan (Description order of Items), verify (of
//   Items), repair (of Items, with a forced index rebuild), optimize
//   (rewrites Items: run it on a copy of the table).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/engine_side.h"

using namespace qdb::bench;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string op = argv[1];
  int records = 100000, cacheMb = 64;
  std::string dir;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cache-mb" && i + 1 < argc) cacheMb = std::atoi(argv[++i]);
    else if (a == "--records" && i + 1 < argc) records = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
  }
  try {
    TEngineSide engine(dir, cacheMb);
    int64_t rows = 0;
    double s = 0;
    if (op == "keyload" || op == "randload") {
      const std::vector<TItem> items = MakeItems(records);
      std::vector<size_t> keyOrder(items.size()), randomOrder(items.size());
      for (size_t i = 0; i < items.size(); ++i) keyOrder[i] = randomOrder[i] = i;
      std::mt19937 random(777);
      std::shuffle(randomOrder.begin(), randomOrder.end(), random);
      s = op == "keyload" ? engine.Insert("Items", items, keyOrder) : engine.Insert("Shuffled", items, randomOrder);
      rows = records;
    } else if (op == "scan") {
      s = engine.Scan("Items", "", rows);
    } else if (op == "descscan") {
      s = engine.Scan("Items", "ByDescription", rows);
    } else if (op == "verify") {
      bool sound = false;
      s = engine.Repair("Items", true, sound);
      rows = sound ? 1 : 0;
    } else if (op == "repair") {
      bool sound = false;
      s = engine.Repair("Items", false, sound);
      rows = sound ? 1 : 0;
    } else if (op == "optimize") {
      int32_t copied = 0;
      s = engine.Optimize("Items", copied);
      rows = copied;
    } else {
      return 2;
    }
    std::printf("%s %.3f s %lld rows\n", op.c_str(), s, static_cast<long long>(rows));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
