// The table every fuzz input starts from: one small sound "Parts" table with
// indexes, a text index and blobs, made once per process, and its files'
// bytes as made, which each input copies, damages and writes back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/engine/maintenance/maint_test_support.h"

namespace qdb::fuzz {

inline mainttest::TPartsTable& Table() {
  static mainttest::TPartsTable* table = [] {
    auto* t = new mainttest::TPartsTable();  // kept for the whole run
    t->Create();
    return t;
  }();
  return *table;
}

inline const std::map<std::string, std::vector<uint8_t>>& Pristine() {
  static const auto files = Table().Snapshot();
  return files;
}

}  // namespace qdb::fuzz
