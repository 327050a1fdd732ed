// Tree-invariant walker for index files: walks every index tree of an index
// file and its free-page chain and reports every broken invariant as a line of
// text (empty = sound). Shared by the index tests and the maintenance tests.
//
// Checked per index: root type 0 or 3 and RootPages 0 exactly when there are
// no keys; non-root pages of type 1 or 2 and never empty; every leaf at the same
// depth, depth <= 64; keys strictly ascending in the index order inside a page
// and across the leaf chain; internal key = first key of the child; subtree
// counts = leaf keys under the child (with statistics); LeftNumber /
// RightNumber link each level in key order with 0 at both ends; no page used
// twice; compressed leaves: CompressedSize = the sum of packed sizes, within
// the payload, and p / t as the compression rules give them.
// Checked for the file: the free chain has no cycle, no page in use, and every
// page of the file is either in use (trees, parameter chain) or free.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/index_page.h"

namespace qdb::testing {

class TIndexTreeWalker {
 public:
  explicit TIndexTreeWalker(TIndexFile& file) : FFile(file) {}

  // Walks every index (slots 0 ... IndexCount and 31), the parameter chain and
  // the free chain. Returns the findings.
  std::vector<std::string> CheckAll() {
    FFindings.clear();
    FUsed.clear();
    for (int slot = 0; slot <= FFile.GetIndexCount(); ++slot) CheckIndex(slot);
    CheckIndex(kTextIndexSlot);
    CheckParameterChain();
    CheckFreeChain();
    return FFindings;
  }

  // Walks one index; returns its key count.
  int64_t CheckIndex(int slot) {
    FSlot = slot;
    FLevels.clear();
    FLeafDepth = -1;
    FPreviousLeafKey.clear();
    const int32_t root = FFile.GetRootPageNumber(slot);
    if (root == 0) return 0;
    const int64_t keys = WalkPage(root, 0, nullptr);
    if (keys == 0) Fail("root page " + std::to_string(root) + " of an index without keys");
    for (size_t level = 0; level < FLevels.size(); ++level) CheckLinks(level);
    return keys;
  }

  const std::set<int32_t>& UsedPages() const { return FUsed; }

 private:
  void Fail(const std::string& text) {
    std::ostringstream line;
    line << "index " << FSlot << ": " << text;
    FFindings.push_back(line.str());
  }

  bool Use(int32_t page) {
    if (page < 1 || page >= FFile.NextEndingPage()) {
      Fail("page number " + std::to_string(page) + " out of range");
      return false;
    }
    if (!FUsed.insert(page).second) {
      Fail("page " + std::to_string(page) + " used twice");
      return false;
    }
    return true;
  }

  // Returns the leaf keys under `number`; `expectedFirst` is the parent's key.
  int64_t WalkPage(int32_t number, int depth, const std::vector<uint8_t>* expectedFirst) {
    if (depth >= 64) {
      Fail("tree deeper than 64 levels");
      return 0;
    }
    if (!Use(number)) return 0;
    TPageRef page = FFile.GetPage(nullptr, FSlot, number);
    const TKeyComparer& cmp = FFile.Comparer(FSlot);
    const size_t keySize = FFile.Format(FSlot).KeySize;
    const std::string where = "page " + std::to_string(number);
    const uint8_t type = page->PageType();
    if (depth == 0 && type != kPageTypeRoot && type != kPageTypeRootLeaf) Fail(where + " root of type " + std::to_string(type));
    if (depth > 0 && type != kPageTypeInternal && type != kPageTypeLeaf) Fail(where + " of type " + std::to_string(type));
    const int n = page->NumberOfKeys();
    if (n == 0) {
      Fail(where + " is empty");
      return 0;
    }
    if (FLevels.size() <= static_cast<size_t>(depth)) FLevels.resize(depth + 1);
    FLevels[depth].push_back(number);
    if (expectedFirst && std::memcmp(expectedFirst->data(), page->GetKey(1), keySize) != 0)
      Fail(where + " first key differs from its parent entry");
    for (int i = 2; i <= n; ++i)
      if (cmp.Compare(page->GetKey(i - 1), page->GetKey(i)) >= 0) Fail(where + " keys out of order at " + std::to_string(i));
    if (page->PageDataOverflowed()) Fail(where + " overflowed");
    if (page->IsLeaf()) {
      if (FLeafDepth < 0) FLeafDepth = depth;
      if (FLeafDepth != depth) Fail(where + " leaf at another depth");
      if (!FPreviousLeafKey.empty() && cmp.Compare(FPreviousLeafKey.data(), page->GetKey(1)) >= 0)
        Fail(where + " first key not above the previous leaf's last key");
      FPreviousLeafKey.assign(page->GetKey(n), page->GetKey(n) + keySize);
      if (page->IsCompressedLeaf()) CheckCompression(*page, where);
      return n;
    }
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> children;
    std::vector<int32_t> counts;
    for (int i = 1; i <= n; ++i) {
      children.emplace_back(page->GetRecordNumber(i), std::vector<uint8_t>(page->GetKey(i), page->GetKey(i) + keySize));
      counts.push_back(page->GetLowerKeyCount(i));
    }
    const bool statistics = FFile.Format(FSlot).Statistics;
    page.Release();
    int64_t total = 0;
    for (size_t i = 0; i < children.size(); ++i) {
      const int64_t below = WalkPage(children[i].first, depth + 1, &children[i].second);
      if (statistics && below != counts[i])
        Fail(where + " entry " + std::to_string(i + 1) + " count " + std::to_string(counts[i]) + " but " +
             std::to_string(below) + " keys below");
      total += below;
    }
    return total;
  }

