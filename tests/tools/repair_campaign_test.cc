// Random damage of the application's real tables, repaired by the real qdbtool.
//
// The sample Jobs database is built twice, enciphered and plain, with a few
// records deleted in every table (so that deleted slots and the free chain
// take part). Each round takes one table, damages its files at random (bits
// flipped, runs zeroed or filled with junk, a file cut or extended, slots,
// index pages or blob blocks swapped or copied over each other, a header or
// field-definition byte changed, a counter or layout field of the data header
// set to another value, the index or blob file missing or cut inside its
// header), runs `qdbtool repair --no-backup` on it and
// holds the repair to its promise:
//
//  1. A repair that fails (exit 2) leaves every file of the table as it
//     found it, byte for byte, and no file beside them.
//  2. A repair that ends (exit 0 or 1) leaves a table that opens, verifies
//     clean and dumps, with the index definitions the damaged files held
//     or, where it mended or removed one, a header-check line that says so.
//  3. Every record whose slot the damage did not touch is in the dump, with
//     the values it had (its memo too, unless the blob file was damaged:
//     blob contents carry no checksum, so a changed memo byte cannot be told).
//
// The number of rounds is QDB_CAMPAIGN_ROUNDS (default 160) and the seed
// QDB_CAMPAIGN_SEED; the outcomes are printed as a table of counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/schema_writer.h"
#include "engine/blob/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/index/index_definition.h"
#include "engine/record/data_header.h"
#include "tests/tools/tool_child.h"
#include "tools/quan_mkdb/db_builder.h"

