// The window's whole life as the program lives it, for valgrind: TForm1 is
// built offscreen in a fresh AppDir, shown, left to pump its events, closed
// through its close event (the close query lets it go: no port open, no
// preview), and the message loop ends with it.
// Exit 0 when the window closed that way; 1 when it did not.
#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "files/app_dir.h"
#include "tests/support/temp_dir.h"
#include "window/Unit1.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TempDir dir;
  AppDir = dir.path();
  QApplication app(argc, argv);
  QApplication::setApplicationName(kAppTitle);
  bool closed = false;
  {
    TForm1 form;
    form.show();
    // A close request once the loop has run a while, as the close box gives
    // it; a window that stays open past the guard ends the run as a failure.
    QTimer::singleShot(200, &form, [&] { closed = form.close(); });
    QTimer::singleShot(120000, &app, [&] { QApplication::exit(1); });
    if (app.exec() != 0) return 1;
    if (!closed || form.isVisible()) return 1;
  }
  return 0;
}
