// The log grid: rows follow the log (checked by Qt's model tester) and each cell
// is drawn as the log kind asks; the grid is rendered to an image and its pixels
// are inspected.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <memory>

#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/log_grid.h"
#include "repair_tool/source/forms/log_model.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/startup.h"

namespace quan {
namespace {

namespace fs = std::filesystem;

// QApplication keeps references to argc and argv for its whole life, so they are static here. The
// instance is made on first need and is never deleted; if a test has already made one, it is kept,
// since Qt allows a single application object per process.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "repair_window_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

// Collects the message texts and answers No to a confirmation, so no test can block on a modal box
// that nobody will click.
class SilentBoxes : public IMessageBoxes {
 public:
  void Show(TMessageKind, const std::string& text, const std::string&) override { shown.push_back(text); }
  bool Confirm(const std::string&) override { return false; }
  std::vector<std::string> shown;
};

// A global, because a Qt message handler is a plain function pointer and cannot carry state of its
// own. A test that uses it must reset it first.
int gWarnings = 0;
void CountWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Debug and info messages are dropped. Warnings and worse are counted and also echoed to stderr,
  // so that a failed count comes with its reasons.
  if (type != QtDebugMsg && type != QtInfoMsg) {
    ++gWarnings;
    fprintf(stderr, "%s\n", qPrintable(message));
  }
}

// How much a cell differs from its background: ink as the sum of each pixel's
// coverage (its distance from the ground relative to the strongest pixel's, so
// colours compare fairly), the strongest pixel's colour, and the leftmost column
// with ink.
struct Ink {
  double amount = 0;
  QColor strongest;
  // Stays -1 when the cell holds no ink, which tells an empty cell from ink in column 0.
  int left = -1;
};

// The ground colour is read one pixel in from the cell's top left corner, so that pixel must be
// free of text. Because the ground is taken per cell, a selected row can be measured just like a
// white one.
Ink Measure(const QImage& image, const QRect& cell) {
  const QColor background = image.pixelColor(cell.left() + 1, cell.top() + 1);
  Ink ink;
  double best = 0;
  double total = 0;
  for (int x = cell.left(); x <= cell.right(); ++x)
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
      const QColor c = image.pixelColor(x, y);
      const double d = std::sqrt(std::pow(c.red() - background.red(), 2) +
                                 std::pow(c.green() - background.green(), 2) +
                                 std::pow(c.blue() - background.blue(), 2));
      // Faint differences are left out. A pixel 17 levels off in each channel is at distance 29.4
      // and is skipped; one 18 levels off is at 31.2 and counts.
      if (d < 30) continue;
      total += d;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      if (d > best) {
        best = d;
        ink.strongest = c;
      }
    }
  // Pixels at distances 400, 200 and 100 give 700 / 400 = 1.75. With no ink, best is still 0 and
  // the division is avoided.
  ink.amount = best > 0 ? total / best : 0;
  return ink;
}

// The same RGB distance that Measure uses: black to pure blue is 255, so a tolerance of 40 tells
// the log colours apart while allowing for softened glyph edges.
double Distance(const QColor& a, const QColor& b) {
  return std::sqrt(std::pow(a.red() - b.red(), 2) + std::pow(a.green() - b.green(), 2) +
                   std::pow(a.blue() - b.blue(), 2));
}

class LogGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(FScratch.isValid());
    const std::string root = FScratch.path().toStdString();
    // The environment and the folders have to be in place before the window is made, because its
    // start-up looks for the database folders under these paths and fails without them.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root + "/user"));
    qputenv("QUANTIVA_COMMON_APPDATA", QByteArray::fromStdString(root + "/common"));
    fs::create_directories(root + "/user/Quantiva/Quantiva SO/Jobs");
    fs::create_directories(root + "/user/Quantiva/Quantiva SO/Library");
    // Empty actions replace the database module, so start-up succeeds on empty folders.
    RegisterDatabaseModule({[] {}, [] {}});
    FWindow = std::make_unique<TfmAdminCheckNRepair>();
    FWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    // Without a log AddLogLine does nothing, and the tests below would be looking at an empty
    // grid.
    ASSERT_NE(FWindow->Log(), nullptr);
  }

  // Pending events are handled first so that new rows are laid out before the grab. The image has
  // the viewport's coordinates, the same ones visualRect uses, so at a device pixel ratio of 1 a
  // Cell rectangle can index it directly.
  QImage Render() {
    QApplication::processEvents();
    return FWindow->Grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  QRect Cell(int row, int column) {
    return FWindow->Grid->visualRect(FWindow->LogModel()->index(row, column));
  }

  // Members are destroyed in reverse order: the window goes first, while the box scope, the boxes
  // and the scratch folder still exist. Keep the window last.
  QTemporaryDir FScratch;
  SilentBoxes FBoxes;
  TMessageBoxesScope FScope{FBoxes};
  std::unique_ptr<TfmAdminCheckNRepair> FWindow;
};