namespace qdbtool {
namespace {

namespace fs = std::filesystem;
using qdb::datatest::ReadFileBytes;
using qdb::datatest::TTableDir;
using qdb::datatest::WriteFileBytes;

constexpr const char* kPassword = "CMPJOB1";
const char* const kExtensions[] = {".dat", ".idx", ".blb"};

using TFiles = std::map<std::string, std::vector<uint8_t>>;  // extension -> bytes (absent: no file)

// The top-level members of one dump line ({"Name":value,...}) in order, as
// "Name":value texts.
std::vector<std::string> Members(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  bool inString = false;
  for (size_t i = 1; i + 1 < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      current += c;
      if (c == '\\' && i + 2 < line.size()) current += line[++i];
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == ',') {
      out.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// The values of one dump line in field order, without the values of the
// named fields (blank: none left out). A field's name is not compared: a
// definition whose name was damaged is given one by the repair, and the
// record's bytes are what must survive.
std::string Values(const std::string& line, const std::set<std::string>& leftOut) {
  std::string out;
  for (const std::string& m : Members(line)) {
    const size_t colon = m.find("\":");
    if (colon == std::string::npos) continue;
    if (leftOut.count(m.substr(1, colon - 1))) continue;
    out += (out.empty() ? "" : ",") + m.substr(colon + 2);
  }
  return "[" + out + "]";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One table of the campaign as built: its files, its layout and the dump
// line of every active slot.
struct TTable {
  std::string Name;
  bool Encrypted = false;
  TFiles Files;
  int64_t HeaderSize = 0;
  int32_t RecordLength = 0;
  int32_t IndexPageSize = 0;
  int32_t BlockSize = 0;
  std::set<std::string> BlobFields;
  std::map<int32_t, std::string> ActiveSlots;  // slot -> dump line
  std::map<std::string, std::string> Indexes;   // qdbtool info's index definitions
};

// The index definitions of qdbtool info's output, by index name: the
// number of key fields and the flags. Key field names are left out: a field
// whose damaged name the repair replaced keeps its place in the key.
std::map<std::string, std::string> IndexDefinitions(const std::string& info) {
  std::map<std::string, std::string> indexes;
  const size_t at = info.find("\nIndexes:");
  if (at == std::string::npos) return indexes;
  std::istringstream in(info.substr(at + 1));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(2, colon - 2);
    if (const size_t space = name.find(' '); space != std::string::npos) name = name.substr(space + 1);
    const std::string rest = line.substr(colon + 2);
    const size_t semicolon = rest.find(';');
    const std::string keys = rest.substr(0, semicolon);
    const std::string flags = semicolon == std::string::npos ? "" : rest.substr(semicolon);
    indexes[name] = std::to_string(std::count(keys.begin(), keys.end(), ',') + 1) + " key fields" + flags;
  }
  return indexes;
}

// The indexes whose definition differs between the two lists, or that one
// of them lacks.
std::vector<std::string> ChangedIndexes(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, definition] : before) {
    const auto found = after.find(name);
    if (found == after.end() || found->second != definition) changed.push_back(name);
  }
  for (const auto& [name, definition] : after)
    if (!before.count(name)) changed.push_back(name);
  return changed;
}

int32_t InfoNumber(const std::string& info, const std::string& key) {
  const size_t at = info.find("  " + key + ": ");
  return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + key.size() + 4);
}

class TCampaignDatabase {
 public:
  explicit TCampaignDatabase(bool encrypted) : FEncrypted(encrypted) {
    const std::string password = encrypted ? kPassword : "";
    const std::string folder = FDir / "Jobs";
    {
      qdb::TDataEngine engine;
      quan::mkdb::BuildSampleJobs(engine, folder, password, 1);
      // Every seventh record from the third on is deleted, so that the
      // tables have deleted slots on their free chains.
      for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        if (e.path().extension() != ".dat") continue;
        quan::TAppTable table(engine, folder, e.path().stem().string(), password);
        std::vector<quan::TAppRow> rows = table.Rows();
        for (size_t i = 2; i < rows.size(); i += 7) table.Delete(rows[i]);
        table.Close();
      }
    }
    WriteFileBytes(FDir / "passwords", std::vector<uint8_t>(kPassword, kPassword + std::string(kPassword).size()));
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
      if (e.path().extension() != ".dat") continue;
      TTable t;
      t.Name = e.path().stem().string();
      t.Encrypted = encrypted;
      for (const char* ext : kExtensions)
        if (fs::exists(folder + "/" + t.Name + ext)) t.Files[ext] = ReadFileBytes(folder + "/" + t.Name + ext);
      const std::string path = folder + "/" + t.Name;
      const TToolResult info = Tool({"info", path});
      EXPECT_EQ(info.ExitCode, 0) << info.Err;
      t.HeaderSize = qdb::DataFileHeaderSize(InfoNumber(info.Out, "FieldCount"));
      t.RecordLength = InfoNumber(info.Out, "RecordLength");
      t.IndexPageSize = InfoNumber(info.Out, "IndexPageSize");
      t.BlockSize = InfoNumber(info.Out, "BlobBlockSize");
      t.Indexes = IndexDefinitions(info.Out);
      for (const std::string& line : Lines(info.Out)) {
        std::istringstream words(line);
        std::string number, name, type;
        if (words >> number >> name >> type && std::isdigit(static_cast<unsigned char>(number[0])) &&
            (type == "MEMO" || type == "BLOB" || type == "GRAPHIC"))
          t.BlobFields.insert(name);
      }
      // The dump lists the active records in slot order; the builder's
      // tables hold no deleted slot but those deleted above.
      const TToolResult dump = Tool({"dump", path});
      EXPECT_EQ(dump.ExitCode, 0) << dump.Err;
      const std::vector<std::string> lines = Lines(dump.Out);
      const int32_t slots = static_cast<int32_t>(
          (static_cast<int64_t>(t.Files[".dat"].size()) - t.HeaderSize) / std::max(1, t.RecordLength));
      size_t next = 0;
      for (int32_t s = 1; s <= slots; ++s) {
        const bool deleted = s >= 3 && (s - 3) % 7 == 0;
        if (!deleted && next < lines.size()) t.ActiveSlots[s] = lines[next++];
      }
      EXPECT_EQ(next, lines.size()) << t.Name << ": the dump and the slots disagree";
      if (!t.ActiveSlots.empty()) Tables.push_back(std::move(t));
    }
    std::sort(Tables.begin(), Tables.end(), [](const TTable& a, const TTable& b) { return a.Name < b.Name; });
  }

  TToolResult Tool(std::vector<std::string> args) {
    if (FEncrypted) args.insert(args.begin(), {"--password-file", FDir / "passwords"});
    return RunTool(FDir, args);
  }
  std::string Scratch(const std::string& name) const { return FDir / name; }

  std::vector<TTable> Tables;

 private:
  bool FEncrypted;
  TTableDir FDir;
};

class TDamage {
 public:
  explicit TDamage(uint32_t seed) : FRandom(seed) {}

