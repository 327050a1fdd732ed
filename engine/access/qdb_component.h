// TQdbComponent: what the data-access components have in common: a name and
// an owner. The owner does not own the component (plain C++ ownership: whoever
// creates a component destroys it); it groups components the way a window or
// module groups its own, which matters to automatic session names (a session
// with AutoSessionName renames the session of the databases and data sets
// that share its owner).
#pragma once

#include <string>
#include <utility>

namespace qdb {

class TQdbComponent {
 public:
  explicit TQdbComponent(TQdbComponent* owner = nullptr, std::string name = {})
      : FOwner(owner), FName(std::move(name)) {}
  virtual ~TQdbComponent() = default;
  TQdbComponent(const TQdbComponent&) = delete;
  TQdbComponent& operator=(const TQdbComponent&) = delete;

  TQdbComponent* Owner() const noexcept { return FOwner; }
  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string name) { FName = std::move(name); }

 private:
  TQdbComponent* FOwner;
  std::string FName;
};

// The platform's texts for component misuse.
inline constexpr const char* kDataSetOpenText = "Cannot perform this operation on an open dataset";
inline constexpr const char* kDataSetClosedText = "Cannot perform this operation on a closed dataset";

}  // namespace qdb