TEST_F(LogGridTest, RowsFollowTheLogAndTheModelStaysConsistent) {
  gWarnings = 0;
  const QtMessageHandler previous = qInstallMessageHandler(CountWarnings);
  {
    // In Warning mode the tester reports a broken model rule as a Qt warning, which CountWarnings
    // picks up. The enclosing block destroys the tester before the previous handler is restored.
    QAbstractItemModelTester tester(FWindow->LogModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    TfmAdminCheckNRepair& w = *FWindow;
    EXPECT_FALSE(w.Grid->showGrid());
    // Indent cycles through 0 to 2 and kind through 0 to 6, so row 9 has indent 9 % 3 = 0 and kind
    // 9 % 7 = 2. Its number is the row plus one, padded to four digits: "0010".
    for (int i = 0; i < 40; ++i) w.AddLogLine(uint16_t(i % 3), uint16_t(i % 7), "line " + std::to_string(i));
    EXPECT_EQ(w.LogModel()->rowCount(), 40);
    EXPECT_EQ(w.Grid->currentIndex().row(), 39);
    EXPECT_TRUE(w.Grid->selectionModel()->isRowSelected(39, {}));
    EXPECT_TRUE(w.Grid->showGrid());
    // The newest row is in view at the bottom.
    EXPECT_TRUE(w.Grid->viewport()->rect().contains(Cell(39, 1).bottomLeft()));
    EXPECT_FALSE(w.Grid->viewport()->rect().contains(Cell(0, 1).topLeft()));
    const QModelIndex number = w.LogModel()->index(9, 0);
    EXPECT_EQ(number.data().toString(), "0010");
    EXPECT_EQ(w.LogModel()->index(9, 1).data().toString(), "line 9");
    EXPECT_EQ(w.LogModel()->index(9, 1).data(TRepairLogModel::KindRole).toInt(), 2);
    EXPECT_EQ(w.LogModel()->index(9, 1).data(TRepairLogModel::IndentRole).toInt(), 0);
    EXPECT_EQ(w.Grid->rowHeight(0), 18);

    w.ClearLog();
    EXPECT_EQ(w.LogModel()->rowCount(), 0);
    EXPECT_FALSE(w.Grid->showGrid());
    w.AddLogLine(0, 1, "again");
    EXPECT_EQ(w.LogModel()->rowCount(), 1);
    EXPECT_EQ(w.LogModel()->index(0, 0).data().toString(), "0001");
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(gWarnings, 0);
}

// The number column holds five digits with the cell's margins on both sides
// (a number of 10,000 and more shows whole), the text column the rest.
TEST_F(LogGridTest, ColumnsFitTheGrid) {
  TfmAdminCheckNRepair& w = *FWindow;
  EXPECT_EQ(w.Grid->columnWidth(0), w.Grid->fontMetrics().horizontalAdvance("00000") + 2 * kLogCellMargin);
  EXPECT_EQ(w.Grid->columnWidth(0) + w.Grid->columnWidth(1), w.Grid->viewport()->width() - 1);
}

TEST_F(LogGridTest, TextColourAndWeightFollowTheLogKind) {
  TfmAdminCheckNRepair& w = *FWindow;
  const std::string text = "Checking Jobs Wm 0123";
  // One row per kind, so the row index is the kind and also the index into the expected colours.
  // The text is the same throughout, which lets ink amounts be compared as weight.
  for (int kind = 0; kind <= 7; ++kind) w.AddLogLine(0, uint16_t(kind), text);
  const QImage image = Render();
  const QColor expected[] = {QColor(0, 0, 0),     QColor(0, 0, 255),   QColor(0, 0, 255),
                             QColor(255, 0, 0),   QColor(255, 0, 0),   QColor(0xF0, 0x78, 0),
                             QColor(255, 0, 255), QColor(0, 0, 0)};
  for (int kind = 0; kind <= 7; ++kind) {
    const Ink textInk = Measure(image, Cell(kind, 1));
    const Ink numberInk = Measure(image, Cell(kind, 0));
    EXPECT_LT(Distance(textInk.strongest, expected[kind]), 40) << "text of kind " << kind;
    EXPECT_LT(Distance(numberInk.strongest, expected[kind]), 40) << "number of kind " << kind;
  }
  // Same text and colour: kind 1 is bold, kind 2 is not; 3 and 4 bold, 6 not.
  const double plainBlue = Measure(image, Cell(2, 1)).amount;
  EXPECT_GT(Measure(image, Cell(1, 1)).amount, 1.15 * plainBlue);
  EXPECT_GT(Measure(image, Cell(3, 1)).amount, 1.15 * Measure(image, Cell(6, 1)).amount);
  EXPECT_GT(Measure(image, Cell(5, 1)).amount, 1.15 * Measure(image, Cell(0, 1)).amount);
}

TEST_F(LogGridTest, NumbersAreNeverBold) {
  TfmAdminCheckNRepair& w = *FWindow;
  w.AddLogLine(0, 5, "bold orange line");  // row 1: "0001"
  for (int i = 2; i <= 10; ++i) w.AddLogLine(0, 0, "plain");  // row 10: "0010", same digits
  const QImage image = Render();
  // Row 9 was added last and is therefore selected, on a different ground from row 0. The
  // comparison still holds because ink is measured relative to the strongest pixel of its own
  // cell.
  const double boldRow = Measure(image, Cell(0, 0)).amount;
  const double plainRow = Measure(image, Cell(9, 0)).amount;
  EXPECT_NEAR(boldRow / plainRow, 1.0, 0.08);
}

TEST_F(LogGridTest, IndentAmpersandAndSelection) {
  TfmAdminCheckNRepair& w = *FWindow;
  w.AddLogLine(0, 0, "Indented");
  w.AddLogLine(3, 0, "Indented");
  w.AddLogLine(0, 0, "x");
  // Drawing that treats "&" as a mnemonic mark would swallow it, leaving about as much ink as the
  // plain "x" above.
  w.AddLogLine(0, 0, "&x");
  w.AddLogLine(0, 0, std::string(400, 'W') + "END");
  const QImage image = Render();
  // Both rows begin with the same letter, so the shift comes from the indent alone: 3 levels move
  // the text 24 pixels, 8 for each level.
  EXPECT_NEAR(Measure(image, Cell(1, 1)).left - Measure(image, Cell(0, 1)).left, 24, 1);
  // A literal "&" is drawn: far more ink than the "x" alone.
  EXPECT_GT(Measure(image, Cell(3, 1)).amount, 2.0 * Measure(image, Cell(2, 1)).amount);
  // The last row is selected: aqua ground; the others white.
  EXPECT_EQ(image.pixelColor(Cell(4, 1).right() - 1, Cell(4, 1).top() + 1), QColor(0, 255, 255));
  EXPECT_EQ(image.pixelColor(Cell(0, 1).right() - 1, Cell(0, 1).top() + 1), QColor(255, 255, 255));
  // The long line stays inside its cell (2-pixel margin) and ends in an ellipsis:
  // its last glyph has ink only low in the row (the dots), no tall strokes.
  const QRect cell = Cell(4, 1);
  // The last two pixel columns of the cell: with a right edge at 500, columns 499 and 500. Measure
  // takes its ground from inside this strip, so any text reaching into it would show up as ink.
  const QImage margin = image.copy(QRect(cell.right() - 1, cell.top(), 2, cell.height()));
  EXPECT_EQ(Measure(margin, margin.rect()).amount, 0);
  int rightmost = -1;
  for (int x = cell.right(); x > cell.left() && rightmost < 0; --x)
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      if (image.pixelColor(x, y).lightness() < 200) rightmost = x;
  ASSERT_GT(rightmost, cell.right() - 12);
  const QImage tail = image.copy(QRect(rightmost - 8, cell.top() + 1, 9, cell.height() / 2 - 1));
  EXPECT_EQ(Measure(tail, tail.rect()).amount, 0);
}

// A log of more than 9,999 lines: the number column grows with the digits
// and every number shows whole with the cell's margins (33039 is never
// "3303"), beyond 99,999 too.
TEST_F(LogGridTest, LineNumbersOfFiveAndSixDigitsShowWhole) {
  TfmAdminCheckNRepair& w = *FWindow;
  for (const int lines : {10050, 100001}) {
    SCOPED_TRACE(lines);
    w.ClearLog();
    while (w.Log()->Count() < lines) w.LogModel()->AppendPending(0, 0, "finding");
    w.FlushLog();
    ASSERT_EQ(w.LogModel()->rowCount(), lines);
    const QString last = w.LogModel()->index(lines - 1, 0).data().toString();
    EXPECT_EQ(last, QString::number(lines));
    EXPECT_GE(w.Grid->columnWidth(0) - 2 * kLogCellMargin, w.Grid->fontMetrics().horizontalAdvance(last));
    EXPECT_EQ(w.Grid->columnWidth(0) + w.Grid->columnWidth(1), w.Grid->viewport()->width() - 1);
    EXPECT_EQ(w.Grid->currentIndex().row(), lines - 1) << "the view was at the end and follows it";
  }
}

// A line too long for its cell shows its whole text as a tooltip; a line
// that fits has none.
TEST_F(LogGridTest, LongLinesGetTheirWholeTextAsATooltip) {
  TfmAdminCheckNRepair& w = *FWindow;
  const std::string longText = "Item <" + std::string(300, 'W') + "> has no job";
  w.AddLogLine(0, 0, "Verifying table <Jobs>");
  w.AddLogLine(2, 4, longText);
  EXPECT_EQ(w.Grid->ToolTipFor(0), "");
  EXPECT_EQ(w.Grid->ToolTipFor(1).toStdString(), longText);
  QApplication::processEvents();
  QHelpEvent help(QEvent::ToolTip, Cell(1, 1).center(), w.Grid->viewport()->mapToGlobal(Cell(1, 1).center()));
  QApplication::sendEvent(w.Grid->viewport(), &help);
  EXPECT_EQ(QToolTip::text().toStdString(), longText);
  QToolTip::hideText();
}

}  // namespace
}  // namespace quan
