#include "engine/access/qdb_password_list.h"

#include <algorithm>

#include "engine/codec/data_password.h"
#include "engine/core/data_engine.h"

namespace qdb {
namespace {

using TEntries = std::vector<std::unique_ptr<TDataPassword>>;

TEntries::iterator FindText(TEntries& entries, const std::string& text) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const std::unique_ptr<TDataPassword>& p) { return p->ComparePassword(text); });
}

}  // namespace

TQdbPasswordList::TQdbPasswordList(TDataEngine& engine) : FEngine(&engine) {}

TQdbPasswordList::~TQdbPasswordList() = default;

void TQdbPasswordList::Add(const std::string& password) {
  if (password.empty() || FindText(FList, password) != FList.end()) return;
  // The newest removal of that text comes back first.
  auto removed = std::find_if(FRemoved.rbegin(), FRemoved.rend(),
                              [&](const std::unique_ptr<TDataPassword>& p) { return p->ComparePassword(password); });
  if (removed != FRemoved.rend()) {
    // A revived entry goes to the end of the list, not back to its former place.
    FList.push_back(std::move(*removed));
    // A reverse iterator's base() is one past its element, so next(removed).base() names the slot
    // just emptied by the move.
    FRemoved.erase(std::next(removed).base());
    return;
  }
  auto entry = std::make_unique<TDataPassword>(FEngine->Codec());
  entry->Initialize(password);
  FList.push_back(std::move(entry));
}

void TQdbPasswordList::Remove(const std::string& password) {
  auto it = FindText(FList, password);
  if (it == FList.end()) return;
  FRemoved.push_back(std::move(*it));
  FList.erase(it);
}

void TQdbPasswordList::RemoveAll() {
  // The moves leave null pointers in FList, so it must be cleared before a search could
  // dereference them.
  for (auto& entry : FList) FRemoved.push_back(std::move(entry));
  FList.clear();
}

std::vector<const TDataPassword*> TQdbPasswordList::Entries() const {
  std::vector<const TDataPassword*> result;
  for (const auto& entry : FList) result.push_back(entry.get());
  return result;
}

std::vector<std::string> TQdbPasswordList::Texts() const {
  std::vector<std::string> result;
  for (const auto& entry : FList) result.push_back(entry->Password());
  return result;
}

// The first match in list order wins; null means that no listed entry fits, and removed entries
// are not searched.
const TDataPassword* TQdbPasswordList::FindByDigest(const uint8_t* storedDigest) const {
  for (const auto& entry : FList)
    if (entry->CompareDigest(storedDigest)) return entry.get();
  return nullptr;
}

const TDataPassword* TQdbPasswordList::FindByText(const std::string& password) const {
  for (const auto& entry : FList)
    if (entry->ComparePassword(password)) return entry.get();
  return nullptr;
}

}  // namespace qdb
