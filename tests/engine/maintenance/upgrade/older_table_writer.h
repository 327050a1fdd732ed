// A writer of tables in the older formats ("1.00" to "3.00", version bytes 0
// to 5) for the upgrade tests, made from the layout tables of the older
// formats alone (it shares no code with the upgrade):
//
//   Goods: 1 ID AUTOINC, 2 Code VARCHAR(10), 3 Notes MEMO (optional),
//          4 Price DECIMAL(0,2), 5 Made DATE (minimum and default given as
//          texts), 6 RecordHash INTEGER (a name the current format reserves).
//   Index file: the primary index on ID, "ByCode" (descending,
//          case-insensitive) on Code and, from "1.08" on, the text index on
//          Notes; "3.00" tables carry a text-index parameter chain of two
//          pages stored in the file in reverse order (page 3, then page 2).
//   Blob file: each memo a chain of blocks in slot order, one free block at
//          the end on the free chain.
// An encrypted table is scrambled with the older scrambler's two key pairs.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/index/index_page.h"
#include "engine/index/text_index.h"
#include "engine/record/field_values.h"

namespace qdb::upgradetest {

struct TOldRow {
  bool Deleted = false;
  int32_t NextFree = 0;  // of a deleted slot
  int32_t RecordID = 0;
  int32_t ID = 0;
  std::optional<std::string> Code;
  std::optional<std::string> Notes;
  std::optional<int64_t> Price;  // "3.00": 4-place fixed point; older: the old Int64 form
  std::optional<int32_t> Made;   // day number
  std::optional<int32_t> Hash;
};

struct TOldTable {
  uint8_t Version = 5;
  bool Encrypted = false;
  std::string Password = "Secret7";
  std::string Description = "Goods of the old shop";
  int32_t BlockSize = 64;
  int32_t LocaleID = 0x0409;
  bool WithMemo = true;
  bool WithIndex = true;
  bool NoPrimaryFlag = false;
  std::string MadeMinimum = "1/2/2000";
  std::string MadeDefault = "DATE";
  std::vector<std::string> StopWords;  // the "3.00" parameter chain
  // The chain's two character sets: the engine's default space and word
  // characters (else both empty, which leaves no word to index).
  bool WordCharacters = false;
  std::vector<TOldRow> Rows;
};

constexpr uint8_t kPasswordStart = 0xA7, kPasswordOffset = 0x3D;
constexpr uint8_t kContentStart = 0x5B, kContentOffset = 0xC1;

inline void OldScramble(uint8_t* b, size_t n, uint8_t k, uint8_t s) {
  for (size_t i = 0; i < n; ++i, --k) b[i] = static_cast<uint8_t>(b[i] ^ k ^ static_cast<uint8_t>(s + i));
}

class TOlderTableWriter {
 public:
  explicit TOlderTableWriter(const TOldTable& t) : T(t) {}

  struct TOldField {
    std::string Name;
    uint8_t Type, Sub, Length, Decimals;
    uint16_t Offset, Size;  // Size: bytes after the offset (null flag included)
    std::string Minimum, Default;
  };

  std::vector<TOldField> Fields() const {
    std::vector<TOldField> f;
    uint16_t at = 9;
    auto add = [&](std::string name, uint8_t type, uint8_t sub, uint8_t length, uint8_t decimals, uint16_t size,
                   std::string minimum = {}, std::string def = {}) {
      f.push_back({std::move(name), type, sub, length, decimals, at, size, std::move(minimum), std::move(def)});
      at = static_cast<uint16_t>(at + size);
    };
    add("ID", 6, 29, 0, 0, 4);
    add("Code", 1, 0, 10, 0, 12);
    if (T.WithMemo) add("Notes", 3, 22, 0, 0, T.Version >= 4 ? 9 : 5);
    add("Price", 8, 0, 0, 2, T.Version >= 5 ? 35 : 9);
    add("Made", 2, 0, 0, 0, 5, T.MadeMinimum, T.MadeDefault);
    add("RecordHash", 6, 0, 0, 0, 5);
    return f;
  }
  uint16_t RecordLength() const {
    uint16_t n = 9;
    for (const TOldField& f : Fields()) n = static_cast<uint16_t>(n + f.Size);
    return n;
  }
  int32_t BlockRef(int32_t block) const { return T.Version >= 5 ? block : 512 + (block - 1) * T.BlockSize; }

