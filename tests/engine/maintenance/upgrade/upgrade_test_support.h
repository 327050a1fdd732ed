// Helpers of the upgrade tests: a folder with an older-format "Goods" table
// (older_table_writer.h) behind a database and table component, the rows the
// tests use, the folder's files as bytes, and the expected values after an
// upgrade.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/record/field_values.h"
#include "tests/engine/maintenance/upgrade/older_table_writer.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb::upgradetest {

inline int32_t Day(int y, int m, int d) {
  int32_t n = 0;
  EncodeDayNumber(y, m, d, n);
  return n;
}

inline std::string LongNotes() {
  std::string s;
  for (int i = 0; s.size() < 150; ++i) s += "word" + std::to_string(i) + " ";
  return s.substr(0, 150);
}

// Five slots: 1, 2, 4 and 5 hold records, 3 is deleted. Prices in the form of
// the version: "3.00" 4-place fixed point, older the Int64 whose last digit
// counts the decimals (12342 = 12.34; 12353 = 1.235, which rounds to 1.24).
inline std::vector<TOldRow> GoodsRows(uint8_t version) {
  const bool bcd = version >= 5;
  std::vector<TOldRow> rows(5);
  rows[0] = {false, 0, 1, 1, "A1", LongNotes(), bcd ? 123400 : 12342, Day(2020, 5, 17), 7};
  rows[1] = {false, 0, 2, 2, "B2", std::string("short memo"), std::nullopt, std::nullopt, std::nullopt};
  rows[2] = {true, 0, 3, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  rows[3] = {false, 0, 4, 4, "D4", std::nullopt, bcd ? 12350 : 12353, Day(1999, 12, 31), -3};
  rows[4] = {false, 0, 5, 5, "E5", std::string(46, 'x'), 0, Day(2001, 1, 1), 9};
  return rows;
}

inline std::vector<std::string> StopWords() {
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) words.push_back("stop" + std::to_string(1000 + i));
  return words;
}

// The bytes of every file of a folder, by file name.
inline std::map<std::string, std::vector<uint8_t>> FolderFiles(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = datatest::ReadFileBytes(entry.path().string());
  return files;
}

struct TGoodsFixture {
  explicit TGoodsFixture(TOldTable oldTable) : Old(std::move(oldTable)), Database(nullptr, &Engine), Table(nullptr, &Engine) {
    if (Old.Rows.empty()) Old.Rows = GoodsRows(Old.Version);
    TOlderTableWriter writer(Old);
    writer.Write(Dir / "Goods");
    Blocks = writer.BlockCount();
    Database.SetDatabaseName("GoodsDatabase");
    Database.SetDirectory(Folder());
    Table.SetDatabaseName("GoodsDatabase");
    Table.SetTableName("Goods");
    Table.SetExclusive(true);
    Table.OnUpgradeLog = [this](TQdbComponent*, const std::string& line) { Log.push_back(line); };
    Table.OnUpgradeProgress = [this](TQdbComponent*, const std::string& step, uint16_t percent) {
      Progress.emplace_back(step, percent);
    };
    if (Old.Encrypted) Engine.DefaultSession().AddPassword(Old.Password);
  }
  ~TGoodsFixture() {
    Table.Close();
    Database.Close();
  }
  std::string Folder() const { return Dir / ""; }
  std::string Path(const std::string& extension) const { return Dir / ("Goods" + extension); }

  TOldTable Old;
  datatest::TTableDir Dir;
  int32_t Blocks = 0;
  TQdbEngine Engine;
  TQdbDatabase Database;
  TQdbTable Table;
  std::vector<std::string> Log;
  std::vector<std::pair<std::string, int>> Progress;
};

// One record as read back through the table component.
struct TGoodsValues {
  int32_t ID = 0;
  std::string Code;
  std::string Notes;
  std::string Price;  // "" for NULL
  int32_t MadeDay = 0;
  std::string Hash;   // "" for NULL
  bool operator==(const TGoodsValues&) const = default;
};

inline std::vector<TGoodsValues> ExpectedGoods() {
  return {{1, "A1", LongNotes(), "12.34", Day(2020, 5, 17), "7"},
          {2, "B2", "short memo", "", 0, ""},
          {4, "D4", "", "1.24", Day(1999, 12, 31), "-3"},
          {5, "E5", std::string(46, 'x'), "0", Day(2001, 1, 1), "9"}};
}

}  // namespace qdb::upgradetest