  size_t Pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(FRandom() % n); }

  // One or two damages to the files of `t`; returns what was done.
  std::string Apply(const TTable& t, TFiles& files) {
    std::ostringstream what;
    const size_t count = 1 + Pick(2);
    for (size_t i = 0; i < count; ++i) {
      std::vector<std::string> names;
      for (const auto& [ext, bytes] : files) names.push_back(ext);
      const std::string ext = names[Pick(names.size())];
      std::vector<uint8_t>& f = files[ext];
      if (f.empty()) continue;
      const size_t kind = Pick(15);
      what << ext << ":";
      switch (kind) {
        case 0:
        case 1: {  // bits flipped anywhere
          const size_t flips = 1 + Pick(4);
          for (size_t k = 0; k < flips; ++k) {
            const size_t at = Pick(f.size());
            f[at] ^= static_cast<uint8_t>(1 + Pick(255));
            what << "flip@" << at << " ";
          }
          break;
        }
        case 2:
        case 3: {  // a run zeroed or filled with junk
          const size_t at = Pick(f.size()), length = 1 + Pick(512);
          for (size_t k = at; k < std::min(f.size(), at + length); ++k)
            f[k] = kind == 2 ? 0 : static_cast<uint8_t>(FRandom());
          what << (kind == 2 ? "zero@" : "junk@") << at << "+" << length << " ";
          break;
        }
        case 4: {  // cut: mostly a short tail, now and then anywhere
          const size_t tail = Pick(4) == 0 ? Pick(f.size()) : Pick(700);
          f.resize(f.size() - std::min(tail, f.size()));
          what << "cut@" << f.size() << " ";
          break;
        }
        case 5: {  // extended with zeros or junk
          const size_t length = 1 + Pick(2000);
          const bool junk = Pick(2) == 0;
          for (size_t k = 0; k < length; ++k) f.push_back(junk ? static_cast<uint8_t>(FRandom()) : 0);
          what << "extend+" << length << " ";
          break;
        }
        case 6:
        case 7: {  // two units swapped or one copied over another
          int64_t start = 0, unit = 0;
          if (ext == ".dat") start = t.HeaderSize, unit = t.RecordLength;
          else if (ext == ".idx") start = static_cast<int64_t>(qdb::kIndexFileHeaderSize), unit = t.IndexPageSize;
          else start = static_cast<int64_t>(qdb::kBlobHeaderSize), unit = t.BlockSize;
          const int64_t units = unit > 0 ? (static_cast<int64_t>(f.size()) - start) / unit : 0;
          if (units < 2) break;
          const int64_t a = static_cast<int64_t>(Pick(static_cast<size_t>(units)));
          int64_t b = static_cast<int64_t>(Pick(static_cast<size_t>(units - 1)));
          if (b >= a) ++b;
          auto pa = f.begin() + start + a * unit, pb = f.begin() + start + b * unit;
          if (kind == 6) std::swap_ranges(pa, pa + unit, pb);
          else std::copy(pa, pa + unit, pb);
          what << (kind == 6 ? "swap " : "copy ") << a + 1 << (kind == 6 ? "<->" : "->") << b + 1 << " ";
          break;
        }
        case 8:
        case 9: {  // a header byte (the data file's: its header or a field definition)
          const size_t limit = ext == ".dat" ? static_cast<size_t>(t.HeaderSize)
                                             : std::min<size_t>(f.size(), ext == ".idx" ? qdb::kIndexFileHeaderSize
                                                                                        : qdb::kBlobHeaderSize);
          const size_t at = kind == 8 ? Pick(std::min<size_t>(limit, 64)) : Pick(limit);
          if (at < f.size()) {
            f[at] = static_cast<uint8_t>(FRandom());
            what << "header@" << at << " ";
          }
          break;
        }
        case 12:
        case 13: {  // a counter or layout field of the data header set to another plausible value
          struct TField { size_t Offset, Size; };
          static const TField fields[] = {{25, 4}, {29, 4}, {33, 4}, {37, 4}, {41, 4}, {45, 2},
                                          {47, 2}, {49, 2}, {51, 4}, {55, 4}, {59, 4}};
          std::vector<uint8_t>& data = files[".dat"];
          const TField field = fields[Pick(std::size(fields))];
          if (data.size() < field.Offset + field.Size) break;
          uint32_t old = 0;
          for (size_t k = 0; k < field.Size; ++k) old |= static_cast<uint32_t>(data[field.Offset + k]) << (8 * k);
          const uint32_t value = Pick(3) == 0 ? static_cast<uint32_t>(Pick(8)) : old + 1 + static_cast<uint32_t>(Pick(2 * old + 2));
          for (size_t k = 0; k < field.Size; ++k) data[field.Offset + k] = static_cast<uint8_t>(value >> (8 * k));
          what << ".dat field@" << field.Offset << "=" << value << " ";
          break;
        }
        case 14: {  // the index or blob file missing, or cut inside its header
          if (ext == ".dat") break;
          if (Pick(2) == 0) {
            files.erase(ext);
            what << "missing ";
          } else {
            f.resize(Pick(ext == ".idx" ? qdb::kIndexFileHeaderSize : qdb::kBlobHeaderSize));
            what << "cut in header@" << f.size() << " ";
          }
          break;
        }
        default: {  // a 32-bit little-endian number in a slot, page or block set to another's value
          const size_t at = Pick(f.size() / 4) * 4;
          const uint32_t value = Pick(3) == 0 ? 0u : static_cast<uint32_t>(Pick(64));
          for (int k = 0; k < 4 && at + k < f.size(); ++k) f[at + k] = static_cast<uint8_t>(value >> (8 * k));
          what << "int@" << at << "=" << value << " ";
          break;
        }
      }
    }
    return what.str();
  }

 private:
  std::mt19937 FRandom;
};