  void CheckCompression(const TPage& page, const std::string& where) {
    const TPageFormat f = page.Format();
    int sum = 0;
    for (int i = 1; i <= page.NumberOfKeys(); ++i) {
      const uint8_t* key = page.GetKey(i);
      size_t p = 0, t = 0;
      if ((f.Compression & 1) && i > 1) {
        const uint8_t* prev = page.GetKey(i - 1);
        while (p < std::min<size_t>(254, f.KeySize) && prev[p] == key[p]) ++p;
      }
      if (f.Compression & 2) {
        const size_t suffix = f.Unique ? 0 : 4;
        const size_t start = f.Compression == 3 ? p : 0;
        if (suffix == 0 || f.KeySize - start >= 5)
          for (size_t j = f.KeySize - suffix; j > start && t < 254 && key[j - 1] == 0; --j) ++t;
      }
      if (page.GetPrefixLength(i) != p || page.GetTrailingLength(i) != t)
        Fail(where + " entry " + std::to_string(i) + " has p/t " + std::to_string(page.GetPrefixLength(i)) + "/" +
             std::to_string(page.GetTrailingLength(i)) + ", expected " + std::to_string(p) + "/" + std::to_string(t));
      sum += page.PackedEntrySize(i);
    }
    if (sum != page.CompressedSize()) Fail(where + " CompressedSize " + std::to_string(page.CompressedSize()) + " but entries need " + std::to_string(sum));
    if (sum > page.PayloadSize()) Fail(where + " entries exceed the payload");
  }

  void CheckLinks(size_t level) {
    const std::vector<int32_t>& pages = FLevels[level];
    for (size_t i = 0; i < pages.size(); ++i) {
      TPageRef page = FFile.GetPage(nullptr, FSlot, pages[i]);
      const int32_t left = i == 0 ? 0 : pages[i - 1];
      const int32_t right = i + 1 == pages.size() ? 0 : pages[i + 1];
      if (page->LeftNumber() != left || page->RightNumber() != right)
        Fail("page " + std::to_string(pages[i]) + " links " + std::to_string(page->LeftNumber()) + "/" +
             std::to_string(page->RightNumber()) + ", expected " + std::to_string(left) + "/" + std::to_string(right));
    }
  }

  void CheckParameterChain() {
    FSlot = kTextIndexSlot;
    for (int32_t n = FFile.GetDataRootPageNumber(kTextIndexSlot); n != 0;) {
      if (!Use(n)) return;
      TPageRef page = FFile.GetRawPage(nullptr, n);
      if (page->PageType() != kPageTypeParameters) Fail("parameter page " + std::to_string(n) + " not of type 4");
      n = page->RightNumber();
    }
  }

  void CheckFreeChain() {
    FSlot = -1;
    std::set<int32_t> free;
    for (int32_t n = FFile.NextFreePage(); n != 0;) {
      if (n < 1 || n >= FFile.NextEndingPage()) {
        Fail("free page " + std::to_string(n) + " out of range");
        return;
      }
      if (FUsed.count(n)) Fail("free page " + std::to_string(n) + " is in use");
      if (!free.insert(n).second) {
        Fail("free chain cycles at page " + std::to_string(n));
        return;
      }
      TPageRef page = FFile.GetRawPage(nullptr, n);
      if (page->NumberOfKeys() != 0) Fail("free page " + std::to_string(n) + " holds keys");
      n = page->RightNumber();
    }
    for (int32_t n = 1; n < FFile.NextEndingPage(); ++n)
      if (!FUsed.count(n) && !free.count(n)) Fail("page " + std::to_string(n) + " is neither used nor free");
  }

  TIndexFile& FFile;
  int FSlot = 0;
  std::vector<std::string> FFindings;
  std::set<int32_t> FUsed;
  std::vector<std::vector<int32_t>> FLevels;
  int FLeafDepth = -1;
  std::vector<uint8_t> FPreviousLeafKey;
};

}  // namespace qdb::testing