  // Writes path + ".dat", ".idx" (optional) and ".blb" (with a memo field).
  void Write(const std::string& path) {
    BuildBlobs();
    WriteData(path + ".dat");
    if (T.WithIndex) WriteIndex(path + ".idx");
    if (T.WithMemo) WriteFile(path + ".blb", FBlob);
  }

  int32_t BlockCount() const { return FBlockCount; }

 private:
  void Content(uint8_t* b, size_t n) const {
    if (T.Encrypted) OldScramble(b, n, kContentStart, kContentOffset);
  }
  static void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  static void Text(uint8_t* at, const std::string& s) {
    at[0] = static_cast<uint8_t>(s.size());
    for (size_t i = 0; i < s.size(); ++i) at[1 + i] = static_cast<uint8_t>(s[i]);
  }

  void BuildBlobs() {
    const int32_t payload = T.BlockSize - 18;
    std::vector<std::vector<uint8_t>> blocks;
    FRefs.assign(T.Rows.size(), 0);
    for (size_t r = 0; r < T.Rows.size(); ++r) {
      if (!T.WithMemo || !T.Rows[r].Notes) continue;
      const std::string& text = *T.Rows[r].Notes;
      const int32_t count = std::max<int32_t>(1, static_cast<int32_t>((text.size() + payload - 1) / payload));
      const auto first = static_cast<int32_t>(blocks.size()) + 1;
      FRefs[r] = first;
      for (int32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> b(static_cast<size_t>(T.BlockSize), 0);
        const int32_t n = first + i;
        PutInt32LE(b.data(), i == 0 ? 0 : BlockRef(n - 1));
        PutInt32LE(b.data() + 4, i + 1 < count ? BlockRef(n + 1) : 0);
        const size_t from = static_cast<size_t>(i) * payload;
        const size_t len = std::min<size_t>(payload, text.size() - from);
        PutUInt16LE(b.data() + 8, static_cast<uint16_t>(len));
        if (i == 0) {
          PutInt32LE(b.data() + 10, T.Version >= 4 ? Signature(r) : 0);
          PutInt32LE(b.data() + 14, static_cast<int32_t>(text.size()));
        }
        std::copy(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(from + len), b.begin() + 18);
        blocks.push_back(std::move(b));
      }
    }
    // One free block at the end.
    blocks.emplace_back(static_cast<size_t>(T.BlockSize), 0);
    FBlockCount = static_cast<int32_t>(blocks.size());
    FBlob.assign(512, 0);
    PutInt32LE(FBlob.data(), 3);
    PutInt32LE(FBlob.data() + 9, BlockRef(FBlockCount));
    PutInt32LE(FBlob.data() + 13, BlockRef(FBlockCount + 1));
    Content(FBlob.data(), 512);
    for (std::vector<uint8_t>& b : blocks) {
      Content(b.data(), 18);
      Content(b.data() + 18, b.size() - 18);
      FBlob.insert(FBlob.end(), b.begin(), b.end());
    }
  }
  static int32_t Signature(size_t row) { return 100 + static_cast<int32_t>(row); }

