// A folder picker: a prompt above the toolkit's own (non-native) folder dialog.
//
// Domains name the root the picker starts from; they map to the nearest standard
// location of this system:
//   sdDesktop            the file-system root "/" (the whole tree)
//   sdMyDocuments        the documents folder
//   sdFavorites, sdRecent, sdSendTo, sdNetHood, sdPrinters, sdControlPanel
//                        the home folder
//   sdPrograms, sdStartMenu, sdStartup
//                        the applications folder
//   sdRecycleBin         the trash folder of the user's data folder
//   sdDrives             the file-system root
//   sdNetwork            the file-system root
//   sdFonts              the fonts folder
// Options: FileSystemDirsOnly shows folders only (BrowseFiles shows files too),
// DontGoBelowDomain keeps the picker inside the domain's folder, IncludeStatusText
// shows the chosen path under the tree; EditBox, NewDialogStyle, ReturnFSAncestors,
// BrowseComputers and BrowsePrinters are always in effect or have no meaning here.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace quan {

enum class TShellDomain {
  sdDesktop, sdPrograms, sdControlPanel, sdPrinters, sdMyDocuments, sdFavorites, sdStartup,
  sdRecent, sdSendTo, sdRecycleBin, sdStartMenu, sdDrives, sdNetwork, sdNetHood, sdFonts
};

enum TBrowseOption : unsigned {
  FileSystemDirsOnly = 1u << 0,
  DontGoBelowDomain = 1u << 1,
  IncludeStatusText = 1u << 2,
  ReturnFSAncestors = 1u << 3,
  BrowseComputers = 1u << 4,
  BrowsePrinters = 1u << 5,
  BrowseFiles = 1u << 6,
  EditBox = 1u << 7,
  NewDialogStyle = 1u << 8,
};
using TBrowseOptions = unsigned;

// The folder a domain stands for.
QString DomainFolder(TShellDomain domain);

class TkelShellBrowser : public QObject {
  Q_OBJECT
 public:
  // (Sender, in/out NewFolder, in/out Accept)
  using TSelectionChanged = std::function<void(QObject*, QString&, bool&)>;

  explicit TkelShellBrowser(QObject* owner = nullptr) : QObject(owner) {}

  QString WindowTitle;
  QString Title;
  TShellDomain Domain = TShellDomain::sdDesktop;
  TBrowseOptions Options = FileSystemDirsOnly;
  QString StartDirectory;
  bool OKInitiallyDisabled = false;
  bool Centred = true;
  TSelectionChanged OnSelectionChanged;

  const QString& FolderPath() const { return FFolderPath; }
  int ImageIndex() const { return FImageIndex; }

  // Shows the picker; true with FolderPath set when the user chose a folder,
  // false with FolderPath empty when cancelled.
  bool Execute(QWidget* parent = nullptr);

 private:
  QString FFolderPath;
  int FImageIndex = -1;
};

}  // namespace quan