TFiles ReadTableFiles(const std::string& path) {
  TFiles files;
  for (const char* ext : kExtensions)
    if (fs::exists(path + ext)) files[ext] = ReadFileBytes(path + ext);
  return files;
}

std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name != "qdb.lck" && name != "stdout.txt" && name != "stderr.txt" && name != "Repair Backups") names.insert(name);
  }
  return names;
}

// The active slots of `t` whose bytes the damage left as they were.
std::set<int32_t> UndamagedSlots(const TTable& t, const TFiles& damaged) {
  std::set<int32_t> slots;
  const auto found = damaged.find(".dat");
  if (found == damaged.end()) return slots;
  const std::vector<uint8_t>& before = t.Files.at(".dat");
  const std::vector<uint8_t>& after = found->second;
  for (const auto& [slot, line] : t.ActiveSlots) {
    const size_t at = static_cast<size_t>(t.HeaderSize + static_cast<int64_t>(slot - 1) * t.RecordLength);
    if (at + static_cast<size_t>(t.RecordLength) <= after.size() &&
        std::equal(before.begin() + static_cast<std::ptrdiff_t>(at),
                   before.begin() + static_cast<std::ptrdiff_t>(at) + t.RecordLength,
                   after.begin() + static_cast<std::ptrdiff_t>(at)))
      slots.insert(slot);
  }
  return slots;
}

int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::atoi(value) : fallback;
}