  void WriteData(const std::string& name) {
    const std::vector<TOldField> fields = Fields();
    const size_t defSize = T.Version >= 3 ? 768 : 265;
    std::vector<uint8_t> out(127, 0);
    uint8_t* h = out.data();
    PutInt32LE(h, 41);
    PutInt32LE(h + 4, T.BlockSize);
    h[8] = T.Version;
    int32_t nextFree = 0, lastID = 0;
    for (size_t r = 0; r < T.Rows.size(); ++r) {
      if (T.Rows[r].Deleted) nextFree = static_cast<int32_t>(r + 1);
      lastID = std::max(lastID, T.Rows[r].RecordID);
    }
    PutInt32LE(h + 9, nextFree);
    PutInt32LE(h + 13, static_cast<int32_t>(T.Rows.size()) + 1);
    PutInt32LE(h + 17, lastID);
    PutUInt16LE(h + 21, RecordLength());
    PutUInt16LE(h + 23, static_cast<uint16_t>(fields.size()));
    PutUInt16LE(h + 25, T.WithMemo ? 1 : 0);
    PutDoubleLE(h + 27, 45000.25);
    Text(h + 35, T.Description);
    h[86] = T.Encrypted ? 1 : 0;
    if (T.Encrypted) {
      OldScramble(h + 36, T.Description.size(), kPasswordStart, kPasswordOffset);
      Text(h + 87, T.Password);
      OldScramble(h + 88, T.Password.size(), kPasswordStart, kPasswordOffset);
    }
    PutUInt16LE(h + 103, static_cast<uint16_t>(T.LocaleID & 0xFFFF));
    PutUInt16LE(h + 105, static_cast<uint16_t>(T.LocaleID >> 16));
    PutUInt16LE(h + 107, 3);
    PutUInt16LE(h + 109, 14);
    if (T.Version >= 4) PutInt32LE(h + 112, 500);

    std::vector<uint8_t> defs(defSize * fields.size(), 0);
    for (size_t i = 0; i < fields.size(); ++i) {
      uint8_t* d = defs.data() + i * defSize;
      const TOldField& f = fields[i];
      PutInt16LE(d, static_cast<int16_t>(i + 1));
      Text(d + 2, f.Name);
      Text(d + 33, f.Name + " of the goods");
      d[84] = f.Type, d[85] = f.Sub, d[86] = f.Length, d[87] = f.Decimals;
      const bool wide = defSize == 768;
      PutUInt16LE(d + (wide ? 90 : 88), f.Offset);
      d[wide ? 92 : 90] = f.Name == "Code" ? 1 : 0;
      if (T.Version >= 4 && f.Name == "Code") d[93] = 2;
      const size_t texts = wide ? 94 : 92;
      Text(d + texts, f.Minimum);
      Text(d + texts + 102, f.Default);
    }
    Content(defs.data(), T.Version <= 3 ? defs.size() % 65536 : defs.size());
    out.insert(out.end(), defs.begin(), defs.end());

    for (size_t r = 0; r < T.Rows.size(); ++r) {
      const TOldRow& row = T.Rows[r];
      std::vector<uint8_t> rec(RecordLength(), 0);
      rec[0] = row.Deleted ? 1 : 0;
      PutInt32LE(rec.data() + 1, row.Deleted ? row.NextFree : static_cast<int32_t>(r + 1));
      PutInt32LE(rec.data() + 5, row.RecordID);
      for (const TOldField& f : fields) {
        uint8_t* at = rec.data() + f.Offset;
        if (f.Name == "ID") PutInt32LE(at, row.ID);
        if (f.Name == "Code" && row.Code) at[0] = 1, std::copy(row.Code->begin(), row.Code->end(), at + 1);
        if (f.Name == "Notes" && row.Notes) {
          at[0] = 1;
          PutInt32LE(at + 1, BlockRef(FRefs[r]));
          if (T.Version >= 4) PutInt32LE(at + 5, Signature(r));
        }
        if (f.Name == "Price" && row.Price) {
          at[0] = 1;
          if (T.Version >= 5) EncodePackedDecimal(*row.Price, 2, at + 1);
          else PutInt64LE(at + 1, *row.Price);
        }
        if (f.Name == "Made" && row.Made) at[0] = 1, PutInt32LE(at + 1, *row.Made);
        if (f.Name == "RecordHash" && row.Hash) at[0] = 1, PutInt32LE(at + 1, *row.Hash);
      }
      Content(rec.data(), rec.size());
      out.insert(out.end(), rec.begin(), rec.end());
    }
    WriteFile(name, out);
  }

