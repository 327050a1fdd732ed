// TQdbPasswordList: the passwords of one session, in the order they were
// added, and a side stack of removed entries.
//
// A removed entry is not destroyed: tables opened with it keep using its key,
// and adding the same text again brings that same entry back to the list.
// Entries compare by their text, case-sensitive, whole strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>


namespace qdb {

class TDataEngine;
class TDataPassword;

class TQdbPasswordList {
 public:
  explicit TQdbPasswordList(TDataEngine& engine);
  ~TQdbPasswordList();
  TQdbPasswordList(const TQdbPasswordList&) = delete;
  TQdbPasswordList& operator=(const TQdbPasswordList&) = delete;

  // Empty text or one already listed: nothing. On the side stack: that entry
  // moves back to the end of the list. Otherwise a new entry (text, digest and
  // key) is appended.
  void Add(const std::string& password);
  // The first entry with that text moves to the side stack; none: nothing.
  void Remove(const std::string& password);
  // Every entry moves to the side stack.
  void RemoveAll();

  // The listed entries in order.
  std::vector<const TDataPassword*> Entries() const;
  std::vector<std::string> Texts() const;
  // The first listed entry whose key turns `storedDigest` (a data header's
  // 16-byte `Digest`) into the entry's own digest, or null.
  const TDataPassword* FindByDigest(const uint8_t* storedDigest) const;
  // The first listed entry with that text (version-3 tables store the text), or null.
  const TDataPassword* FindByText(const std::string& password) const;
  size_t Count() const noexcept { return FList.size(); }
  size_t RemovedCount() const noexcept { return FRemoved.size(); }

 private:
  TDataEngine* FEngine;
  std::vector<std::unique_ptr<TDataPassword>> FList;
  std::vector<std::unique_ptr<TDataPassword>> FRemoved;
};

}  // namespace qdb
