#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <QMessageBox>
#include <exception>

#include "files/app_dir.h"
#include "files/stop_signals.h"
#include "window/Unit1.h"

int main(int argc, char* argv[]) {
  // The tool takes no options: whatever follows the program name is ignored.
  AppDir = MakeAppDir(QDir::currentPath().toStdString());
  // A signal that ends the window mid-write leaves no half-made file behind.
  RemoveSafeTemporariesOnSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(kAppTitle);
  QApplication::setDesktopFileName("orvel");
  QApplication::setWindowIcon(QIcon(":/orvel.svg"));
  // The window is Chinese throughout, so the toolkit's own dialogs (file
  // dialogs, OK/Cancel) speak Chinese too, whatever the desktop's language.
  QTranslator qtTexts;
  if (qtTexts.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts);
  try {
    TForm1 form;
    form.show();
    app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, kAppTitle, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, kAppTitle, QString());
  }
  return 0;
}