  void WriteIndex(const std::string& name) {
    const bool wide = T.Version >= 3;
    std::vector<uint8_t> out(wide ? 4096 : 2560, 0);
    PutInt32LE(out.data(), 77);
    out[13] = 1;
    auto def = [&](size_t at, const std::string& indexName, uint16_t keySize, bool desc, bool ci, bool unique,
                   std::vector<uint16_t> keyFields) {
      uint8_t* d = out.data() + at;
      Text(d, indexName);
      if (wide) {
        PutUInt16LE(d + 31, keySize);
        d[33] = desc, d[34] = ci, d[35] = unique, d[36] = 0, d[37] = static_cast<uint8_t>(keyFields.size());
        for (size_t i = 0; i < keyFields.size(); ++i) PutUInt16LE(d + 54 + 2 * i, keyFields[i]);
      } else {
        d[31] = static_cast<uint8_t>(keySize);
        d[32] = desc, d[33] = ci, d[34] = unique, d[35] = static_cast<uint8_t>(keyFields.size());
        for (size_t i = 0; i < keyFields.size(); ++i) PutUInt16LE(d + 36 + 2 * i, keyFields[i]);
      }
    };
    const size_t slot = wide ? 120 : 76;
    def(14, "", 5, false, false, true, {1});
    def(14 + slot, "ByCode", 16, true, true, false, {2});
    std::vector<std::vector<uint8_t>> pages;
    if (wide) {
      if (T.WithMemo) def(3854, "", 68, false, false, false, {3});
      out[3978] = T.NoPrimaryFlag ? 1 : 0;
      if (T.Version >= 5 && !T.StopWords.empty()) pages = ParameterPages();
    }
    if (!pages.empty()) PutInt32LE(out.data() + 3950, 3);
    Content(out.data(), out.size());
    if (!pages.empty()) {
      out.resize(4 * 4096, 0);
      // Chain: page 3 (first part), then page 2.
      for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t>& p = pages[static_cast<size_t>(i)];
        PutInt32LE(p.data() + 7, i == 0 ? 2 : 0);
        Content(p.data(), p.size());
        std::copy(p.begin(), p.end(), out.begin() + (i == 0 ? 3 : 2) * 4096);
      }
    }
    WriteFile(name, out);
  }

  // The stop words and the two character sets over two parameter pages.
  std::vector<std::vector<uint8_t>> ParameterPages() const {
    std::vector<uint8_t> payload;
    auto put = [&](const void* p, size_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      payload.insert(payload.end(), b, b + n);
    };
    auto putLength = [&](size_t n) {
      uint8_t b[4];
      PutInt32LE(b, static_cast<int32_t>(n));
      put(b, 4);
    };
    putLength(T.StopWords.size());
    for (const std::string& w : T.StopWords) putLength(w.size()), put(w.data(), w.size());
    const TTextIndexParameters defaults = TTextIndexParameters::Defaults();
    const uint8_t none[kCharacterSetBytes] = {};
    for (const TCharacterSet* set : {&defaults.SpaceChars, &defaults.IncludeChars})
      putLength(kCharacterSetBytes), put(T.WordCharacters ? set->Bytes().data() : none, kCharacterSetBytes);
    // Items never straddle a page: fill a page up to the item that no longer fits.
    const size_t room = 4096 - kPageHeaderSize;
    std::vector<std::vector<uint8_t>> pages(2, std::vector<uint8_t>(4096, 0));
    size_t at = 0, page = 0, pos = 0;
    auto item = [&](size_t n) {
      if (at + n > room) ++page, at = 0;
      std::copy(payload.begin() + static_cast<long>(pos), payload.begin() + static_cast<long>(pos + n),
                pages.at(page).begin() + static_cast<long>(kPageHeaderSize + at));
      at += n, pos += n;
    };
    item(4);
    for (const std::string& w : T.StopWords) item(4), item(w.size());
    for (int i = 0; i < 2; ++i) item(4), item(kCharacterSetBytes);
    for (std::vector<uint8_t>& p : pages) p[0] = kPageTypeParameters;
    return pages;
  }

  const TOldTable& T;
  std::vector<int32_t> FRefs;
  std::vector<uint8_t> FBlob;
  int32_t FBlockCount = 0;
};

}  // namespace qdb::upgradetest
