// The base window classes of the program's dialogs.
//
//   TkelBasicForm      font Segoe UI, hints shown, a help context; when Segoe UI is
//                      not installed, controls that carry their own "Tahoma" font
//                      get "Arial" instead (the font fallback)
//   TkelBasicDlg       a fixed dialog with only the system-menu icon, centred on
//                      its owner
//   TkelSizeableOKDlg  a resizable dialog with a 42-pixel bottom panel holding OK
//                      (default) and Cancel at the bottom right and a size grip in
//                      the corner; `ClientArea` above it holds the dialog's controls
//
// Sizes given to these dialogs are client sizes, so the caption height of the
// window manager never changes the room the controls get.
#pragma once

#include <QDialog>

class QPushButton;

namespace quan {

class TkelSizeGrip;

class TkelBasicForm : public QDialog {
  Q_OBJECT
 public:
  explicit TkelBasicForm(QWidget* parent = nullptr);

  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int context) { FHelpContext = context; }

  // Whether "Segoe UI" is installed (the fallback applies when it is not).
  static bool SegoeUIInstalled();
  // Gives every control below `root` that does not take its parent's font and whose
  // font is "Tahoma" the font "Arial" (same size and weight).
  static void ApplyFontFallback(QWidget* root);

 protected:
  // Applies the font fallback once, when the form is first shown.
  void showEvent(QShowEvent* event) override;

 private:
  int FHelpContext = 0;
  bool FFallbackApplied = false;
};

class TkelBasicDlg : public TkelBasicForm {
  Q_OBJECT
 public:
  explicit TkelBasicDlg(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
};

class TkelSizeableOKDlg : public TkelBasicDlg {
  Q_OBJECT
 public:
  explicit TkelSizeableOKDlg(QWidget* parent = nullptr);

  QWidget* ClientArea() const { return FClientArea; }
  QWidget* BottomPanel() const { return FBottomPanel; }
  QPushButton* btnOK() const { return FOK; }
  QPushButton* btnCancel() const { return FCancel; }
  TkelSizeGrip* SizeGrip() const { return FSizeGrip; }

 private:
  QWidget* FClientArea;
  QWidget* FBottomPanel;
  QPushButton* FOK;
  QPushButton* FCancel;
  TkelSizeGrip* FSizeGrip;
};

}  // namespace quan
