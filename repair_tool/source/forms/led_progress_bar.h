// A progress bar drawn as a row of lime LED segments on a dark ground, without text.
#pragma once

#include <QColor>
#include <QWidget>

namespace quan {

class TLedProgressBar : public QWidget {
  Q_OBJECT
 public:
  explicit TLedProgressBar(QWidget* parent = nullptr);

  int Position() const { return FPosition; }
  void SetPosition(int position);
  int Max() const { return FMax; }
  void SetMax(int max);
  QColor LitColour() const { return FLit; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int FPosition = 0;
  int FMax = 100;
  QColor FLit{0x00, 0xFF, 0x00};
};

}  // namespace quan
