/*
 * Builds the dialog base classes in three layers: font and fallback, then fixed window flags and
 * centring, then a client area above an OK/Cancel panel with a size grip. Showing a dialog runs
 * the layers' showEvent handlers from derived to base, and each calls its base, so the font
 * fallback is applied before the dialog is centred.
 */
#include "repair_tool/source/forms/kel_basic_form.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "repair_tool/source/forms/kel_size_grip.h"

namespace quan {

TkelBasicForm::TkelBasicForm(QWidget* parent) : QDialog(parent) {
  QFont f = SegoeUIInstalled() ? QFont(QStringLiteral("Segoe UI")) : QApplication::font();
  f.setPointSize(9);
  setFont(f);
  setAttribute(Qt::WA_AlwaysShowToolTips);
}

bool TkelBasicForm::SegoeUIInstalled() {
  return QFontDatabase::families().contains(QStringLiteral("Segoe UI"), Qt::CaseInsensitive);
}

void TkelBasicForm::ApplyFontFallback(QWidget* root) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // WA_SetFont marks a widget given a font of its own; the others inherit theirs and need no
    // replacement.
    if (!w->testAttribute(Qt::WA_SetFont)) continue;
    QFont f = w->font();
    if (f.family().compare(QStringLiteral("Tahoma"), Qt::CaseInsensitive) != 0) continue;
    f.setFamily(QStringLiteral("Arial"));
    w->setFont(f);
  }
}

void TkelBasicForm::showEvent(QShowEvent* event) {
  if (!FFallbackApplied) {
    // Later shows skip the search, so a Tahoma control added after the first show keeps its font.
    FFallbackApplied = true;
    if (!SegoeUIInstalled()) ApplyFontFallback(this);
  }
  QDialog::showEvent(event);
}

TkelBasicDlg::TkelBasicDlg(QWidget* parent) : TkelBasicForm(parent) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(false);
}

void TkelBasicDlg::showEvent(QShowEvent* event) {
  TkelBasicForm::showEvent(event);
  // Centred on the owner, or on the screen without one.
  QRect area;
  if (parentWidget() != nullptr) area = parentWidget()->window()->frameGeometry();
  else if (screen() != nullptr) area = screen()->availableGeometry();
  // Half the dialog's size is taken off the centre: an owner frame of 1000 x 800 at (0, 0) has its
  // centre at (499, 399), so a 300 x 200 dialog moves to (349, 299).
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

TkelSizeableOKDlg::TkelSizeableOKDlg(QWidget* parent) : TkelBasicDlg(parent) {
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FClientArea = new QWidget(this);
  layout->addWidget(FClientArea, 1);

  FBottomPanel = new QWidget(this);
  FBottomPanel->setObjectName(QStringLiteral("BottomPanel"));
  FBottomPanel->setFixedHeight(42);
  auto* buttons = new QHBoxLayout(FBottomPanel);
  // The margins of 8 and 9 plus the 25-pixel buttons fill the panel's 42 pixels, and the right
  // margin of 22 keeps Cancel clear of the 16-pixel grip.
  buttons->setContentsMargins(8, 8, 22, 9);
  buttons->setSpacing(6);
  buttons->addStretch(1);
  FOK = new QPushButton(tr("OK"), FBottomPanel);
  FCancel = new QPushButton(tr("Cancel"), FBottomPanel);
  for (QPushButton* b : {FOK, FCancel}) {
    b->setFixedSize(75, 25);
    buttons->addWidget(b, 0, Qt::AlignBottom);
  }
  FOK->setDefault(true);
  connect(FOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(FBottomPanel);

  FSizeGrip = new TkelSizeGrip(this, FBottomPanel);
  // This call runs the grip's set-up; before it the grip has no picture, corner position or mouse
  // handler.
  FSizeGrip->SetDblClickToPosition(false);
}

}  // namespace quan
