// quan_dbrepair: the check-and-repair program. It takes no command-line arguments;
// any that are given are ignored.
//
// 1. Create the application object (its name; no display name, which the
//    desktop would append to every caption).
// 2. Switch tracing off.
// 3. Create and show the main window (its creation runs the start-up).
// 4. Run the message loop until the window closes.
#include <QLoggingCategory>
#include <QTimer>

#include "app/core_dumps.h"
#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/qt_message_boxes.h"
#include "repair_tool/source/forms/screenshot_run.h"

int main(int argc, char** argv) {
  quan::platform::SwitchCoreDumpsOff();
  quan::TQvantApplication app(argc, argv);
  quan::SetUpApplication();
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));

  const QString screenshots = qEnvironmentVariable("QUAN_DBREPAIR_SCREENSHOTS");
  quan::TQtMessageBoxes boxes;
  if (screenshots.isEmpty()) quan::SetMessageBoxes(&boxes);

  quan::TfmAdminCheckNRepair window;
  window.show();
  int result = 0;
  if (!screenshots.isEmpty())
    QTimer::singleShot(400, &window, [&] {
      result = quan::RunScreenshots(window, screenshots) ? 0 : 1;
      window.close();
    });
  const int loop = app.exec();
  return result != 0 ? result : loop;
}