TEST(RepairCampaign, RandomDamageOfRealTablesNeverMakesThemWorse) {
  const int rounds = EnvNumber("QDB_CAMPAIGN_ROUNDS", 160);
  const uint32_t seed = static_cast<uint32_t>(EnvNumber("QDB_CAMPAIGN_SEED", 20270104));
  TCampaignDatabase databases[] = {TCampaignDatabase(true), TCampaignDatabase(false)};
  for (TCampaignDatabase& db : databases) ASSERT_GE(db.Tables.size(), 8u) << "the sample database was not built";
  TDamage damage(seed);
  std::map<std::string, int> outcomes;
  int lostRecords = 0, keptRecords = 0;
  for (int round = 0; round < rounds; ++round) {
    TCampaignDatabase& db = databases[round % 2];
    const TTable& t = db.Tables[damage.Pick(db.Tables.size())];
    const std::string folder = db.Scratch("round" + std::to_string(round));
    fs::create_directories(folder);
    TFiles files = t.Files;
    const std::string what = damage.Apply(t, files);
    const std::string path = folder + "/" + t.Name;
    for (const auto& [ext, bytes] : files) WriteFileBytes(path + ext, bytes);
    // The index definitions as the damaged files hold them (those of the
    // built table when the damaged header cannot be read): a definition the
    // damage changed but left valid is what the repair must keep.
    const TToolResult infoBefore = db.Tool({"info", path});
    const std::map<std::string, std::string> indexesBefore =
        infoBefore.ExitCode == 0 ? IndexDefinitions(infoBefore.Out) : t.Indexes;
    ASSERT_EQ(ReadTableFiles(path), files) << "qdbtool info wrote to the table";
    const std::set<std::string> namesBefore = FolderNames(folder);
    const std::set<int32_t> undamaged = UndamagedSlots(t, files);
    const bool blobDamaged = t.Files.count(".blb") != 0 && (files.count(".blb") == 0 || files.at(".blb") != t.Files.at(".blb"));
    const std::string kind = t.Encrypted ? "encrypted" : "plain";
    SCOPED_TRACE("round " + std::to_string(round) + " (" + kind + " " + t.Name + "): " + what);

    const TToolResult repair = db.Tool({"repair", "--no-backup", path});
    if (repair.ExitCode == 2) {
      EXPECT_EQ(ReadTableFiles(path), files) << "a failed repair changed a file: " << repair.Out << repair.Err;
      EXPECT_EQ(FolderNames(folder), namesBefore) << "a failed repair left files beside the table";
      ++outcomes[kind + ": repair refused, files as they were"];
      fs::remove_all(folder);
      continue;
    }
    ASSERT_TRUE(repair.ExitCode == 0 || repair.ExitCode == 1) << repair.ExitCode << ": " << repair.Err;
    const TToolResult verify = db.Tool({"verify", path});
    EXPECT_EQ(verify.ExitCode, 0) << "unclean after the repair:\n" << verify.Out << verify.Err << "\nrepair:\n"
                                  << repair.Out;
    const TToolResult deep = db.Tool({"verify", "--deep", path});
    if (deep.ExitCode != 0) ++outcomes[kind + ": deep findings left after the repair (" + std::to_string(deep.ExitCode) + ")"];
    // An index definition that a repair that ends changed or removed (a
    // damaged definition mended) is named in one of its lines: none goes
    // silently.
    const TToolResult info = db.Tool({"info", path});
    for (const std::string& index : ChangedIndexes(indexesBefore, IndexDefinitions(info.Out))) {
      // A damaged definition's name is often junk: a line of the header
      // checks about an index or a field definition is what must be there.
      bool named = false;
      for (const char* phrase : {" in index ", " for index ", "primary index", "index removed", " in table header"})
        named = named || repair.Out.find(phrase) != std::string::npos;
      EXPECT_TRUE(named) << "the repair changed the index " << index << " silently:\n" << repair.Out;
      ++outcomes[kind + ": index definition mended, named in the log"];
    }
    const TToolResult dump = db.Tool({"dump", path});
    EXPECT_EQ(dump.ExitCode, 0) << "unreadable after the repair: " << dump.Err << "\nrepair:\n" << repair.Out;
    if (verify.ExitCode != 0 || dump.ExitCode != 0) {
      ++outcomes[kind + ": FAILED (unclean or unreadable after the repair)"];
      fs::remove_all(folder);
      continue;
    }
    // Every undamaged record is there as it was (without its memo when the
    // blob file was damaged).
    std::multiset<std::string> after;
    const std::set<std::string> leftOut = blobDamaged ? t.BlobFields : std::set<std::string>{};
    for (const std::string& line : Lines(dump.Out)) after.insert(Values(line, leftOut));
    int lost = 0;
    for (int32_t slot : undamaged) {
      const std::string& line = t.ActiveSlots.at(slot);
      const auto found = after.find(Values(line, leftOut));
      if (found == after.end()) {
        ++lost;
        ADD_FAILURE() << "the undamaged record of slot " << slot << " is lost or changed: " << line << "\nrepair:\n"
                      << repair.Out;
      } else {
        after.erase(found);
      }
    }
    lostRecords += lost;
    keptRecords += static_cast<int>(undamaged.size()) - lost;
    ++outcomes[kind + (lost != 0 ? ": FAILED (undamaged records lost)"
                                 : repair.ExitCode == 0 ? ": nothing found, clean" : ": repaired, clean")];
    fs::remove_all(folder);
  }
  std::printf("  %d rounds, seed %u; undamaged records kept %d, lost %d\n", rounds, seed, keptRecords, lostRecords);
  for (const auto& [what, n] : outcomes) std::printf("  %s: %d\n", what.c_str(), n);
}

}  // namespace
}  // namespace qdbtool
