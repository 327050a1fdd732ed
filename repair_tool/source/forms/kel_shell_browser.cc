#include "repair_tool/source/forms/kel_shell_browser.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace quan {
namespace {

QString Location(QStandardPaths::StandardLocation location) {
  const QString path = QStandardPaths::writableLocation(location);
  return path.isEmpty() ? QDir::homePath() : path;
}

bool IsInside(const QString& folder, const QString& root) {
  const QString f = QDir::cleanPath(folder);
  const QString r = QDir::cleanPath(root);
  return r == QStringLiteral("/") || f == r || f.startsWith(r + QLatin1Char('/'));
}

// Keeps the folder dialog's OK button in the state the browser decided; the dialog
// re-enables it on its own after each change of selection.
class TOkButtonGate : public QObject {
 public:
  TOkButtonGate(QPushButton* button, bool enabled) : QObject(button), FButton(button) { Set(enabled); }
  void Set(bool enabled) {
    FEnabled = enabled;
    FButton->setEnabled(enabled);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FButton && event->type() == QEvent::EnabledChange &&
        FButton->isEnabled() != FEnabled)
      FButton->setEnabled(FEnabled);
    return false;
  }

 private:
  QPushButton* FButton;
  bool FEnabled = true;
};

QPushButton* AcceptButton(QFileDialog* dialog) {
  if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
    if (QPushButton* open = box->button(QDialogButtonBox::Open)) return open;
    return box->button(QDialogButtonBox::Save);
  }
  return nullptr;
}

}  // namespace

QString DomainFolder(TShellDomain domain) {
  switch (domain) {
    case TShellDomain::sdMyDocuments: return Location(QStandardPaths::DocumentsLocation);
    case TShellDomain::sdPrograms:
    case TShellDomain::sdStartMenu:
    case TShellDomain::sdStartup: return Location(QStandardPaths::ApplicationsLocation);
    case TShellDomain::sdFonts: return Location(QStandardPaths::FontsLocation);
    case TShellDomain::sdRecycleBin:
      return Location(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    case TShellDomain::sdFavorites:
    case TShellDomain::sdRecent:
    case TShellDomain::sdSendTo:
    case TShellDomain::sdNetHood:
    case TShellDomain::sdPrinters:
    case TShellDomain::sdControlPanel: return QDir::homePath();
    case TShellDomain::sdDesktop:
    case TShellDomain::sdDrives:
    case TShellDomain::sdNetwork: break;
  }
  return QStringLiteral("/");
}

// 1. Build the picker: the prompt, the folder dialog embedded below it, and a
//    status line when IncludeStatusText is set; the window title when given.
// 2. On start: the start folder (StartDirectory, else the domain's folder),
//    centred on the screen when Centred, OK disabled when OKInitiallyDisabled.
// 3. On each change of selection: Accept ← true, OnSelectionChanged may change the
//    folder and Accept, the status line shows the folder, OK follows Accept; with
//    DontGoBelowDomain a folder outside the domain sends the picker back to it.
// 4. On OK: FolderPath ← the chosen folder; on Cancel FolderPath ← empty.
bool TkelShellBrowser::Execute(QWidget* parent) {
  FFolderPath.clear();
  FImageIndex = -1;
  const QString root = DomainFolder(Domain);

  QDialog outer(parent != nullptr ? parent : QApplication::activeWindow());
  outer.setWindowTitle(WindowTitle.isEmpty() ? QObject::tr("Browse for Folder") : WindowTitle);
  outer.setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(&outer);
  auto* prompt = new QLabel(Title, &outer);
  prompt->setWordWrap(true);
  prompt->setVisible(!Title.isEmpty());
  layout->addWidget(prompt);

  auto* files = new QFileDialog(&outer);
  files->setWindowFlags(Qt::Widget);
  files->setOption(QFileDialog::DontUseNativeDialog);
  files->setFileMode((Options & BrowseFiles) != 0 ? QFileDialog::AnyFile : QFileDialog::Directory);
  files->setOption(QFileDialog::ShowDirsOnly, (Options & BrowseFiles) == 0);
  files->setDirectory(StartDirectory.isEmpty() ? root : StartDirectory);
  files->setLabelText(QFileDialog::Accept, QObject::tr("OK"));
  layout->addWidget(files, 1);
  auto* status = new QLabel(&outer);
  status->setVisible((Options & IncludeStatusText) != 0);
  layout->addWidget(status);

  QPushButton* ok = AcceptButton(files);
  TOkButtonGate* gate = nullptr;
  if (ok != nullptr) {
    gate = new TOkButtonGate(ok, !OKInitiallyDisabled);
    ok->installEventFilter(gate);
  }
  auto selectionChanged = [&](const QString& path) {
    QString folder = path;
    if ((Options & DontGoBelowDomain) != 0 && !IsInside(folder, root)) {
      files->setDirectory(root);
      folder = root;
    }
    bool accept = true;
    if (OnSelectionChanged) OnSelectionChanged(this, folder, accept);
    status->setText(folder);
    if (gate != nullptr) gate->Set(accept);
  };
  QObject::connect(files, &QFileDialog::currentChanged, &outer, selectionChanged);
  QObject::connect(files, &QFileDialog::directoryEntered, &outer, selectionChanged);
  QObject::connect(files, &QFileDialog::accepted, &outer, &QDialog::accept);
  QObject::connect(files, &QFileDialog::rejected, &outer, &QDialog::reject);

  outer.resize(560, 420);
  if (Centred && outer.screen() != nullptr)
    outer.move(outer.screen()->availableGeometry().center() - QPoint(280, 210));
  if (outer.exec() != QDialog::Accepted) return false;
  const QStringList chosen = files->selectedFiles();
  FFolderPath = chosen.isEmpty() ? files->directory().absolutePath() : chosen.first();
  FImageIndex = 0;
  return !FFolderPath.isEmpty();
}

}  // namespace quan
